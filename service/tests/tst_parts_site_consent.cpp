// Sites a person allows: what may be remembered, what the settings give back,
// what the window lists, and the offers with their bounds.
#include "log/service_log.h"
#include "sites/site_consent.h"
#include "sites/site_policy.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Each a key and the site it belongs to; a null site: the key alone.
using Attempts = QVector<QPair<QString, QString>>;

// QTest::addColumn and QFETCH carry their values through QVariant, which needs these types
// declared. The declarations must stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(QList<ListedSite>)
Q_DECLARE_METATYPE(Attempts)

namespace {

// 24 characters long: 8 for the scheme, 11 for the host and 5 for the port. The rows of
// elideSite_data count on this.
const char kPortal[] = "https://portal.test:8443";

// Gives a host of exactly the asked length, in labels of nine letters. For 25 it is
// "abcdefghi.abcdefghi.abcde". For 20 the cut falls behind a dot, which becomes an x, so that the
// host does not end in an empty label.
QString hostOfLength(int length) {
    QString host;
    while (host.size() < length)
        host += QStringLiteral("abcdefghi.");
    host.truncate(length);
    if (host.endsWith(QLatin1Char('.')))
        host[length - 1] = QLatin1Char('x');
    return host;
}

// What a site that means harm could send: a host of the longest kind that
// starts as another's and ends as its own.
QString lookAlikeOrigin() {
    QString host = QStringLiteral("portal.test.");
    const QString end = QStringLiteral(".attacker.example");
    // Fills up to the bound less the 17 characters of the end, so the finished host is exactly
    // kMaxSiteHostChars long. A dot goes in at positions 59, 119 and so on, which keeps each label
    // at 59 characters or fewer, within the 63 that DNS allows.
    while (host.size() < kMaxSiteHostChars - end.size())
        host += (host.size() % 60 == 59) ? QLatin1Char('.') : QLatin1Char('-');
    // 65535 is the highest port there is and has five digits, so the port part is as long as it
    // can get too.
    return QStringLiteral("https://") + host + end + QStringLiteral(":65535");
}

// Where SiteConsent keeps the sites. On Linux each test points the settings
// path at a folder of its own. The registry has no path to point elsewhere, so
// on Windows the test's own organization keeps its key apart from the user's.
#ifdef Q_OS_WIN

const char kOrganization[] = "ORVEN tests";
// The same name as kOrganization, below Software, where QSettings puts its keys. The two must be
// changed together, or the clean-up would miss what the tests store.
const wchar_t kOrganizationKey[] = L"Software\\ORVEN tests";

// Takes the key with all below it. The result is not looked at, because the key may not exist yet,
// which is just as good.
void removeStore() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kOrganizationKey);
}

// Clears what an earlier run may have left behind if it ended before its cleanup. The folder is of
// no use for the registry and is ignored.
void useFreshStore(const QString &) {
    removeStore();
}

// The form in which QSettings names a registry store. The last part is the application name set in
// initTestCase.
QString storeName(const QString &) {
    return QStringLiteral("\\HKEY_CURRENT_USER\\Software\\ORVEN tests\\Tessaport");
}

// A volatile key where the store's key is to go: no lasting key can be made
// below it, whoever asks.
bool blockStore(const QString &) {
    // Must come first: RegCreateKeyExW opens a key that already exists and would leave it a
    // lasting one, so nothing would be blocked.
    removeStore();
    HKEY key = nullptr;
    const LONG made = RegCreateKeyExW(HKEY_CURRENT_USER, kOrganizationKey, 0, nullptr,
                                      REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    // Closing the handle does not remove the key. A volatile key stays until it is deleted or the
    // user's registry is unloaded, so the block holds.
    if (made == ERROR_SUCCESS)
        RegCloseKey(key);
    return made == ERROR_SUCCESS;
}

bool unblockStore(const QString &) {
    // RegDeleteKeyW does not delete a key that has others below it, so success also tells that
    // nothing was made under the blocked key.
    return RegDeleteKeyW(HKEY_CURRENT_USER, kOrganizationKey) == ERROR_SUCCESS;
}

#else

const char kOrganization[] = "ORVEN";

// The folder goes with the test.
void removeStore() {}

void useFreshStore(const QString &dir) {
    // Holds for the whole process, but just for QSettings objects made afterwards, so it has to
    // run before a test makes its SiteConsent. Format and scope must be the ones storedSites and
    // store use.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
}

QString storeName(const QString &dir) {
    return dir + QStringLiteral("/ORVEN/Tessaport.conf");
}

// A file where the store's folder should be refuses every write, even root's.
bool blockStore(const QString &dir) {
    // This only names the path. The file comes into being when it is opened below.
    QFile blocker(dir + QStringLiteral("/ORVEN"));
    // The order matters. Earlier saves may have made a folder ORVEN, which has to go before a file
    // can take its name, and the emptied folder has to exist again before the file is opened. The
    // && stops at the first step that fails.
    return QDir(dir).removeRecursively() && QDir().mkpath(dir) &&
           blocker.open(QIODevice::WriteOnly);
}

bool unblockStore(const QString &dir) {
    // With the file gone, the next save can make the folder anew.
    return QFile::remove(dir + QStringLiteral("/ORVEN"));
}

#endif

// Keys key1.. of sites site1.., count keys of each.
Attempts keysOfSites(const QString &prefix, int sites, int keys) {
    Attempts attempts;
    for (int site = 1; site <= sites; ++site) {
        for (int key = 1; key <= keys; ++key)
            attempts.append(
                {QStringLiteral("https://k%1.%2%3.example").arg(key).arg(prefix).arg(site),
                 QStringLiteral("%1%2.example").arg(prefix).arg(site)});
    }
    return attempts;
}

} // namespace

