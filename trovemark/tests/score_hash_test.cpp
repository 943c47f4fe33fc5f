// Scores and decisions of thirty thousand varied pairs, folded into one hash.
// The figure was taken from the first plain implementation of the matcher;
// every faster one must give it too. Each pair is also scored by the
// reference matcher, and the first pair on which the two differ is shown.
#include "reference_matcher.h"
#include "score_hash_pairs.h"
#include "trovemark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct HashedScores {
    uint64_t hash = 1469598103934665603ull; // FNV-1a over score * 2 + result
    int pairs = 0;
    long scoreSum = 0;
    int matched = 0;
    int differing = 0; // pairs whose fast and reference scores differ
    std::string firstDifference;
};

std::string Hex(const trovemark_test::TemplateBytes &t) {
    std::string text;
    char digits[3];
    for (const unsigned char byte : t) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Every stride-th pair of the set, counted from the first.
HashedScores ScoreEvery(int stride) {
    HashedScores h;
    int index = 0;
    trovemark_test::ForEachScoreHashPair(
        [&](const trovemark_test::TemplateBytes &a, const trovemark_test::TemplateBytes &b) {
            const int pair = index++;
            if (pair % stride != 0) {
                return;
            }
            int score = -1;
            const int result = UserMatch(a.data(), b.data(), 3, &score);
            h.hash = (h.hash ^ static_cast<uint64_t>(score * 2 + result)) * 1099511628211ull;
            ++h.pairs;
            h.scoreSum += score;
            h.matched += result;
            const int expected = trovemark::reference::MatchTemplates(a.data(), b.data());
            if (score != expected && h.differing++ == 0) {
                h.firstDifference = "pair " + std::to_string(pair) + ": fast " +
                                    std::to_string(score) + ", reference " +
                                    std::to_string(expected) + "\nA " + Hex(a) + "\nB " + Hex(b);
            }
        });
    EXPECT_EQ(index, trovemark_test::kScoreHashPairs);
    EXPECT_EQ(h.differing, 0) << "first of the pairs scored differently:\n" << h.firstDifference;
    return h;
}

TEST(ScoreHash, ThirtyThousandPairsScoreAsThePlainImplementationDid) {
    const HashedScores h = ScoreEvery(1);
    EXPECT_EQ(h.pairs, trovemark_test::kScoreHashPairs);
    EXPECT_EQ(h.scoreSum, 1052437);
    EXPECT_EQ(h.matched, 12129);
    EXPECT_EQ(h.hash, 0x7049c9247e0f1ef0ull);
}

// The sanitizer build's share of the same pairs: every kind of pair is among
// them, so every stage and fast path runs under the sanitizers too.
TEST(ScoreHash, EveryTwentiethPairScoresAsThePlainImplementationDid) {
    const HashedScores h = ScoreEvery(20);
    EXPECT_EQ(h.pairs, trovemark_test::kScoreHashPairs / 20);
    EXPECT_EQ(h.scoreSum, 52282);
    EXPECT_EQ(h.matched, 598);
    EXPECT_EQ(h.hash, 0x3438f26684ad46b9ull);
}

} // namespace
