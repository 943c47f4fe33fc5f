// The anchor search's first test of one B neighbour against 16 of A's
// neighbour entries at once, in byte lanes: exact for relDirection and
// distance, a superset for relAngle (the caller tests relAngle exactly).
#pragma once

#include <cstdint>

// TROVEMARK_PORTABLE_LANES builds the portable lanes on x86 as well, for the
// tests of the targets without SSE2.
#if defined(__SSE2__) && !defined(TROVEMARK_PORTABLE_LANES)
#define TROVEMARK_SSE2_LANES 1
#include <emmintrin.h>
#endif

namespace trovemark {

constexpr int kLaneBlock = 16;

// relAngle on a circle of 256: byte differences then wrap around by
// themselves. An exact difference of up to 10 degrees is at most this many
// steps.
constexpr int kLaneAngleReach = 8;

constexpr uint8_t LaneAngle(int32_t relAngle) {
    return static_cast<uint8_t>(relAngle * 256 / 360);
}

// One B neighbour's tests as eight bytes, byte k at bits 8k (the last two
// unused). A lane passes when
//   relDirection: (direction + directionOffset - narrow) as a byte <= doubleTolerance - 2 narrow,
//   distance:     (distance - distanceLow) as a byte <= distanceSpan,
//   relAngle:     (angle + angleOffset) as a byte <= 2 kLaneAngleReach,
// with narrow = 1 when distance > narrowAbove (signed bytes): the direction
// tolerance is one less from that distance on.
using LaneQuery = uint64_t;
enum LaneQueryByte : int {
    kDirectionOffset,
    kDoubleTolerance,
    kNarrowAbove,
    kDistanceLow,
    kDistanceSpan,
    kAngleOffset,
};

constexpr uint8_t QueryByte(LaneQuery q, LaneQueryByte k) {
    return static_cast<uint8_t>(q >> (8 * k));
}

// Bit l is set when lane l passes.
inline uint32_t LaneCandidatesPortable(const uint8_t *direction, const uint8_t *distance,
                                       const uint8_t *angle, LaneQuery q) {
    const int8_t narrowAbove = static_cast<int8_t>(QueryByte(q, kNarrowAbove));
    uint32_t mask = 0;
    for (int l = 0; l < kLaneBlock; ++l) {
        const int narrow = static_cast<int8_t>(distance[l]) > narrowAbove ? 1 : 0;
        const uint8_t y =
            static_cast<uint8_t>(direction[l] + QueryByte(q, kDirectionOffset) - narrow);
        const uint8_t z = static_cast<uint8_t>(QueryByte(q, kDoubleTolerance) - 2 * narrow);
        const uint8_t x = static_cast<uint8_t>(distance[l] - QueryByte(q, kDistanceLow));
        const uint8_t a = static_cast<uint8_t>(angle[l] + QueryByte(q, kAngleOffset));
        const bool passes = y <= z && x <= QueryByte(q, kDistanceSpan) && a <= 2 * kLaneAngleReach;
        mask |= static_cast<uint32_t>(passes) << l;
    }
    return mask;
}

#if defined(TROVEMARK_SSE2_LANES)
struct LaneQueryVectors {
    __m128i directionOffset;
    __m128i doubleTolerance;
    __m128i narrowAbove;
    __m128i distanceLow;
    __m128i distanceSpan;
    __m128i angleOffset;
};

// Each byte of q into all 16 lanes: doubled into words, then into double
// words, then spread, cheaper than six separate broadcasts.
inline LaneQueryVectors Broadcast(LaneQuery q) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&q));
    const __m128i words = _mm_unpacklo_epi8(bytes, bytes);
    const __m128i low = _mm_unpacklo_epi16(words, words);
    const __m128i high = _mm_unpackhi_epi16(words, words);
    return {_mm_shuffle_epi32(low, 0x00),  _mm_shuffle_epi32(low, 0x55),
            _mm_shuffle_epi32(low, 0xaa),  _mm_shuffle_epi32(low, 0xff),
            _mm_shuffle_epi32(high, 0x00), _mm_shuffle_epi32(high, 0x55)};
}

// x <= limit as unsigned bytes.
inline __m128i AtMost(__m128i x, __m128i limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, limit), x);
}

inline uint32_t LaneCandidatesSse2(const uint8_t *direction, const uint8_t *distance,
                                   const uint8_t *angle, const LaneQueryVectors &q) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(distance));
    const __m128i narrow = _mm_cmpgt_epi8(d, q.narrowAbove); // -1 = narrow
    const __m128i y =
        _mm_add_epi8(_mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(direction)),
                                  q.directionOffset),
                     narrow);
    const __m128i z = _mm_add_epi8(_mm_add_epi8(q.doubleTolerance, narrow), narrow);
    const __m128i a =
        _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(angle)), q.angleOffset);
    const __m128i passes = _mm_and_si128(
        _mm_and_si128(AtMost(y, z), AtMost(_mm_sub_epi8(d, q.distanceLow), q.distanceSpan)),
        AtMost(a, _mm_set1_epi8(2 * kLaneAngleReach)));
    return static_cast<uint32_t>(_mm_movemask_epi8(passes));
}
#endif

} // namespace trovemark
