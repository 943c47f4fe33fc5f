// The template byte record, as the decoder reads it and every writer of
// templates (the simulated reader, test fixtures, the synthetic sets) writes
// it. Multi-byte fields are big-endian.
#pragma once

#include <cstdint>

namespace trovemark {

// The picture the coordinates refer to, and the limits of a template.
constexpr int32_t kPictureWidth = 256;  // pixel columns
constexpr int32_t kPictureHeight = 288; // pixel rows
constexpr int32_t kAngleRange = 360;    // minutia angles are whole degrees 0..359
constexpr int kMaxStoredMinutiae = 50;  // largest minutia count a template may declare
constexpr int kMaxUsedMinutiae = 25;    // minutiae beyond this many are ignored
constexpr int kMaxMinutiaQuality = 15;

// The header: 56 bytes, of which the matcher reads the ones named here.
constexpr unsigned char kTemplateFormat = 3; // the only format there is
constexpr int kFormatOffset = 0;
constexpr int kOverallQualityOffset = 2;
constexpr int kCountOffset = 3; // signed 8 bits
// Bytes 4-5 are not read by the matcher; writers store the template's size there.
constexpr int kSizeOffset = 4;
// 17 words of area bits: bit 15 - k of word i set marks the 16 x 16 block at
// x 16k + 8, y 16i + 8 as outside the usable area. Bit 0 is unused.
constexpr int kAreaWordsOffset = 6;
constexpr int kAreaWords = 17;
constexpr int kAreaBitsPerWord = 15;
// Two reference points as x1, y1, x2, y2, each halved. x2 = 0, y2 = 2 (bytes
// 0 and 1) is no point but the wide-tolerance marker.
constexpr int kReferencePointsOffset = 40;
constexpr int kReferenceScale = 2;
constexpr int kTemplateHeaderSize = 56;

// Then one record per minutia: a 32-bit word of x:9 y:9 angle:9 quality:4 type:1.
constexpr int kMinutiaRecordSize = 4;
constexpr int kXShift = 23;
constexpr int kYShift = 14;
constexpr int kAngleShift = 5;
constexpr int kQualityShift = 1;
constexpr uint32_t kCoordinateMask = 0x1FF; // x and y
constexpr uint32_t kAngleMask = 0x1FF;
constexpr uint32_t kQualityMask = 0xF;
constexpr uint32_t kTypeMask = 1;

constexpr int TemplateSize(int count) {
    return kTemplateHeaderSize + kMinutiaRecordSize * count;
}
constexpr int kMaxTemplateSize = TemplateSize(kMaxStoredMinutiae);
// All the decoder ever reads.
constexpr int kReadTemplateSize = TemplateSize(kMaxUsedMinutiae);

struct Minutia {
    int32_t x;
    int32_t y;
    int32_t angle;
    uint8_t quality;
    uint8_t type;
};

inline uint32_t ReadBigEndian32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void WriteBigEndian32(unsigned char *p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

inline uint16_t ReadBigEndian16(const unsigned char *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void WriteBigEndian16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

inline int32_t CountOf(const unsigned char *bytes) {
    return static_cast<int8_t>(bytes[kCountOffset]);
}

inline unsigned char *MinutiaRecordAt(unsigned char *bytes, int i) {
    return bytes + kTemplateHeaderSize + kMinutiaRecordSize * i;
}

inline const unsigned char *MinutiaRecordAt(const unsigned char *bytes, int i) {
    return bytes + kTemplateHeaderSize + kMinutiaRecordSize * i;
}

// Field by field: the compiler would otherwise pack the fields into words
// to store them, which costs more than the stores.
inline void DecodeMinutia(const unsigned char *record, Minutia &m) {
    const uint32_t w = ReadBigEndian32(record);
    m.x = static_cast<int32_t>(w >> kXShift);
    m.y = static_cast<int32_t>((w >> kYShift) & kCoordinateMask);
    m.angle = static_cast<int32_t>((w >> kAngleShift) & kAngleMask);
    m.quality = static_cast<uint8_t>((w >> kQualityShift) & kQualityMask);
    m.type = static_cast<uint8_t>(w & kTypeMask);
}

// Each field is cut to its width, so no value spills into the next field.
inline void EncodeMinutia(const Minutia &m, unsigned char *record) {
    WriteBigEndian32(record, ((static_cast<uint32_t>(m.x) & kCoordinateMask) << kXShift) |
                                 ((static_cast<uint32_t>(m.y) & kCoordinateMask) << kYShift) |
                                 ((static_cast<uint32_t>(m.angle) & kAngleMask) << kAngleShift) |
                                 ((m.quality & kQualityMask) << kQualityShift) |
                                 (m.type & kTypeMask));
}

inline uint16_t ReadAreaWord(const unsigned char *bytes, int i) {
    return ReadBigEndian16(bytes + kAreaWordsOffset + 2 * i);
}

inline void WriteAreaWord(unsigned char *bytes, int i, uint16_t word) {
    WriteBigEndian16(bytes + kAreaWordsOffset + 2 * i, word);
}

// The bit of an area word for block column k (0..14).
constexpr uint16_t AreaBit(int k) {
    return static_cast<uint16_t>(1u << (kAreaBitsPerWord - k));
}

} // namespace trovemark
