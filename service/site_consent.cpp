/*
 * Remembers which web origins the user has allowed, holds those still waiting for an answer, and
 * merges the allowed ones with the administrator's entries for display. An origin passes through
 * siteToRemember before it is compared or kept, so equal sites compare as equal strings. A queued
 * offer leaves the queue once allow() takes it, and allow() and remove() both reload the list,
 * change it and store it. The ordered list is what gets saved and shown, while a set rebuilt from
 * it answers allows().
 */
#include "site_consent.h"

#include "origin_policy.h"

#include <QCoreApplication>
#include <QSettings>

#include <memory>

namespace {

// Expects a scheme in front, since the cut starts three characters after the position of "://".
QString hostOf(const QString &canonical) {
    QString host = canonical.mid(canonical.indexOf(QLatin1String("://")) + 3);
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && colon > host.lastIndexOf(QLatin1Char(']')))
        host.truncate(colon);
    return host;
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
    // An entry with no canonical form is kept as written, so it still shows in the list.
    return canonical.isEmpty() ? entry : canonical;
}

} // namespace

const char SiteConsent::kSettingsKey[] = "Security/AllowedSites";

// Empty means the origin can't be remembered: it is neither http nor https, or its host exceeds
// kMaxSiteHostChars. Callers must check for that.
QString siteToRemember(const QString &origin) {
    const QString canonical = canonicalOrigin(origin);
    if (!canonical.startsWith(QLatin1String("http://")) &&
        !canonical.startsWith(QLatin1String("https://")))
        return QString();
    if (hostOf(canonical).size() > kMaxSiteHostChars)
        return QString();
    return canonical;
}

QStringList sitesFromSetting(const QVariant &value) {
    // Accepts a stored list as well as a single comma-separated string; entries that can't be
    // remembered and duplicates are dropped, and the order stays.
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

// Administrator entries go first, so a site in both lists appears once, marked as the
// administrator's.
QList<ListedSite> listedSites(const QString &allowedSetting, const QStringList &userSites) {
    QList<ListedSite> listed;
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

SiteConsent::SiteConsent(QObject *parent) : QObject(parent) {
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
    if (site.isEmpty() || pending.contains(site) || userSiteSet.contains(site))
        return false;
    // Asked last, so sites already pending or allowed never reach the limiter.
    if (!offerLimit.shouldLog(site))
        return false;
    pending.append(site);
    // The oldest offers make room for the new one.
    while (pending.size() > kMaxOffers)
        pending.removeFirst();
    emit offersChanged();
    return true;
}

// False also when the site was already listed, though the list is stored and sitesChanged is
// emitted even then.
bool SiteConsent::allow(const QString &origin) {
    const QString site = siteToRemember(origin);
    if (site.isEmpty())
        return false;
    const bool wasOffered = pending.removeAll(site) > 0;
    // Read again first: what another start of the service stored stays.
    userSites = current();
    const bool added = !userSites.contains(site);
    if (added)
        userSites << site;
    store();
    // Emitted only after store(), so listeners already find the site allowed.
    if (wasOffered)
        emit offersChanged();
    emit sitesChanged();
    return added;
}

bool SiteConsent::remove(const QString &origin) {
    const QString site = siteToRemember(origin);
    userSites = current();
    const bool removed = !site.isEmpty() && userSites.removeAll(site) > 0;
    store();
    emit sitesChanged();
    return removed;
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
    // Rebuilt before the write is known to have worked, so allows() follows the change for this
    // run even if saving fails.
    userSiteSet = QSet<QString>(userSites.begin(), userSites.end());
    // QSettings writes later and silently; a site removed here but not from
    // the store would be allowed again at the next start.
    settings->sync();
    // Stays set until a later store() succeeds; until then current() builds on the list in memory,
    // and that store() writes the earlier changes too.
    unsaved = settings->status() != QSettings::NoError;
    if (unsaved)
        emit notStored(settings->fileName());
}
