#include "window.h"

#include "device/palvex.h"
#include "device_notifications.h"
#include "message_codes.h"
#include "protocol2/protocol2_pages.h"
#include "reader_paths.h"

#include <QTimer>
#include <cstring>

int Window::reopenDevice() {
    return reopenDeviceFor(nullptr);
}

void Window::endJobsOfReopenedReader() {
    protocol2->readerReopening();
    if (workTimer == nullptr || !workTimer->isActive())
        return;
    // What the library would have reported had it been polled between the
    // close and the open: the job's end, without a template.
    workTimer->stop();
    broadcastMessage(
        {protocol1JobEnrols ? MessageCode::EnrolEnd : MessageCode::CaptureEnd, 0, {}, {}});
}

void Window::logReopenOutcome(const QString &line, WebSocketPage *page) {
    // A page may ask again and again; the same outcome for it is logged once
    // a minute, so it cannot push older lines (refusals) out of the log.
    const bool changed = line != lastReopenOutcome;
    lastReopenOutcome = line;
    if (page == nullptr || changed || repeatedReopenLines.shouldLog(peerText(page) + line))
        appendLog(line);
}

int Window::reopenDeviceFor(WebSocketPage *page) {
    // Opening the reader again makes the library forget a running job.
    endJobsOfReopenedReader();
    if (deviceOpen) {
        CloseDevice();
        deviceOpen = false;
    }
    deviceLinked = false;
    std::memset(deviceSn, 0, sizeof deviceSn);

    deviceOpen = OpenDevice(0, 0, 0) != 0;
    if (!deviceOpen) {
        // Kept on purpose: a reader that failed to open is closed all the same.
        CloseDevice();
        logReopenOutcome(tr("Open Device Fail"), page);
        protocol2->readerChanged(QStringLiteral("failed"));
        return 0;
    }
    // A reader that opened but did not link stays open, so the next attempt,
    // a removal or the teardown closes it.
    if (LinkDevice(0) == 0) {
        logReopenOutcome(tr("Link device fail"), page);
        protocol2->readerChanged(QStringLiteral("failed"));
        return 0;
    }
    deviceLinked = true;
    GetDeviceSnStr(0, deviceSn);
    logReopenOutcome(tr("Fingerprint Ready!"), page);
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
        deviceOpen = false;
        deviceLinked = false;
        appendLog(tr("Device Remove"));
        protocol2->readerChanged(QStringLiteral("removed"));
    }
}
