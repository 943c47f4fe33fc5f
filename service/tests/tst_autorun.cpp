// Start at logon as the window runs it: the first-start registration, the
// check mark and the toggle, over the real per-user stores but in a home,
// XDG_CONFIG_HOME and settings location of the test's own.
#include "autorun.h"
#include "autorun_entry.h"
#include "startup_settings.h"
#include "window.h"
#include "window_probe.h"

#include "palvex_sim.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

QString configHome() {
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

QString entryFile() {
    return configHome() + QStringLiteral("/autostart/Tessaport.desktop");
}

QSettings markerSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVEN"),
                     QStringLiteral("Tessaport"));
}

QVariant marker() {
    return markerSettings().value(QStringLiteral("AutoRun"));
}

QByteArray entryFileText() {
    QFile file(entryFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeEntryFile(const QByteArray &text) {
    QVERIFY(QDir().mkpath(configHome() + QStringLiteral("/autostart")));
    QFile file(entryFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

QString self() {
    return QCoreApplication::applicationFilePath();
}

// One start of the service: construct the window, report its check mark.
bool checkedAfterStart() {
    Window window;
    return WindowProbe(window).autoRunAction()->isChecked();
}

// Started as a copy of this test in another folder: one start of the
// service, its check mark on stdout.
int runAsService(int argc, char **argv) {
    QApplication app(argc, argv);
    initServiceResources();
    std::printf("checked=%d\n", checkedAfterStart() ? 1 : 0);
    return 0;
}

} // namespace

class AutoRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstStartRegistersAndChecks();
    void switchedOffStaysOffAndMarkerStays();
    void toggleFollowsTheStoredEntryNotTheArgument();
    void otherEntryShowsUncheckedAndOneToggleRewrites_data();
    void otherEntryShowsUncheckedAndOneToggleRewrites();
    void markerDecidesTheFirstStart_data();
    void markerDecidesTheFirstStart();
    void pathWithSpacesRoundTrips();
};

void AutoRunTest::initTestCase() {
    initServiceResources();
    QApplication::setQuitOnLastWindowClosed(false);
    // Never the real user's files.
    QVERIFY(configHome().startsWith(QDir::tempPath()));
    QVERIFY(markerSettings().fileName().startsWith(configHome()));
}

void AutoRunTest::init() {
    palvexsim_reset();
    {
        QSettings settings = markerSettings();
        settings.clear();
    }
    QFile::remove(markerSettings().fileName());
    QFile::remove(entryFile());
}

void AutoRunTest::firstStartRegistersAndChecks() {
    QVERIFY(checkedAfterStart());
    QCOMPARE(marker(), QVariant(1));
    QCOMPARE(AutoRun::readEntry(), self());
    QVERIFY(entryFileText().contains("\nExec=" + desktopExecValue(self()).toUtf8() + "\n"));

    // Later starts only show the state.
    const QByteArray written = entryFileText();
    QVERIFY(checkedAfterStart());
    QCOMPARE(entryFileText(), written);
}

void AutoRunTest::switchedOffStaysOffAndMarkerStays() {
    {
        Window window;
        QAction *action = WindowProbe(window).autoRunAction();
        QVERIFY(action->isChecked());
        action->trigger();
        QVERIFY(!action->isChecked());
        QVERIFY(!QFile::exists(entryFile()));
    }
    QCOMPARE(marker(), QVariant(1));

    // Restarting does not register again.
    QVERIFY(!checkedAfterStart());
    QVERIFY(!QFile::exists(entryFile()));

    // Switching on again, and off, never clears the marker.
    {
        Window window;
        QAction *action = WindowProbe(window).autoRunAction();
        action->trigger();
        QVERIFY(action->isChecked());
        QCOMPARE(AutoRun::readEntry(), self());
        action->trigger();
        QVERIFY(!action->isChecked());
    }
    QCOMPARE(marker(), QVariant(1));
    QVERIFY(!QFile::exists(entryFile()));
}

void AutoRunTest::toggleFollowsTheStoredEntryNotTheArgument() {
    Window window;
    QAction *action = WindowProbe(window).autoRunAction();
    QVERIFY(action->isChecked());

    // "Switch on" while registered still switches off, and the other way round.
    QVERIFY(QMetaObject::invokeMethod(&window, "setAutoRun", Q_ARG(bool, true)));
    QVERIFY(!action->isChecked());
    QVERIFY(!QFile::exists(entryFile()));
    QVERIFY(QMetaObject::invokeMethod(&window, "setAutoRun", Q_ARG(bool, false)));
    QVERIFY(action->isChecked());
    QCOMPARE(AutoRun::readEntry(), self());

    // The check mark follows the branch taken even when it disagrees with
    // the store: the entry removed behind the window's back is written again.
    QFile::remove(entryFile());
    action->setChecked(false);
    QVERIFY(QMetaObject::invokeMethod(&window, "setAutoRun", Q_ARG(bool, false)));
    QVERIFY(action->isChecked());
    QCOMPARE(AutoRun::readEntry(), self());
}

void AutoRunTest::otherEntryShowsUncheckedAndOneToggleRewrites_data() {
    QTest::addColumn<QByteArray>("file");
    QString backslashes = self();
    backslashes.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QTest::newRow("moved executable") << desktopEntryFile(QStringLiteral("/opt/old/quenlith"));
    QTest::newRow("other letter case") << desktopEntryFile(self().toUpper());
    QTest::newRow("backslash separators") << desktopEntryFile(backslashes);
    QTest::newRow("with an argument")
        << ("[Desktop Entry]\nExec=" + desktopExecValue(self()).toUtf8() + " --hidden\n");
    QTest::newRow("hidden entry") << desktopEntryFile(self()) + "Hidden=true\n";
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nName=Tessaport\n");
}

void AutoRunTest::otherEntryShowsUncheckedAndOneToggleRewrites() {
    QFETCH(QByteArray, file);
    markerSettings().setValue(QStringLiteral("AutoRun"), 1);
    writeEntryFile(file);

    {
        Window window;
        QAction *action = WindowProbe(window).autoRunAction();
        QVERIFY(!action->isChecked());
        QCOMPARE(entryFileText(), file);
        action->trigger();
        QVERIFY(action->isChecked());
    }
    QCOMPARE(AutoRun::readEntry(), self());
    QCOMPARE(entryFileText(), desktopEntryFile(self()));
    QVERIFY(checkedAfterStart());
}

void AutoRunTest::markerDecidesTheFirstStart_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("registers");
    QTest::newRow("absent (settings deleted)") << QVariant() << true;
    QTest::newRow("0") << QVariant(0) << true;
    QTest::newRow("not a number") << QVariant(QStringLiteral("yes")) << true;
    QTest::newRow("1") << QVariant(1) << false;
    QTest::newRow("other non-zero") << QVariant(2) << false;
}

void AutoRunTest::markerDecidesTheFirstStart() {
    QFETCH(QVariant, stored);
    QFETCH(bool, registers);
    if (stored.isValid())
        markerSettings().setValue(QStringLiteral("AutoRun"), stored);
    // An old entry of a moved program is replaced only by a registration.
    const QByteArray old = desktopEntryFile(QStringLiteral("/opt/old/quenlith"));
    writeEntryFile(old);

    QCOMPARE(checkedAfterStart(), registers);
    QCOMPARE(entryFileText() == old, !registers);
    QCOMPARE(marker().toInt(), registers ? 1 : stored.toInt());
}

void AutoRunTest::pathWithSpacesRoundTrips() {
    // The service itself run from a folder whose name needs quoting.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/Program Files/ORVEN $HOME `x` \"q\"");
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/quenlith service");
    QVERIFY(QFile::copy(self(), program));

    auto start = [&program] {
        QProcess service;
        service.setProgram(program);
        service.setArguments({QStringLiteral("--as-service")});
        service.start();
        if (!service.waitForFinished(60000) || service.exitCode() != 0)
            return QByteArray("failed: ") + service.readAllStandardError().right(2000);
        return service.readAllStandardOutput().trimmed();
    };

    QCOMPARE(start(), QByteArray("checked=1"));
    QCOMPARE(AutoRun::readEntry(), program);
    QVERIFY(entryFileText().contains("\nExec=" + desktopExecValue(program).toUtf8() + "\n"));
    QCOMPARE(start(), QByteArray("checked=1"));
    // Seen from here, that entry names another executable.
    QVERIFY(!checkedAfterStart());
}

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--as-service") == 0)
        return runAsService(argc, argv);

    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const QString config = home.path() + QStringLiteral("/config");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    AutoRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autorun.moc"
