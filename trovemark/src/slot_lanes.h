// Slot lanes and masks shared by the alignment's stages: one lane and one
// mask bit per minutia slot.
#pragma once

#include "alignment.h"
#include "tuning.h"

#include <cstdint>

namespace trovemark {

// The move loops run over every lane, used or not: a fixed trip count that
// vectorises without a remainder. A kept mask holds one bit per slot.
constexpr int kBlock = 8;
constexpr int kLanes = (kMaxUsedMinutiae + kBlock - 1) / kBlock * kBlock;
static_assert(kBlock == 8 && kLanes <= 32, "one mask bit per slot, eight per block");

inline int PopCount(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Bit k % 16 of a 16-bit half mask, for lanes compared in 16 bits.
constexpr int kHalfLanes = 16;
static_assert(kLanes == 2 * kHalfLanes, "two half masks");

struct HalfBits {
    uint16_t bit[kHalfLanes];
};

constexpr HalfBits MakeHalfBits() {
    HalfBits t{};
    for (int k = 0; k < kHalfLanes; ++k) {
        t.bit[k] = static_cast<uint16_t>(1u << k);
    }
    return t;
}

constexpr HalfBits kHalfBits = MakeHalfBits();

static_assert(kCoordinateLanes == kLanes, "coordinate lanes are slot lanes");

} // namespace trovemark