// Covers the rules in three layers. Tables check the plain functions that bring an origin to one
// form, group it and shorten it. Then SiteConsent is driven through offers, consent and storage,
// and last SitePolicy, which puts the administrator's setting on top and writes the log. Each test
// runs between init and cleanup on an empty store, so none depends on what another saved. Where
// time matters, a clock variable is passed in and no test waits.
class TestSiteConsent : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void siteToRemember_data();
    void siteToRemember();
    void sitesFromSetting_data();
    void sitesFromSetting();
    void listedSites_data();
    void listedSites();
    void registrableSite_data();
    void registrableSite();
    void elideSite_data();
    void elideSite();
    void refusalsAreSharedOutBySite_data();
    void refusalsAreSharedOutBySite();

    void offersAreBoundedAndNeverForNullOrStar();
    void floodingSiteCannotHideAnother();
    void allowedSiteIsStoredForThisUser();
    void removedSiteIsForgotten();
    void offerRules_data();
    void offerRules();
    void holdBackIsBounded();
    void policyAccepts_data();
    void policyAccepts();
    void policyLogsWhatItDoes();
    void handEditedSettingsCannotAllowEverything();
    void storeThatRefusesIsReported();

private:
    // The sites as the store holds them, read as the service reads them.
    static QVariant storedSites();
    // Tells a missing key from one that holds an empty list, which storedSites alone would not
    // show.
    static bool sitesStored();
    // Puts a value in the store without SiteConsent and its checks, as an edit by hand or another
    // process would.
    void store(const QVariant &value);

    // Made anew for each test. Resetting the pointer deletes the folder with all that was stored
    // in it.
    std::unique_ptr<QTemporaryDir> settingsDir;
};

void TestSiteConsent::initTestCase() {
    // The setters are static and work without an application object, which this program does not
    // make. Both names must be set before the first store is opened, as they are part of where it
    // lies.
    QCoreApplication::setOrganizationName(QLatin1String(kOrganization));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaport"));
}

// Each test gets a settings store of its own, never the user's.
void TestSiteConsent::init() {
    settingsDir = std::make_unique<QTemporaryDir>();
    QVERIFY(settingsDir->isValid());
    // Reached only if the temporary folder could be made. Otherwise QVERIFY ends init and Qt Test
    // does not run the test, so no settings are written elsewhere.
    useFreshStore(settingsDir->path());
}

void TestSiteConsent::cleanup() {
    removeStore();
    settingsDir.reset();
}

QVariant TestSiteConsent::storedSites() {
    // Opened apart from the object under test, so the answer comes from the settings and not from
    // the list that object holds.
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QCoreApplication::organizationName(),
                             QCoreApplication::applicationName());
    return settings.value(QLatin1String(SiteConsent::kSettingsKey));
}

bool TestSiteConsent::sitesStored() {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QCoreApplication::organizationName(),
                             QCoreApplication::applicationName());
    return settings.contains(QLatin1String(SiteConsent::kSettingsKey));
}

void TestSiteConsent::store(const QVariant &value) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // The value is written out at the latest when settings is destroyed at the end of this
    // function.
    settings.setValue(QLatin1String(SiteConsent::kSettingsKey), value);
}

void TestSiteConsent::siteToRemember_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("site"); // empty: never remembered

    QTest::newRow("https with port") << "https://portal.test:8443"
                                     << "https://portal.test:8443";
    // Scheme and host go to lower case, and 443 is dropped because it is the default of https. One
    // site thus has one text, and later comparisons can be plain.
    QTest::newRow("case and default port") << "HTTPS://Portal.Test:443"
                                           << "https://portal.test";
    QTest::newRow("http default port") << "http://a.example:80"
                                       << "http://a.example";
    // Whether a port is dropped depends on the scheme: 443 is the default of https alone, so for
    // http it must stay or the site would turn into the one on port 80.
    QTest::newRow("443 on http is kept") << "http://a.example:443"
                                         << "http://a.example:443";
    // The port is read as a number, so 08443 and 8443 are the same.
    QTest::newRow("leading zero port") << "https://a.example:08443"
                                       << "https://a.example:8443";
    QTest::newRow("IPv6 host") << "http://[FE80::1]:8080"
                               << "http://[fe80::1]:8080";
    QTest::newRow("IPv4 host") << "http://192.0.2.7"
                               << "http://192.0.2.7";
    QTest::newRow("host at the bound") << "https://" + hostOfLength(kMaxSiteHostChars)
                                       << "https://" + hostOfLength(kMaxSiteHostChars);
    // The bound itself is still allowed, as the row before shows. One character more and the site
    // is refused, not cut, since a shortened host would be another site.
    QTest::newRow("host one past the bound")
        << "https://" + hostOfLength(kMaxSiteHostChars + 1) << "";

    QTest::newRow("null") << "null"
                          << "";
    QTest::newRow("NULL") << "NULL"
                          << "";
    QTest::newRow("star") << "*"
                          << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("star host") << "https://*.example"
                               << "";
    QTest::newRow("extension") << "chrome-extension://abcdef"
                               << "";
    QTest::newRow("websocket scheme") << "ws://a.example"
                                      << "";
    QTest::newRow("file") << "file://"
                          << "";
    // An origin has no path, so even a lone slash is refused here. The administrator's list is
    // read more freely, as listedSites_data shows.
    QTest::newRow("path") << "https://a.example/"
                          << "";
    QTest::newRow("userinfo") << "https://u@a.example"
                              << "";
    QTest::newRow("space before") << " https://a.example"
                                  << "";
    // One call takes one origin. Splitting at commas is left to sitesFromSetting.
    QTest::newRow("two origins") << "https://a.example, https://b.example"
                                 << "";
    // One past the highest port, 65535. It must not wrap round to some other number.
    QTest::newRow("port too big") << "https://a.example:65536"
                                  << "";
    QTest::newRow("markup") << "https://<b>x</b>"
                            << "";
}

