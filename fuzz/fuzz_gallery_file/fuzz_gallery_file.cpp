// Input: one mode byte, then a gallery file. Mode bit 0 clear: the file as it
// is. Set: the bytes after the header are kept and the header is rewritten to
// fit their size, so the fuzzer reaches the ids and the record checks of any
// library version's record size. The bytes are read from 8-byte aligned
// memory, as from a mapping.
#include "gallery_format.h"

#include "trovemark.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

using namespace trovemark_tools;

// The largest count whose layout fits size bytes.
std::uint64_t CountFitting(std::size_t size) {
    std::uint64_t count = 0;
    while (GalleryFileBytes(HeaderForCount(count + 1)) <= size) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool fitHeader = (data[0] & 1) != 0;
    std::size_t fileBytes = size - 1;
    std::vector<unsigned long long> words(fileBytes / 8 + 1, 0);
    unsigned char *file = reinterpret_cast<unsigned char *>(words.data());
    std::memcpy(file, data + 1, fileBytes);
    if (fitHeader && fileBytes >= kGalleryHeaderBytes) {
        const GalleryHeader header = HeaderForCount(CountFitting(fileBytes));
        EncodeGalleryHeader(header, file);
        fileBytes = static_cast<std::size_t>(GalleryFileBytes(header));
    }

    GalleryHeader header;
    const std::string error = ParseGalleryHeader(file, fileBytes, header);
    if (fitHeader && fileBytes >= kGalleryHeaderBytes) {
        Require(error.empty());
    }
    if (!error.empty()) {
        return 0;
    }
    Require(GalleryFileBytes(header) == fileBytes);
    std::uint64_t bad = 0;
    const std::string recordError = CheckGalleryRecords(file, header, 0, header.count, bad);
    Require(recordError.empty() || bad < header.count);
    if (!recordError.empty()) {
        Require(recordError.rfind("record " + std::to_string(bad) + " (id \"", 0) == 0);
        // The message quotes the id as text, whatever the slot held.
        Require(IdTextProblem(recordError).empty());
        return 0;
    }
    // Records that pass the check may be compared.
    const auto *records = reinterpret_cast<const TrovemarkPrepared *>(file + header.recordsOffset);
    for (std::uint64_t i = 0; i < header.count; ++i) {
        std::string idError;
        const std::string id = ReadIdSlot(file + header.idsOffset + i * kIdSlotBytes, idError);
        Require(idError.empty() && !id.empty() && id.size() <= kMaxIdBytes);
        int score = -1;
        TrovemarkMatchPrepared(&records[0], &records[i], 1, &score);
        Require(score >= 0 && score <= 100);
    }
    return 0;
}
