// Scores and decisions of thirty thousand varied pairs, folded into one hash.
// The figure was taken from the first plain implementation of the matcher;
// every faster one must give it too. On a mismatch, compare the scores pair by
// pair against that implementation to find the first that differs.
#include "score_hash_pairs.h"
#include "trovemark.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ScoreHash, ThirtyThousandPairsScoreAsThePlainImplementationDid) {
    uint64_t hash = 1469598103934665603ull; // FNV-1a over score * 2 + result
    int pairs = 0;
    long scoreSum = 0;
    int matched = 0;
    trovemark_test::ForEachScoreHashPair(
        [&](const trovemark_test::TemplateBytes &a, const trovemark_test::TemplateBytes &b) {
            int score = -1;
            const int result = UserMatch(a.data(), b.data(), 3, &score);
            hash = (hash ^ static_cast<uint64_t>(score * 2 + result)) * 1099511628211ull;
            ++pairs;
            scoreSum += score;
            matched += result;
        });
    EXPECT_EQ(pairs, trovemark_test::kScoreHashPairs);
    EXPECT_EQ(scoreSum, 1052437);
    EXPECT_EQ(matched, 12129);
    EXPECT_EQ(hash, 0x7049c9247e0f1ef0ull);
}

} // namespace