void TestSiteConsent::siteToRemember() {
    QFETCH(QString, origin);
    QFETCH(QString, site);
    QCOMPARE(::siteToRemember(origin), site);
    // What is remembered is remembered as itself.
    if (!site.isEmpty())
        QCOMPARE(::siteToRemember(site), site);
}

// What the store gives back need not have come from this program, so the value may be of any type
// and hold any text. Entries that are no origin are dropped one by one, and the good ones beside
// them stay.
void TestSiteConsent::sitesFromSetting_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("sites");

    QTest::newRow("absent") << QVariant() << QStringList();
    // QSettings can hand back a list of one entry as plain text, so text has to be read like a
    // list.
    QTest::newRow("one text") << QVariant(QStringLiteral("https://a.example"))
                              << QStringList{"https://a.example"};
    QTest::newRow("list") << QVariant(QStringList{"https://a.example", "http://b.example:8080"})
                          << QStringList{"https://a.example", "http://b.example:8080"};
    QTest::newRow("text with commas")
        << QVariant(QStringLiteral("https://a.example, http://b.example"))
        << QStringList{"https://a.example", "http://b.example"};
    // The first two entries become the same text after trimming, lower-casing and dropping the
    // port, so one is kept. The third differs in its scheme and is a site of its own.
    QTest::newRow("canonical and deduplicated")
        << QVariant(QStringList{"HTTPS://A.example:443", " https://a.example ", "http://a.example"})
        << QStringList{"https://a.example", "http://a.example"};
    QTest::newRow("star, null and the like dropped")
        << QVariant(QStringList{"*", "null", "https://a.example", "file://", "ws://c.example",
                                "https://a.example/app", ""})
        << QStringList{"https://a.example"};
    QTest::newRow("star in a text dropped") << QVariant(QStringLiteral("*, null")) << QStringList();
    QTest::newRow("a number") << QVariant(7) << QStringList();
}

void TestSiteConsent::sitesFromSetting() {
    QFETCH(QVariant, value);
    QFETCH(QStringList, sites);
    QCOMPARE(::sitesFromSetting(value), sites);
}

void TestSiteConsent::listedSites_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QStringList>("user");
    QTest::addColumn<QList<ListedSite>>("listed");

    QTest::newRow("nothing") << "" << QStringList() << QList<ListedSite>();
    // The user's sites keep their order and are not sorted: b stays before a.
    QTest::newRow("only the user's")
        << "" << QStringList{"https://b.example", "https://a.example"}
        << QList<ListedSite>{{"https://b.example", false}, {"https://a.example", false}};
    // The setting is split at commas, trimmed, and its empty entries are left out. A final slash
    // is forgiven. Unlike in the user's list, null and * are kept, because an administrator may
    // set them.
    QTest::newRow("administrator's first, as the service reads them")
        << " HTTPS://App.Example/ , null,* ,, https://c.example:8443"
        << QStringList{"https://portal.test:8443"}
        << QList<ListedSite>{{"https://app.example", true},
                             {"null", true},
                             {"*", true},
                             {"https://c.example:8443", true},
                             {"https://portal.test:8443", false}};
    // Port 443 is dropped before the comparison, so both lists name the same site. It is shown
    // once, as the administrator's.
    QTest::newRow("listed by both: the administrator's")
        << "https://a.example:443" << QStringList{"https://a.example", "https://b.example"}
        << QList<ListedSite>{{"https://a.example", true}, {"https://b.example", false}};
    // NULL and null count as the same entry, and the first spelling is the one shown. The two
    // forms of a.example fall together in the same way.
    QTest::newRow("administrator's duplicates once")
        << "https://a.example, https://A.example:443, NULL, null" << QStringList()
        << QList<ListedSite>{{"https://a.example", true}, {"NULL", true}};
    QTest::newRow("an entry that allows nothing is still shown")
        << "https://a.example/app" << QStringList()
        << QList<ListedSite>{{"https://a.example/app", true}};
}

void TestSiteConsent::listedSites() {
    QFETCH(QString, ini);
    QFETCH(QStringList, user);
    QFETCH(QList<ListedSite>, listed);
    const QList<ListedSite> got = ::listedSites(ini, user);
    QStringList texts;
    // Only for the message: got as readable text, as QVERIFY2 prints no values by itself.
    for (const ListedSite &site : got)
        texts << site.origin + (site.byAdministrator ? " (admin)" : "");
    QVERIFY2(got == listed, qPrintable(texts.join(", ")));
}

