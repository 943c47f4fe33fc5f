// Input: one level byte, then template A and template B as two halves. Each
// template goes into a zero-padded buffer of the longest template's size.
// Under ASan everything past the TROVEMARK_TEMPLATE_BYTES the header promises
// the matcher reads is poisoned, so a longer read shows up as a crash.
#include "../poisoned_template.h"
#include "trovemark.h"

#include <cstdint>

using fuzz::Require;
using fuzz::Template;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // Low nibble picks levels 0..15 (1..5 valid); the high nibble lands above
    // the low byte, which must not count.
    const int level = (data[0] & 0x0F) | ((data[0] & 0xF0) << 4);
    const std::size_t half = (size - 1) / 2;
    const Template a(data + 1, half);
    const Template b(data + 1 + half, size - 1 - half);

    int score = -1;
    const int result = UserMatch(a.bytes, b.bytes, level, &score);
    const int lowLevel = level & 0xFF;
    Require(score >= 0 && score <= 100);
    if (lowLevel < 1 || lowLevel > 5) {
        Require(result == 0 && score == 0);
    } else {
        Require(result == (score > 10 * lowLevel ? 1 : 0));
    }

    // No state survives a call: the same input gives the same score.
    int again = -1;
    UserMatch(a.bytes, b.bytes, level, &again);
    Require(again == score);
    return 0;
}
