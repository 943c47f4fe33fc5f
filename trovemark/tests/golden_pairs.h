// The list of synthetic pairs behind the golden scores. Frozen, as the
// generator it draws from: changing it changes data/golden_scores.txt.
#pragma once

#include "synthetic_templates.h"

#include <cstdint>
#include <string>

namespace trovemark_test {

constexpr int kGoldenPairCount = 600;

struct GoldenEntry {
    const char *kind; // "genuine", "impostor", "reversed" (genuine with B first), "self"
    uint32_t seed;
    int count;
};

inline GoldenEntry GoldenEntryAt(int i) {
    static const char *const kinds[] = {"genuine",  "impostor", "genuine",
                                        "reversed", "self",     "genuine"};
    const uint32_t seed = static_cast<uint32_t>(i);
    // Every sixth pair has the common 25 minutiae; the others range over 1..50.
    const int count = i % 6 == 5 ? 25 : 1 + (i * 7) % 50;
    return GoldenEntry{kinds[i % 6], seed, count};
}

inline TemplatePair GoldenPair(const std::string &kind, uint32_t seed, int count) {
    if (kind == "impostor") {
        return MakeImpostorPair(seed, count);
    }
    TemplatePair p = MakeGenuinePair(seed, count);
    if (kind == "reversed") {
        std::swap(p.a, p.b);
    } else if (kind == "self") {
        p.b = p.a;
    }
    return p;
}

} // namespace trovemark_test
