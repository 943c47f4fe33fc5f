// The byte-lane test of the anchor search: the SSE2 lanes and the portable
// lanes (what targets without SSE2 run) must agree bit for bit on any bytes,
// including the wrap-arounds of byte arithmetic.
#include "neighbour_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

using trovemark::kLaneBlock;
using trovemark::LaneQuery;

#if defined(TROVEMARK_SSE2_LANES)
TEST(NeighbourLanes, Sse2AndPortableLanesAgreeOnAnyBytes) {
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> byte(0, 255);
    int passed = 0;
    for (int round = 0; round < 20000; ++round) {
        uint8_t direction[kLaneBlock];
        uint8_t distance[kLaneBlock];
        uint8_t angle[kLaneBlock];
        // Every other round near a real query, so that lanes pass too.
        const bool near = round % 2 == 0;
        const int base = byte(rng);
        for (int l = 0; l < kLaneBlock; ++l) {
            direction[l] = static_cast<uint8_t>(near ? base + byte(rng) % 27 : byte(rng));
            distance[l] = static_cast<uint8_t>(near ? 1 + byte(rng) % 110 : byte(rng));
            angle[l] = static_cast<uint8_t>(near ? base + byte(rng) % 20 : byte(rng));
        }
        LaneQuery q = 0;
        for (int k = 0; k < 8; ++k) {
            q |= LaneQuery{static_cast<uint8_t>(byte(rng))} << (8 * k);
        }
        if (near) {
            // A B neighbour's own form: direction offset tolerance - d,
            // tolerances 6..10, an admitted distance interval, angle offset.
            const int tolerance = 6 + byte(rng) % 5;
            const int low = byte(rng) % 100;
            q = LaneQuery{static_cast<uint8_t>(tolerance - base - 13)} |
                LaneQuery{static_cast<uint8_t>(2 * tolerance)} << 8 |
                LaneQuery{static_cast<uint8_t>(low + byte(rng) % 20)} << 16 |
                LaneQuery{static_cast<uint8_t>(low)} << 24 |
                LaneQuery{static_cast<uint8_t>(byte(rng) % 22)} << 32 |
                LaneQuery{static_cast<uint8_t>(trovemark::kLaneAngleReach - base - 10)} << 40;
        }
        const uint32_t portable = trovemark::LaneCandidatesPortable(direction, distance, angle, q);
        const uint32_t sse2 =
            trovemark::LaneCandidatesSse2(direction, distance, angle, trovemark::Broadcast(q));
        ASSERT_EQ(sse2, portable) << "round " << round;
        passed += portable != 0 ? 1 : 0;
    }
    // Both outcomes must have been exercised.
    EXPECT_GT(passed, 1000);
    EXPECT_LT(passed, 19000);
}
#else
TEST(NeighbourLanes, Sse2AndPortableLanesAgreeOnAnyBytes) {
    GTEST_SKIP() << "built without the SSE2 lanes";
}
#endif

} // namespace
