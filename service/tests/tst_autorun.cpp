// Start at logon as the window runs it: the first-start registration, the
// check mark and the toggle, over the real per-user stores but in a home,
// XDG_CONFIG_HOME and settings location of the test's own; on Windows the
// Run key and the registry of a user that has none of ours yet.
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

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#include <vector>
#endif

namespace {

QSettings markerSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVEN"),
                     QStringLiteral("Tessaport"));
}

QVariant marker() {
    return markerSettings().value(QStringLiteral("AutoRun"));
}

QString self() {
    return QCoreApplication::applicationFilePath();
}

// The stored entry in the platform's own store and form, read and written
// here past AutoRun.
#ifdef Q_OS_WIN

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"Tessaport";

bool readRunValue(QString *data, DWORD *type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    bool found = RegQueryValueExW(key, kRunValue, nullptr, type, nullptr, &size) == ERROR_SUCCESS;
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    found =
        found && RegQueryValueExW(key, kRunValue, nullptr, type,
                                  reinterpret_cast<BYTE *>(text.data()), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (found)
        *data = QString::fromWCharArray(text.data());
    return found;
}

// The Run value's text, empty when there is none.
QByteArray storedEntry() {
    QString data;
    DWORD type = REG_NONE;
    return readRunValue(&data, &type) ? data.toUtf8() : QByteArray();
}

bool entryStored() {
    QString data;
    DWORD type = REG_NONE;
    return readRunValue(&data, &type);
}

void writeStoredEntry(const QByteArray &text) {
    const std::wstring data = QString::fromUtf8(text).toStdWString();
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                             &key, nullptr),
             LONG(ERROR_SUCCESS));
    const LONG written =
        RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    QCOMPARE(written, LONG(ERROR_SUCCESS));
}

void removeStoredEntry() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
}

// What AutoRun stores for program, and what it reads back from that.
QByteArray storedEntryFor(const QString &program) {
    return quotedNativePath(program).toUtf8();
}

QString entryFor(const QString &program) {
    return quotedNativePath(program);
}

// The Run value starts exactly program: a plain string (REG_SZ), the path
// with backslashes in double quotes.
bool storedEntryRuns(const QString &program) {
    QString data;
    DWORD type = REG_NONE;
    return readRunValue(&data, &type) && type == REG_SZ &&
           data == QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
}

QString movedProgram() {
    return QStringLiteral("C:/Program Files/ORVEN/old/quenlith.exe");
}

// Entries that name something other than this executable.
QVector<QPair<const char *, QByteArray>> otherEntries() {
    const QString native = QDir::toNativeSeparators(self());
    return {
        {"moved executable", storedEntryFor(movedProgram())},
        {"other letter case", storedEntryFor(self().toUpper())},
        {"slash separators", (QLatin1Char('"') + self() + QLatin1Char('"')).toUtf8()},
        {"without quotes", native.toUtf8()},
        {"with an argument", (QLatin1Char('"') + native + QLatin1String("\" --hidden")).toUtf8()},
        {"empty", QByteArray()},
    };
}

// A folder whose name needs quoting; '"' is no character of a file name here.
const char kAwkwardFolder[] = "Program Files (x86)/ORVEN %PATH% & ^x; 'q'";
const char kExecutableSuffix[] = ".exe";

// The Run key and the registry have no place to point elsewhere: the test
// runs only in a user with none of ours yet (wine_test.sh makes a prefix for
// each test) and so never changes a real user's entries.
bool storesAreTheTestsOwn() {
    return !entryStored() && !marker().isValid();
}

#else

