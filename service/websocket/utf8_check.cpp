#include "utf8_check.h"

#include <cstring>

namespace {

// States of the RFC 3629 grammar: 0 between characters, 1 refused, and the
// rest name what the next continuation byte may be.
enum : std::uint8_t {
    Accept = 0,
    Reject = 1,
    Tail1,   // one more byte 80..BF
    Tail2,   // two more, each 80..BF
    Tail3,   // three more, each 80..BF
    AfterE0, // A0..BF, then one more
    AfterED, // 80..9F (no surrogates), then one more
    AfterF0, // 90..BF, then two more
    AfterF4, // 80..8F (up to U+10FFFF), then two more
};

std::uint8_t step(std::uint8_t state, unsigned char c) {
    const bool tail = c >= 0x80 && c <= 0xBF;
    switch (state) {
    case Accept:
        if (c < 0x80)
            return Accept;
        if (c >= 0xC2 && c <= 0xDF)
            return Tail1;
        if (c == 0xE0)
            return AfterE0;
        if (c == 0xED)
            return AfterED;
        if (c >= 0xE1 && c <= 0xEF)
            return Tail2;
        if (c == 0xF0)
            return AfterF0;
        if (c >= 0xF1 && c <= 0xF3)
            return Tail3;
        if (c == 0xF4)
            return AfterF4;
        return Reject;
    case Tail1:
        return tail ? Accept : Reject;
    case Tail2:
        return tail ? Tail1 : Reject;
    case Tail3:
        return tail ? Tail2 : Reject;
    case AfterE0:
        return c >= 0xA0 && c <= 0xBF ? Tail1 : Reject;
    case AfterED:
        return c >= 0x80 && c <= 0x9F ? Tail1 : Reject;
    case AfterF0:
        return c >= 0x90 && c <= 0xBF ? Tail2 : Reject;
    case AfterF4:
        return c >= 0x80 && c <= 0x8F ? Tail2 : Reject;
    default:
        return Reject;
    }
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

} // namespace

bool Utf8Check::feed(const char *bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // ASCII runs are most of what pages send; they leave Accept as it is.
        if (state == kAccept) {
            std::uint64_t word;
            while (i + 8 <= size && (std::memcpy(&word, bytes + i, 8), !(word & kHighBits)))
                i += 8;
            while (i < size && (unsigned char)bytes[i] < 0x80)
                ++i;
            if (i == size)
                break;
        }
        state = step(state, (unsigned char)bytes[i++]);
        if (state == kReject)
            return false;
    }
    return state != kReject;
}