// The result is the group an origin is counted in when refusals and offers are shared out, so that
// one owner cannot gain room by using many sub-domains. Scheme and port play no part in it.
void TestSiteConsent::registrableSite_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("site"); // empty: no web site

    QTest::newRow("sub-domains and port") << "https://a.b.attacker.example:8443"
                                          << "attacker.example";
    // The end of the host decides, not its beginning: the host starts with portal.test but does
    // not belong to it.
    QTest::newRow("look-alike") << lookAlikeOrigin() << "attacker.example";
    QTest::newRow("bare, http") << "http://attacker.example"
                                << "attacker.example";
    QTest::newRow("case and final dot") << "HTTPS://WWW.Attacker.Example."
                                        << "attacker.example";
    // Under a two-letter country ending, a second label such as co, com or gov belongs to the
    // ending, so three labels are kept. Two would put all of co.uk in one group.
    QTest::newRow("a country's second level") << "https://www.bbc.co.uk"
                                              << "bbc.co.uk";
    QTest::newRow("com under a country") << "https://x.shop.example.com.au"
                                         << "example.com.au";
    QTest::newRow("gov under a country") << "https://a.b.gov.uk"
                                         << "b.gov.uk";
    // The ending here is no two-letter country, so com is an ordinary label and two labels are
    // kept.
    QTest::newRow("com not under a country") << "https://a.b.com.example"
                                             << "com.example";
    QTest::newRow("ordinary label under a country") << "https://a.b.example.de"
                                                    << "example.de";
    QTest::newRow("one label") << "http://intranet:8080"
                               << "intranet";
    QTest::newRow("IPv4 by its /24") << "http://192.0.2.7:8080"
                                     << "192.0.2.0/24";
    QTest::newRow("IPv4, same /24") << "https://192.0.2.250"
                                    << "192.0.2.0/24";
    // It starts like an address but ends in a name, so the rule for names applies and the last two
    // labels are kept.
    QTest::newRow("digits that are no IPv4") << "https://1.2.3.example"
                                             << "3.example";
    // The first three groups of 16 bits make up the 48: 2001, db8 and 7. The fourth group and the
    // port are left out.
    QTest::newRow("IPv6 by its /48") << "http://[2001:db8:7:1::5]:8080"
                                     << "2001:db8:7::/48";
    QTest::newRow("IPv6 written long") << "http://[2001:0DB8:0007:0000:0000:0000:0000:0001]"
                                       << "2001:db8:7::/48";
    // The gap has to be filled before the first three groups are taken. The third group lies
    // inside it and comes out as 0.
    QTest::newRow("IPv6 gap early") << "http://[2001:db8::1]"
                                    << "2001:db8:0::/48";
    // Seven groups are written, so the gap stands for a single zero: 1, 0, 2 and so on. The group
    // after the gap moves to third place.
    QTest::newRow("IPv6 gap of one") << "http://[1::2:3:4:5:6:7]"
                                     << "1:0:2::/48";
    // The IPv4 end takes the room of two groups. With ffff that makes three, so the gap covers
    // five zeros and the first three groups are all 0.
    QTest::newRow("IPv6 with an IPv4 end") << "http://[::ffff:192.0.2.1]"
                                           << "0:0:0::/48";
    QTest::newRow("null") << "null"
                          << "";
    QTest::newRow("file") << "file://"
                          << "";
    QTest::newRow("extension") << "chrome-extension://abcdef"
                               << "";
    QTest::newRow("malformed") << "https://a.example/app"
                               << "";
}

void TestSiteConsent::registrableSite() {
    QFETCH(QString, origin);
    QFETCH(QString, site);
    QCOMPARE(::registrableSite(origin), site);
}

void TestSiteConsent::elideSite_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("shown");

    const QString portal = QLatin1String(kPortal);
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("at the bound") << portal << portal.size() << portal;
    // 23 characters are allowed: 8 for the scheme, 1 for the ellipsis and the last 14 of the text.
    // The middle goes, because the end tells whose site it is.
    QTest::newRow("one past the bound")
        << portal << portal.size() - 1 << "https://" + ellipsis + "rtal.test:8443";
    const QString lookAlike = lookAlikeOrigin();
    // Of the 64 characters the scheme and the ellipsis take 9, which leaves 55 for the end. The
    // misleading beginning of the host is not shown.
    QTest::newRow("look-alike") << lookAlike << 64
                                << "https://" + ellipsis + lookAlike.right(64 - 9);
    // With a path the text is no origin, so no scheme is kept: the ellipsis and the last 9
    // characters make 10.
    QTest::newRow("no origin: its end") << "https://a.example/app" << 10 << ellipsis + "ample/app";
    // Scheme and ellipsis would fill all 9 characters and leave none for the host. The scheme is
    // given up, and the last 8 characters follow the ellipsis.
    QTest::newRow("no room for the scheme") << "https://portal.test" << 9 << ellipsis + "tal.test";
    // With room for one character, the last one of the text is shown and the ellipsis is left out.
    QTest::newRow("one character") << portal << 1 << "3";
}

void TestSiteConsent::elideSite() {
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, shown);
    QCOMPARE(::elideSite(text, maxChars), shown);
}

// Three bounds work together here: one for each site, one shared by all, and a higher one that
// only the first refusal of a new site may still use. Expected answers are built from the
// constants, one digit for each attempt.
void TestSiteConsent::refusalsAreSharedOutBySite_data() {
    QTest::addColumn<Attempts>("attempts");
    QTest::addColumn<QString>("taken"); // one 1 or 0 an attempt

    const auto repeat = [](const char *bit, int count) { return QString(bit).repeated(count); };
    const int perSite = RefusalLog::kMaxPerSite;
    const int shared = RefusalLog::kMaxPerMinute;
    const int withFirsts = RefusalLog::kMaxWithFirsts;

    // The key alone decides whether something was logged already. The third attempt names another
    // site but the same key, so it is refused too.
    QTest::newRow("a key once a minute") << Attempts{{"k", "a"}, {"k", "a"}, {"k", "b"}} << "100";
    QTest::newRow("a site at its bound and one past")
        << keysOfSites("a", 1, perSite + 1) << repeat("1", perSite) + "0";
    // An empty site is not a null one: all origins without a web site share one group and its
    // bound. The four attempts fit the expected text when that bound is 3.
    QTest::newRow("no site: one site of its own")
        << Attempts{{"null", ""}, {"x://1", ""}, {"x://2", ""}, {"x://3", ""}}
        << repeat("1", perSite) + "0";

    // All 20 sub-domains belong to one site, so the first perSite are taken and the rest refused.
    // Those refused use up nothing of the shared bound, and the portal at the end is still taken.
    Attempts flood = keysOfSites("sub", 1, 20);
    flood.append({QLatin1String(kPortal), QStringLiteral("portal.test")});
    QTest::newRow("20 sub-domains, then another site")
        << flood << repeat("1", perSite) + repeat("0", 20 - perSite) + "1";

    // Seven sites of three: the shared bound falls on the last site's third.
    Attempts full = keysOfSites("s", 7, 3);
    // 7 sites of 3 keys make 21 attempts, and the expected text fits a shared bound of 20. The
    // 21st is refused, being its site's third. The late site then gets its first key through and
    // its second refused: 0, 1, 0.
    full << keysOfSites("late", 1, 2);
    QTest::newRow("the shared bound, then only a site's first") << full
                                                                << repeat("1", shared) + "0"
                                                                                         "10";

    // 6 times 3 and then 2 make the 20 that fill the shared bound. Each site n then brings a
    // single key, which is taken as a first until withFirsts is reached. One more is refused even
    // though its site is new.
    Attempts firsts = keysOfSites("s", 6, 3) + keysOfSites("t", 1, 2);
    firsts << keysOfSites("n", withFirsts - shared + 1, 1);
    QTest::newRow("firsts up to their bound and one past")
        << firsts << repeat("1", withFirsts) + "0";

    // Null sites choose the call with a key alone, which knows no bound for a site and no extra
    // room for firsts. Only the shared bound is left.
    Attempts plain;
    for (int i = 1; i <= shared + 1; ++i)
        plain.append({QStringLiteral("host%1").arg(i), QString()});
    QTest::newRow("keys alone: the shared bound and one past")
        << plain << repeat("1", shared) + "0";
}

