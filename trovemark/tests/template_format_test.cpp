// The record layout against words worked out by hand from the bit table: the
// decoder and every writer share these helpers, so a round trip alone would
// not catch a wrong shift.
#include "template_format.h"

#include <gtest/gtest.h>

namespace trovemark {
namespace {

struct RecordCase {
    Minutia m;
    uint32_t word;
};

void ExpectSame(const Minutia &got, const Minutia &want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.angle, want.angle);
    EXPECT_EQ(got.quality, want.quality);
    EXPECT_EQ(got.type, want.type);
}

TEST(TemplateFormat, MinutiaRecordsCarryTheirFieldsAtTheirBits) {
    const RecordCase cases[] = {
        {{0, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0, 0}, 1u << 23},
        {{0, 1, 0, 0, 0}, 1u << 14},
        {{0, 0, 1, 0, 0}, 1u << 5},
        {{0, 0, 0, 1, 0}, 1u << 1},
        {{0, 0, 0, 0, 1}, 1u},
        {{100, 200, 300, 12, 1}, 0x32322599u},
        {{255, 287, 359, 15, 0}, 0x7FC7ECFEu},
        {{511, 511, 511, 15, 1}, 0xFFFFFFFFu}, // every field at its widest
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.word);
        unsigned char record[kMinutiaRecordSize];
        EncodeMinutia(c.m, record);
        EXPECT_EQ(record[0], c.word >> 24); // big-endian
        EXPECT_EQ(ReadBigEndian32(record), c.word);
        Minutia decoded;
        DecodeMinutia(record, decoded);
        ExpectSame(decoded, c.m);
    }
}

TEST(TemplateFormat, ValuesWiderThanTheirFieldAreCutAndSpillNowhere) {
    unsigned char record[kMinutiaRecordSize];
    EncodeMinutia(Minutia{512 + 7, 512 + 3, 1023, 16 + 5, 3}, record);
    Minutia decoded;
    DecodeMinutia(record, decoded);
    ExpectSame(decoded, Minutia{7, 3, 511, 5, 1});
}

TEST(TemplateFormat, HeaderFieldsSitAtTheirOffsets) {
    unsigned char bytes[kMaxTemplateSize] = {};
    WriteAreaWord(bytes, 0, 0x8001);
    WriteAreaWord(bytes, kAreaWords - 1, 0x1234);
    EXPECT_EQ(bytes[6], 0x80);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[38], 0x12);
    EXPECT_EQ(bytes[39], 0x34);
    EXPECT_EQ(bytes[40], 0) << "the reference points follow the last word";
    EXPECT_EQ(ReadAreaWord(bytes, kAreaWords - 1), 0x1234);
    EXPECT_EQ(AreaBit(0), 0x8000);
    EXPECT_EQ(AreaBit(kAreaBitsPerWord - 1), 0x0002) << "bit 0 stays unused";
    EXPECT_EQ(MinutiaRecordAt(bytes, 0) - bytes, 56);
    EXPECT_EQ(MinutiaRecordAt(bytes, 49) - bytes, 252);
    EXPECT_EQ(kReadTemplateSize, 156);
    EXPECT_EQ(kMaxTemplateSize, 256);
    bytes[3] = 200;
    EXPECT_EQ(CountOf(bytes), -56) << "the count is signed";
}

} // namespace
} // namespace trovemark
