// The bounds a search skips work by, against full scoring: a comparison (and
// each anchor candidate) scored with a floor must give the exact score
// whenever that exceeds the floor, and never more than the floor otherwise.
// A bound below an exact score would show as a wrong score at some floor
// between the two, at the latest just below the exact score.
#include "alignment.h"
#include "match_templates.h"
#include "neighbours.h"
#include "prepared.h"
#include "score_hash_pairs.h"
#include "synthetic_fingers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trovemark_test::TemplateBytes;

struct Sides {
    bool usable = false;
    trovemark::ProbeSide probe;
    trovemark::CandidateSide candidate;
};

// Big: kept off the stack.
Sides &SidesOf(const TemplateBytes &a, const TemplateBytes &b) {
    static Sides sides;
    unsigned char recordA[trovemark::kPreparedBytes];
    unsigned char recordB[trovemark::kPreparedBytes];
    sides.usable =
        trovemark::PrepareRecord(a.data(), recordA) && trovemark::PrepareRecord(b.data(), recordB);
    if (sides.usable) {
        trovemark::ProbeSideOf(recordA, sides.probe);
        trovemark::CandidateSideOf(recordB, sides.candidate);
    }
    return sides;
}

struct Tally {
    int pairs = 0;
    int inexact = 0; // floors at which a score at most the floor came back lower
};

// The floors against the exact score, for the comparison and for each of its
// anchor candidates: every floor from 1 to 101, or (allFloors false) the
// thresholds and the floors just below each exact score, where a bound too
// low would first show.
void CheckPair(const TemplateBytes &a, const TemplateBytes &b, const std::string &what,
               Tally &tally, bool allFloors = true) {
    const Sides &s = SidesOf(a, b);
    if (!s.usable) {
        return;
    }
    ++tally.pairs;
    const int exact = trovemark::MatchSides(s.probe, s.candidate);
    ASSERT_EQ(exact, trovemark::MatchTemplates(a.data(), b.data())) << what;
    trovemark::AnchorCandidate candidates[trovemark::kCandidateCount] = {};
    const int n = trovemark::FindAnchorCandidates(s.probe.model, s.probe.search, s.candidate.model,
                                                  s.candidate.table, candidates);
    int32_t exactScores[trovemark::kCandidateCount] = {};
    for (int k = 0; k < n; ++k) {
        trovemark::AnchorCandidate c = candidates[k];
        trovemark::ScoreCandidate(s.probe.model, s.probe.lanes, s.candidate.model,
                                  s.candidate.lanes, c, trovemark::kNoScoreLimit);
        exactScores[k] = c.score;
    }
    std::vector<int32_t> floors;
    if (allFloors) {
        for (int32_t floor = 1; floor <= 101; ++floor) {
            floors.push_back(floor);
        }
    } else {
        floors = {10, 20, 30, 40, 50, exact, exact - 1};
        for (int k = 0; k < n; ++k) {
            floors.push_back(exactScores[k] - 1);
        }
    }
    for (const int32_t floor : floors) {
        if (floor < 1) {
            continue;
        }
        const int got = trovemark::MatchSides(s.probe, s.candidate, floor);
        if (exact > floor) {
            ASSERT_EQ(got, exact) << what << " floor " << floor;
        } else {
            ASSERT_LE(got, floor) << what << " floor " << floor << " exact " << exact;
            tally.inexact += got != exact;
        }
        for (int k = 0; k < n; ++k) {
            trovemark::AnchorCandidate c = candidates[k];
            trovemark::ScoreCandidate(s.probe.model, s.probe.lanes, s.candidate.model,
                                      s.candidate.lanes, c, trovemark::kNoScoreLimit, floor);
            if (exactScores[k] > floor) {
                ASSERT_EQ(c.score, exactScores[k])
                    << what << " candidate " << k << " floor " << floor;
            } else {
                ASSERT_LE(c.score, floor) << what << " candidate " << k << " floor " << floor;
            }
        }
    }
}

TEST(SearchBounds, SyntheticFingersScoreExactlyAboveEveryFloor) {
    Tally tally;
    trovemark_test::Distortion rough;
    rough.positionJitter = 6;
    rough.angleJitter = 10;
    rough.dropPercent = 40;
    const auto genuine = trovemark_test::GenuinePairs(60, 17);
    const auto roughGenuine = trovemark_test::GenuinePairs(60, 18, rough);
    const auto impostor = trovemark_test::ImpostorPairs(60, 19);
    for (const auto *set : {&genuine, &roughGenuine, &impostor}) {
        for (size_t k = 0; k < set->size(); ++k) {
            CheckPair((*set)[k].a, (*set)[k].b, "synthetic " + std::to_string(k), tally);
            CheckPair((*set)[k].b, (*set)[k].a, "synthetic reversed " + std::to_string(k), tally);
        }
    }
    EXPECT_EQ(tally.pairs, 360);
    // The floors must have cut work somewhere, or this tests nothing.
    EXPECT_GT(tally.inexact, 0);
}

// Every stride-th pair of the score hash's set: random, clustered and
// lattice (tie-heavy) templates, malformed ones, odd areas and markers.
void CheckHashPairs(int stride) {
    Tally tally;
    int index = 0;
    trovemark_test::ForEachScoreHashPair([&](const TemplateBytes &a, const TemplateBytes &b) {
        if (index++ % stride == 0) {
            CheckPair(a, b, "hash pair " + std::to_string(index - 1), tally, false);
        }
    });
    EXPECT_GT(tally.pairs, trovemark_test::kScoreHashPairs / stride / 2);
    EXPECT_GT(tally.inexact, 0);
}

TEST(SearchBounds, ThirtyThousandHashPairsScoreExactlyAboveTheirFloors) {
    CheckHashPairs(1);
}

TEST(SearchBounds, EveryHundredthHashPairScoresExactlyAboveItsFloors) {
    CheckHashPairs(100);
}

} // namespace
