// Integer helpers whose results must not depend on the compiler.
#pragma once

#include <cstdint>

namespace trovemark {

// Arithmetic shift right that rounds towards minus infinity for negative
// values too; a plain >> on a negative int is implementation-defined in C++17.
constexpr int32_t FloorShift(int32_t v, int bits) {
    return v >= 0 ? (v >> bits) : ~((~v) >> bits);
}

constexpr int32_t Abs(int32_t v) {
    return v < 0 ? -v : v;
}

constexpr int32_t Min(int32_t a, int32_t b) {
    return a < b ? a : b;
}

constexpr int32_t Max(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// Wrap-around difference for the absolute difference v (0..360) of two angles.
constexpr int32_t Wrap(int32_t v) {
    return v <= 180 ? v : 360 - v;
}

// Circular distance 0..180 of an angle difference in whole degrees, |difference| < 720.
constexpr int32_t CircularDistance(int32_t difference) {
    int32_t v = Abs(difference);
    if (v >= 360) {
        v -= 360;
    }
    return v <= 180 ? v : 360 - v;
}

// Into (-180, 180] for an angle difference in (-540, 540].
constexpr int32_t HalfTurnRange(int32_t angle) {
    if (angle <= -180) {
        return angle + 360;
    }
    if (angle > 180) {
        return angle - 360;
    }
    return angle;
}

// Position of the lowest set bit of a non-zero mask.
inline int LowestBit(uint32_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(mask);
#else
    int n = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++n;
    }
    return n;
#endif
}

// floor(sqrt(v)) for v >= 0; equal to the truncated double square root for
// every 32-bit value, without depending on the platform's floating point.
constexpr int32_t FloorSqrt(int32_t v) {
    uint32_t rest = static_cast<uint32_t>(v);
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > rest) {
        bit >>= 2;
    }
    while (bit != 0) {
        if (rest >= root + bit) {
            rest -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<int32_t>(root);
}

static_assert(FloorShift(-3, 1) == -2, "floor shift");
static_assert(FloorShift(-1, 5) == -1, "floor shift");
static_assert(FloorShift(-1024, 10) == -1, "floor shift");
static_assert(FloorShift(-1025, 10) == -2, "floor shift");
static_assert(FloorShift(1023, 10) == 0, "floor shift");
static_assert(FloorSqrt(6400) == 80 && FloorSqrt(6399) == 79 && FloorSqrt(0) == 0, "sqrt");
static_assert(CircularDistance(361) == 1 && CircularDistance(-361) == 1, "circular");
static_assert(CircularDistance(359) == 1 && CircularDistance(180) == 180, "circular");
static_assert(HalfTurnRange(-180) == 180 && HalfTurnRange(180) == 180, "half turn");
static_assert(HalfTurnRange(-179) == -179 && HalfTurnRange(359) == -1, "half turn");

} // namespace trovemark