QString configHome() {
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

QString entryFile() {
    return configHome() + QStringLiteral("/autostart/Tessaport.desktop");
}

QByteArray storedEntry() {
    QFile file(entryFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool entryStored() {
    return QFile::exists(entryFile());
}

void writeStoredEntry(const QByteArray &text) {
    QVERIFY(QDir().mkpath(configHome() + QStringLiteral("/autostart")));
    QFile file(entryFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

void removeStoredEntry() {
    QFile::remove(entryFile());
}

QByteArray storedEntryFor(const QString &program) {
    return desktopEntryFile(program);
}

QString entryFor(const QString &program) {
    return program;
}

bool storedEntryRuns(const QString &program) {
    return storedEntry().contains("\nExec=" + desktopExecValue(program).toUtf8() + "\n");
}

QString movedProgram() {
    return QStringLiteral("/opt/old/quenlith");
}

QVector<QPair<const char *, QByteArray>> otherEntries() {
    QString backslashes = self();
    backslashes.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return {
        {"moved executable", desktopEntryFile(QStringLiteral("/opt/old/quenlith"))},
        {"other letter case", desktopEntryFile(self().toUpper())},
        {"backslash separators", desktopEntryFile(backslashes)},
        {"with an argument",
         "[Desktop Entry]\nExec=" + desktopExecValue(self()).toUtf8() + " --hidden\n"},
        {"hidden entry", desktopEntryFile(self()) + "Hidden=true\n"},
        {"no Exec", QByteArray("[Desktop Entry]\nName=Tessaport\n")},
    };
}

const char kAwkwardFolder[] = "Program Files/ORVEN $HOME `x` \"q\"";
const char kExecutableSuffix[] = "";

// Never the real user's files.
bool storesAreTheTestsOwn() {
    return configHome().startsWith(QDir::tempPath()) &&
           markerSettings().fileName().startsWith(configHome());
}

#endif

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
    void cleanupTestCase();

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
    QVERIFY(storesAreTheTestsOwn());
}

void AutoRunTest::init() {
    palvexsim_reset();
    {
        QSettings settings = markerSettings();
        settings.clear();
    }
    QFile::remove(markerSettings().fileName());
    removeStoredEntry();
}

// On Windows the stores are the user's own: nothing of the test's stays.
void AutoRunTest::cleanupTestCase() {
    init();
}

void AutoRunTest::firstStartRegistersAndChecks() {
    QVERIFY(checkedAfterStart());
    QCOMPARE(marker(), QVariant(1));
    QCOMPARE(AutoRun::readEntry(), entryFor(self()));
    QVERIFY(storedEntryRuns(self()));

    // Later starts only show the state.
    const QByteArray written = storedEntry();
    QVERIFY(checkedAfterStart());
    QCOMPARE(storedEntry(), written);
}

void AutoRunTest::switchedOffStaysOffAndMarkerStays() {
    {
        Window window;
        QAction *action = WindowProbe(window).autoRunAction();
        QVERIFY(action->isChecked());
        action->trigger();
        QVERIFY(!action->isChecked());
        QVERIFY(!entryStored());
    }
    QCOMPARE(marker(), QVariant(1));

    // Restarting does not register again.
    QVERIFY(!checkedAfterStart());
    QVERIFY(!entryStored());

    // Switching on again, and off, never clears the marker.
    {
        Window window;
        QAction *action = WindowProbe(window).autoRunAction();
        action->trigger();
        QVERIFY(action->isChecked());
        QCOMPARE(AutoRun::readEntry(), entryFor(self()));
        action->trigger();
        QVERIFY(!action->isChecked());
    }
    QCOMPARE(marker(), QVariant(1));
    QVERIFY(!entryStored());
}

void AutoRunTest::toggleFollowsTheStoredEntryNotTheArgument() {
    Window window;
    QAction *action = WindowProbe(window).autoRunAction();
    QVERIFY(action->isChecked());

    // "Switch on" while registered still switches off, and the other way round.
    QVERIFY(QMetaObject::invokeMethod(&window, "setAutoRun", Q_ARG(bool, true)));
    QVERIFY(!action->isChecked());
    QVERIFY(!entryStored());
    QVERIFY(QMetaObject::invokeMethod(&window, "setAutoRun", Q_ARG(bool, false)));
    QVERIFY(action->isChecked());
    QCOMPARE(AutoRun::readEntry(), entryFor(self()));

    // The check mark follows the branch taken even when it disagrees with
    // the store: the entry removed behind the window's back is written again.
    removeStoredEntry();
    action->setChecked(false);
    QVERIFY(QMetaObject::invokeMethod(&window, "setAutoRun", Q_ARG(bool, false)));
    QVERIFY(action->isChecked());
    QCOMPARE(AutoRun::readEntry(), entryFor(self()));
}

void AutoRunTest::otherEntryShowsUncheckedAndOneToggleRewrites_data() {
    QTest::addColumn<QByteArray>("file");
    for (const auto &[name, file] : otherEntries())
        QTest::newRow(name) << file;
}

void AutoRunTest::otherEntryShowsUncheckedAndOneToggleRewrites() {
    QFETCH(QByteArray, file);
    markerSettings().setValue(QStringLiteral("AutoRun"), 1);
    writeStoredEntry(file);

    {
        Window window;
        QAction *action = WindowProbe(window).autoRunAction();
        QVERIFY(!action->isChecked());
        QCOMPARE(storedEntry(), file);
        action->trigger();
        QVERIFY(action->isChecked());
    }
    QCOMPARE(AutoRun::readEntry(), entryFor(self()));
    QCOMPARE(storedEntry(), storedEntryFor(self()));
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
    const QByteArray old = storedEntryFor(movedProgram());
    writeStoredEntry(old);

    QCOMPARE(checkedAfterStart(), registers);
    QCOMPARE(storedEntry() == old, !registers);
    QCOMPARE(marker().toInt(), registers ? 1 : stored.toInt());
}

void AutoRunTest::pathWithSpacesRoundTrips() {
    // The service itself run from a folder whose name needs quoting.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/') + QLatin1String(kAwkwardFolder);
    QVERIFY(QDir().mkpath(folder));
    const QString program =
        folder + QStringLiteral("/quenlith service") + QLatin1String(kExecutableSuffix);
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
    QCOMPARE(AutoRun::readEntry(), entryFor(program));
    QVERIFY(storedEntryRuns(program));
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
