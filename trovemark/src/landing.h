// Landing: where a template's minutiae land in the other's frame, moved
// about the anchors, and which of them the other's area mask keeps.
#pragma once

#include "alignment.h"
#include "geometry.h"
#include "slot_lanes.h"
#include "template_model.h"

#include <cstdint>

namespace trovemark {

// Offsets from the anchor times 64 (sides below 300) and the factors (within
// +-1024) fit 16 bits, and so does every moved coordinate: the moves run in
// 16-bit lanes, eight to a vector.
constexpr int kOffsetScale = 64; // 64 x 1024 = 65536: the shift by 10 becomes a high half
static_assert(kOffsetScale * kPictureHeight < 32768 && kOffsetScale * 1024 == 65536, "16 bits");

// Lanes past the count land somewhere and are dropped by the count.
inline OffsetLanes Offsets(const CoordinateLanes &lanes, const Minutia &anchor) {
    OffsetLanes o;
    const int16_t x = static_cast<int16_t>(anchor.x);
    const int16_t y = static_cast<int16_t>(anchor.y);
    for (int k = 0; k < kLanes; ++k) {
        o.dx[k] = static_cast<int16_t>((lanes.x[k] - x) * kOffsetScale);
        o.dy[k] = static_cast<int16_t>((lanes.y[k] - y) * kOffsetScale);
    }
    return o;
}

// Where a template's minutiae land in the other frame, and which are kept.
struct Landing {
    int16_t x[kLanes];
    int16_t y[kLanes];
    int16_t cell[kLanes];   // area mask cell, 0 off the picture
    int16_t refuse[kLanes]; // the cell value that drops the slot
    uint32_t kept;
    int count;
};

// Returned rather than filled through a reference, so that the compiler
// knows the lanes written do not alias the offsets read. kCornerRefuses: cell
// 0 holds 1, so every slot is dropped by 1 and no refuse lanes are needed.
template <bool kCornerRefuses>
Landing LandOn(const OffsetLanes &o, int count, int32_t tx, int32_t ty, RotationFactor f,
               const uint8_t *otherAreaMask);

// Decoded masks hold 1 in their outer ring, cell 0 among it.
inline Landing Land(const OffsetLanes &o, int count, int32_t tx, int32_t ty, RotationFactor f,
                    const uint8_t *otherAreaMask) {
    if (otherAreaMask[0] == 1) {
        return LandOn<true>(o, count, tx, ty, f, otherAreaMask);
    }
    return LandOn<false>(o, count, tx, ty, f, otherAreaMask);
}

} // namespace trovemark
