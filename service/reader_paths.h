// Which USB devices are fingerprint readers the service supports, judged from
// the device path that a hot-plug notification carries.
#pragma once

#include "device_change_record.h"

#include <QString>

struct SupportedReader {
    const char *vendor;
    const char *product;
};

// The supported readers, in the order in which they are tried.
constexpr SupportedReader supportedReaders[] = {
    {"0483", "5720"}, {"2009", "7638"}, {"2109", "7638"}, {"2109", "7368"}, {"0453", "9005"},
};
constexpr int supportedReaderCount = int(sizeof supportedReaders / sizeof supportedReaders[0]);

// True when text contains first and also second, each anywhere, case-sensitively.
bool containsBoth(const QString &text, const QString &first, const QString &second);

// Index of the first table row whose two texts both occur in path, or -1.
// Plain containment: VID_/PID_ prefixes and positions are not looked at.
int supportedReaderRow(const QString &path);

inline bool isSupportedReaderPath(const QString &path) {
    return supportedReaderRow(path) >= 0;
}

// The device path text for a USB device seen through udev, in the Windows
// hardware-id form "USB\VID_vvvv&PID_pppp" with four upper-case hex digits
// each. The identifiers come from ID_VENDOR_ID and ID_MODEL_ID when both are
// usable, else from PRODUCT ("483/5720/200", hex without leading zeros).
// Nothing else of the device goes into the text, so no sysfs path or bus
// number can make a device match. Empty when neither source is usable.
QString udevDevicePath(const QString &vendorId, const QString &modelId, const QString &product);

// A udev event of a USB device as a device change: action "add" is an
// arrival, "remove" a removal, anything else ("bind", "change", ...) None.
// The path comes from udevDevicePath.
DeviceChange udevDeviceChange(const QString &action, const QString &vendorId,
                              const QString &modelId, const QString &product);
