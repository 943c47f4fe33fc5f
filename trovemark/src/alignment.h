// Aligning the templates on an anchor pair and pairing their minutiae.
#pragma once

#include "int_math.h"
#include "neighbours.h"
#include "template_model.h"

#include <cstdint>

namespace trovemark {

// Smallest circular distance of difference + j, difference and difference - j
// for j = kPairAngleJitter, |difference| < 720: shifting by j brings a
// circular distance c >= j down to c - j; below j the best is c or j - c.
constexpr int32_t JitteredCircularDistance(int32_t difference) {
    const int32_t c = CircularDistance(difference);
    return c >= kPairAngleJitter ? c - kPairAngleJitter
                                 : (c < kPairAngleJitter - c ? c : kPairAngleJitter - c);
}

// Over offsets within the picture turned by the factors of any angle, each
// coordinate rounded down, how far the polar entry of the turned offset can
// lie from that of the offset (turned by the angle, for the direction); by
// the offset's own distance. Checked over every offset and angle.
constexpr int32_t TurnedDistanceDrift(int32_t distance) {
    return distance < 128 ? 2 : 6;
}

constexpr int32_t TurnedDirectionDrift(int32_t distance) {
    return distance == 0 ? 180 : 2 + 90 / distance;
}

// Whether enough minutiae besides the anchors survived the moves.
bool GatePasses(int32_t kA, int32_t countA, int32_t kB, int32_t countB);

// A template's minutia coordinates and decoded qualities (0..15) by slot, 0
// past the count: built once per comparison and shared by its candidates.
// The squared distance of (x, y) from (cx, cy) in 16 bits, for the near tests
// of the pair sums and of the unpaired weights run in 16-bit lanes: offsets
// clamped to kNearReach still fail both tests, and their squares sum within
// 16 bits.
constexpr int32_t kNearReach = 91;
static_assert(kNearReach * kNearReach > (kNearAnchorSquared | 3) &&
                  2 * kNearReach * kNearReach < 32768,
              "near tests in 16 bits");

inline int16_t NearSquared16(int16_t x, int16_t y, int16_t cx, int16_t cy) {
    int16_t dx = static_cast<int16_t>(x - cx);
    int16_t dy = static_cast<int16_t>(y - cy);
    // Negated in 16 bits: the compare stays in 16-bit lanes.
    const int16_t minusDx = static_cast<int16_t>(-dx);
    const int16_t minusDy = static_cast<int16_t>(-dy);
    dx = dx > minusDx ? dx : minusDx;
    dy = dy > minusDy ? dy : minusDy;
    dx = dx < kNearReach ? dx : static_cast<int16_t>(kNearReach);
    dy = dy < kNearReach ? dy : static_cast<int16_t>(kNearReach);
    return static_cast<int16_t>(dx * dx + dy * dy);
}

constexpr int kCoordinateLanes = (kMaxUsedMinutiae + 7) / 8 * 8;

// Angle windows of 40 degrees, one every 10 around the circle.
constexpr int kAngleWindowStep = 10;
constexpr int kAngleWindowSpan = 40;
constexpr int kAngleWindows = 360 / kAngleWindowStep;

struct CoordinateLanes {
    int16_t x[kCoordinateLanes];
    int16_t y[kCoordinateLanes];
    int16_t quality[kCoordinateLanes];
    // By w, the slots whose angle lies in 10 w .. 10 w + 39 around the circle.
    uint32_t angleWindow[kAngleWindows];
    // Whether the area mask keeps a cell of column 0, where another
    // template's minutia can land with x 0 and still be kept.
    bool keepsColumnZero;
};

void FillCoordinateLanes(const TemplateModel &model, CoordinateLanes &lanes);

constexpr int32_t kNoScoreLimit = INT32_MAX;

// Coordinates less an anchor's, by slot (scaled, see landing.h).
struct OffsetLanes {
    int16_t dx[kCoordinateLanes];
    int16_t dy[kCoordinateLanes];
};

// Polar entries by slot.
struct PolarLanes {
    int16_t distance[kCoordinateLanes];
    int16_t direction[kCoordinateLanes];
};

// What a candidate's alignment takes of A and its anchor alone: the same
// whatever B is, so a search works it out once for each anchor of its probe.
struct AnchorFrameA {
    OffsetLanes offset;
    PolarLanes polar; // about the anchor
    uint32_t listed;  // the slots BuildPolarList over A-kept lists, whatever is kept
    uint32_t near;    // those near the anchor by the pair sums' near test
};

struct AnchorFramesA {
    AnchorFrameA of[kMaxUsedMinutiae]; // by anchor index
};

void PrepareAnchorFrames(const TemplateModel &a, const CoordinateLanes &lanesA,
                         AnchorFramesA &frames);

// Sets candidate.score to the best rotation score of the anchor pair. Stops
// at the first rotation that scores at least enough; the score set is then
// that rotation's, which may be below the best. With a floor above 0, a best
// score of at most floor may be set as any value of at most floor.
// framesA: A's frames, PrepareAnchorFrames of a and lanesA, or none.
void ScoreCandidate(const TemplateModel &a, const CoordinateLanes &lanesA, const TemplateModel &b,
                    const CoordinateLanes &lanesB, AnchorCandidate &candidate, int32_t enough,
                    int32_t floor = 0, const AnchorFramesA *framesA = nullptr);

} // namespace trovemark
