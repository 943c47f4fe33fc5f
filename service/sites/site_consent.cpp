/*
 * Keeps the list of sites a person allowed and the short list of refused sites waiting for an
 * answer. Origins pass through siteToRemember first, so the stored list, the offers and the
 * hold-back times all compare the same canonical text. A refused page comes in through offer;
 * allow or dismiss takes it out of pending again, while remove works on the stored list. allow and
 * remove read the store, change the list and write it back, whereas allows answers from a set in
 * memory that store keeps in step. Grouping by registrableSite only shares out limits; it never
 * widens what is allowed.
 */
#include "sites/site_consent.h"

#include "sites/origin_policy.h"

#include <QCoreApplication>
#include <QHash>
#include <QSettings>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

QString hostOf(const QString &canonical) {
    QString host = canonical.mid(canonical.indexOf(QLatin1String("://")) + 3);
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && colon > host.lastIndexOf(QLatin1Char(']')))
        host.truncate(colon);
    return host;
}

// One to three digits; the value is not limited to 255.
bool isDecimal(const QString &text) {
    if (text.isEmpty() || text.size() > 3)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The first three groups of an IPv6 address in brackets, as "2001:db8:7::/48";
// empty when it is no address.
QString ipv6Prefix(const QString &bracketed) {
    const QString address = bracketed.mid(1, bracketed.size() - 2);
    const int gap = address.indexOf(QLatin1String("::"));
    const auto groups = [](const QString &part) {
        return part.isEmpty() ? QStringList() : part.split(QLatin1Char(':'));
    };
    const QStringList head = groups(gap < 0 ? address : address.left(gap));
    const QStringList tail = gap < 0 ? QStringList() : groups(address.mid(gap + 2));
    // A dotted IPv4 end stands for two groups.
    const int tailGroups =
        tail.size() + (!tail.isEmpty() && tail.last().contains(QLatin1Char('.')) ? 1 : 0);
    QStringList all = head;
    // Fills the gap up to eight groups. "[2001:db8::1]" has two groups before the gap and one
    // after, so five zeros go between and the result is "2001:db8:0::/48".
    for (int i = head.size() + tailGroups; i < 8; ++i)
        all << QStringLiteral("0");
    all << tail;
    if (all.size() < 3)
        return QString();
    QStringList prefix;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint value = all.at(i).toUInt(&ok, 16);
        if (!ok || all.at(i).size() > 4)
            return QString();
        // Printing the number again drops leading zeros, so "0db8" and "db8" fall under one
        // prefix.
        prefix << QString::number(value, 16);
    }
    return prefix.join(QLatin1Char(':')) + QLatin1String("::/48");
}

std::unique_ptr<QSettings> userSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QCoreApplication::organizationName(),
                                       QCoreApplication::applicationName());
}

// One entry of Security/AllowedOrigins, as originAllowed reads it.
QString administratorEntry(QString entry) {
    entry = entry.trimmed();
    if (entry.endsWith(QLatin1Char('/')) && !entry.endsWith(QLatin1String("//")))
        entry.chop(1);
    const QString canonical = canonicalOrigin(entry);
    return canonical.isEmpty() ? entry : canonical;
}

} // namespace

const char SiteConsent::kSettingsKey[] = "Security/AllowedSites";

QString siteToRemember(const QString &origin) {
    const QString canonical = canonicalOrigin(origin);
    // Malformed text has come back empty and fails both tests, so this one check covers it
    // together with the other schemes.
    if (!canonical.startsWith(QLatin1String("http://")) &&
        !canonical.startsWith(QLatin1String("https://")))
        return QString();
    if (hostOf(canonical).size() > kMaxSiteHostChars)
        return QString();
    return canonical;
}

