// The simulator's templates against the matcher's byte format, read here
// independently of the writer.
#include "template_model.h"
#include "template_writer.h"
#include "virtual_finger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace simreader;

struct Decoded {
    int format, quality, count, length;
    unsigned area[17];
    int ref[4];
    struct M {
        int x, y, angle, quality, type;
    } m[50];
};

Decoded Decode(const unsigned char *t) {
    Decoded d{};
    d.format = t[0];
    d.quality = t[2];
    d.count = static_cast<signed char>(t[3]);
    d.length = t[4] << 8 | t[5];
    for (int i = 0; i < 17; ++i) {
        d.area[i] = static_cast<unsigned>(t[6 + 2 * i] << 8 | t[7 + 2 * i]);
    }
    for (int i = 0; i < 4; ++i) {
        d.ref[i] = 2 * t[40 + i];
    }
    for (int i = 0; i < d.count && i < 50; ++i) {
        const unsigned char *p = t + 56 + 4 * i;
        unsigned w = static_cast<unsigned>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        d.m[i] = {static_cast<int>(w >> 23), static_cast<int>(w >> 14 & 511),
                  static_cast<int>(w >> 5 & 511), static_cast<int>(w >> 1 & 15),
                  static_cast<int>(w & 1)};
    }
    return d;
}

// Bit k of word i set = the block at x 16k+8.., y 16i+8.. is off the finger.
bool OnFinger(const Decoded &d, int x, int y) {
    int i = (y - 8) / 16;
    int k = (x - 8) / 16;
    if (x < 8 || y < 8 || i > 16 || k > 14) {
        return false;
    }
    return (d.area[i] >> (15 - k) & 1) == 0;
}

TEST(TemplateFormat, KnownRecordEncodesBitForBit) {
    TemplateContent c;
    c.overallQuality = 60;
    c.areaWords[0] = 0x8001;
    c.areaWords[16] = 0x1234;
    c.refX1 = 131;
    c.refY1 = 100;
    c.minutiae.push_back({100, 200, 300, 12, 1});
    c.minutiae.push_back({255, 287, 359, 15, 0});
    unsigned char out[PALVEX_TEMPLATE_BYTES];
    ASSERT_EQ(EncodeTemplate(c, out), 64);
    const unsigned char header[] = {3, 0, 60, 2, 0, 64, 0x80, 0x01};
    EXPECT_EQ(std::memcmp(out, header, sizeof header), 0);
    EXPECT_EQ(out[38], 0x12);
    EXPECT_EQ(out[39], 0x34);
    EXPECT_EQ(out[40], 65); // halved, rounded down
    EXPECT_EQ(out[41], 50);
    EXPECT_EQ(out[42], 0);
    EXPECT_EQ(out[43], 0);
    // 100<<23 | 200<<14 | 300<<5 | 12<<1 | 1
    const unsigned char first[] = {0x32, 0x32, 0x25, 0x99};
    EXPECT_EQ(std::memcmp(out + 56, first, 4), 0);
    const unsigned char second[] = {0x7F, 0xC7, 0xEC, 0xFE};
    EXPECT_EQ(std::memcmp(out + 60, second, 4), 0);
}

TEST(TemplateFormat, AtMost25RecordsAreWritten) {
    TemplateContent c;
    for (int i = 0; i < 40; ++i) {
        c.minutiae.push_back({10 + i, 20, 0, 5, 0});
    }
    unsigned char out[PALVEX_TEMPLATE_BYTES];
    EXPECT_EQ(EncodeTemplate(c, out), 56 + 4 * 25);
    EXPECT_EQ(out[3], 25);
}

