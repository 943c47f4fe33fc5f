// Which pages may connect, and what the service does about a page it refused:
// the administrator's Security/AllowedOrigins, the sites the person allowed,
// the one decision both the handshake and /status take, the limits on what a
// refusal writes to the log, and the offers to allow a refused site. No
// widgets here: the window shows what this holds and passes answers back.
#pragma once

#include "refusal_log.h"
#include "sites/site_consent.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class ServiceLog;

class SitePolicy : public QObject {
    Q_OBJECT

public:
    using Clock = SiteConsent::Clock;

    // allowedSetting is Security/AllowedOrigins as read at start. The
    // application's organisation and name must be set already: they name the
    // per-user store of the allowed sites.
    SitePolicy(ServiceLog &log, const QString &allowedSetting, QObject *parent,
               Clock now = Clock());

    // Whether a page from origin may connect; an empty origin is a program
    // without one.
    bool accepts(const QString &origin) const;

    // A handshake from origin was refused: logged within the bounds, and the
    // site offered where it may be.
    void pageRefused(const QString &origin);
    // /status answered that origin is not accepted: logged only, since any
    // page may ask.
    void statusRefused(const QString &origin);

    // The person's answers; each logs what it changed. False when nothing did.
    bool allow(const QString &site);
    bool remove(const QString &site);
    bool dismiss(const QString &site);

    QStringList offers() const { return consent.offers(); }
    // The administrator's entries, then the person's sites.
    QList<ListedSite> listedSites() const;

signals:
    // A refused site became an offer (for the tray's message).
    void offered(const QString &site);
    void offersChanged();
    void sitesChanged();
    // A site was removed: pages it has open are to go.
    void siteRemoved(const QString &site);
    // The store refused the last change, which holds until the service stops.
    void notStored(const QString &file);

private:
    ServiceLog &log;
    const QString allowedSetting;
    SiteConsent consent;
    // Refused origins, rate-limited for the log.
    RefusalLog refusals;
};