QString registrableSite(const QString &origin) {
    const QString canonical = canonicalOrigin(origin);
    if (!canonical.startsWith(QLatin1String("http://")) &&
        !canonical.startsWith(QLatin1String("https://")))
        return QString();
    QString host = hostOf(canonical);
    if (host.startsWith(QLatin1Char('['))) {
        const QString prefix = ipv6Prefix(host);
        return prefix.isEmpty() ? host : prefix;
    }
    // "attacker.example." is the same name as "attacker.example".
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    const QStringList labels = host.split(QLatin1Char('.'));
    const int count = labels.size();
    if (count == 4 && std::all_of(labels.begin(), labels.end(), isDecimal))
        return QStringList(labels.mid(0, 3)).join(QLatin1Char('.')) + QLatin1String(".0/24");
    static const QSet<QString> secondLevel = {
        QStringLiteral("ac"),  QStringLiteral("co"),  QStringLiteral("com"), QStringLiteral("edu"),
        QStringLiteral("go"),  QStringLiteral("gov"), QStringLiteral("mil"), QStringLiteral("ne"),
        QStringLiteral("net"), QStringLiteral("or"),  QStringLiteral("org")};
    // For "a.b.co.uk" the last label has two letters and the one before it is in the set, so three
    // labels stay: "b.co.uk". "a.b.example" gives "b.example". "co.uk" alone has too few labels
    // for the rule and stays whole.
    const bool underCountry =
        count >= 3 && labels.last().size() == 2 && secondLevel.contains(labels.at(count - 2));
    return QStringList(labels.mid(qMax(0, count - (underCountry ? 3 : 2)))).join(QLatin1Char('.'));
}

QString elideSite(const QString &text, int maxChars) {
    if (text.size() <= maxChars)
        return text;
    if (maxChars < 2)
        return text.right(qMax(0, maxChars));
    int keep = canonicalOrigin(text) == text ? text.indexOf(QLatin1String("://")) + 3 : 0;
    // The scheme gives way too when nothing of the host would be left.
    if (maxChars - keep - 1 < 1)
        keep = 0;
    return text.left(keep) + QChar(0x2026) + text.right(maxChars - keep - 1);
}

QStringList sitesFromSetting(const QVariant &value) {
    const QStringList entries = value.type() == QVariant::StringList
                                    ? value.toStringList()
                                    : value.toString().split(QLatin1Char(','));
    QStringList sites;
    for (const QString &entry : entries) {
        const QString site = siteToRemember(entry.trimmed());
        if (!site.isEmpty() && !sites.contains(site))
            sites << site;
    }
    return sites;
}

QList<ListedSite> listedSites(const QString &allowedSetting, const QStringList &userSites) {
    QList<ListedSite> listed;
    // Shared by both loops. The administrator's entries go first, so a site on both lists appears
    // once, marked as the administrator's.
    QStringList seen;
    for (const QString &raw : allowedSetting.split(QLatin1Char(','))) {
        const QString entry = administratorEntry(raw);
        if (entry.isEmpty() || seen.contains(entry, Qt::CaseInsensitive))
            continue;
        seen << entry;
        listed.append({entry, true});
    }
    for (const QString &site : userSites) {
        if (seen.contains(site, Qt::CaseInsensitive))
            continue;
        seen << site;
        listed.append({site, false});
    }
    return listed;
}

// offerLimit is declared before now, so it is given the clock before the clock is moved from.
// Swapping the two members would hand it an emptied one.
SiteConsent::SiteConsent(QObject *parent, Clock clock)
    : QObject(parent), offerLimit(clock), now(std::move(clock)) {
    ownClock.start();
    userSites = readStored();
    userSiteSet = QSet<QString>(userSites.begin(), userSites.end());
}

bool SiteConsent::allows(const QString &origin) const {
    if (userSiteSet.isEmpty())
        return false;
    const QString site = siteToRemember(origin);
    return !site.isEmpty() && userSiteSet.contains(site);
}

