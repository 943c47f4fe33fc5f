// Input as for fuzz_usermatch: one level byte, then template A and template B
// as two halves, each zero-padded to the longest template's size. The shipped
// library (its byte lanes), the core built with the portable lanes and the
// reference matcher must agree on the score of every input.
#include "match_templates.h"
#include "reference_matcher.h"
#include "trovemark.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Template = std::array<unsigned char, TROVEMARK_TEMPLATE_MAX_BYTES>;

Template Padded(const std::uint8_t *data, std::size_t size) {
    Template t{};
    std::memcpy(t.data(), data, size < t.size() ? size : t.size());
    return t;
}

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const int level = 1 + data[0] % 5;
    const std::size_t half = (size - 1) / 2;
    const Template a = Padded(data + 1, half);
    const Template b = Padded(data + 1 + half, size - 1 - half);

    int fast = -1;
    const int result = UserMatch(a.data(), b.data(), level, &fast);
    const int portable = trovemark::MatchTemplates(a.data(), b.data());
    const int reference = trovemark::reference::MatchTemplates(a.data(), b.data());
    Require(fast == reference);
    Require(portable == reference);
    Require(result == (reference > 10 * level ? 1 : 0));
    return 0;
}
