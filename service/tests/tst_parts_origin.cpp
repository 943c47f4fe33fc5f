#include "sites/origin_policy.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestOrigin : public QObject {
    Q_OBJECT

private slots:
    void origins_data();
    void origins();
    void settingFromIni_data();
    void settingFromIni();
    void canonical_data();
    void canonical();
};

void TestOrigin::origins_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("allowed");

    // No Origin header: a local program, not a browser page.
    QTest::newRow("no header") << ""
                               << "" << true;

    // Pages served by this machine, whatever the setting says.
    QTest::newRow("localhost") << "http://localhost"
                               << "" << true;
    QTest::newRow("localhost port") << "http://localhost:8000"
                                    << "" << true;
    QTest::newRow("127.0.0.1 port") << "http://127.0.0.1:8000"
                                    << "" << true;
    QTest::newRow("https loopback") << "https://127.0.0.1:4443"
                                    << "" << true;
    QTest::newRow("IPv6 loopback") << "http://[::1]:8000"
                                   << "" << true;
    QTest::newRow("IPv6 loopback no port") << "http://[::1]"
                                           << "" << true;
    QTest::newRow("upper case") << "HTTP://LocalHost:8000"
                                << "" << true;

    // Look-alikes of the local machine.
    QTest::newRow("localhost prefix") << "http://localhost.evil.com"
                                      << "" << false;
    QTest::newRow("loopback prefix") << "http://127.0.0.1.evil.com"
                                     << "" << false;
    QTest::newRow("userinfo") << "http://localhost@evil.com"
                              << "" << false;
    QTest::newRow("userinfo with port") << "http://localhost:80@evil.com"
                                        << "" << false;
    QTest::newRow("evil userinfo") << "http://evil.com@localhost"
                                   << "" << false;
    QTest::newRow("trailing dot") << "http://localhost."
                                  << "" << false;
    QTest::newRow("subdomain of localhost") << "http://evil.localhost"
                                            << "" << false;
    QTest::newRow("other loopback address") << "http://127.0.0.2"
                                            << "" << false;
    QTest::newRow("path") << "http://localhost/x"
                          << "" << false;
    QTest::newRow("trailing slash") << "http://localhost/"
                                    << "" << false;
    QTest::newRow("empty port") << "http://localhost:"
                                << "" << false;
    QTest::newRow("port too big") << "http://localhost:65536"
                                  << "" << false;
    QTest::newRow("port sign") << "http://localhost:+80"
                               << "" << false;
    QTest::newRow("percent-encoded") << "http://local%68ost"
                                     << "" << false;
    QTest::newRow("space") << "http://localhost :80"
                           << "" << false;
    QTest::newRow("two origins") << "http://localhost, http://evil.com"
                                 << "" << false;
    QTest::newRow("not http") << "ws://localhost"
                              << "" << false;
    QTest::newRow("file origin") << "file://"
                                 << "" << false;
    QTest::newRow("unbracketed IPv6") << "http://::1"
                                      << "" << false;
    QTest::newRow("garbage") << "localhost"
                             << "*x" << false;

    // Pages from elsewhere.
    QTest::newRow("not listed") << "https://evil.com"
                                << "" << false;
    QTest::newRow("null not listed") << "null"
                                     << "" << false;
    QTest::newRow("null listed") << "null"
                                 << "null" << true;
    QTest::newRow("null listed among others") << "null"
                                              << "https://a.com, null" << true;
    QTest::newRow("NULL word") << "null"
                               << "NULL" << true;
    QTest::newRow("null origin does not match a page") << "null"
                                                       << "https://a.com" << false;
    QTest::newRow("star") << "https://evil.com"
                          << "*" << true;
    QTest::newRow("star allows null") << "null"
                                      << "https://a.com,*" << true;
    QTest::newRow("star allows anything") << "http://a.com/x"
                                          << " * " << true;
    QTest::newRow("star inside an entry is no star") << "https://a.com"
                                                     << "https://*.com" << false;
    QTest::newRow("listed") << "https://a.com"
                            << "https://a.com" << true;
    QTest::newRow("listed with port") << "https://a.com:8443"
                                      << "https://a.com:8443" << true;
    QTest::newRow("other port") << "https://a.com:8443"
                                << "https://a.com" << false;
    QTest::newRow("other scheme") << "http://a.com"
                                  << "https://a.com" << false;
    QTest::newRow("default https port") << "https://a.com"
                                        << "https://a.com:443" << true;
    QTest::newRow("default http port") << "http://a.com:80"
                                       << "http://a.com" << true;
    QTest::newRow("443 is not http's default") << "http://a.com"
                                               << "http://a.com:443" << false;
    QTest::newRow("case of scheme and host") << "https://A.Com"
                                             << "HTTPS://a.COM" << true;
    QTest::newRow("whitespace in the list") << "https://b.org"
                                            << " https://a.com ,\thttps://b.org  , " << true;
    QTest::newRow("listed with final slash") << "https://a.com"
                                             << "https://a.com/" << true;
    QTest::newRow("listed with a path") << "https://a.com"
                                        << "https://a.com/app" << false;
    QTest::newRow("subdomain") << "https://x.a.com"
                               << "https://a.com" << false;
    QTest::newRow("suffix") << "https://a.com.evil.com"
                            << "https://a.com" << false;
    QTest::newRow("prefix") << "https://evila.com"
                            << "https://a.com" << false;
    QTest::newRow("listed trailing dot differs") << "https://a.com"
                                                 << "https://a.com." << false;
    QTest::newRow("listed userinfo ignored") << "https://a.com"
                                             << "https://u@a.com" << false;
    QTest::newRow("empty entries") << "https://a.com"
                                   << ",,," << false;
    QTest::newRow("listed IPv6") << "http://[fe80::1]:8080"
                                 << "http://[FE80::1]:8080" << true;
    QTest::newRow("extension origin") << "chrome-extension://abcdef"
                                      << "chrome-extension://abcdef" << true;
}

