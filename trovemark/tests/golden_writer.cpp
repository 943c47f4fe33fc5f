// Writes the golden score list from the reference matcher:
// trovemark_golden_writer > data/golden_scores.txt
#include "golden_pairs.h"
#include "reference_matcher.h"

#include <cstdio>

int main() {
    for (int i = 0; i < trovemark_test::kGoldenPairCount; ++i) {
        const trovemark_test::GoldenEntry e = trovemark_test::GoldenEntryAt(i);
        const trovemark_test::TemplatePair p = trovemark_test::GoldenPair(e.kind, e.seed, e.count);
        std::printf("%s %u %d %d\n", e.kind, e.seed, e.count,
                    trovemark::reference::MatchTemplates(p.a.data(), p.b.data()));
    }
    return 0;
}
