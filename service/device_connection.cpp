#include "window.h"

#include "device/palvex.h"
#include "device_notifications.h"
#include "protocol2/protocol2_pages.h"
#include "reader_paths.h"

#include <QTimer>
#include <cstring>

int Window::reopenDevice() {
    if (deviceOpen != 0) {
        CloseDevice();
        deviceOpen = 0;
    }
    deviceLinked = false;
    std::memset(deviceSn, 0, sizeof deviceSn);

    deviceOpen = OpenDevice(0, 0, 0);
    if (deviceOpen == 0) {
        // Kept on purpose: a reader that failed to open is closed all the same.
        CloseDevice();
        appendLog(tr("Open Device Fail"));
        protocol2->readerChanged(QStringLiteral("failed"));
        return 0;
    }
    // A reader that opened but did not link stays open, so the next attempt,
    // a removal or the teardown closes it.
    if (LinkDevice(0) == 0) {
        appendLog(tr("Link device fail"));
        protocol2->readerChanged(QStringLiteral("failed"));
        return 0;
    }
    deviceOpen = 1;
    deviceLinked = true;
    GetDeviceSnStr(0, deviceSn);
    appendLog(tr("Fingerprint Ready!"));
    protocol2->readerChanged(QStringLiteral("ready"));
    return 1;
}

void Window::handleTimerReopen() {
    reopenTimer->stop();
    reopenDevice();
}

void Window::registerDeviceNotification() {
    deviceNotifications = new DeviceNotifications(this);
    connect(deviceNotifications, &DeviceNotifications::deviceArrived, this,
            [this](const QString &path) { handleDeviceChange(DeviceChange::Arrival, path); });
    connect(deviceNotifications, &DeviceNotifications::deviceRemoved, this,
            [this](const QString &path) { handleDeviceChange(DeviceChange::Removal, path); });
    // winId() creates the native window if need be: Windows sends the
    // device-change messages to it.
    if (!deviceNotifications->start(quintptr(winId()))) {
        // Untranslated on purpose: this line is Chinese whatever the catalogue.
        appendLog(QString::fromUtf8("注册失败"));
    }
}

bool Window::nativeEvent(const QByteArray &eventType, void *message, long *result) {
    Q_UNUSED(result);
    if (deviceNotifications != nullptr) {
        deviceNotifications->handleNativeEvent(eventType, message);
    }
    // The toolkit's own handling of every message goes on.
    return false;
}

void Window::handleDeviceChange(DeviceChange::Kind kind, const QString &path) {
    if (!isSupportedReaderPath(path)) {
        return;
    }
    if (kind == DeviceChange::Arrival) {
        appendLog(tr("Insert Device"));
        protocol2->readerChanged(QStringLiteral("arrived"));
        // A reader just plugged in needs a moment before it answers; every
        // new arrival starts the wait again.
        reopenTimer->start(3000);
    } else if (kind == DeviceChange::Removal) {
        // Closed whatever deviceOpen says; closing a closed reader is
        // harmless. A pending reopen and a running job are left alone.
        CloseDevice();
        deviceOpen = 0;
        deviceLinked = false;
        appendLog(tr("Device Remove"));
        protocol2->readerChanged(QStringLiteral("removed"));
    }
}
