// Windows: device-interface notifications for USB devices, delivered to the
// window as WM_DEVICECHANGE and handed here from its nativeEvent.
#include "device_notifications.h"

#include <windows.h>

#include <dbt.h>

#include <cstddef>

struct DeviceNotifications::Platform {
    HDEVNOTIFY handle = nullptr;

    ~Platform() {
        if (handle != nullptr) {
            UnregisterDeviceNotification(handle);
        }
    }
};

namespace {

// GUID_DEVINTERFACE_USB_DEVICE, spelled out to avoid initguid.h games.
const GUID usbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "filter layout");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ==
                  DeviceChangeRecord::NameOffset,
              "dbcc_name offset");

} // namespace

DeviceNotifications::DeviceNotifications(QObject *parent) : QObject(parent) {}

DeviceNotifications::~DeviceNotifications() = default;

bool DeviceNotifications::start(quintptr nativeWindow) {
    if (platform) {
        return platform->handle != nullptr;
    }
    platform = std::make_unique<Platform>();
    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    ZeroMemory(&filter, sizeof filter);
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = usbDeviceInterface;
    platform->handle = RegisterDeviceNotificationW(reinterpret_cast<HWND>(nativeWindow), &filter,
                                                   DEVICE_NOTIFY_WINDOW_HANDLE);
    return platform->handle != nullptr;
}

void DeviceNotifications::handleNativeEvent(const QByteArray &eventType, void *message) {
    if (message == nullptr ||
        (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")) {
        return;
    }
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_DEVICECHANGE) {
        return;
    }
    // Only these two events carry a record; for the others lParam may be no
    // pointer at all, so it is not looked at.
    if (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE) {
        return;
    }
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(msg->lParam);
    if (header == nullptr) {
        return;
    }
    // The header is always there; its own size bounds everything after it.
    deliver(readDeviceChange(msg->wParam, reinterpret_cast<const unsigned char *>(header),
                             header->dbch_size));
}