void TestSiteConsent::refusalsAreSharedOutBySite() {
    QFETCH(Attempts, attempts);
    QFETCH(QString, taken);
    // A new log for each row, so nothing counted in one row weighs on the next. No clock is passed
    // in, so a row relies on its attempts falling within one minute.
    RefusalLog limit;
    QString got;
    for (const auto &attempt : attempts) {
        // Tests for null and not for empty, because the table uses the empty text for origins that
        // have no web site.
        const bool logged = attempt.second.isNull()
                                ? limit.shouldLog(attempt.first)
                                : limit.shouldLog(attempt.first, attempt.second);
        got += logged ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(got, taken);
}

void TestSiteConsent::offersAreBoundedAndNeverForNullOrStar() {
    SiteConsent consent;
    QSignalSpy changed(&consent, &SiteConsent::offersChanged);
    for (const char *never : {"null", "*", "", "file://", "chrome-extension://abc", "<b>"})
        QVERIFY2(!consent.offer(QLatin1String(never)), never);
    // An offer turned down must not signal a change, or the window would be told to refresh for
    // nothing.
    QCOMPARE(changed.count(), 0);

    QStringList expected;
    for (int i = 1; i <= SiteConsent::kMaxOffers; ++i) {
        // Each name is a registrable site of its own, so only the bound on open offers comes into
        // play, not the one for each site.
        const QString site = QStringLiteral("https://site%1.example").arg(i);
        QVERIFY(consent.offer(site));
        expected << site;
    }
    QCOMPARE(consent.offers(), expected); // at the bound
    QVERIFY(consent.offer(QStringLiteral("HTTPS://Site6.example:443")));
    expected.removeFirst();
    expected << QStringLiteral("https://site6.example");
    QCOMPARE(consent.offers(), expected); // one past: the oldest went
    // The new offer and the loss of the oldest are announced by one signal together, so there is
    // one for each offer taken.
    QCOMPARE(changed.count(), SiteConsent::kMaxOffers + 1);

    // An offer still open is not made again, in whatever form it comes.
    QVERIFY(!consent.offer(QStringLiteral("https://site6.example:443")));
    QCOMPARE(consent.offers(), expected);
    // Being offered gives a site no rights. Only allow puts it in this list.
    QVERIFY(consent.sites().isEmpty());
}

void TestSiteConsent::floodingSiteCannotHideAnother() {
    SiteConsent consent;
    QStringList attacker;
    for (int i = 1; i <= 20; ++i) {
        const QString site = QStringLiteral("https://a%1.attacker.example").arg(i);
        if (consent.offer(site))
            attacker << site;
    }
    // The rest of the 20 were turned down by the bound for each site, the same one the refusal log
    // uses. Room is left for others before the list of offers is full.
    QCOMPARE(attacker.size(), RefusalLog::kMaxPerSite);
    const QString portal = QLatin1String(kPortal);
    QVERIFY(consent.offer(portal));
    QCOMPARE(consent.offers(), attacker + QStringList{portal});

    // Past the bound the site with the most offers loses its oldest, so the
    // wanted site's lone offer stays.
    const QStringList others{"https://b1.other.example", "https://b2.other.example",
                             "https://b3.other.example"};
    // With a bound of 5, b1 fills the list. When b2 comes, the flooding site has most with 3 and
    // loses a1. When b3 comes, that site has 2 and the other one 3 with the new offer counted, so
    // b1 goes. What stays is a2, a3, the portal, b2 and b3.
    for (const QString &site : others)
        QVERIFY(consent.offer(site));
    QCOMPARE(consent.offers(),
             QStringList({attacker.at(1), attacker.at(2), portal, others.at(1), others.at(2)}));

    // Nor is a site again whose offer went past the bound.
    SiteConsent other;
    for (int i = 1; i <= SiteConsent::kMaxOffers + 1; ++i)
        QVERIFY(other.offer(QStringLiteral("https://site%1.example").arg(i)));
    QVERIFY(!other.offers().contains(QStringLiteral("https://site1.example")));
    // Having been pushed out does not make a site new again: it is turned down within the same
    // minute, although it is no longer in the list.
    QVERIFY(!other.offer(QStringLiteral("https://site1.example")));
}

void TestSiteConsent::allowedSiteIsStoredForThisUser() {
    {
        SiteConsent consent;
        QVERIFY(consent.offer(QStringLiteral("https://portal.test:8443")));
        QVERIFY(consent.offer(QStringLiteral("https://other.example")));
        QVERIFY(!consent.allows(QStringLiteral("https://portal.test:8443")));
        // The spies start after the two offers above, so their counts show what allow alone brings
        // about.
        QSignalSpy sites(&consent, &SiteConsent::sitesChanged);
        QSignalSpy offers(&consent, &SiteConsent::offersChanged);

        // One call does three things: it adds the site, takes its offer away and saves. Each of
        // the two lists announces its change once, and the other site's offer is not touched.
        QVERIFY(consent.allow(QStringLiteral("https://portal.test:8443")));
        QCOMPARE(sites.count(), 1);
        QCOMPARE(offers.count(), 1);
        QCOMPARE(consent.offers(), QStringList{"https://other.example"});
        QVERIFY(consent.allows(QStringLiteral("https://portal.test:8443")));
        QVERIFY(consent.allows(QStringLiteral("HTTPS://PORTAL.test:8443")));
        // Consent holds for scheme, host and port together. The same host over http or on the
        // default port is another site.
        QVERIFY(!consent.allows(QStringLiteral("http://portal.test:8443")));
        QVERIFY(!consent.allows(QStringLiteral("https://portal.test")));
        // Allowed sites are not offered.
        QVERIFY(!consent.offer(QStringLiteral("https://portal.test:8443")));
        // False means that nothing changed: the site is allowed already. For null and * below it
        // means that they can never be allowed.
        QVERIFY(!consent.allow(QStringLiteral("https://portal.test:8443")));
        QVERIFY(!consent.allow(QStringLiteral("null")));
        QVERIFY(!consent.allow(QStringLiteral("*")));
    }
    // Just the allowed site is saved. The offer that was still open is not.
    QCOMPARE(storedSites().toStringList(), QStringList{"https://portal.test:8443"});

    SiteConsent later;
    QCOMPARE(later.sites(), QStringList{"https://portal.test:8443"});
    QVERIFY(later.allows(QStringLiteral("https://portal.test:8443")));
    QVERIFY(later.offers().isEmpty());

    // Sites stored meanwhile by another start are kept.
    store(QStringList{"https://portal.test:8443", "https://elsewhere.example"});
    // This object read its list before the store was changed behind its back. It has to read the
    // store again before it adds a site, or saving its old list would wipe out elsewhere.example.
    QVERIFY(later.allow(QStringLiteral("https://third.example")));
    // A temporary object reads the store from scratch, so this shows what the next start will
    // find: the stored order with the new site at the end.
    QCOMPARE(SiteConsent().sites(),
             QStringList({"https://portal.test:8443", "https://elsewhere.example",
                          "https://third.example"}));
}

void TestSiteConsent::removedSiteIsForgotten() {
    store(QStringList{"https://a.example", "https://b.example"});
    SiteConsent consent;
    QSignalSpy sites(&consent, &SiteConsent::sitesChanged);
    // The site is brought to its one form before it is looked up, so any spelling of the origin
    // removes it.
    QVERIFY(consent.remove(QStringLiteral("HTTPS://A.example:443")));
    QCOMPARE(sites.count(), 1);
    QVERIFY(!consent.allows(QStringLiteral("https://a.example")));
    QVERIFY(consent.allows(QStringLiteral("https://b.example")));
    // It is gone already, so the answer is false and nothing changes.
    QVERIFY(!consent.remove(QStringLiteral("https://a.example")));
    QCOMPARE(SiteConsent().sites(), QStringList{"https://b.example"});

    QVERIFY(consent.remove(QStringLiteral("https://b.example")));
    // Removing the last site takes the key itself out of the store and leaves no empty list
    // behind.
    QVERIFY(!sitesStored());
    QVERIFY(SiteConsent().sites().isEmpty());
}

// Each step: "milliseconds action site answer", where the site is a short
// name ("a" is https://a.example) or an origin as a page sends it.
void TestSiteConsent::offerRules_data() {
    QTest::addColumn<QString>("steps");
    // The two times lie on either side of the end of a hold: one millisecond earlier the site is
    // still held, and at exactly kHoldBackMs it is free.
    const QString held = QString::number(SiteConsent::kHoldBackMs);
    const QString justBefore = QString::number(SiteConsent::kHoldBackMs - 1);
    // Time alone does not reopen an offer: while it is open, the same site is answered with 0.
    QTest::newRow("an offer stands until answered") << "0 offer a 1; 1000 offer a 0";
    QTest::newRow("dismissed: held back, then offered again")
        << "0 offer a 1; 0 dismiss a 1; 1000 offer a 0; " + justBefore + " offer a 0; " + held +
               " offer a 1";
    // Taking consent back holds a site just as a dismissal does, so a page that keeps trying does
    // not bring the offer back at once.
    QTest::newRow("removed: held back, then offered again")
        << "0 allow a 1; 0 remove a 1; 1 offer a 0; " + justBefore + " offer a 0; " + held +
               " offer a 1";
    // The hold goes by the exact origin and not by the registrable site: x.a.example belongs to
    // a.example and is offered all the same.
    QTest::newRow("a hold is that site's alone")
        << "0 offer a 1; 0 dismiss a 1; 0 offer b 1; 0 offer https://x.a.example 1";
    QTest::newRow("the same origin written otherwise is held")
        << "0 offer a 1; 0 dismiss HTTPS://A.example:443 1; 10 offer a 0";
    // The dismissal answers 0 and starts no hold, which the offer right after it shows by being
    // taken.
    QTest::newRow("dismissing what is not offered holds nothing")
        << "0 dismiss a 0; 0 offer a 1; 0 dismiss null 0; 0 dismiss * 0";
    QTest::newRow("removing what is not allowed holds nothing") << "0 remove a 0; 0 offer a 1";
    // A hold stops offers, not the person: allow works at 2 while the site is held, and it ends
    // the hold early.
    QTest::newRow("allowing ends the hold")
        << "0 offer a 1; 0 dismiss a 1; 1 held a 1; 2 allow a 1; 3 held a 0";
    // The second hold counts from the second dismissal at kHoldBackMs, so it ends at twice that
    // time and not earlier.
    QTest::newRow("a second dismissal holds again from then")
        << "0 offer a 1; 0 dismiss a 1; " + held + " offer a 1; " + held + " dismiss a 1; " +
               QString::number(2 * SiteConsent::kHoldBackMs - 1) + " offer a 0; " +
               QString::number(2 * SiteConsent::kHoldBackMs) + " offer a 1";
}

void TestSiteConsent::offerRules() {
    QFETCH(QString, steps);
    qint64 now = 0;
    // The clock reads the variable by reference, so setting now moves the time for consent. The
    // variable is declared first and so outlives the object that uses it.
    SiteConsent consent(nullptr, [&now] { return now; });
    for (const QString &step : steps.split(QLatin1Char(';'))) {
        const QStringList parts = step.trimmed().split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 4);
        // Set before the action runs, so the step takes place at its own time. Several steps may
        // share one time.
        now = parts.at(0).toLongLong();
        const QString &action = parts.at(1);
        const QString site = parts.at(2).size() == 1
                                 ? QStringLiteral("https://%1.example").arg(parts.at(2))
                                 : parts.at(2);
        bool answer = false;
        if (action == QLatin1String("offer"))
            answer = consent.offer(site);
        else if (action == QLatin1String("allow"))
            answer = consent.allow(site);
        else if (action == QLatin1String("remove"))
            answer = consent.remove(site);
        else if (action == QLatin1String("dismiss"))
            answer = consent.dismiss(site);
        else if (action == QLatin1String("held"))
            answer = consent.heldBack(site);
        else
            QFAIL(qPrintable("no action " + action));
        // The whole step is the message, since the row name alone would not tell which of its
        // steps failed.
        QVERIFY2(answer == (parts.at(3) == QLatin1String("1")), qPrintable(step));
    }
}

