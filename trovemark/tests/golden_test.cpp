// Scores of synthetic pairs, written once by trovemark_golden_writer from the
// plain implementation; any change to the matcher, fast or reference, must
// leave them identical.
#include "golden_pairs.h"
#include "match_templates.h"
#include "reference_matcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(GoldenScores, EverySyntheticPairKeepsItsScore) {
    std::ifstream in(TROVEMARK_GOLDEN_FILE);
    ASSERT_TRUE(in.good()) << TROVEMARK_GOLDEN_FILE;
    std::string kind;
    uint32_t seed = 0;
    int count = 0;
    int score = 0;
    int lines = 0;
    int nonZero = 0;
    while (in >> kind >> seed >> count >> score) {
        const trovemark_test::TemplatePair p = trovemark_test::GoldenPair(kind, seed, count);
        ASSERT_EQ(trovemark::MatchTemplates(p.a.data(), p.b.data()), score)
            << kind << " " << seed << " " << count;
        ASSERT_EQ(trovemark::reference::MatchTemplates(p.a.data(), p.b.data()), score)
            << "reference: " << kind << " " << seed << " " << count;
        ++lines;
        nonZero += score != 0;
    }
    EXPECT_EQ(lines, trovemark_test::kGoldenPairCount);
    EXPECT_GT(nonZero, lines / 4);
}

} // namespace