// Every finger, captured and enrolled: valid headers, minutiae inside the
// picture and on the finger, a core reference point on the finger.
TEST(TemplateFormat, VirtualFingersGiveWellFormedTemplates) {
    for (int id = 1; id <= 10; ++id) {
        Finger f = MakeFinger(id);
        ASSERT_GE(f.minutiae.size(), 25u) << id;
        ASSERT_LE(f.minutiae.size(), 40u) << id;
        std::vector<Impression> placements;
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            placements.push_back(TakeImpression(f, seed * 1000 + static_cast<unsigned>(id)));
        }
        for (int merged = 0; merged < 2; ++merged) {
            TemplateContent c =
                merged ? MergeContent(f, placements) : CaptureContent(f, placements[0]);
            unsigned char t[PALVEX_TEMPLATE_BYTES];
            int size = EncodeTemplate(c, t);
            Decoded d = Decode(t);
            SCOPED_TRACE("finger " + std::to_string(id) + (merged ? " merged" : " captured"));
            EXPECT_EQ(d.format, 3);
            EXPECT_GE(d.count, 20);
            EXPECT_LE(d.count, 25);
            EXPECT_EQ(size, 56 + 4 * d.count);
            EXPECT_EQ(d.length, size);
            EXPECT_GE(d.quality, 40);
            EXPECT_TRUE(OnFinger(d, d.ref[0], d.ref[1]));
            EXPECT_FALSE(d.ref[2] == 0 && d.ref[3] == 2) << "never the wide-tolerance marker";
            int onFinger = 0;
            for (int i = 0; i < d.count; ++i) {
                EXPECT_LT(d.m[i].x, 256);
                EXPECT_LT(d.m[i].y, 288);
                EXPECT_LT(d.m[i].angle, 360);
                onFinger += OnFinger(d, d.m[i].x, d.m[i].y);
            }
            EXPECT_GE(onFinger, d.count - 1);
            // And as the matcher reads it: decoded, and the minutiae inside
            // its usable area.
            trovemark::TemplateModel model;
            ASSERT_EQ(trovemark::DecodeTemplate(t, model), trovemark::kDecodeOk);
            ASSERT_EQ(model.count, d.count);
            int inMask = 0;
            for (int i = 0; i < model.count; ++i) {
                EXPECT_EQ(model.minutiae[i].x, d.m[i].x);
                EXPECT_EQ(model.minutiae[i].angle, d.m[i].angle);
                inMask += trovemark::AreaMaskCell(model, model.minutiae[i].y >> 3,
                                                  model.minutiae[i].x >> 3) == 0;
            }
            EXPECT_GE(inMask, d.count - 1);
            // The area covers a finger, not the whole sensor or a sliver.
            int inside = 0;
            for (int i = 0; i < 17; ++i) {
                for (int k = 0; k < 15; ++k) {
                    inside += (d.area[i] >> (15 - k) & 1) == 0;
                }
            }
            EXPECT_GT(inside, 90);
            EXPECT_LT(inside, 240);
        }
    }
}

TEST(VirtualFinger, SameIdSameFingerOtherIdOtherFinger) {
    Finger a = MakeFinger(4);
    Finger b = MakeFinger(4);
    Finger c = MakeFinger(5);
    ASSERT_EQ(a.minutiae.size(), b.minutiae.size());
    for (std::size_t i = 0; i < a.minutiae.size(); ++i) {
        EXPECT_EQ(a.minutiae[i].x, b.minutiae[i].x);
        EXPECT_EQ(a.minutiae[i].angle, b.minutiae[i].angle);
    }
    EXPECT_NE(a.minutiae[0].x, c.minutiae[0].x);
}

TEST(VirtualFinger, ImpressionsMoveLittleAndLoseFew) {
    Finger f = MakeFinger(2);
    for (std::uint64_t seed = 0; seed < 30; ++seed) {
        Impression imp = TakeImpression(f, seed);
        EXPECT_LE(std::fabs(imp.pose.RotationDegrees()), 12);
        EXPECT_LE(std::fabs(imp.pose.shiftX), 16);
        EXPECT_LE(std::fabs(imp.pose.shiftY), 16);
        int genuine = 0;
        for (const auto &m : imp.minutiae) {
            genuine += m.source >= 0;
        }
        EXPECT_GE(genuine, static_cast<int>(f.minutiae.size()) * 2 / 3) << seed;
        EXPECT_LE(imp.minutiae.size() - static_cast<std::size_t>(genuine), 2u);
    }
}

} // namespace
