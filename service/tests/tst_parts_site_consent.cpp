// Sites a person allows: what may be remembered, what the settings give back,
// what the window lists, and the offers with their bounds.
#include "site_consent.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QList<ListedSite>)

namespace {

// The refusal limiter's: at most this many origins a minute.
constexpr int kRefusalsPerMinute = 20;

QString hostOfLength(int length) {
    QString host;
    while (host.size() < length)
        host += QStringLiteral("abcdefghi.");
    host.truncate(length);
    if (host.endsWith(QLatin1Char('.')))
        host[length - 1] = QLatin1Char('x');
    return host;
}

} // namespace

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

    void offersAreBoundedAndNeverForNullOrStar();
    void offersFollowTheRefusalLimit();
    void allowedSiteIsStoredForThisUser();
    void removedSiteIsForgotten();
    void handEditedSettingsCannotAllowEverything();
    void storeThatRefusesIsReported();

private:
    QString storedText() const;
    void store(const QVariant &value);

    std::unique_ptr<QTemporaryDir> settingsDir;
};

void TestSiteConsent::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("ORVEN"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaport"));
}

// Each test gets a settings store of its own, never the user's.
void TestSiteConsent::init() {
    settingsDir = std::make_unique<QTemporaryDir>();
    QVERIFY(settingsDir->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
}

void TestSiteConsent::cleanup() {
    settingsDir.reset();
}

QString TestSiteConsent::storedText() const {
    QFile file(settingsDir->filePath(QStringLiteral("ORVEN/Tessaport.conf")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void TestSiteConsent::store(const QVariant &value) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QCoreApplication::organizationName(), QCoreApplication::applicationName());
    settings.setValue(QLatin1String(SiteConsent::kSettingsKey), value);
}

void TestSiteConsent::siteToRemember_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("site"); // empty: never remembered

    QTest::newRow("https with port") << "https://portal.test:8443"
                                     << "https://portal.test:8443";
    QTest::newRow("case and default port") << "HTTPS://Portal.Test:443"
                                           << "https://portal.test";
    QTest::newRow("http default port") << "http://a.example:80"
                                       << "http://a.example";
    QTest::newRow("443 on http is kept") << "http://a.example:443"
                                         << "http://a.example:443";
    QTest::newRow("leading zero port") << "https://a.example:08443"
                                       << "https://a.example:8443";
    QTest::newRow("IPv6 host") << "http://[FE80::1]:8080"
                               << "http://[fe80::1]:8080";
    QTest::newRow("IPv4 host") << "http://192.0.2.7"
                               << "http://192.0.2.7";
    QTest::newRow("host at the bound") << "https://" + hostOfLength(kMaxSiteHostChars)
                                       << "https://" + hostOfLength(kMaxSiteHostChars);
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
    QTest::newRow("path") << "https://a.example/"
                          << "";
    QTest::newRow("userinfo") << "https://u@a.example"
                              << "";
    QTest::newRow("space before") << " https://a.example"
                                  << "";
    QTest::newRow("two origins") << "https://a.example, https://b.example"
                                 << "";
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

void TestSiteConsent::sitesFromSetting_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("sites");

    QTest::newRow("absent") << QVariant() << QStringList();
    QTest::newRow("one text") << QVariant(QStringLiteral("https://a.example"))
                              << QStringList{"https://a.example"};
    QTest::newRow("list") << QVariant(QStringList{"https://a.example", "http://b.example:8080"})
                          << QStringList{"https://a.example", "http://b.example:8080"};
    QTest::newRow("text with commas")
        << QVariant(QStringLiteral("https://a.example, http://b.example"))
        << QStringList{"https://a.example", "http://b.example"};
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
    QTest::newRow("only the user's")
        << "" << QStringList{"https://b.example", "https://a.example"}
        << QList<ListedSite>{{"https://b.example", false}, {"https://a.example", false}};
    QTest::newRow("administrator's first, as the service reads them")
        << " HTTPS://App.Example/ , null,* ,, https://c.example:8443"
        << QStringList{"https://portal.test:8443"}
        << QList<ListedSite>{{"https://app.example", true},
                             {"null", true},
                             {"*", true},
                             {"https://c.example:8443", true},
                             {"https://portal.test:8443", false}};
    QTest::newRow("listed by both: the administrator's")
        << "https://a.example:443" << QStringList{"https://a.example", "https://b.example"}
        << QList<ListedSite>{{"https://a.example", true}, {"https://b.example", false}};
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
    for (const ListedSite &site : got)
        texts << site.origin + (site.byAdministrator ? " (admin)" : "");
    QVERIFY2(got == listed, qPrintable(texts.join(", ")));
}

void TestSiteConsent::offersAreBoundedAndNeverForNullOrStar() {
    SiteConsent consent;
    QSignalSpy changed(&consent, &SiteConsent::offersChanged);
    for (const char *never : {"null", "*", "", "file://", "chrome-extension://abc", "<b>"})
        QVERIFY2(!consent.offer(QLatin1String(never)), never);
    QCOMPARE(changed.count(), 0);

    QStringList expected;
    for (int i = 1; i <= SiteConsent::kMaxOffers; ++i) {
        const QString site = QStringLiteral("https://site%1.example").arg(i);
        QVERIFY(consent.offer(site));
        expected << site;
    }
    QCOMPARE(consent.offers(), expected); // at the bound
    QVERIFY(consent.offer(QStringLiteral("HTTPS://Site6.example:443")));
    expected.removeFirst();
    expected << QStringLiteral("https://site6.example");
    QCOMPARE(consent.offers(), expected); // one past: the oldest went
    QCOMPARE(changed.count(), SiteConsent::kMaxOffers + 1);

    // An offer still open is not made again, in whatever form it comes.
    QVERIFY(!consent.offer(QStringLiteral("https://site6.example:443")));
    QCOMPARE(consent.offers(), expected);
    QVERIFY(consent.sites().isEmpty());
}

void TestSiteConsent::offersFollowTheRefusalLimit() {
    SiteConsent consent;
    for (int i = 1; i <= kRefusalsPerMinute; ++i)
        QVERIFY(consent.offer(QStringLiteral("https://site%1.example").arg(i)));
    // Within the minute: the 21st site is not offered.
    QVERIFY(!consent.offer(QStringLiteral("https://one-more.example")));

    // Nor is a site again whose offer went past the bound.
    SiteConsent other;
    for (int i = 1; i <= SiteConsent::kMaxOffers + 1; ++i)
        QVERIFY(other.offer(QStringLiteral("https://site%1.example").arg(i)));
    QVERIFY(!other.offers().contains(QStringLiteral("https://site1.example")));
    QVERIFY(!other.offer(QStringLiteral("https://site1.example")));
}

void TestSiteConsent::allowedSiteIsStoredForThisUser() {
    {
        SiteConsent consent;
        QVERIFY(consent.offer(QStringLiteral("https://portal.test:8443")));
        QVERIFY(consent.offer(QStringLiteral("https://other.example")));
        QVERIFY(!consent.allows(QStringLiteral("https://portal.test:8443")));
        QSignalSpy sites(&consent, &SiteConsent::sitesChanged);
        QSignalSpy offers(&consent, &SiteConsent::offersChanged);

        QVERIFY(consent.allow(QStringLiteral("https://portal.test:8443")));
        QCOMPARE(sites.count(), 1);
        QCOMPARE(offers.count(), 1);
        QCOMPARE(consent.offers(), QStringList{"https://other.example"});
        QVERIFY(consent.allows(QStringLiteral("https://portal.test:8443")));
        QVERIFY(consent.allows(QStringLiteral("HTTPS://PORTAL.test:8443")));
        QVERIFY(!consent.allows(QStringLiteral("http://portal.test:8443")));
        QVERIFY(!consent.allows(QStringLiteral("https://portal.test")));
        // Allowed sites are not offered.
        QVERIFY(!consent.offer(QStringLiteral("https://portal.test:8443")));
        QVERIFY(!consent.allow(QStringLiteral("https://portal.test:8443")));
        QVERIFY(!consent.allow(QStringLiteral("null")));
        QVERIFY(!consent.allow(QStringLiteral("*")));
    }
    QVERIFY(storedText().contains(QStringLiteral("AllowedSites=https://portal.test:8443")));

    SiteConsent later;
    QCOMPARE(later.sites(), QStringList{"https://portal.test:8443"});
    QVERIFY(later.allows(QStringLiteral("https://portal.test:8443")));
    QVERIFY(later.offers().isEmpty());

    // Sites stored meanwhile by another start are kept.
    store(QStringList{"https://portal.test:8443", "https://elsewhere.example"});
    QVERIFY(later.allow(QStringLiteral("https://third.example")));
    QCOMPARE(SiteConsent().sites(),
             QStringList({"https://portal.test:8443", "https://elsewhere.example",
                          "https://third.example"}));
}

void TestSiteConsent::removedSiteIsForgotten() {
    store(QStringList{"https://a.example", "https://b.example"});
    SiteConsent consent;
    QSignalSpy sites(&consent, &SiteConsent::sitesChanged);
    QVERIFY(consent.remove(QStringLiteral("HTTPS://A.example:443")));
    QCOMPARE(sites.count(), 1);
    QVERIFY(!consent.allows(QStringLiteral("https://a.example")));
    QVERIFY(consent.allows(QStringLiteral("https://b.example")));
    QVERIFY(!consent.remove(QStringLiteral("https://a.example")));
    QCOMPARE(SiteConsent().sites(), QStringList{"https://b.example"});

    QVERIFY(consent.remove(QStringLiteral("https://b.example")));
    QVERIFY(!storedText().contains(QStringLiteral("AllowedSites")));
    QVERIFY(SiteConsent().sites().isEmpty());
}

void TestSiteConsent::handEditedSettingsCannotAllowEverything() {
    store(QStringList{"*", "null", "https://a.example"});
    SiteConsent consent;
    QCOMPARE(consent.sites(), QStringList{"https://a.example"});
    for (const char *origin : {"null", "*", "https://evil.example", ""})
        QVERIFY2(!consent.allows(QLatin1String(origin)), origin);
    QVERIFY(consent.allows(QStringLiteral("https://a.example")));
}

// A file where the store's folder should be refuses every write, even root's.
void TestSiteConsent::storeThatRefusesIsReported() {
    {
        SiteConsent consent;
        QSignalSpy refused(&consent, &SiteConsent::notStored);
        QVERIFY(consent.allow(QStringLiteral("https://a.example")));
        QVERIFY(consent.remove(QStringLiteral("https://a.example")));
        QCOMPARE(refused.count(), 0);
    }
    QFile blocker(settingsDir->filePath(QStringLiteral("ORVEN")));
    QVERIFY(QDir(settingsDir->path()).removeRecursively() && QDir().mkpath(settingsDir->path()));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SiteConsent consent;
    QSignalSpy refused(&consent, &SiteConsent::notStored);
    QVERIFY(consent.allow(QStringLiteral("https://a.example")));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.first().first().toString(),
             settingsDir->filePath(QStringLiteral("ORVEN/Tessaport.conf")));
    // This run's changes hold all the same, each on top of the last.
    QVERIFY(consent.allow(QStringLiteral("https://b.example")));
    QVERIFY(consent.remove(QStringLiteral("https://a.example")));
    QCOMPARE(refused.count(), 3);
    QCOMPARE(consent.sites(), QStringList{"https://b.example"});
    QVERIFY(!consent.allows(QStringLiteral("https://a.example")));

    // Once the store takes writes again, the next change saves them all.
    QVERIFY(blocker.remove());
    QVERIFY(consent.allow(QStringLiteral("https://c.example")));
    QCOMPARE(refused.count(), 3);
    QCOMPARE(SiteConsent().sites(), QStringList({"https://b.example", "https://c.example"}));
}

QTEST_APPLESS_MAIN(TestSiteConsent)
#include "tst_parts_site_consent.moc"
