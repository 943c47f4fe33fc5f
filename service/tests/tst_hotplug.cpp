// USB arrival and removal as the window handles them, driven through the
// window's hot-plug source with the simulated reader behind it. The platform
// sources themselves (udev, Windows records) have their own tests; here the
// question is what the window does once "this path arrived / was removed".
#include "device_notifications.h"
#include "page_support.h"
#include "reader_paths.h"
#include "startup_settings.h"
#include "window.h"
#include "window_probe.h"

#include "palvex_sim.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

namespace {

QStringList simCalls() {
    return protocol_test::simLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int countCalls(const QString &prefix) {
    int n = 0;
    for (const QString &call : simCalls())
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

DeviceNotifications *notificationsOf(Window &window) {
    return window.findChild<DeviceNotifications *>(QString(), Qt::FindDirectChildrenOnly);
}

// The window's timers are its direct QTimer children: the work timer runs
// with interval 0, the reopen timer with 3000 ms while a reopen is pending.
QTimer *activeTimer(Window &window, int interval) {
    for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->isActive() && timer->interval() == interval)
            return timer;
    }
    return nullptr;
}

const QString readerPath =
    QStringLiteral("\\\\?\\USB#VID_0483&PID_5720#6&1a2b3c4&0&1#{a5dcbf10-6530-11d2-901f-"
                   "00c04fb951ed}");

// Exposes the native-event hook, which Window keeps protected.
class HookWindow : public Window {
public:
    using Window::nativeEvent;
};

} // namespace

class HotplugTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void arrivalOfSupportedPathsOnly_data();
    void arrivalOfSupportedPathsOnly();
    void removalOfUnsupportedPathChangesNothing();
    void twoArrivalsGiveOneReopenAfterTheSecond();
    void arrivalWhileReadyClosesAndReopens();
    void removalWhileClosedStillCloses();
    void removalKeepsPendingReopenAndRunningJob();
    void failedLinkLeavesZeroSerialUntilRemoval();
    void registrationSetsUpOrLogsTheFailure();
};

void HotplugTest::initTestCase() {
    initServiceResources();
    QApplication::setQuitOnLastWindowClosed(false);
}

void HotplugTest::init() {
    palvexsim_reset();
}

void HotplugTest::arrivalOfSupportedPathsOnly_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("supported");
    auto windowsPath = [](const char *ids, const char *instance) {
        return QStringLiteral("\\\\?\\USB#%1#%2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
            .arg(QLatin1String(ids), QLatin1String(instance));
    };
    QTest::newRow("row 1") << windowsPath("VID_0483&PID_5720", "6&1a2b&0&1") << true;
    QTest::newRow("row 2") << windowsPath("VID_2009&PID_7638", "5&2e6f&0&3") << true;
    QTest::newRow("row 3") << windowsPath("VID_2109&PID_7638", "5&2e6f&0&3") << true;
    QTest::newRow("row 4") << windowsPath("VID_2109&PID_7368", "5&2e6f&0&3") << true;
    QTest::newRow("row 5") << windowsPath("VID_0453&PID_9005", "FP0001") << true;
    QTest::newRow("vendor of row 2, product of row 4")
        << windowsPath("VID_2009&PID_7368", "5&2e6f&0&3") << false;
    QTest::newRow("vendor only in the instance part")
        << windowsPath("VID_1A2B&PID_5720", "0483ABC") << true;
    QTest::newRow("lower-case hex") << windowsPath("vid_2109&pid_7368", "5&2e6f&0&3") << true;
    QTest::newRow("mouse") << windowsPath("VID_046D&PID_C52B", "6&3b1c&0&2") << false;
    QTest::newRow("supported vendor, other product")
        << windowsPath("VID_0483&PID_5740", "1") << false;
    // What the udev source hands over, from ID_* or from PRODUCT.
    QTest::newRow("udev, ID properties") << udevDevicePath("0483", "5720", QString()) << true;
    QTest::newRow("udev, PRODUCT without leading zeros")
        << udevDevicePath(QString(), QString(), "483/5720/200") << true;
    QTest::newRow("udev, PRODUCT of row 5")
        << udevDevicePath(QString(), QString(), "453/9005/0") << true;
    // The raw PRODUCT text lacks the zero, so it must not be matched as is.
    QTest::newRow("raw PRODUCT text") << "483/5720/200" << false;
}