void TestSiteConsent::holdBackIsBounded() {
    qint64 now = 0;
    SiteConsent consent(nullptr, [&now] { return now; });
    auto site = [](int i) { return QStringLiteral("https://s%1.example").arg(i); };
    for (int i = 0; i < SiteConsent::kMaxHeldBack; ++i) {
        // Each hold starts a millisecond after the one before, so there is no doubt which is the
        // oldest when one has to go.
        now = i;
        // Allowing and then removing starts a hold without an offer, so the bounds on offers do
        // not get in the way.
        QVERIFY(consent.allow(site(i)));
        QVERIFY(consent.remove(site(i)));
    }
    for (int i = 0; i < SiteConsent::kMaxHeldBack; ++i)
        QVERIFY(consent.heldBack(site(i)));
    // One more: the one held longest goes.
    now = SiteConsent::kMaxHeldBack;
    QVERIFY(consent.allow(site(SiteConsent::kMaxHeldBack)));
    QVERIFY(consent.remove(site(SiteConsent::kMaxHeldBack)));
    QVERIFY(!consent.heldBack(site(0)));
    // From 1 up to and including the new one there are again kMaxHeldBack sites. Only site 0 lost
    // its place, and it may be offered again before its time is up.
    for (int i = 1; i <= SiteConsent::kMaxHeldBack; ++i)
        QVERIFY(consent.heldBack(site(i)));
}

