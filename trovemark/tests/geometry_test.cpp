#include "geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trovemark {
namespace {

struct LookupCase {
    int dy;
    int dx;
    int direction;
    int distance;
};

TEST(Geometry, LookupsGiveTheTableRuleInEveryQuadrant) {
    const LookupCase cases[] = {
        {0, 0, 0, 0},
        {1, 1, 45, 1},
        {2, 2, 45, 3},
        {1, 2, 27, 2},
        {2, 3, 34, 4},
        {1, 114, 1, 114},
        {1, 115, 0, 115},
        {143, 127, 48, 191},
        {5, 0, 90, 5},
        {0, -5, 180, 5},
        {-5, 0, 270, 5},
        {-1, -1, 225, 1},
        {-1, 120, 360, 120},
        {-1, 114, 359, 114},
        {1, 120, 0, 120},
        {-77, 78, 315, 110},
        {3, -4, 143, 5},
        {-3, -4, 217, 5},
        {-3, 4, 323, 5},
        // One row and column beyond the neighbour range, reached by halved differences.
        {-144, 0, 270, 144},
        {-144, -128, 228, 193},
        {144, 128, 48, 193},
        {0, -128, 180, 128},
        {-144, 127, 311, 192},
    };
    for (const LookupCase &c : cases) {
        EXPECT_EQ(LookupDirection(c.dy, c.dx), c.direction) << "dy " << c.dy << " dx " << c.dx;
        EXPECT_EQ(LookupDistance(c.dy, c.dx), c.distance) << "dy " << c.dy << " dx " << c.dx;
    }
}

TEST(Geometry, EveryTableEntryFollowsItsRule) {
    for (int dy = 0; dy < kGeometryTableRows; ++dy) {
        for (int dx = 0; dx < kGeometryTableColumns; ++dx) {
            const double degrees = std::atan2(dy, dx) * 180.0 / M_PI;
            const int direction = dy == 0 && dx == 0 ? 0 : static_cast<int>(std::lround(degrees));
            const int distance = static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)));
            ASSERT_EQ(DirectionTable[dy][dx], direction) << dy << "," << dx;
            ASSERT_EQ(DistanceTable[dy][dx], distance) << dy << "," << dx;
        }
    }
}

TEST(Geometry, EveryNeighbourPolarEntryFollowsItsRule) {
    int inside = 0;
    for (int dy = -kNeighbourReach; dy <= kNeighbourReach; ++dy) {
        for (int dx = -kNeighbourReach; dx <= kNeighbourReach; ++dx) {
            const int key = dy * kNeighbourPolarStride + dx;
            if (key < 0) {
                continue; // the opposite difference's entry
            }
            ASSERT_LT(key, kNeighbourPolarSize);
            const int entry = NeighbourPolarTable[key];
            if (dx * dx + dy * dy > kNeighbourReach * kNeighbourReach) {
                ASSERT_EQ(entry, 0) << dy << "," << dx;
                continue;
            }
            ++inside;
            // The rule itself, quadrant by quadrant, not through the lookups.
            const double degrees = std::atan2(std::abs(dy), std::abs(dx)) * 180.0 / M_PI;
            const int t = dy == 0 && dx == 0 ? 0 : static_cast<int>(std::lround(degrees));
            const int direction = dx >= 0 ? (dy >= 0 ? t : 360 - t) : (dy >= 0 ? 180 - t : 180 + t);
            const int distance = static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)));
            ASSERT_EQ(entry >> kNeighbourPolarDistanceBits, direction) << dy << "," << dx;
            ASSERT_EQ(entry & kNeighbourPolarDistanceMask, distance) << dy << "," << dx;
            ASSERT_EQ(direction, LookupDirection(dy, dx)) << dy << "," << dx;
            ASSERT_EQ(distance, LookupDistance(dy, dx)) << dy << "," << dx;
        }
    }
    EXPECT_EQ(inside, 18991); // lattice points of the half disc of radius 110
}

struct RotationCase {
    int rot;
    int s;
    int c;
};

TEST(Geometry, RotationFactorsUseTheShortPiAndTruncate) {
    const RotationCase cases[] = {
        {0, 0, 1024},    {1, 17, 1023},    {30, 511, 886},   {45, 724, 724},
        {60, 886, 512},  {90, 1023, 0},    {120, 886, -511}, {150, 512, -886},
        {180, 0, -1023}, {-30, -511, 886}, {-90, -1023, 0},  {-180, 0, -1023},
    };
    for (const RotationCase &c : cases) {
        const RotationFactor f = RotationFactors(c.rot);
        EXPECT_EQ(f.s, c.s) << "rot " << c.rot;
        EXPECT_EQ(f.c, c.c) << "rot " << c.rot;
    }
}

TEST(Geometry, EveryRotationFactorIsTheDoubleFormula) {
    for (int rot = -180; rot <= 180; ++rot) {
        const volatile double a = rot * 0.017453292222222222;
        const RotationFactor f = RotationFactors(rot);
        ASSERT_EQ(f.s, static_cast<int>(1024.0 * std::sin(a))) << rot;
        ASSERT_EQ(f.c, static_cast<int>(1024.0 * std::cos(a))) << rot;
    }
}

} // namespace
} // namespace trovemark
