// Linux: USB devices from a libudev monitor, read through a QSocketNotifier so
// that events arrive on the GUI thread like the window's other events.
#include "device_notifications.h"
#include "reader_paths.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

struct DeviceNotifications::Platform {
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;

    ~Platform() {
        // The notifier goes before the descriptor it watches is closed.
        delete notifier;
        if (monitor != nullptr) {
            udev_monitor_unref(monitor);
        }
        if (context != nullptr) {
            udev_unref(context);
        }
    }
};

namespace {

// Events relayed by udevd come after its rules ran (device node, permissions,
// ID_* properties), so they are preferred. Without udevd (containers, minimal
// systems) nobody sends on that channel, and the kernel's own events are the
// only ones there are; the reader is opened seconds later in any case.
const char *monitorSource() {
    return QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
}

QString udevProperty(udev_device *device, const char *key) {
    return QString::fromLatin1(udev_device_get_property_value(device, key));
}

} // namespace

DeviceNotifications::DeviceNotifications(QObject *parent) : QObject(parent) {}

DeviceNotifications::~DeviceNotifications() = default;

bool DeviceNotifications::start(quintptr) {
    if (platform) {
        return platform->notifier != nullptr;
    }
    platform = std::make_unique<Platform>();
    Platform &p = *platform;
    p.context = udev_new();
    if (p.context == nullptr) {
        return false;
    }
    p.monitor = udev_monitor_new_from_netlink(p.context, monitorSource());
    if (p.monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(p.monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(p.monitor) < 0) {
        return false;
    }
    const int fd = udev_monitor_get_fd(p.monitor);
    if (fd < 0) {
        return false;
    }
    p.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(p.notifier, &QSocketNotifier::activated, this, [this] {
        // The monitor's socket is non-blocking: drain everything queued.
        while (udev_device *device = udev_monitor_receive_device(platform->monitor)) {
            deliver(udevDeviceChange(QString::fromLatin1(udev_device_get_action(device)),
                                     udevProperty(device, "ID_VENDOR_ID"),
                                     udevProperty(device, "ID_MODEL_ID"),
                                     udevProperty(device, "PRODUCT")));
            udev_device_unref(device);
        }
    });
    return true;
}

void DeviceNotifications::handleNativeEvent(const QByteArray &, void *) {}
