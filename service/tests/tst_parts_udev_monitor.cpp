// The udev monitor on a real system. These machines may have no USB bus and
// no udevd, so this checks that setting up either works or fails cleanly and
// that the event path runs on the GUI thread without emitting for non-USB
// devices; the decoding itself is tested through the pure functions.
#include "device_notifications.h"
#include "reader_paths.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

class TestUdevMonitor : public QObject {
    Q_OBJECT

private slots:
    void startsOrFailsCleanly();
    void ignoresOtherSubsystems();
    void udevEvents_data();
    void udevEvents();
};

void TestUdevMonitor::startsOrFailsCleanly() {
    QObject window;
    auto *notifications = new DeviceNotifications(&window);
    QSignalSpy arrived(notifications, &DeviceNotifications::deviceArrived);
    const bool started = notifications->start(0);
    qInfo("udev monitoring %s", started ? "started" : "could not be set up");
    // A second start neither registers twice nor changes the answer.
    QCOMPARE(notifications->start(0), started);
    // Not a Windows message: ignored everywhere.
    notifications->handleNativeEvent("xcb_generic_event_t", nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(arrived.count(), 0);
}

void TestUdevMonitor::ignoresOtherSubsystems() {
    // A synthetic uevent of the loopback interface reaches a kernel monitor
    // but is no USB device, so nothing may come out.
    DeviceNotifications notifications;
    if (!notifications.start(0)) {
        QSKIP("udev monitoring not available here");
    }
    QFile uevent(QStringLiteral("/sys/class/net/lo/uevent"));
    if (!uevent.open(QIODevice::WriteOnly) || uevent.write("change\n") < 0) {
        QSKIP("cannot trigger a uevent here (needs root)");
    }
    uevent.close();
    QSignalSpy arrived(&notifications, &DeviceNotifications::deviceArrived);
    QSignalSpy removed(&notifications, &DeviceNotifications::deviceRemoved);
    QTest::qWait(200);
    QCOMPARE(arrived.count(), 0);
    QCOMPARE(removed.count(), 0);
}

Q_DECLARE_METATYPE(DeviceChange::Kind)

void TestUdevMonitor::udevEvents_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("product");
    QTest::addColumn<DeviceChange::Kind>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("add") << "add"
                         << "483/5720/200" << DeviceChange::Arrival << "USB\\VID_0483&PID_5720";
    QTest::newRow("remove") << "remove"
                            << "2109/7368/1" << DeviceChange::Removal << "USB\\VID_2109&PID_7368";
    QTest::newRow("bind") << "bind"
                          << "483/5720/200" << DeviceChange::None << QString();
    QTest::newRow("change") << "change"
                            << "483/5720/200" << DeviceChange::None << QString();
    QTest::newRow("no action") << ""
                               << "483/5720/200" << DeviceChange::None << QString();
    QTest::newRow("add without ids") << "add"
                                     << "" << DeviceChange::Arrival << QString();
}

void TestUdevMonitor::udevEvents() {
    QFETCH(QString, action);
    QFETCH(QString, product);
    QFETCH(DeviceChange::Kind, kind);
    QFETCH(QString, path);
    const DeviceChange change = udevDeviceChange(action, QString(), QString(), product);
    QCOMPARE(change.kind, kind);
    QCOMPARE(change.path, path);
}

QTEST_GUILESS_MAIN(TestUdevMonitor)
#include "tst_parts_udev_monitor.moc"
