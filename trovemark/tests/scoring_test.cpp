#include "scoring.h"

#include "decoded_fixture.h"
#include "reference_matcher.h"
#include "template_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace trovemark {
namespace {

using trovemark_test::TemplateBuilder;

using reference::Alignment;
using reference::CombineCandidates;
using reference::MinutiaPair;
using reference::PairSide;
using reference::SumPairScores;
using reference::UnpairedPenalty;
using trovemark_test::Decode;

Alignment EmptyAlignment(int ax, int ay) {
    Alignment al;
    std::memset(&al, 0, sizeof al);
    al.ax = ax;
    al.ay = ay;
    al.bx = ax;
    al.by = ay;
    return al;
}

Minutia M(int x, int y, int angle, int quality, int type) {
    return Minutia{x, y, angle, static_cast<uint8_t>(quality), static_cast<uint8_t>(type)};
}

struct PairScoreCase {
    const char *what;
    Minutia a;
    Minutia b;
    int s1;
    int s2;
};

TEST(SumPairScores, QualityTypeAndOffsetsOfOnePair) {
    // Anchor at (100, 100).
    const PairScoreCase cases[] = {
        {"identical, quality 15", M(120, 100, 30, 15, 1), M(120, 100, 30, 15, 1), 45, 45},
        {"other type", M(120, 100, 30, 15, 1), M(120, 100, 30, 15, 0), 35, 35},
        {"offsets and wrapped angle", M(100, 110, 10, 12, 0), M(103, 108, 355, 9, 0), 13, 13},
        {"strongly negative, far", M(10, 10, 0, 0, 0), M(200, 200, 180, 0, 1), 5 - 380 - 180, 0},
        {"nearer at 8101 counts", M(190, 101, 0, 15, 1), M(200, 101, 0, 15, 1), 35, 35},
        {"nearer at 8104 does not", M(190, 102, 0, 15, 1), M(200, 102, 0, 15, 1), 35, 0},
        {"B nearer at 8100", M(200, 100, 0, 15, 1), M(190, 100, 0, 15, 1), 35, 35},
    };
    for (const PairScoreCase &c : cases) {
        Alignment al = EmptyAlignment(100, 100);
        al.aKept[2] = c.a;
        al.bMoved[5] = c.b;
        al.pairs[0] = MinutiaPair{2, 5};
        al.pairCount = 1;
        const PairSums sums = SumPairScores(al);
        EXPECT_EQ(sums.s1, c.s1) << c.what;
        EXPECT_EQ(sums.s2, c.s2) << c.what;
    }
}

TEST(SumPairScores, AddsOverAllPairs) {
    Alignment al = EmptyAlignment(100, 100);
    al.aKept[0] = M(110, 100, 0, 15, 0);
    al.bMoved[1] = M(110, 100, 0, 15, 0);
    al.aKept[3] = M(250, 250, 0, 10, 1);
    al.bMoved[4] = M(250, 251, 0, 10, 0);
    al.pairs[0] = MinutiaPair{0, 1};
    al.pairs[1] = MinutiaPair{3, 4};
    al.pairCount = 2;
    const PairSums sums = SumPairScores(al);
    EXPECT_EQ(sums.s1, 45 + 24);
    EXPECT_EQ(sums.s2, 45);
}

TEST(UnpairedPenalty, WeighsQualityCappedByTheOtherGrid) {
    struct Case {
        int quality;
        uint8_t grid;
        int weight;
    };
    const Case cases[] = {{12, 8, 8},   {12, 255, 16}, {15, 15, 40}, {10, 255, 10},
                          {11, 11, 12}, {0, 255, 0},   {15, 0, 0}};
    for (const Case &c : cases) {
        uint8_t grid[kBlockRows * kBlockColumns];
        std::memset(grid, c.grid, sizeof grid);
        Minutia moved[kMaxUsedMinutiae] = {};
        moved[1] = M(120, 130, 0, c.quality, 0);
        const UnpairedWeights w =
            UnpairedPenalty(moved, 3, nullptr, 0, PairSide::A, 120, 130, grid);
        EXPECT_EQ(w.u, c.weight) << c.quality << "/" << int(c.grid);
        EXPECT_EQ(w.v, c.weight) << c.quality << "/" << int(c.grid);
    }
}

TEST(UnpairedPenalty, SkipsPairedAndEmptySlotsAndCountsNearUpTo8100) {
    uint8_t grid[kBlockRows * kBlockColumns];
    std::memset(grid, 255, sizeof grid);
    grid[(200 >> 4) * kBlockColumns + (190 >> 4)] = 3; // only the block of (190, 200)
    Minutia moved[kMaxUsedMinutiae] = {};
    moved[0] = M(190, 100, 0, 10, 0); // squared distance 8100: near
    moved[1] = M(190, 101, 0, 10, 0); // 8101: not near
    moved[2] = M(150, 150, 0, 15, 0); // paired on side B only: counts for A
    moved[3] = M(150, 150, 0, 15, 0); // paired on side A
    moved[4] = M(190, 200, 0, 12, 0); // grid 3
    moved[6] = M(120, 120, 0, 9, 0);  // beyond slotCount
    const MinutiaPair pairs[] = {{3, 2}, {7, 0}};
    const UnpairedWeights w = UnpairedPenalty(moved, 6, pairs, 2, PairSide::A, 100, 100, grid);
    EXPECT_EQ(w.u, 10 + 10 + 40 + 3);
    EXPECT_EQ(w.v, 10 + 40);
    const UnpairedWeights wB = UnpairedPenalty(moved, 6, pairs, 2, PairSide::B, 100, 100, grid);
    EXPECT_EQ(wB.u, 10 + 40 + 3); // slots 0 and 2 are paired on side B
}

struct TermsCase {
    PairSums sums;
    int penalty;
    UnpairedWeights a;
    UnpairedWeights b;
    int pairs;
    int score;
};

TEST(RotationScore, CombinesPairSumsPenaltiesAndPairCount) {
    const TermsCase cases[] = {
        {{100, 60}, 0, {0, 0}, {0, 0}, 4, 60},  // C = 90 + 64 + 38 + 51 = 243
        {{100, 60}, 0, {4, 3}, {5, 6}, 9, 60},  // U and V stay at their floor 10
        {{100, 60}, 0, {0, 0}, {0, 0}, 3, 45},  // 243 * 3 / 4 = 182
        {{114, 74}, 14, {0, 0}, {0, 0}, 4, 60}, // the penalty comes off both sums
        {{100, 60}, 0, {60, 20}, {40, 40}, 4, (50 + 32 + 32 + 30) / 4},
        {{-40, -90}, 5, {0, 0}, {0, 0}, 6, 0}, // negative sums clamp to 0
        {{10, 10}, 30, {0, 0}, {0, 0}, 6, 0},
        {{45, 45}, 0, {0, 0}, {0, 0}, 1, 8}, // (36 + 28 + 28 + 36) * 1 / 4 = 32
    };
    for (const TermsCase &c : cases) {
        EXPECT_EQ(CombineRotationTerms(c.sums, c.penalty, c.a, c.b, c.pairs), c.score)
            << c.sums.s1 << "/" << c.sums.s2 << " pairs " << c.pairs;
    }
}

// A model whose area is all inside (apart from the ring), with reference points.
TemplateModel WithReference(int x1, int y1, int x2, int y2) {
    return Decode(TemplateBuilder().Add(100, 100, 0).ReferencePoints(x1, y1, x2, y2));
}

TEST(ReferencePenalty, BothSidesCompareTheirClosestPoints) {
    struct Case {
        const char *what;
        TemplateModel a;
        TemplateModel b;
        ReferencePoints bMoved;
        int penalty;
    };
    const Case cases[] = {
        {"30 apart",
         WithReference(100, 100, 0, 0),
         WithReference(50, 50, 0, 0),
         {130, 100, 0, 0},
         14},
        {"30 apart, marker on A",
         WithReference(100, 100, 0, 2),
         WithReference(50, 50, 0, 0),
         {130, 100, 0, 0},
         0},
        {"30 apart, marker on B",
         WithReference(100, 100, 0, 0),
         WithReference(50, 50, 0, 2),
         {130, 100, 0, 0},
         0},
        {"100 apart is capped at 80",
         WithReference(100, 100, 0, 0),
         WithReference(50, 50, 0, 0),
         {200, 100, 0, 0},
         64},
        {"second point of B closer",
         WithReference(100, 100, 0, 0),
         WithReference(50, 50, 60, 60),
         {200, 100, 100, 120},
         4},
        {"second point of A closer",
         WithReference(100, 100, 150, 150),
         WithReference(50, 50, 0, 0),
         {150, 170, 0, 0},
         4},
        {"moved second point at x 0, y 2 is unused",
         WithReference(10, 10, 0, 0),
         WithReference(50, 50, 60, 60),
         {200, 100, 0, 2},
         64},
        {"moved second point at x 0, y 4 is used",
         WithReference(10, 10, 0, 0),
         WithReference(50, 50, 60, 60),
         {200, 100, 0, 4},
         0},
        {"a very close pair",
         WithReference(100, 100, 0, 0),
         WithReference(50, 50, 0, 0),
         {110, 110, 0, 0},
         0},
    };
    for (const Case &c : cases) {
        Alignment al = EmptyAlignment(100, 100);
        al.aReferenceMoved = ReferencePoints{77, 77, 0, 0}; // only "present" matters here
        al.bReferenceMoved = c.bMoved;
        EXPECT_EQ(ReferencePenalty(c.a, c.b, al.aReferenceMoved, al.bReferenceMoved), c.penalty)
            << c.what;
    }
}

TEST(ReferencePenalty, ALonePointCostsWhenItLandsWellInsideTheOtherArea) {
    const TemplateModel plain = WithReference(50, 50, 0, 0);
    const TemplateModel marker = WithReference(50, 50, 0, 2);
    // Word 8, bit k = 7: cells of rows 17, 18 and columns 15, 16 are outside.
    const TemplateModel holed = Decode(
        TemplateBuilder().Add(100, 100, 0).AreaWord(8, 1u << 8).ReferencePoints(50, 50, 0, 0));
    const TemplateModel none = WithReference(0, 0, 0, 0);
    struct Case {
        const char *what;
        const TemplateModel *a;
        const TemplateModel *b;
        ReferencePoints aMoved;
        ReferencePoints bMoved;
        int penalty;
    };
    const Case cases[] = {
        {"A only, well inside B", &plain, &none, {128, 144, 0, 0}, {0, 0, 0, 0}, 32},
        {"A only with marker", &marker, &none, {128, 144, 0, 0}, {0, 0, 0, 0}, 16},
        {"A only, both points inside", &plain, &none, {128, 144, 60, 60}, {0, 0, 0, 0}, 64},
        {"A only, outer ring", &plain, &none, {4, 144, 0, 0}, {0, 0, 0, 0}, 0},
        {"A only, second ring", &plain, &none, {12, 144, 0, 0}, {0, 0, 0, 0}, 0},
        {"A only, third ring", &plain, &none, {16, 144, 0, 0}, {0, 0, 0, 0}, 32},
        {"A only, bottom second ring", &plain, &none, {128, 279, 0, 0}, {0, 0, 0, 0}, 0},
        {"A only, bottom third ring", &plain, &none, {128, 271, 0, 0}, {0, 0, 0, 0}, 32},
        {"A only, off the picture", &plain, &none, {-4, -300, 0, 0}, {0, 0, 0, 0}, 0},
        {"A only, next to an outside cell", &plain, &holed, {128, 144, 0, 0}, {0, 0, 0, 0}, 0},
        {"A only, clear of the outside cells", &plain, &holed, {152, 144, 0, 0}, {0, 0, 0, 0}, 32},
        {"B only, well inside A", &none, &plain, {0, 0, 0, 0}, {128, 144, 0, 0}, 32},
        {"B only with marker", &none, &marker, {0, 0, 0, 0}, {128, 144, 0, 0}, 16},
        {"B only, next to an outside cell of A", &holed, &plain, {0, 0, 0, 0}, {128, 144, 0, 0}, 0},
        {"neither", &plain, &plain, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        // A moved first point with x = 0 is still a point: both sides have one,
        // (50, 50) against (128, 144) is capped at 80 pixels.
        {"A moved to x 0 counts as present", &plain, &plain, {0, 144, 0, 0}, {128, 144, 0, 0}, 64},
    };
    for (const Case &c : cases) {
        Alignment al = EmptyAlignment(100, 100);
        al.aReferenceMoved = c.aMoved;
        al.bReferenceMoved = c.bMoved;
        EXPECT_EQ(ReferencePenalty(*c.a, *c.b, al.aReferenceMoved, al.bReferenceMoved), c.penalty)
            << c.what;
    }
}

TemplateModel WithMinutiae(std::initializer_list<std::pair<int, int>> points) {
    TemplateBuilder builder;
    for (const auto &p : points) {
        builder.Add(p.first, p.second, 0);
    }
    return Decode(builder);
}

TEST(CombineCandidates, AveragesTheBestWithTheFirstConsistentOther) {
    const TemplateModel a = WithMinutiae({{100, 100}, {150, 100}, {100, 130}});
    const TemplateModel b = WithMinutiae({{100, 100}, {165, 100}, {175, 100}});
    struct Case {
        const char *what;
        std::vector<AnchorCandidate> candidates;
        int score;
    };
    const Case cases[] = {
        {"single", {{0, 0, 1, 90}}, 45},
        {"50 and 65 pixels agree", {{0, 0, 1, 80}, {1, 1, 1, 60}}, 70},
        {"50 and 75 pixels disagree", {{0, 0, 1, 80}, {1, 2, 1, 60}}, 40},
        {"capped at 100", {{0, 0, 1, 150}, {1, 1, 1, 120}}, 100},
        {"sorted first", {{1, 1, 1, 60}, {0, 0, 1, 80}}, 70},
        {"the first consistent one, not the best",
         {{0, 0, 1, 80}, {1, 2, 1, 70}, {1, 1, 1, 50}},
         65},
        {"zero", {{0, 0, 1, 0}, {1, 1, 1, 0}}, 0},
    };
    for (const Case &c : cases) {
        std::vector<AnchorCandidate> list = c.candidates;
        EXPECT_EQ(CombineCandidates(list.data(), static_cast<int>(list.size()), a, b), c.score)
            << c.what;
    }
}

TEST(CombineCandidates, ExchangeSortDecidesTheOrderOfEqualScores) {
    const TemplateModel a = WithMinutiae({{100, 100}, {200, 100}, {130, 100}});
    const TemplateModel b = WithMinutiae({{100, 100}, {100, 250}, {130, 100}});
    AnchorCandidate threes[] = {{0, 0, 1, 3}, {1, 1, 1, 3}, {2, 2, 1, 9}};
    CombineCandidates(threes, 3, a, b);
    EXPECT_EQ(threes[0].indexA, 2);
    EXPECT_EQ(threes[1].indexA, 1); // the second 3
    EXPECT_EQ(threes[2].indexA, 0); // then the first 3

    // Equal best scores: the first stays first, and the others are measured
    // against it. Candidate 2 agrees with candidate 0 but not with candidate 1.
    AnchorCandidate nines[] = {{0, 0, 1, 9}, {1, 1, 1, 9}, {2, 2, 1, 3}};
    EXPECT_EQ(CombineCandidates(nines, 3, a, b), 6);
    AnchorCandidate swapped[] = {{1, 1, 1, 9}, {0, 0, 1, 9}, {2, 2, 1, 3}};
    EXPECT_EQ(CombineCandidates(swapped, 3, a, b), 4);
}

TEST(CombineScores, EqualsCombineCandidatesFromTheAgreementAlone) {
    // Random anchors, so that every pattern of agreement occurs, and scores
    // from a few values, so that ties are common.
    uint32_t state = 7;
    const auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    uint32_t patterns = 0;
    for (int round = 0; round < 4000; ++round) {
        TemplateBuilder builderA;
        TemplateBuilder builderB;
        for (int k = 0; k < 3; ++k) {
            builderA.Add(20 + next(80), 20 + next(80), 0);
            builderB.Add(20 + next(80), 20 + next(80), 0);
        }
        const TemplateModel a = Decode(builderA);
        const TemplateModel b = Decode(builderB);
        const int n = 1 + round % 3;
        AnchorCandidate list[kCandidateCount] = {};
        int32_t scores[kCandidateCount] = {};
        for (int k = 0; k < n; ++k) {
            scores[k] = 40 * next(4) + next(2);
            list[k] = AnchorCandidate{next(3), next(3), 1, scores[k]};
        }
        const uint32_t agreement = CandidateAgreement(list, n, a, b);
        if (n == 3) {
            patterns |=
                1u << ((agreement >> 1 & 1u) | (agreement >> 1 & 2u) | (agreement >> 3 & 4u));
        }
        ASSERT_EQ(CombineScores(scores, n, agreement), CombineCandidates(list, n, a, b))
            << "round " << round;
    }
    EXPECT_EQ(patterns, 0xffu); // all eight patterns of three pairs
}

} // namespace
} // namespace trovemark
