// Reading the record that comes with a Windows device-change message, from
// plain bytes, so the same code is tested on every platform. The layout is
// that of DEV_BROADCAST_DEVICEINTERFACE_W: dbch_size, dbch_devicetype and
// dbch_reserved (32 bits each, little-endian), the 16-byte class GUID, then
// dbcc_name as NUL-terminated UTF-16 from byte 28.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace DeviceChangeRecord {
constexpr std::uintptr_t DeviceArrival = 0x8000;        // DBT_DEVICEARRIVAL
constexpr std::uintptr_t DeviceRemoveComplete = 0x8004; // DBT_DEVICEREMOVECOMPLETE
constexpr std::uint32_t DeviceInterfaceType = 5;        // DBT_DEVTYP_DEVICEINTERFACE
constexpr std::size_t HeaderSize = 12;                  // DEV_BROADCAST_HDR
constexpr std::size_t NameOffset = 28;                  // dbcc_name
} // namespace DeviceChangeRecord

struct DeviceChange {
    enum Kind { None, Arrival, Removal };
    Kind kind = None;
    QString path; // the device interface path; may be empty
};

// Decodes one device-change message: event is the message's wParam, record
// points at its lParam bytes and available says how many of them may be read.
// Only arrival and removal of device interfaces give a kind other than None;
// for other events the record is not touched at all (it may be no pointer).
// The name is read up to its NUL, and never beyond dbch_size nor beyond
// available; a record whose size does not even cover its header is None.
DeviceChange readDeviceChange(std::uintptr_t event, const unsigned char *record,
                              std::size_t available);