bool SiteConsent::offer(const QString &origin) {
    const QString site = siteToRemember(origin);
    // The limiter is asked after these tests, so sites turned away here do not reach it.
    if (site.isEmpty() || pending.contains(site) || userSiteSet.contains(site) || heldBack(site))
        return false;
    if (!offerLimit.shouldLog(site, registrableSite(site)))
        return false;
    pending.append(site);
    while (pending.size() > kMaxOffers) {
        // With three offers of one site and one each of three others, most is 3 and the oldest of
        // the three goes. With six different sites most is 1 and the first in the list goes. The
        // offer just appended is never the one removed, so returning true below stays correct.
        QHash<QString, int> offersOfSite;
        int most = 0;
        for (const QString &offered : qAsConst(pending))
            most = qMax(most, ++offersOfSite[registrableSite(offered)]);
        // The oldest of the site with the most: a site's only offer goes
        // only when no site has two.
        for (int i = 0; i < pending.size(); ++i) {
            if (offersOfSite.value(registrableSite(pending.at(i))) == most) {
                pending.removeAt(i);
                break;
            }
        }
    }
    emit offersChanged();
    return true;
}

bool SiteConsent::allow(const QString &origin) {
    const QString site = siteToRemember(origin);
    if (site.isEmpty())
        return false;
    const bool wasOffered = pending.removeAll(site) > 0;
    held.remove(site);
    // Read again first: what another start of the service stored stays.
    userSites = current();
    // Decides only the result: a site already stored gives false, although its offer and its
    // hold-back have been cleared.
    const bool added = !userSites.contains(site);
    if (added)
        userSites << site;
    // Runs even when nothing was added: it retries a write refused earlier and brings userSiteSet
    // in line with the list just read.
    store();
    if (wasOffered)
        emit offersChanged();
    emit sitesChanged();
    return added;
}

bool SiteConsent::remove(const QString &origin) {
    const QString site = siteToRemember(origin);
    // Done for a malformed origin too, so the list is refreshed even when nothing is removed.
    userSites = current();
    const bool removed = !site.isEmpty() && userSites.removeAll(site) > 0;
    store();
    if (removed)
        holdBack(site);
    emit sitesChanged();
    return removed;
}

// Touches only memory: a dismissal is not stored, so it lasts no longer than this object.
bool SiteConsent::dismiss(const QString &origin) {
    const QString site = siteToRemember(origin);
    if (site.isEmpty() || pending.removeAll(site) == 0)
        return false;
    holdBack(site);
    emit offersChanged();
    return true;
}

bool SiteConsent::heldBack(const QString &origin) const {
    const auto it = held.constFind(siteToRemember(origin));
    // At exactly kHoldBackMs the wait is over, matching the test that drops entries in holdBack.
    return it != held.constEnd() && time() - it.value() < kHoldBackMs;
}

qint64 SiteConsent::time() const {
    return now ? now() : ownClock.elapsed();
}

void SiteConsent::holdBack(const QString &site) {
    const qint64 at = time();
    // What has run out first, then the one held longest.
    for (auto it = held.begin(); it != held.end();)
        it = at - it.value() >= kHoldBackMs ? held.erase(it) : std::next(it);
    // A site that is already held only gets a new time, which needs no room, so no other entry is
    // dropped for it.
    while (held.size() >= kMaxHeldBack && !held.contains(site)) {
        auto oldest = held.begin();
        for (auto it = held.begin(); it != held.end(); ++it)
            if (it.value() < oldest.value())
                oldest = it;
        held.erase(oldest);
    }
    held.insert(site, at);
}

QStringList SiteConsent::readStored() const {
    return sitesFromSetting(userSettings()->value(QLatin1String(kSettingsKey)));
}

QStringList SiteConsent::current() const {
    // After a refused write the store lags behind this run's changes.
    return unsaved ? userSites : readStored();
}

void SiteConsent::store() {
    const std::unique_ptr<QSettings> settings = userSettings();
    if (userSites.isEmpty())
        settings->remove(QLatin1String(kSettingsKey));
    else
        settings->setValue(QLatin1String(kSettingsKey), userSites);
    // Updated before the outcome of the write is known, so the change takes effect in this run
    // even if the store refuses it.
    userSiteSet = QSet<QString>(userSites.begin(), userSites.end());
    // QSettings writes later and silently; a site removed here but not from
    // the store would be allowed again at the next start.
    settings->sync();
    // Read after sync, since setValue and remove alone do not show whether the write succeeded.
    // From here on current() trusts memory until a write succeeds.
    unsaved = settings->status() != QSettings::NoError;
    if (unsaved)
        emit notStored(settings->fileName());
}