void HotplugTest::arrivalOfSupportedPathsOnly() {
    QFETCH(QString, path);
    QFETCH(bool, supported);
    Window window;
    WindowProbe probe(window);
    DeviceNotifications *notifications = notificationsOf(window);
    QVERIFY(notifications);
    const QStringList before = probe.logLines();
    palvexsim_log_clear();

    emit notifications->deviceArrived(path);

    QStringList expected = before;
    if (supported)
        expected << QStringLiteral("Insert Device");
    QCOMPARE(probe.logLines(), expected);
    QCOMPARE(activeTimer(window, 3000) != nullptr, supported);
    // Nothing is touched before the timer fires.
    QCOMPARE(simCalls(), QStringList());
}

void HotplugTest::removalOfUnsupportedPathChangesNothing() {
    HookWindow window;
    WindowProbe probe(window);
    const QStringList before = probe.logLines();
    palvexsim_log_clear();

    emit notificationsOf(window)->deviceRemoved(QStringLiteral("USB\\VID_046D&PID_C52B"));
    // Other native messages are not ours either; none is ever consumed.
    long result = 7;
    QVERIFY(!window.nativeEvent("xcb_generic_event_t", nullptr, &result));
    QCOMPARE(result, 7L);

    QCOMPARE(probe.logLines(), before);
    QCOMPARE(probe.deviceOpen(), 1);
    QCOMPARE(simCalls(), QStringList());
}