void TestOrigin::origins() {
    QFETCH(QString, origin);
    QFETCH(QString, setting);
    QFETCH(bool, allowed);
    QCOMPARE(originAllowed(origin, setting), allowed);
}

void TestOrigin::settingFromIni_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("setting");
    QTest::newRow("one") << QByteArray("AllowedOrigins=https://a.com") << "https://a.com";
    QTest::newRow("list") << QByteArray("AllowedOrigins=https://a.com, null")
                          << "https://a.com,null";
    QTest::newRow("quoted") << QByteArray("AllowedOrigins=\"https://a.com, null\"")
                            << "https://a.com, null";
    QTest::newRow("star") << QByteArray("AllowedOrigins=*") << "*";
    QTest::newRow("absent") << QByteArray("Other=1") << "";
}

void TestOrigin::settingFromIni() {
    QFETCH(QByteArray, line);
    QFETCH(QString, setting);
    QTemporaryDir dir;
    QFile file(dir.filePath("quenlith.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Security]\n" + line + "\n");
    file.close();
    QSettings ini(file.fileName(), QSettings::IniFormat);
    const QString text = originListFromSetting(ini.value("Security/AllowedOrigins"));
    QCOMPARE(text, setting);
    if (setting.contains("null")) {
        QVERIFY(originAllowed("null", text));
    }
}

void TestOrigin::canonical_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("canonical"); // empty: malformed

    QTest::newRow("as it is") << "https://a.com:8443"
                              << "https://a.com:8443";
    QTest::newRow("case") << "HTTP://A.Com"
                          << "http://a.com";
    QTest::newRow("https default") << "https://a.com:443"
                                   << "https://a.com";
    QTest::newRow("http default") << "http://a.com:80"
                                  << "http://a.com";
    QTest::newRow("443 on http") << "http://a.com:443"
                                 << "http://a.com:443";
    QTest::newRow("leading zeros") << "http://a.com:0080"
                                   << "http://a.com";
    QTest::newRow("IPv6") << "http://[FE80::1]:8080"
                          << "http://[fe80::1]:8080";
    QTest::newRow("other scheme keeps its port") << "ftp://a.com:21"
                                                 << "ftp://a.com:21";
    QTest::newRow("other scheme, no port") << "chrome-extension://abc"
                                           << "chrome-extension://abc";
    QTest::newRow("null") << "null"
                          << "";
    QTest::newRow("star") << "*"
                          << "";
    QTest::newRow("path") << "https://a.com/"
                          << "";
    QTest::newRow("userinfo") << "https://u@a.com"
                              << "";
}

void TestOrigin::canonical() {
    QFETCH(QString, origin);
    QFETCH(QString, canonical);
    QCOMPARE(canonicalOrigin(origin), canonical);
    if (!canonical.isEmpty()) {
        QVERIFY(originAllowed(origin, canonical));
        QVERIFY(originAllowed(canonical, origin));
    }
}

QTEST_APPLESS_MAIN(TestOrigin)
#include "tst_parts_origin.moc"
