// The gallery file: prepared records with ids, laid out so that a mapped file
// is searched in place. Little-endian:
//
//   offset size
//        0    8  magic "TMGALLRY"
//        8    4  format version (1)
//       12    4  bytes of one prepared record (TROVEMARK_PREPARED_BYTES)
//       16    4  library version number (TROVEMARK_VERSION_NUMBER)
//       20    8  record count
//       28    4  bytes of one id slot (64)
//       32    8  offset of the records (a multiple of 64)
//       40    8  offset of the ids (a multiple of 64, after the records)
//       48   16  zero
//
// Records follow each other without gaps; each id slot holds a UTF-8 id of
// 1..63 bytes, padded with NULs. The file ends with the last id slot.
//
// Everything here works on bytes in memory, so that the tests and the fuzz
// target need no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trovemark_tools {

constexpr char kGalleryMagic[] = "TMGALLRY"; // 8 bytes, the NUL not stored
constexpr std::uint32_t kGalleryFormatVersion = 1;
constexpr std::size_t kGalleryHeaderBytes = 64;
constexpr std::uint32_t kIdSlotBytes = 64;
constexpr std::size_t kMaxIdBytes = kIdSlotBytes - 1;
constexpr std::uint64_t kGalleryAlignment = 64;
// The most one TrovemarkIdentify call searches.
constexpr std::uint64_t kMaxGalleryRecords = 0x7FFFFFFF;

struct GalleryHeader {
    std::uint32_t formatVersion = kGalleryFormatVersion;
    std::uint32_t recordBytes = 0;
    std::uint32_t libraryVersion = 0;
    std::uint64_t count = 0;
    std::uint32_t idSlotBytes = kIdSlotBytes;
    std::uint64_t recordsOffset = 0;
    std::uint64_t idsOffset = 0;
};

// The header this library version writes for count records.
GalleryHeader HeaderForCount(std::uint64_t count);

// Bytes of a whole file with this header's layout.
std::uint64_t GalleryFileBytes(const GalleryHeader &header);

void EncodeGalleryHeader(const GalleryHeader &header, unsigned char out[kGalleryHeaderBytes]);

// Reads and checks the header of a file of fileBytes bytes starting at data:
// the magic, the format, the record size and library version of this library,
// the layout and the file size. Returns an error text, empty when it fits.
std::string ParseGalleryHeader(const unsigned char *data, std::size_t fileBytes,
                               GalleryHeader &header);

// The id in one slot, or an error text in error (not NUL-terminated, empty,
// not NUL-padded, or text IdTextProblem refuses).
std::string ReadIdSlot(const unsigned char *slot, std::string &error);

// Ids are printed as they are, so they must be text: UTF-8 (shortest forms,
// no surrogates, at most U+10FFFF) without control characters (below U+0020,
// U+007F..U+009F). Returns what is wrong, or an empty text.
std::string IdTextProblem(const std::string &id);

// The id as a message can quote it: bytes IdTextProblem would refuse shown
// as \xNN.
std::string QuotableId(const std::string &id);

// Checks records [first, first + count) of a parsed file: each id slot and
// each record (TrovemarkCheckPrepared). Returns the error of the first bad
// one, naming its index and id, or an empty text. errorIndex gets its index.
std::string CheckGalleryRecords(const unsigned char *data, const GalleryHeader &header,
                                std::uint64_t first, std::uint64_t count,
                                std::uint64_t &errorIndex);

// What to do about a gallery this library cannot use.
extern const char kRebuildAdvice[];

} // namespace trovemark_tools
