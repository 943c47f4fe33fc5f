/*
 * Joins the administrator's list and the person's sites into one decision, and logs and signals
 * what follows from refusals and answers. A refused handshake takes the same log path as a refused
 * status request and may then become an offer. Answers go to consent first and are logged only
 * when it reports a change. Its signals are passed on, so listeners need only this object.
 */
#include "sites/site_policy.h"

#include "log/service_log.h"
#include "sites/origin_policy.h"

#include <QCoreApplication>

namespace {

// The lines keep the window's translation context, which the catalogues use.
QString text(const char *source) {
    return QCoreApplication::translate("Window", source);
}

} // namespace

SitePolicy::SitePolicy(ServiceLog &log, const QString &allowedSetting, QObject *parent, Clock now)
    : QObject(parent), log(log), allowedSetting(allowedSetting), consent(nullptr, now),
      refusals(now) {
    connect(&consent, &SiteConsent::offersChanged, this, &SitePolicy::offersChanged);
    connect(&consent, &SiteConsent::sitesChanged, this, &SitePolicy::sitesChanged);
    connect(&consent, &SiteConsent::notStored, this, &SitePolicy::notStored);
}

bool SitePolicy::accepts(const QString &origin) const {
    return originAllowed(origin, allowedSetting) || consent.allows(origin);
}

void SitePolicy::statusRefused(const QString &origin) {
    if (refusals.shouldLog(origin, registrableSite(origin)))
        log.append(text("Refused a page from origin %1").arg(textForLog(origin)));
}

void SitePolicy::pageRefused(const QString &origin) {
    statusRefused(origin);
    // The signal carries the canonical text, the form in which offers() lists the site.
    if (consent.offer(origin))
        emit offered(siteToRemember(origin));
}

bool SitePolicy::allow(const QString &site) {
    if (!consent.allow(site))
        return false;
    log.append(text("Pages from %1 may connect now").arg(site));
    return true;
}

bool SitePolicy::remove(const QString &site) {
    if (!consent.remove(site))
        return false;
    log.append(text("Pages from %1 may no longer connect").arg(site));
    // Sent once consent has dropped the site, so a listener that calls accepts gets the new
    // answer.
    emit siteRemoved(site);
    return true;
}

bool SitePolicy::dismiss(const QString &site) {
    if (!consent.dismiss(site))
        return false;
    log.append(text("Not allowed: %1, which is not offered again for %2 minutes")
                   .arg(site)
                   .arg(SiteConsent::kHoldBackMs / 60000));
    return true;
}

QList<ListedSite> SitePolicy::listedSites() const {
    // The leading colons are needed: inside the class the member's name hides the free function.
    return ::listedSites(allowedSetting, consent.sites());
}