// The one decision of the handshake and /status: the administrator's origins,
// this machine's pages and the person's sites.
void TestSiteConsent::policyAccepts_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("accepted");
    // A browser page names its origin. Where there is none, the caller is taken for a program and
    // is let in.
    QTest::newRow("no origin: a program") << ""
                                          << "" << true;
    QTest::newRow("this machine") << ""
                                  << "http://localhost:8080" << true;
    QTest::newRow("listed by the administrator") << "https://portal.example, null"
                                                 << "https://portal.example" << true;
    // Null is accepted only where the administrator wrote it in the setting. The person's own list
    // cannot hold it.
    QTest::newRow("null only when listed") << "https://portal.example, null"
                                           << "null" << true;
    QTest::newRow("null not listed") << "https://portal.example"
                                     << "null" << false;
    QTest::newRow("allowed by the person") << ""
                                           << "https://person.example" << true;
    QTest::newRow("the person's site on another port") << ""
                                                       << "https://person.example:444" << false;
    QTest::newRow("anyone else") << "https://portal.example"
                                 << "https://other.example" << false;
    // The administrator's star lets every origin in, while a star in the person's list is dropped
    // on reading.
    QTest::newRow("star") << "*"
                          << "https://other.example" << true;
}

void TestSiteConsent::policyAccepts() {
    QFETCH(QString, setting);
    QFETCH(QString, origin);
    QFETCH(bool, accepted);
    // Stored before the policy is made, so that it finds the person's site when it reads the
    // settings. The rows that expect this site rely on it.
    store(QStringList{"https://person.example"});
    ServiceLog log;
    SitePolicy policy(log, setting, nullptr);
    QCOMPARE(policy.accepts(origin), accepted);
}

