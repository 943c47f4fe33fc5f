// USB arrival and removal, from whatever the platform offers: udev on Linux,
// device-change window messages on Windows. One implementation file per
// platform; everything after "this path arrived" belongs to the receiver.
#pragma once

#include "device_change_record.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class DeviceNotifications : public QObject {
    Q_OBJECT

public:
    explicit DeviceNotifications(QObject *parent = nullptr);
    ~DeviceNotifications() override;

    // Sets up monitoring once; false when it cannot be done, and then nothing
    // is ever emitted. nativeWindow is the window's native handle (winId()),
    // which Windows sends the messages to; other platforms ignore it.
    bool start(quintptr nativeWindow);

    // For the window's nativeEvent: emits for a device-change message of a
    // USB device and ignores everything else. The window's own handling of
    // the message must go on, so its nativeEvent still returns false.
    void handleNativeEvent(const QByteArray &eventType, void *message);

signals:
    void deviceArrived(const QString &path);
    void deviceRemoved(const QString &path);

private:
    // A change without a path cannot name a supported reader, so it is dropped.
    void deliver(const DeviceChange &change) {
        if (change.path.isEmpty()) {
            return;
        }
        if (change.kind == DeviceChange::Arrival) {
            emit deviceArrived(change.path);
        } else if (change.kind == DeviceChange::Removal) {
            emit deviceRemoved(change.path);
        }
    }

    struct Platform;
    std::unique_ptr<Platform> platform;
};
