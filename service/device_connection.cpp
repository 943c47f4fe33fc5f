#include "window.h"

#include "device/palvex.h"

#include <QTimer>
#include <cstring>

int Window::reopenDevice() {
    if (deviceOpen != 0) {
        CloseDevice();
        deviceOpen = 0;
    }
    std::memset(deviceSn, 0, sizeof deviceSn);

    deviceOpen = OpenDevice(0, 0, 0);
    if (deviceOpen == 0) {
        CloseDevice();
        appendLog(tr("Open Device Fail"));
        return 0;
    }
    // A reader that opened but did not link stays open, so the next attempt,
    // a removal or the teardown closes it.
    if (LinkDevice(0) == 0) {
        appendLog(tr("Link device fail"));
        return 0;
    }
    deviceOpen = 1;
    GetDeviceSnStr(0, deviceSn);
    appendLog(tr("Fingerprint Ready!"));
    return 1;
}

// TODO(hot-plug): arrival restarts reopenTimer; this is the delayed reopen.
void Window::handleTimerReopen() {
    reopenTimer->stop();
    reopenDevice();
}

// TODO(hot-plug): register for USB arrival and removal notifications.
void Window::registerDeviceNotification() {}

// TODO(hot-plug): react to arrival and removal of a supported reader.
bool Window::nativeEvent(const QByteArray &eventType, void *message, long *result) {
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
}

bool Window::containsBoth(const QString &text, const QString &first, const QString &second) {
    return text.contains(first, Qt::CaseSensitive) && text.contains(second, Qt::CaseSensitive);
}
