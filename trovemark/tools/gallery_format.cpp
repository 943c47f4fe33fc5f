/*
 * Turns gallery headers into bytes and back, and checks that a file's header, ids and records can
 * be used. HeaderForCount is the one place that computes the layout: the writer encodes its
 * result, and ParseGalleryHeader compares a file's offsets with it. CheckGalleryRecords relies on
 * a header that has passed that parse, and reads id slots through ReadIdSlot. TextCharacterAt
 * decides which characters an id may hold, both for refusing ids in IdTextProblem and for escaping
 * them in QuotableId.
 */
#include "gallery_format.h"

#include "trovemark.h"

#include <cstring>

namespace trovemark_tools {

const char kRebuildAdvice[] = "rebuild it from the templates with "
                              "'trovemark-identify --build-gallery DIR FILE'";

namespace {

// One less than the size of kGalleryMagic, whose closing NUL is not part of the file.
constexpr std::size_t kMagicBytes = 8;
constexpr std::size_t kReservedOffset = 48;
constexpr char kWhatAGalleryIs[] = "a gallery is a folder of template files or a file written "
                                   "by 'trovemark-identify --build-gallery DIR FILE'";

// Rounds up to a multiple of 64: 64 stays 64, 65 becomes 128.
std::uint64_t AlignUp(std::uint64_t value) {
    return (value + kGalleryAlignment - 1) / kGalleryAlignment * kGalleryAlignment;
}

// Writes the lowest byte first by shifting, so the result does not depend on the host's byte
// order: 0x0102 in 4 bytes becomes 02 01 00 00.
void Put(unsigned char *at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t Get(const unsigned char *at, int bytes) {
    std::uint64_t value = 0;
    // Starts at the last byte, the most significant one, and shifts it up as lower bytes come in;
    // this undoes Put.
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

} // namespace

GalleryHeader HeaderForCount(std::uint64_t count) {
    GalleryHeader header;
    header.recordBytes = TROVEMARK_PREPARED_BYTES;
    header.libraryVersion = TROVEMARK_VERSION_NUMBER;
    header.count = count;
    header.recordsOffset = kGalleryHeaderBytes;
    // With no records the ids start at 64, right behind the header, and the whole file is those 64
    // bytes.
    header.idsOffset = AlignUp(header.recordsOffset + count * header.recordBytes);
    return header;
}

std::uint64_t GalleryFileBytes(const GalleryHeader &header) {
    return header.idsOffset + header.count * header.idSlotBytes;
}

void EncodeGalleryHeader(const GalleryHeader &header, unsigned char out[kGalleryHeaderBytes]) {
    // Clears the reserved bytes from 48 on, which ParseGalleryHeader requires to be zero.
    std::memset(out, 0, kGalleryHeaderBytes);
    std::memcpy(out, kGalleryMagic, kMagicBytes);
    Put(out + 8, header.formatVersion, 4);
    Put(out + 12, header.recordBytes, 4);
    Put(out + 16, header.libraryVersion, 4);
    // The count sits at offset 20, which is not a multiple of 8, so fields are written byte by
    // byte instead of copying the struct.
    Put(out + 20, header.count, 8);
    Put(out + 28, header.idSlotBytes, 4);
    Put(out + 32, header.recordsOffset, 8);
    Put(out + 40, header.idsOffset, 8);
}

std::string ParseGalleryHeader(const unsigned char *data, std::size_t fileBytes,
                               GalleryHeader &header) {
    // Must come first, since the reads below go up to the end of the header without further size
    // checks.
    if (fileBytes < kGalleryHeaderBytes) {
        return "not a gallery file: " + Number(fileBytes) + " bytes, shorter than the " +
               Number(kGalleryHeaderBytes) + "-byte header; " + kWhatAGalleryIs;
    }
    if (std::memcmp(data, kGalleryMagic, kMagicBytes) != 0) {
        return std::string("not a gallery file (it does not start with TMGALLRY); ") +
               kWhatAGalleryIs;
    }
    // The fields are stored before they are checked, so after an error the header holds the file's
    // refused values.
    header.formatVersion = static_cast<std::uint32_t>(Get(data + 8, 4));
    header.recordBytes = static_cast<std::uint32_t>(Get(data + 12, 4));
    header.libraryVersion = static_cast<std::uint32_t>(Get(data + 16, 4));
    header.count = Get(data + 20, 8);
    header.idSlotBytes = static_cast<std::uint32_t>(Get(data + 28, 4));
    header.recordsOffset = Get(data + 32, 8);
    header.idsOffset = Get(data + 40, 8);
    // The format version is judged before the other fields, because their meaning depends on it.
    if (header.formatVersion != kGalleryFormatVersion) {
        return "gallery format version " + Number(header.formatVersion) + ", this tool reads " +
               Number(kGalleryFormatVersion) + "; " + kRebuildAdvice;
    }
    if (header.recordBytes != TROVEMARK_PREPARED_BYTES) {
        return "records of " + Number(header.recordBytes) + " bytes, this library's are " +
               Number(TROVEMARK_PREPARED_BYTES) + "; " + kRebuildAdvice;
    }
    if (header.libraryVersion != TROVEMARK_VERSION_NUMBER) {
        return "prepared by library version " + Number(header.libraryVersion) + ", this is " +
               Number(TROVEMARK_VERSION_NUMBER) + "; " + kRebuildAdvice;
    }
    if (header.idSlotBytes != kIdSlotBytes) {
        return "id slots of " + Number(header.idSlotBytes) + " bytes, the format has " +
               Number(kIdSlotBytes) + "; " + kRebuildAdvice;
    }
    for (std::size_t i = kReservedOffset; i < kGalleryHeaderBytes; ++i) {
        if (data[i] != 0) {
            return "bad header: reserved byte " + Number(i) + " is not zero";
        }
    }
    // Has to precede the layout arithmetic: a count below 2^31 times a 32-bit record size stays
    // below 2^63, so the offsets and the file size cannot wrap.
    if (header.count > kMaxGalleryRecords) {
        return "bad header: " + Number(header.count) + " records, at most " +
               Number(kMaxGalleryRecords) + " can be searched";
    }
    // The offsets are accepted only if they equal the computed ones, so later code can add them to
    // the data pointer without checking bounds or overlap again.
    const GalleryHeader expected = HeaderForCount(header.count);
    if (header.recordsOffset != expected.recordsOffset || header.idsOffset != expected.idsOffset) {
        return "bad header: records at " + Number(header.recordsOffset) + " and ids at " +
               Number(header.idsOffset) + ", for " + Number(header.count) +
               " records they are at " + Number(expected.recordsOffset) + " and " +
               Number(expected.idsOffset);
    }
    const std::uint64_t wanted = GalleryFileBytes(header);
    if (fileBytes < wanted) {
        return "truncated: " + Number(fileBytes) + " bytes, " + Number(header.count) +
               " records need " + Number(wanted);
    }
    if (fileBytes > wanted) {
        return "bad file: " + Number(fileBytes) + " bytes, " + Number(header.count) +
               " records take " + Number(wanted) + " (something follows the last id)";
    }
    return {};
}

namespace {

// The length of the well-formed, printable UTF-8 character at text[at], or 0.
std::size_t TextCharacterAt(const std::string &text, std::size_t at) {
    // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the end
    // of the text fails in follows.
    const auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const auto follows = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    }
    // Leads C0 and C1 are left out because they could only encode characters below U+0080, which
    // have a one-byte form.
    if (lead >= 0xC2 && lead <= 0xDF && follows(1)) {
        // U+0080..U+009F are the second set of control characters.
        return lead == 0xC2 && byte(1) < 0xA0 ? 0 : 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && follows(1) && follows(2)) {
        // E0 80 80 would be a long form of U+0000, and ED A0 80 would be the surrogate U+D800;
        // both give 0.
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) >= 0xA0;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && follows(1) && follows(2) && follows(3)) {
        // F0 needs a second byte of at least 90 to reach U+10000, and F4 90 80 80 would be
        // U+110000, past the last code point.
        const bool overlong = lead == 0xF0 && byte(1) < 0x90;
        const bool beyond = lead == 0xF4 && byte(1) >= 0x90;
        return overlong || beyond ? 0 : 4;
    }
    return 0;
}

} // namespace

std::string IdTextProblem(const std::string &id) {
    for (std::size_t at = 0; at < id.size();) {
        const std::size_t length = TextCharacterAt(id, at);
        if (length == 0) {
            // A well-formed character that is refused is a control character.
            const unsigned char c = static_cast<unsigned char>(id[at]);
            const unsigned char next =
                at + 1 < id.size() ? static_cast<unsigned char>(id[at + 1]) : 0;
            // The bytes C2 85 are U+0085, a control character, while C2 at the end of the id has
            // next as 0 and is reported as not UTF-8.
            const bool control = c < 0x80 || (c == 0xC2 && next >= 0x80 && next < 0xA0);
            return (control ? "id holds a control character at byte "
                            : "id is not UTF-8 at byte ") +
                   Number(at);
        }
        at += length;
    }
    return {};
}

std::string QuotableId(const std::string &id) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0; at < id.size();) {
        const std::size_t length = TextCharacterAt(id, at);
        // Quotes and backslashes are valid in an id but escaped here, so that a quoted id ends
        // where it seems to and a literal \x cannot pass for an escape.
        if (length > 0 && id[at] != '"' && id[at] != '\\') {
            out.append(id, at, length);
            at += length;
            continue;
        }
        // Advances by a single byte and then tries again from the next one, so C2 85 comes out as
        // \xc2\x85 and valid text after a bad byte is still shown.
        const unsigned char c = static_cast<unsigned char>(id[at++]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// An id is returned even when error is set, so that the caller can quote it in its message.
std::string ReadIdSlot(const unsigned char *slot, std::string &error) {
    // The search stops at the end of the slot, so a slot without a NUL is never read into the next
    // one.
    const void *end = std::memchr(slot, 0, kIdSlotBytes);
    if (end == nullptr) {
        error = "id not NUL-terminated";
        return std::string(reinterpret_cast<const char *>(slot), kMaxIdBytes);
    }
    const std::size_t length = static_cast<const unsigned char *>(end) - slot;
    std::string id(reinterpret_cast<const char *>(slot), length);
    if (length == 0) {
        error = "empty id";
        return id;
    }
    // Bytes behind the first NUL must be zero too: a slot with "a", a NUL and "b" is refused
    // instead of being read as "a".
    for (std::size_t i = length; i < kIdSlotBytes; ++i) {
        if (slot[i] != 0) {
            error = "id slot not padded with NULs";
            return id;
        }
    }
    // Also clears error when the text is fine, whatever it held before.
    error = IdTextProblem(id);
    return id;
}

std::string CheckGalleryRecords(const unsigned char *data, const GalleryHeader &header,
                                std::uint64_t first, std::uint64_t count,
                                std::uint64_t &errorIndex) {
    // Stops at the first bad record, which makes it the lowest in the range; errorIndex is left
    // alone when there is none.
    for (std::uint64_t i = first; i < first + count; ++i) {
        std::string problem;
        const std::string id =
            ReadIdSlot(data + header.idsOffset + i * header.idSlotBytes, problem);
        const auto *record = reinterpret_cast<const TrovemarkPrepared *>(
            data + header.recordsOffset + i * header.recordBytes);
        // The record is checked only when its id is good, so one message never has to carry two
        // problems.
        if (problem.empty() && !TrovemarkCheckPrepared(record)) {
            problem = "not a record this library version prepared; " + std::string(kRebuildAdvice);
        }
        if (!problem.empty()) {
            errorIndex = i;
            return "record " + Number(i) + " (id \"" + QuotableId(id) + "\"): " + problem;
        }
    }
    return {};
}

} // namespace trovemark_tools