void HotplugTest::twoArrivalsGiveOneReopenAfterTheSecond() {
    Window window;
    DeviceNotifications *notifications = notificationsOf(window);
    palvexsim_log_clear();

    emit notifications->deviceArrived(readerPath);
    QTest::qWait(1000);
    emit notifications->deviceArrived(readerPath);

    // Without the restart the reopen would come 2 s after the second arrival.
    QTest::qWait(2500);
    QCOMPARE(countCalls(QStringLiteral("OpenDevice")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(countCalls(QStringLiteral("OpenDevice")), 1, 3000);
    QVERIFY(!activeTimer(window, 3000));
    QTest::qWait(500);
    QCOMPARE(countCalls(QStringLiteral("OpenDevice")), 1);
}

void HotplugTest::arrivalWhileReadyClosesAndReopens() {
    Window window;
    WindowProbe probe(window);
    QCOMPARE(probe.deviceOpen(), 1);
    const int before = probe.logLines().size();
    palvexsim_log_clear();

    emit notificationsOf(window)->deviceArrived(readerPath);
    QTRY_VERIFY_WITH_TIMEOUT(countCalls(QStringLiteral("GetDeviceSnStr")) == 1, 5000);

    QCOMPARE(probe.logLines().mid(before),
             QStringList({QStringLiteral("Insert Device"), QStringLiteral("Fingerprint Ready!")}));
    QCOMPARE(
        simCalls(),
        QStringList({QStringLiteral("CloseDevice()"), QStringLiteral("OpenDevice(0,0,0)"),
                     QStringLiteral("LinkDevice(0)"), QStringLiteral("GetDeviceSnStr(0,ptr)")}));
    QCOMPARE(probe.deviceOpen(), 1);
}

void HotplugTest::removalWhileClosedStillCloses() {
    palvexsim_set_attached(0);
    Window window;
    WindowProbe probe(window);
    QCOMPARE(probe.deviceOpen(), 0);
    const int before = probe.logLines().size();
    palvexsim_log_clear();

    emit notificationsOf(window)->deviceRemoved(readerPath);

    QCOMPARE(simCalls(), QStringList({QStringLiteral("CloseDevice()")}));
    QCOMPARE(probe.logLines().mid(before), QStringList({QStringLiteral("Device Remove")}));
    QCOMPARE(probe.deviceOpen(), 0);
    QVERIFY(!activeTimer(window, 3000));
}

void HotplugTest::removalKeepsPendingReopenAndRunningJob() {
    Window window;
    WindowProbe probe(window);
    DeviceNotifications *notifications = notificationsOf(window);

    QVERIFY(QMetaObject::invokeMethod(
        &window, "processMessage",
        Q_ARG(QString, QStringLiteral(R"({"cmd":"capture","data1":"2","data2":"1"})"))));
    QVERIFY(activeTimer(window, 0));
    emit notifications->deviceArrived(readerPath);
    QTimer *reopen = activeTimer(window, 3000);
    QVERIFY(reopen);
    const int remaining = reopen->remainingTime();

    emit notifications->deviceRemoved(readerPath);

    QCOMPARE(probe.deviceOpen(), 0);
    QCOMPARE(probe.logLines().last(), QStringLiteral("Device Remove"));
    QVERIFY(activeTimer(window, 0));
    QVERIFY(reopen->isActive());
    QVERIFY(reopen->remainingTime() <= remaining);
    palvexsim_log_clear();
    QTRY_COMPARE_WITH_TIMEOUT(countCalls(QStringLiteral("OpenDevice")), 1, 5000);
    QTRY_COMPARE(probe.deviceOpen(), 1);
}

void HotplugTest::failedLinkLeavesZeroSerialUntilRemoval() {
    Window window;
    WindowProbe probe(window);
    QVERIFY(!probe.deviceSn().startsWith(QByteArray(8, '\0')));
    char error[128] = {};
    QVERIFY2(palvexsim_load_scenario(R"({"link": false})", error, sizeof error), error);

    emit notificationsOf(window)->deviceArrived(readerPath);
    QTRY_COMPARE_WITH_TIMEOUT(probe.logLines().last(), QStringLiteral("Link device fail"), 5000);

    // Opened but not linked: "getsn" would send these eight zero bytes.
    QVERIFY(probe.deviceOpen() != 0);
    QCOMPARE(probe.deviceSn(), QByteArray(32, '\0'));

    palvexsim_log_clear();
    emit notificationsOf(window)->deviceRemoved(readerPath);
    QCOMPARE(simCalls(), QStringList({QStringLiteral("CloseDevice()")}));
    QCOMPARE(probe.deviceOpen(), 0);
}

void HotplugTest::registrationSetsUpOrLogsTheFailure() {
    // These machines have no USB bus and maybe no udevd: either outcome is
    // fine, as long as the window says which one it was and works on. Windows
    // sends the notifications to a window and registers none without one, so
    // the source on its own gets a native window as the Window has.
    QWidget host;
    DeviceNotifications standalone;
    const bool available = standalone.start(quintptr(host.winId()));
    qInfo("device notifications %s", available ? "available" : "not available");

    Window window;
    WindowProbe probe(window);
    QVERIFY(notificationsOf(window));
    const QString failure = QString::fromUtf8("注册失败");
    QCOMPARE(probe.logLines().contains(failure), !available);
    QCOMPARE(probe.logLines().last(), available ? QStringLiteral("Fingerprint Ready!") : failure);
    palvexsim_log_clear();
    probe.relinkAction()->trigger();
    QCOMPARE(probe.logLines().last(), QStringLiteral("Fingerprint Ready!"));
}

// The window writes the logon registration while it is built, so the test
// gets a home and settings location of its own before anything reads them.
int main(int argc, char **argv) {
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       home.path() + QStringLiteral("/settings"));
    HotplugTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotplug.moc"
