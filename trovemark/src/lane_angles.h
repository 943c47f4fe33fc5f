// relAngle on the lanes' circle of 256, as the entry lanes hold it and the
// lane queries' angle bytes expect it.
#pragma once

#include "neighbour_lanes.h"
#include "tuning.h"

#include <cstdint>

namespace trovemark {

struct LaneAngleTable {
    uint8_t of[kAngleRange];
};

constexpr LaneAngleTable MakeLaneAngleTable() {
    LaneAngleTable t{};
    for (int a = 0; a < kAngleRange; ++a) {
        t.of[a] = LaneAngle(a);
    }
    return t;
}

constexpr LaneAngleTable kLaneAngles = MakeLaneAngleTable();

// The lane test must never lose a match the exact angle test would take.
constexpr bool LaneAnglesCoverTolerance() {
    for (int a = 0; a < kAngleRange; ++a) {
        for (int d = -kNeighbourAngleTolerance; d <= kNeighbourAngleTolerance; ++d) {
            const int b = (a + d + kAngleRange) % kAngleRange;
            const uint8_t steps =
                static_cast<uint8_t>(kLaneAngles.of[b] - kLaneAngles.of[a] + kLaneAngleReach);
            if (steps > 2 * kLaneAngleReach) {
                return false;
            }
        }
    }
    return true;
}
static_assert(LaneAnglesCoverTolerance(), "lane angles lose matches");

} // namespace trovemark
