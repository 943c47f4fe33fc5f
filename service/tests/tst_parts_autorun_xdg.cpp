// The autostart entry in a temporary XDG_CONFIG_HOME and HOME, never the
// real user's files.
#include "autorun.h"
#include "autorun_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestAutoRunXdg : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void noEntry();
    void registerAndRemove();
    void otherEntriesDiffer_data();
    void otherEntriesDiffer();
    void pathWithSpacesRoundTrips();
    void rewriteReplacesWhole();
    void homeFallback_data();
    void homeFallback();

private:
    QString entryFile() const { return config.path() + "/autostart/Tessaport.desktop"; }
    void writeFile(const QByteArray &text) {
        QDir().mkpath(config.path() + "/autostart");
        QFile file(entryFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir home;
    QTemporaryDir config;
};

void TestAutoRunXdg::initTestCase() {
    QVERIFY(home.isValid());
    QVERIFY(config.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
}

void TestAutoRunXdg::init() {
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QFile::remove(entryFile());
}

void TestAutoRunXdg::noEntry() {
    QCOMPARE(AutoRun::executableEntry(), QCoreApplication::applicationFilePath());
    QVERIFY(!AutoRun::executableEntry().isEmpty());
    QCOMPARE(AutoRun::readEntry(), QString());
    QVERIFY(!AutoRun::isRegistered());
    AutoRun::removeEntry(); // nothing there: no harm
    QVERIFY(!QFile::exists(entryFile()));
}

void TestAutoRunXdg::registerAndRemove() {
    AutoRun::writeEntry(AutoRun::executableEntry());
    QVERIFY(QFile::exists(entryFile()));
    QVERIFY(AutoRun::isRegistered());
    QFile file(entryFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(
        "\nExec=" + desktopExecValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
    // Written through a temporary file and a rename: nothing else is left.
    QCOMPARE(QDir(config.path() + "/autostart").entryList(QDir::Files | QDir::Hidden),
             QStringList{"Tessaport.desktop"});

    AutoRun::removeEntry();
    QVERIFY(!QFile::exists(entryFile()));
    QVERIFY(!AutoRun::isRegistered());
}

void TestAutoRunXdg::otherEntriesDiffer_data() {
    QTest::addColumn<QByteArray>("file");
    const QString self = QCoreApplication::applicationFilePath();
    QTest::newRow("moved executable") << desktopEntryFile("/opt/old place/quenlith");
    QTest::newRow("other letter case") << desktopEntryFile(self.toUpper());
    QTest::newRow("doubled separators") << desktopEntryFile(QString(self).replace("/", "//"));
    QTest::newRow("with an argument")
        << ("[Desktop Entry]\nExec=" + desktopExecValue(self).toUtf8() + " --x\n");
    QTest::newRow("hidden") << desktopEntryFile(self) + "Hidden=true\n";
}

void TestAutoRunXdg::otherEntriesDiffer() {
    QFETCH(QByteArray, file);
    writeFile(file);
    QVERIFY(!AutoRun::isRegistered());
    // Writing once makes it this executable's entry again.
    AutoRun::writeEntry(AutoRun::executableEntry());
    QVERIFY(AutoRun::isRegistered());
}

void TestAutoRunXdg::pathWithSpacesRoundTrips() {
    const QString program = "/opt/Fingerprint Bridge/bin $1/quen\"lith`x`\\";
    AutoRun::writeEntry(program);
    QCOMPARE(AutoRun::readEntry(), program);
    QVERIFY(!AutoRun::isRegistered());
}

void TestAutoRunXdg::rewriteReplacesWhole() {
    // A longer old file must not leave its tail behind the new content.
    writeFile(desktopEntryFile(QString(400, 'x')) + "Hidden=true\n");
    AutoRun::writeEntry("/q");
    QFile file(entryFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), desktopEntryFile("/q"));
}

void TestAutoRunXdg::homeFallback_data() {
    QTest::addColumn<QByteArray>("xdgConfigHome");
    QTest::newRow("unset") << QByteArray();
    QTest::newRow("relative") << QByteArray("relative/config");
}

void TestAutoRunXdg::homeFallback() {
    QFETCH(QByteArray, xdgConfigHome);
    if (xdgConfigHome.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", xdgConfigHome);
    }
    AutoRun::writeEntry("/q");
    const QString expected = home.path() + "/.config/autostart/Tessaport.desktop";
    QVERIFY(QFile::exists(expected));
    QCOMPARE(AutoRun::readEntry(), QString("/q"));
    AutoRun::removeEntry();
    QVERIFY(!QFile::exists(expected));
    QVERIFY(!QDir("relative").exists());
}

QTEST_GUILESS_MAIN(TestAutoRunXdg)
#include "tst_parts_autorun_xdg.moc"
