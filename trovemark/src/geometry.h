// Direction and distance lookups over coordinate differences, and the integer
// rotation factors scaled by 1024.
#pragma once

#include <cstdint>

namespace trovemark {

// One row and one column beyond the 144 x 128 neighbour range: the polar lists
// halve differences of up to 287 rows and 255 columns, which gives 144 and 128.
constexpr int kGeometryTableRows = 145;
constexpr int kGeometryTableColumns = 129;
constexpr int kRotationTableSize = 361; // rot -180..180

struct RotationFactor {
    int32_t s;
    int32_t c;
};

extern const unsigned char DirectionTable[kGeometryTableRows][kGeometryTableColumns];
extern const unsigned char DistanceTable[kGeometryTableRows][kGeometryTableColumns];
extern const RotationFactor RotationTable[kRotationTableSize];

// Direction and distance of every difference within the neighbour radius in
// one entry, so that a neighbour pair needs one load and no quadrant logic.
// Entry (dy, dx) at key dy * stride + dx; only keys >= 0 are stored, since
// (-dy, -dx) has the same distance and the opposite direction.
constexpr int kNeighbourReach = 110;
constexpr int kNeighbourPolarStride = 2 * kNeighbourReach + 1;
constexpr int kNeighbourPolarSize = kNeighbourReach * kNeighbourPolarStride + kNeighbourReach + 1;
constexpr int kNeighbourPolarDistanceBits = 7;
constexpr uint16_t kNeighbourPolarDistanceMask = (1u << kNeighbourPolarDistanceBits) - 1;

// LookupDirection << 7 | LookupDistance where dx * dx + dy * dy <= 110 * 110,
// 0 elsewhere.
extern const uint16_t NeighbourPolarTable[kNeighbourPolarSize];

// Direction 0..360 from +x towards +y of the difference (dy, dx);
// |dy| <= 144, |dx| <= 128.
inline int32_t LookupDirection(int32_t dy, int32_t dx) {
    const int32_t t = DirectionTable[dy < 0 ? -dy : dy][dx < 0 ? -dx : dx];
    if (dx >= 0) {
        return dy >= 0 ? t : 360 - t;
    }
    return dy >= 0 ? 180 - t : 180 + t;
}

// Rounded Euclidean length of (dy, dx); |dy| <= 144, |dx| <= 128.
inline int32_t LookupDistance(int32_t dy, int32_t dx) {
    return DistanceTable[dy < 0 ? -dy : dy][dx < 0 ? -dx : dx];
}

struct Polar {
    int32_t distance;
    int32_t direction;
};

// LookupDistance and LookupDirection of the same difference at once.
inline Polar LookupPolar(int32_t dy, int32_t dx) {
    const int32_t ady = dy < 0 ? -dy : dy;
    const int32_t adx = dx < 0 ? -dx : dx;
    const int32_t t = DirectionTable[ady][adx];
    int32_t direction;
    if (dx >= 0) {
        direction = dy >= 0 ? t : 360 - t;
    } else {
        direction = dy >= 0 ? 180 - t : 180 + t;
    }
    return Polar{DistanceTable[ady][adx], direction};
}

// (s, c) = truncated 1024 x (sin, cos) of rot degrees, rot in -180..180.
inline RotationFactor RotationFactors(int32_t rot) {
    return RotationTable[rot + 180];
}

} // namespace trovemark