void TestSiteConsent::policyLogsWhatItDoes() {
    qint64 now = 0;
    ServiceLog log;
    QSignalSpy lines(&log, &ServiceLog::lineAdded);
    SitePolicy policy(log, QStringLiteral("https://admin.example"), nullptr,
                      [&now] { return now; });
    QSignalSpy offered(&policy, &SitePolicy::offered);
    QSignalSpy removed(&policy, &SitePolicy::siteRemoved);
    // The text of the newest log line, or an empty text while there is none, as last() must not be
    // called on an empty list.
    auto lastLine = [&] { return lines.isEmpty() ? QString() : lines.last().at(0).toString(); };

    // A refused page is logged, escaped, and offered; /status only logs.
    policy.statusRefused(QStringLiteral("https://status.example"));
    QCOMPARE(lastLine(), QStringLiteral("Refused a page from origin https://status.example"));
    // A refused status request must not lead to an offer, though the line it logs reads the same
    // as for a page.
    QCOMPARE(offered.count(), 0);
    policy.pageRefused(QStringLiteral("https://a.example/<b>"));
    // The angle brackets are written as %3C and %3E, so text sent by a page cannot act as markup
    // where the log is shown.
    QCOMPARE(lastLine(), QStringLiteral("Refused a page from origin https://a.example/%3Cb%3E"));
    policy.pageRefused(QStringLiteral("https://portal.example"));
    // A count of 1 also shows that the origin before it was not offered: with its path it is no
    // site that could be remembered.
    QCOMPARE(offered.count(), 1);
    QCOMPARE(offered.last().at(0).toString(), QStringLiteral("https://portal.example"));
    QCOMPARE(policy.offers(), QStringList{"https://portal.example"});

    QVERIFY(policy.allow(QStringLiteral("https://portal.example")));
    QCOMPARE(lastLine(), QStringLiteral("Pages from https://portal.example may connect now"));
    QVERIFY(policy.accepts(QStringLiteral("https://portal.example")));
    // The list puts the administrator's entry first and marks it. The person's site follows and is
    // the one that can be removed.
    QCOMPARE(policy.listedSites(), (QList<ListedSite>{{"https://admin.example", true},
                                                      {"https://portal.example", false}}));

    QVERIFY(policy.remove(QStringLiteral("https://portal.example")));
    QCOMPARE(lastLine(), QStringLiteral("Pages from https://portal.example may no longer connect"));
    QCOMPARE(removed.count(), 1);
    // The removal takes effect at once for new connections, without the policy being made anew.
    QVERIFY(!policy.accepts(QStringLiteral("https://portal.example")));
    // The administrator's entry is not the person's to remove.
    const int before = lines.count();
    // Both calls answer false and leave no trace: no log line and no signal, as the two counts
    // below confirm.
    QVERIFY(!policy.remove(QStringLiteral("https://admin.example")));
    QVERIFY(!policy.remove(QString()));
    QCOMPARE(lines.count(), before);
    QCOMPARE(removed.count(), 1);

    // Removed: refused and logged again a minute on, but not offered.
    now = 60 * 1000;
    // Two limits with different lengths meet here. After a minute the key may be logged again, but
    // the hold from the removal lasts longer, so the count of offers stays at 1.
    policy.pageRefused(QStringLiteral("https://portal.example"));
    QCOMPARE(lastLine(), QStringLiteral("Refused a page from origin https://portal.example"));
    QCOMPARE(offered.count(), 1);

    policy.pageRefused(QStringLiteral("https://b.example"));
    // A site that was not held is offered as before, so the hold did not stop offers altogether.
    QCOMPARE(offered.count(), 2);
    QVERIFY(policy.dismiss(QStringLiteral("https://b.example")));
    QCOMPARE(lastLine(),
             QStringLiteral("Not allowed: https://b.example, which is not offered again for 10 "
                            "minutes"));
    QVERIFY(policy.offers().isEmpty());
}

void TestSiteConsent::handEditedSettingsCannotAllowEverything() {
    // Written past allow, which would have refused the first two. The check therefore has to
    // happen on reading as well.
    store(QStringList{"*", "null", "https://a.example"});
    SiteConsent consent;
    QCOMPARE(consent.sites(), QStringList{"https://a.example"});
    // Neither entry may work in any way: not as a match with itself, and the star not as a
    // wildcard for some other site.
    for (const char *origin : {"null", "*", "https://evil.example", ""})
        QVERIFY2(!consent.allows(QLatin1String(origin)), origin);
    QVERIFY(consent.allows(QStringLiteral("https://a.example")));
}

// A store that refuses every write (blockStore says how).
void TestSiteConsent::storeThatRefusesIsReported() {
    {
        // First with a store that works, to show that notStored keeps quiet then. The removal
        // leaves no site behind for the second part.
        SiteConsent consent;
        QSignalSpy refused(&consent, &SiteConsent::notStored);
        QVERIFY(consent.allow(QStringLiteral("https://a.example")));
        QVERIFY(consent.remove(QStringLiteral("https://a.example")));
        QCOMPARE(refused.count(), 0);
    }
    QVERIFY(blockStore(settingsDir->path()));

    SiteConsent consent;
    QSignalSpy refused(&consent, &SiteConsent::notStored);
    // The answer is true although nothing could be saved: the site is allowed for this run, and
    // the signal tells that it will not last.
    QVERIFY(consent.allow(QStringLiteral("https://a.example")));
    QCOMPARE(refused.count(), 1);
    // The signal carries the name of the store, so the person can be told which file or key could
    // not be written.
    QCOMPARE(refused.first().first().toString(), storeName(settingsDir->path()));
    // This run's changes hold all the same, each on top of the last.
    QVERIFY(consent.allow(QStringLiteral("https://b.example")));
    QVERIFY(consent.remove(QStringLiteral("https://a.example")));
    QCOMPARE(refused.count(), 3);
    // While saving fails, changes build on the list in memory. Reading the store again would find
    // it empty and lose b.example with the next change.
    QCOMPARE(consent.sites(), QStringList{"https://b.example"});
    QVERIFY(!consent.allows(QStringLiteral("https://a.example")));

    // Once the store takes writes again, the next change saves them all.
    QVERIFY(unblockStore(settingsDir->path()));
    QVERIFY(consent.allow(QStringLiteral("https://c.example")));
    // Still 3, so this save raised no report.
    QCOMPARE(refused.count(), 3);
    // The whole list was written and not just the newest change: b.example was allowed while the
    // store was blocked and is there now, and a.example stays removed.
    QCOMPARE(SiteConsent().sites(), QStringList({"https://b.example", "https://c.example"}));
}

QTEST_APPLESS_MAIN(TestSiteConsent)
#include "tst_parts_site_consent.moc"
