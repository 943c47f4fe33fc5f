// Sites a person allowed from the tray icon or the window, beside the
// administrator's Security/AllowedOrigins in quenlith.ini. They are kept for
// this user in the native settings store, next to the AutoRun marker.
#pragma once

#include "refusal_log.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The longest host name DNS allows; a browser sends none longer.
constexpr int kMaxSiteHostChars = 253;

// The text under which a refused page's origin is remembered: an http or
// https origin in its canonical form ("https://portal.test:8443",
// "https://app.example"). Empty for anything a person must not allow with one
// click: "null" (every file page and sandbox shares it), "*", other schemes,
// malformed text, a host longer than kMaxSiteHostChars.
QString siteToRemember(const QString &origin);

// The remembered sites as the settings store gives them back: one text or a
// list. Entries that siteToRemember would not give are dropped, so a value
// edited by hand can never allow "*" or "null"; duplicates go, order stays.
QStringList sitesFromSetting(const QVariant &value);

// Whose an origin is, for sharing out the bounds on refusals and offers: one
// site however many sub-domains, ports and schemes it makes up. Without the
// public suffix list, which not every system has, this is the last two labels
// of the host, or the last three under a country's second level ("co.uk",
// "com.au", "ac.jp": co, com, org, net, gov, edu, ac, or, ne, go, mil). An
// IPv4 host counts by its /24, an IPv6 host by its /48. Empty for anything
// that is no http or https origin ("null" and the like share that).
QString registrableSite(const QString &origin);

// The text shown for a site where only maxChars characters fit: whole when
// it fits; else the scheme, "…" and the host's end, since the end says whose
// it is ("https://…e.attacker.example"). Text that is no origin keeps its end.
QString elideSite(const QString &text, int maxChars);

struct ListedSite {
    QString origin;
    // From quenlith.ini: shown, but only the administrator can remove it.
    bool byAdministrator = false;

    bool operator==(const ListedSite &other) const {
        return origin == other.origin && byAdministrator == other.byAdministrator;
    }
};

// What the window lists: the entries of Security/AllowedOrigins as the
// service reads them (canonical where they are origins, else as written),
// then the user's sites that the administrator has not listed already.
QList<ListedSite> listedSites(const QString &allowedSetting, const QStringList &userSites);

// The user's sites and the offers to allow a refused site. Holds no widgets:
// the window shows what this holds and passes the person's answers back.
class SiteConsent : public QObject {
    Q_OBJECT

public:
    // Sites that asked and were not answered yet; past this the oldest goes,
    // so a page that makes up origins cannot grow the list.
    static constexpr int kMaxOffers = 5;
    // Where the sites live in the per-user settings store.
    static const char kSettingsKey[];
    // A site the person removed, or whose offer they dismissed, is not
    // offered again for this long: a page that keeps trying comes back every
    // 10 s at most, so without it the balloon would be back at once; and a
    // page left open while the person works on stays quiet this long.
    static constexpr qint64 kHoldBackMs = 10 * 60 * 1000;
    // Sites held back at once; past this the one held longest goes.
    static constexpr int kMaxHeldBack = 64;

    // Milliseconds from any fixed point; tests give their own.
    using Clock = std::function<qint64()>;

    // Reads the remembered sites; the application's organisation and name
    // must be set already, since they name the settings store.
    explicit SiteConsent(QObject *parent = nullptr, Clock now = Clock());

    // Whether the person allowed this origin.
    bool allows(const QString &origin) const;
    QStringList sites() const { return userSites; }

    // A page from this origin was refused. Offers it unless it is no site to
    // remember, is offered already, was offered within the minute or is past
    // RefusalLog's bounds for its registrableSite; true when it became an
    // offer. Past kMaxOffers an offer of the site with the most goes, so one
    // site's offers cannot push out another's.
    bool offer(const QString &origin);
    QStringList offers() const { return pending; }

    // The person's answers; false when nothing changed. A site removed or
    // dismissed is held back from offers for kHoldBackMs; allowing it ends that.
    bool allow(const QString &origin);
    bool remove(const QString &origin);
    bool dismiss(const QString &origin);
    // Whether offers of this origin are held back now.
    bool heldBack(const QString &origin) const;

signals:
    void offersChanged();
    void sitesChanged();
    // The store refused the change just made: it holds only until the
    // service stops. file names the store.
    void notStored(const QString &file);

private:
    QStringList readStored() const;
    QStringList current() const;
    void store();
    void holdBack(const QString &site);
    qint64 time() const;

    QStringList userSites;
    QSet<QString> userSiteSet;
    QStringList pending;
    bool unsaved = false; // the last write was refused
    RefusalLog offerLimit;
    Clock now;
    QElapsedTimer ownClock;
    // Site -> when it was held back.
    QHash<QString, qint64> held;
};
