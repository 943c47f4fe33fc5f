// Input: one byte that picks the event (arrival, removal or another code),
// then the record as it would sit in memory. The record is exactly the
// remaining bytes, so ASan catches a read past them.
#include "device_change_record.h"
#include "reader_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const std::uintptr_t events[] = {DeviceChangeRecord::DeviceArrival,
                                            DeviceChangeRecord::DeviceRemoveComplete,
                                            0x0007,
                                            0x8001,
                                            0x8003,
                                            0x8006,
                                            0x0018};
    const std::uintptr_t event = events[data[0] % (sizeof events / sizeof events[0])];
    std::vector<unsigned char> record(data + 1, data + size);
    const DeviceChange change = readDeviceChange(event, record.data(), record.size());
    if (change.kind == DeviceChange::None) {
        if (!change.path.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    // The name never extends past the bytes after its offset.
    const std::size_t nameBytes = std::size_t(change.path.size()) * 2;
    if (record.size() < DeviceChangeRecord::HeaderSize ||
        (nameBytes > 0 && DeviceChangeRecord::NameOffset + nameBytes > record.size())) {
        std::abort();
    }
    supportedReaderRow(change.path);
    return 0;
}
