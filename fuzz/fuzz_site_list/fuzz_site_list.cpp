// Input: a settings value as text, its lines also read as a list, and the
// whole as an Origin header. Whatever comes back is an http or https site in
// canonical form, once each, that allows no origin but itself; "null" and "*"
// never come back.
#include "sites/origin_policy.h"
#include "sites/site_consent.h"
#include "../fuzz_check.h"

#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <cstdlib>

namespace {

void checkSites(const QStringList &sites) {
    for (int i = 0; i < sites.size(); ++i) {
        const QString &site = sites.at(i);
        check(siteToRemember(site) == site);
        check(site.startsWith(QLatin1String("http://")) ||
              site.startsWith(QLatin1String("https://")));
        check(originAllowed(site, site));
        check(!originAllowed(QStringLiteral("null"), site));
        check(!originAllowed(QStringLiteral("https://not-listed.invalid"), site));
        check(sites.indexOf(site, i + 1) < 0);
    }
    const QList<ListedSite> listed = listedSites(QString(), sites);
    check(listed.size() == sites.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    checkSites(sitesFromSetting(QVariant(text)));
    checkSites(sitesFromSetting(QVariant(text.split(QLatin1Char('\n')))));

    const QString site = siteToRemember(text);
    if (!site.isEmpty()) {
        check(siteToRemember(site) == site);
        check(originAllowed(text, site));
        check(canonicalOrigin(text) == site);
    }
    return 0;
}
