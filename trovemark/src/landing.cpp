#include "landing.h"

#include "int_math.h"

namespace trovemark {

namespace {

// floor(a x b / 65536) and (a x b) mod 65536 of the 32-bit product, the two
// halves of a 16-bit multiply.
inline int16_t HighHalf(int16_t a, int16_t b) {
    return static_cast<int16_t>(FloorShift(a * b, 16));
}

inline uint16_t LowHalf(int16_t a, int16_t b) {
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) *
                                 static_cast<uint16_t>(b));
}

// t + floor((a x f + b x g) / 65536), summing the halves: the low halves'
// carry is the only thing the high halves miss.
inline int16_t MovedCoordinate(int16_t t, int16_t a, int16_t f, int16_t b, int16_t g) {
    const uint16_t lowA = LowHalf(a, f);
    const uint16_t low = static_cast<uint16_t>(lowA + LowHalf(b, g));
    return static_cast<int16_t>(t + HighHalf(a, f) + HighHalf(b, g) + (low < lowA ? 1 : 0));
}

} // namespace

template <bool kCornerRefuses>
Landing LandOn(const OffsetLanes &o, int count, int32_t tx, int32_t ty, RotationFactor f,
               const uint8_t *otherAreaMask) {
    Landing l;
    const int16_t x0 = static_cast<int16_t>(tx);
    const int16_t y0 = static_cast<int16_t>(ty);
    const int16_t s = static_cast<int16_t>(f.s);
    const int16_t minusS = static_cast<int16_t>(-f.s);
    const int16_t c = static_cast<int16_t>(f.c);
    // Off the picture the slot reads cell 0 and is dropped whatever it holds.
    const int16_t offPicture = otherAreaMask[0];
    for (int k = 0; k < kLanes; ++k) {
        const int16_t x = MovedCoordinate(x0, o.dx[k], c, o.dy[k], s);
        const int16_t y = MovedCoordinate(y0, o.dx[k], minusS, o.dy[k], c);
        const bool on = (static_cast<uint16_t>(x) < static_cast<uint16_t>(kPictureWidth)) &
                        (static_cast<uint16_t>(y) < static_cast<uint16_t>(kPictureHeight));
        l.x[k] = x;
        l.y[k] = y;
        l.cell[k] = on ? static_cast<int16_t>((y >> 3) * kAreaMaskColumns + (x >> 3)) : 0;
        if (!kCornerRefuses) {
            l.refuse[k] = on ? 1 : offPicture;
        }
    }
    // The cells are read one by one (eight per step, written out: the loop
    // overhead was most of it); the compares and the mask run in lanes.
    int16_t value[kLanes];
    for (int k0 = 0; k0 < kLanes; k0 += kBlock) {
        const uint8_t *mask = otherAreaMask;
        const int16_t *cell = l.cell + k0;
        int16_t *v = value + k0;
        v[0] = mask[cell[0]];
        v[1] = mask[cell[1]];
        v[2] = mask[cell[2]];
        v[3] = mask[cell[3]];
        v[4] = mask[cell[4]];
        v[5] = mask[cell[5]];
        v[6] = mask[cell[6]];
        v[7] = mask[cell[7]];
    }
    uint16_t low = 0;
    uint16_t high = 0;
    for (int k = 0; k < kHalfLanes; ++k) {
        if (kCornerRefuses) {
            low |= value[k] != 1 ? kHalfBits.bit[k] : 0;
            high |= value[k + kHalfLanes] != 1 ? kHalfBits.bit[k] : 0;
        } else {
            low |= value[k] != l.refuse[k] ? kHalfBits.bit[k] : 0;
            high |= value[k + kHalfLanes] != l.refuse[k + kHalfLanes] ? kHalfBits.bit[k] : 0;
        }
    }
    uint32_t kept = static_cast<uint32_t>(high) << kHalfLanes | low;
    kept &= count < 32 ? (1u << count) - 1 : ~0u;
    const int n = PopCount(kept);
    l.kept = kept;
    l.count = n;
    return l;
}

// The two cases Land picks between, for the stages that land.
template Landing LandOn<true>(const OffsetLanes &, int, int32_t, int32_t, RotationFactor,
                              const uint8_t *);
template Landing LandOn<false>(const OffsetLanes &, int, int32_t, int32_t, RotationFactor,
                               const uint8_t *);

} // namespace trovemark
