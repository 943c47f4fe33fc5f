/*
 * Turns the bytes of a device-change message into a kind and a path, testing the event before it
 * touches the record.
 */
#include "device_change_record.h"

namespace {

std::uint32_t readUint32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

DeviceChange readDeviceChange(std::uintptr_t event, const unsigned char *record,
                              std::size_t available) {
    using namespace DeviceChangeRecord;
    DeviceChange change;
    if (event != DeviceArrival && event != DeviceRemoveComplete) {
        return change;
    }
    if (record == nullptr || available < HeaderSize) {
        return change;
    }
    const std::size_t declared = readUint32(record);
    // With 40 bytes declared and 31 available the limit is 31: one unit is read at byte 28, and
    // the odd byte 30 is left.
    const std::size_t limit = declared < available ? declared : available;
    if (limit < HeaderSize || readUint32(record + 4) != DeviceInterfaceType) {
        return change;
    }
    // Set before the name is read, so a record of bare header size still reports its kind, with an
    // empty path.
    change.kind = event == DeviceArrival ? DeviceChange::Arrival : DeviceChange::Removal;

    // Appended unit by unit: fromUtf16 would treat a leading BOM specially.
    for (std::size_t at = NameOffset; at + 2 <= limit; at += 2) {
        const ushort unit = ushort(record[at] | record[at + 1] << 8);
        if (unit == 0) {
            break;
        }
        change.path.append(QChar(unit));
    }
    return change;
}
