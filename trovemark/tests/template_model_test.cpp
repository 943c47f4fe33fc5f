#include "template_model.h"

#include "guarded_buffer.h"
#include "template_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trovemark {
namespace {

using trovemark_test::GuardedBuffer;
using trovemark_test::TemplateBuilder;
using trovemark_test::TemplateBytes;

struct DecodeCase {
    unsigned char format;
    unsigned char countByte;
    int result;
    int count;
};

TEST(DecodeTemplate, ChecksFormatAndCount) {
    const DecodeCase cases[] = {
        {3, 1, kDecodeOk, 1},         {3, 25, kDecodeOk, 25},       {3, 26, kDecodeOk, 25},
        {3, 50, kDecodeOk, 25},       {3, 0, kDecodeBadCount, 0},   {3, 51, kDecodeBadCount, 0},
        {3, 127, kDecodeBadCount, 0}, {3, 128, kDecodeBadCount, 0}, {3, 255, kDecodeBadCount, 0},
        {2, 10, kDecodeBadFormat, 0}, {0, 10, kDecodeBadFormat, 0},
    };
    TemplateBuilder builder;
    for (int i = 0; i < 50; ++i) {
        builder.Add(10 + 4 * i, 20 + 5 * i, 7 * i, i % 16, i % 2);
    }
    for (const DecodeCase &c : cases) {
        const TemplateBytes bytes = builder.Format(c.format).CountByte(c.countByte).Build();
        TemplateModel model;
        ASSERT_EQ(DecodeTemplate(bytes.data(), model), c.result) << int(c.countByte);
        if (c.result == kDecodeOk) {
            EXPECT_EQ(model.count, c.count);
            EXPECT_EQ(model.width, 256);
            EXPECT_EQ(model.height, 288);
        }
    }
}

TEST(DecodeTemplate, ReadsTheBitFieldsAndReferencePoints) {
    const TemplateBytes bytes = TemplateBuilder()
                                    .Add(255, 287, 359, 15, 1)
                                    .Add(0, 0, 0, 0, 0)
                                    .Add(170, 5, 181, 9, 0)
                                    .ReferencePoints(100, 2, 510, 40)
                                    .Build();
    TemplateModel model;
    ASSERT_EQ(DecodeTemplate(bytes.data(), model), kDecodeOk);
    ASSERT_EQ(model.count, 3);
    const Minutia &m0 = model.minutiae[0];
    EXPECT_EQ(m0.x, 255);
    EXPECT_EQ(m0.y, 287);
    EXPECT_EQ(m0.angle, 359);
    EXPECT_EQ(m0.quality, 15);
    EXPECT_EQ(m0.type, 1);
    EXPECT_EQ(model.minutiae[2].x, 170);
    EXPECT_EQ(model.minutiae[2].y, 5);
    EXPECT_EQ(model.minutiae[2].angle, 181);
    EXPECT_EQ(model.minutiae[2].quality, 9);
    EXPECT_EQ(model.minutiae[2].type, 0);
    EXPECT_EQ(model.referencePoints.x1, 100);
    EXPECT_EQ(model.referencePoints.y1, 2);
    EXPECT_EQ(model.referencePoints.x2, 510);
    EXPECT_EQ(model.referencePoints.y2, 40);
}

TEST(DecodeTemplate, RefusesValuesOffThePictureInUsedRecordsOnly) {
    struct Case {
        int x, y, angle;
        int result;
    };
    const Case cases[] = {
        {256, 10, 10, kDecodeBadValue}, {10, 288, 10, kDecodeBadValue},
        {10, 10, 360, kDecodeBadValue}, {511, 511, 511, kDecodeBadValue},
        {255, 287, 359, kDecodeOk},
    };
    for (const Case &c : cases) {
        TemplateBuilder builder;
        builder.Add(50, 50, 10).Add(c.x, c.y, c.angle).Add(60, 60, 20);
        TemplateModel model;
        EXPECT_EQ(DecodeTemplate(builder.Build().data(), model), c.result) << c.x << "," << c.y;
    }
    // Record 26 is beyond the 25 used ones: not checked.
    TemplateBuilder builder;
    for (int i = 0; i < 25; ++i) {
        builder.Add(20 + 8 * i, 30 + 8 * i, 3 * i);
    }
    builder.Add(511, 511, 511);
    TemplateModel model;
    EXPECT_EQ(DecodeTemplate(builder.Build().data(), model), kDecodeOk);
}

TEST(DecodeTemplate, NeverReadsBeyondTheTwentyFifthRecord) {
    TemplateBuilder builder;
    for (int i = 0; i < 50; ++i) {
        builder.Add(20 + 4 * i, 30 + 5 * i, 3 * i);
    }
    const TemplateBytes bytes = builder.Build();
    GuardedBuffer guarded(bytes.data(), 156); // byte 156 is in a PROT_NONE page
    TemplateModel model;
    EXPECT_EQ(DecodeTemplate(guarded.data(), model), kDecodeOk);
    EXPECT_EQ(model.count, 25);
}

TEST(AreaMask, ASetBitMeansOutsideAndTheRingStaysOutside) {
    // Word 3 covers rows 7 and 8; bit 15 - k covers columns 2k + 1, 2k + 2.
    const TemplateBytes bytes =
        TemplateBuilder().AreaWord(3, 0x8000 | 0x0002 | 0x0001).Add(100, 100, 0).Build();
    TemplateModel model;
    ASSERT_EQ(DecodeTemplate(bytes.data(), model), kDecodeOk);
    EXPECT_EQ(AreaMaskCell(model, 7, 1), 1); // k = 0
    EXPECT_EQ(AreaMaskCell(model, 8, 2), 1);
    EXPECT_EQ(AreaMaskCell(model, 7, 29), 1); // k = 14, bit 1
    EXPECT_EQ(AreaMaskCell(model, 8, 30), 1);
    EXPECT_EQ(AreaMaskCell(model, 7, 3), 0);
    EXPECT_EQ(AreaMaskCell(model, 6, 1), 0);
    EXPECT_EQ(AreaMaskCell(model, 9, 2), 0);
    EXPECT_EQ(AreaMaskCell(model, 7, 28), 0);
    for (int r = 0; r < kAreaMaskRows; ++r) {
        EXPECT_EQ(AreaMaskCell(model, r, 0), 1);
        EXPECT_EQ(AreaMaskCell(model, r, 31), 1); // bit 0 is unused
    }
    for (int c = 0; c < kAreaMaskColumns; ++c) {
        EXPECT_EQ(AreaMaskCell(model, 0, c), 1);
        EXPECT_EQ(AreaMaskCell(model, 35, c), 1);
    }
    EXPECT_EQ(AreaMaskCell(model, 20, 20), 0);
}

struct FallbackCase {
    unsigned char q0;
    uint8_t fallback;
};

TEST(BlockQuality, FallbackIsOneSixthOfTheOverallQualityMinusOneInEightBits) {
    const FallbackCase cases[] = {{0, 255}, {3, 255}, {5, 255},  {6, 0},   {11, 0},
                                  {60, 9},  {96, 15}, {101, 15}, {255, 41}};
    for (const FallbackCase &c : cases) {
        const TemplateBytes bytes = TemplateBuilder().OverallQuality(c.q0).Add(8, 8, 0).Build();
        TemplateModel model;
        ASSERT_EQ(DecodeTemplate(bytes.data(), model), kDecodeOk);
        EXPECT_EQ(model.blockQuality[17 * 16 + 15], c.fallback) << int(c.q0); // no minutia there
    }
}

TEST(BlockQuality, AveragesTheMinutiaeThatReachABlockInsideTheArea) {
    // (100, 100) reaches blocks 5..7 in both directions; (110, 100) likewise.
    const TemplateBytes bytes = TemplateBuilder()
                                    .OverallQuality(60)
                                    .Add(100, 100, 0, 15)
                                    .Add(110, 100, 0, 10)
                                    .Add(20, 20, 0, 15)  // reaches row 0 and column 0 blocks
                                    .AreaWord(6, 0x0200) // k = 6: rows 13, 14, columns 13, 14
                                    .Build();
    TemplateModel model;
    ASSERT_EQ(DecodeTemplate(bytes.data(), model), kDecodeOk);
    EXPECT_EQ(BlockQualityAt(model.blockQuality, 100, 100), 12); // floor(25 / 2)
    EXPECT_EQ(model.blockQuality[5 * 16 + 5], 12);
    // Block (7, 7): its top-left cell (14, 14) is outside, so minutiae don't count.
    EXPECT_EQ(model.blockQuality[7 * 16 + 7], 9);
    EXPECT_EQ(model.blockQuality[4 * 16 + 6], 9); // no minutia reaches it
    // Row 0 and column 0 take the fallback even with minutiae in them.
    EXPECT_EQ(model.blockQuality[0 * 16 + 0], 9);
    EXPECT_EQ(model.blockQuality[0 * 16 + 1], 9);
    EXPECT_EQ(model.blockQuality[1 * 16 + 0], 9);
    EXPECT_EQ(model.blockQuality[1 * 16 + 1], 15);
    EXPECT_EQ(model.blockQuality[2 * 16 + 2], 15);
    EXPECT_EQ(model.blockQuality[3 * 16 + 2], 9); // 20 + 16 = 36 ends in row 2
}

TEST(BlockQuality, ClampsTheReachAtThePictureEdge) {
    const TemplateBytes bytes = TemplateBuilder().Add(255, 287, 0, 14).Build();
    TemplateModel model;
    ASSERT_EQ(DecodeTemplate(bytes.data(), model), kDecodeOk);
    EXPECT_EQ(model.blockQuality[17 * 16 + 15], 14);
    EXPECT_EQ(model.blockQuality[16 * 16 + 15], 9); // 287 - 15 = 272 starts in row 17
    EXPECT_EQ(model.blockQuality[17 * 16 + 14], 9); // 255 - 15 = 240 starts in column 15
}

TEST(DecodeTemplate, MaskAndBlockQualityEqualTheirRulesOnRandomTemplates) {
    uint32_t state = 777;
    const auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    for (int trial = 0; trial < 300; ++trial) {
        TemplateBuilder builder;
        builder.OverallQuality(static_cast<unsigned char>(next(256)));
        uint16_t words[17];
        for (int i = 0; i < 17; ++i) {
            words[i] = static_cast<uint16_t>(next(65536));
            builder.AreaWord(i, words[i]);
        }
        const int n = 1 + next(25);
        int xs[25], ys[25], qs[25];
        for (int k = 0; k < n; ++k) {
            // Edges and corners often, to test the clamped reach.
            xs[k] = next(4) == 0 ? 255 * next(2) : next(256);
            ys[k] = next(4) == 0 ? 287 * next(2) : next(288);
            qs[k] = next(16);
            builder.Add(xs[k], ys[k], next(360), qs[k], next(2));
        }
        TemplateModel model;
        ASSERT_EQ(DecodeTemplate(builder.Build().data(), model), kDecodeOk);
        // The mask: 1 on the ring and for set bits 15..1, written 2 x 2.
        for (int r = 0; r < 36; ++r) {
            for (int c = 0; c < 32; ++c) {
                int expected = 1;
                if (r >= 1 && r <= 34 && c >= 1 && c <= 30) {
                    expected = (words[(r - 1) / 2] >> (15 - (c - 1) / 2)) & 1;
                }
                ASSERT_EQ(AreaMaskCell(model, r, c), expected) << trial << " " << r << "," << c;
            }
        }
        // Block quality: sums and counts over every reaching minutia.
        const uint8_t fallback = static_cast<uint8_t>(model.overallQuality / 6 - 1);
        for (int r = 0; r < 18; ++r) {
            for (int c = 0; c < 16; ++c) {
                int sum = 0;
                int count = 0;
                for (int k = 0; k < n; ++k) {
                    const int x0 = std::max(xs[k] - 15, 0) >> 4;
                    const int x1 = std::min(xs[k] + 16, 255) >> 4;
                    const int y0 = std::max(ys[k] - 15, 0) >> 4;
                    const int y1 = std::min(ys[k] + 16, 287) >> 4;
                    if (r >= y0 && r <= y1 && c >= x0 && c <= x1) {
                        sum += qs[k];
                        ++count;
                    }
                }
                const int expected =
                    AreaMaskCell(model, 2 * r, 2 * c) == 1 || count == 0 ? fallback : sum / count;
                ASSERT_EQ(model.blockQuality[r * 16 + c], expected)
                    << trial << " " << r << "," << c;
            }
        }
    }
}

TEST(CentreFirst, PutsTheCentralWindowFirstKeepingStoredOrder) {
    const TemplateBytes bytes = TemplateBuilder()
                                    .Add(10, 10, 1)   // out
                                    .Add(192, 208, 2) // in: both distances exactly 64
                                    .Add(193, 144, 3) // out by one column
                                    .Add(64, 80, 4)   // in
                                    .Add(128, 79, 5)  // out by one row
                                    .Add(128, 144, 6) // in
                                    .Build();
    TemplateModel model;
    ASSERT_EQ(DecodeTemplate(bytes.data(), model), kDecodeOk);
    CentreFirst(model);
    const int expected[] = {2, 4, 6, 1, 3, 5};
    ASSERT_EQ(model.count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(model.minutiae[i].angle, expected[i]) << i;
    }
}

} // namespace
} // namespace trovemark
