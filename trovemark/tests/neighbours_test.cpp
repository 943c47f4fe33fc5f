#include "neighbours.h"

#include "geometry.h"
#include "reference_matcher.h"

#include "decoded_fixture.h"
#include "template_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace trovemark {
namespace {

using trovemark_test::TemplateBuilder;

using reference::BuildDirectionIndex;
using reference::DirectionIndex;
using reference::kDirectionIndexSize;
using reference::NeighbourhoodSimilarity;
using trovemark_test::Decode;

NeighbourEntry Entry(int relDirection, int distance, int relAngle, int type = 0, int index = 0) {
    return NeighbourEntry{relDirection, distance, relAngle, static_cast<uint8_t>(type),
                          static_cast<uint8_t>(index)};
}

TEST(NeighbourTable, NeighboursLieWithin110PixelsAndNeverAtTheSamePlace) {
    struct Case {
        int x0, y0, x1, y1;
        bool neighbours;
    };
    const Case cases[] = {
        {0, 0, 66, 88, true}, // 66^2 + 88^2 = 12100
        {0, 0, 0, 111, false},      {0, 0, 0, 110, true},
        {200, 100, 90, 100, true},  {10, 10, 10, 10, false}, // same position
        {255, 287, 189, 199, true},
    };
    for (const Case &c : cases) {
        const TemplateModel m = Decode(TemplateBuilder().Add(c.x0, c.y0, 0).Add(c.x1, c.y1, 0));
        NeighbourTable table;
        BuildNeighbourTable(m, table);
        EXPECT_EQ(table.counts[0], c.neighbours ? 1 : 0) << c.x1 << "," << c.y1;
        EXPECT_EQ(table.counts[1], c.neighbours ? 1 : 0) << c.x1 << "," << c.y1;
    }
}

TEST(NeighbourTable, BothEntriesOfAPairAreRelativeToTheirOwnMinutia) {
    struct Case {
        int xi, yi, ai, xj, yj, aj;
        NeighbourEntry forward, backward;
    };
    const Case cases[] = {
        // direction 0, relDirection -30 -> 330; back: 0 + 180 - 350 = -170 -> 190
        {100, 100, 30, 110, 100, 350, Entry(330, 10, 320, 1, 1), Entry(190, 10, 40, 0, 0)},
        // direction 270; back: 270 + 180 - 10 = 440 -> 80
        {100, 100, 0, 100, 90, 10, Entry(270, 10, 10, 1, 1), Entry(80, 10, 350, 0, 0)},
        // equal angles: relAngle 0 both ways, never 360
        {100, 100, 45, 103, 104, 45, Entry(8, 5, 0, 1, 1), Entry(188, 5, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        const TemplateModel m =
            Decode(TemplateBuilder().Add(c.xi, c.yi, c.ai, 9, 0).Add(c.xj, c.yj, c.aj, 9, 1));
        NeighbourTable table;
        BuildNeighbourTable(m, table);
        ASSERT_EQ(table.counts[0], 1);
        ASSERT_EQ(table.counts[1], 1);
        const NeighbourEntry &f = table.rows[0][0];
        const NeighbourEntry &b = table.rows[1][0];
        EXPECT_EQ(f.relDirection, c.forward.relDirection);
        EXPECT_EQ(f.distance, c.forward.distance);
        EXPECT_EQ(f.relAngle, c.forward.relAngle);
        EXPECT_EQ(f.neighbourType, c.forward.neighbourType);
        EXPECT_EQ(f.neighbourIndex, c.forward.neighbourIndex);
        EXPECT_EQ(b.relDirection, c.backward.relDirection);
        EXPECT_EQ(b.distance, c.backward.distance);
        EXPECT_EQ(b.relAngle, c.backward.relAngle);
        EXPECT_EQ(b.neighbourType, c.backward.neighbourType);
        EXPECT_EQ(b.neighbourIndex, c.backward.neighbourIndex);
    }
}

TEST(NeighbourTable, RowsListNeighboursInColumnOrderWithoutThemselves) {
    const TemplateModel m = Decode(TemplateBuilder()
                                       .Add(100, 100, 0)
                                       .Add(120, 100, 0)
                                       .Add(240, 100, 0) // 120 pixels from 1: nobody's neighbour
                                       .Add(110, 130, 0)
                                       .Add(100, 100, 90)); // same place as 0
    NeighbourTable table;
    BuildNeighbourTable(m, table);
    const std::vector<std::vector<int>> expected = {{1, 3}, {0, 3, 4}, {}, {0, 1, 4}, {1, 3}};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(table.counts[i], expected[i].size()) << "row " << i;
        for (int k = 0; k < table.counts[i]; ++k) {
            EXPECT_EQ(table.rows[i][k].neighbourIndex, expected[i][k]) << "row " << i;
        }
    }
}

TEST(NeighbourTable, EqualsThePairRuleOfTheReferenceOnRandomTemplates) {
    uint32_t state = 12345;
    const auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    for (int trial = 0; trial < 400; ++trial) {
        // Clustered so that rows fill up, with repeated positions and the
        // picture's corners and edges among them.
        const int n = 1 + next(25);
        const int cx = next(256);
        const int cy = next(288);
        const int spread = 20 + next(200);
        TemplateBuilder builder;
        for (int k = 0; k < n; ++k) {
            int x = cx + next(2 * spread + 1) - spread;
            int y = cy + next(2 * spread + 1) - spread;
            x = x < 0 ? 0 : x > 255 ? 255 : x;
            y = y < 0 ? 0 : y > 287 ? 287 : y;
            builder.Add(x, y, next(360), next(16), next(2));
        }
        const TemplateModel m = Decode(builder);
        NeighbourTable table;
        BuildNeighbourTable(m, table);
        NeighbourTable expected;
        reference::BuildNeighbourTable(m, expected);
        ASSERT_EQ(table.n, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(table.counts[i], expected.counts[i]) << "trial " << trial << " row " << i;
            for (int k = 0; k < expected.counts[i]; ++k) {
                const NeighbourEntry &got = table.rows[i][k];
                const NeighbourEntry &want = expected.rows[i][k];
                ASSERT_EQ(got.relDirection, want.relDirection) << trial << " " << i << " " << k;
                ASSERT_EQ(got.distance, want.distance) << trial << " " << i << " " << k;
                ASSERT_EQ(got.relAngle, want.relAngle) << trial << " " << i << " " << k;
                ASSERT_EQ(got.neighbourType, want.neighbourType) << trial << " " << i << " " << k;
                ASSERT_EQ(got.neighbourIndex, want.neighbourIndex) << trial << " " << i << " " << k;
            }
        }
        for (int i = n; i < kMaxUsedMinutiae; ++i) {
            ASSERT_EQ(table.counts[i], 0) << i;
        }
    }
}

TEST(NeighbourTable, SelectionSortTieOrderIsNotStable) {
    NeighbourTable table;
    table.n = 1;
    table.counts[0] = 5;
    table.rows[0][0] = Entry(5, 10, 0, 0, 10);
    table.rows[0][1] = Entry(5, 10, 0, 0, 11);
    table.rows[0][2] = Entry(1, 10, 0, 0, 12);
    table.rows[0][3] = Entry(7, 10, 0, 0, 13);
    table.rows[0][4] = Entry(1, 10, 0, 0, 14);
    reference::SortNeighbourRows(table);
    // p0: first 1 (12) swaps with 10 -> 12 11 10 13 14; p1: 14 swaps with 11 ->
    // 12 14 10 13 11; p2: 10 stays; p3: 11 swaps with 13.
    const int expected[] = {12, 14, 10, 11, 13};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(table.rows[0][k].neighbourIndex, expected[k]) << k;
    }
}

TEST(DirectionIndex, PointsAtTheFirstEntryWithAtLeastThatDirection) {
    const NeighbourEntry row[] = {Entry(3, 10, 0), Entry(3, 10, 0), Entry(10, 10, 0),
                                  Entry(359, 10, 0)};
    DirectionIndex index;
    BuildDirectionIndex(row, 4, index);
    for (int v = -kDirectionWindow; v < kDirectionIndexSize; ++v) {
        const int expected = v <= 3 ? 0 : v <= 10 ? 2 : v <= 359 ? 3 : 4;
        ASSERT_EQ(index.At(v), expected) << v;
    }
    BuildDirectionIndex(row, 0, index);
    for (int v = -kDirectionWindow; v < kDirectionIndexSize; ++v) {
        ASSERT_EQ(index.At(v), 0) << v;
    }
}

struct SimilarityCase {
    const char *what;
    NeighbourEntry a;
    NeighbourEntry b;
    int similarity;
};

TEST(NeighbourhoodSimilarity, TolerancesOfOneNeighbourMatch) {
    const SimilarityCase cases[] = {
        {"equal, same type", Entry(100, 50, 20, 1), Entry(100, 50, 20, 1), 30},
        {"equal, other type", Entry(100, 50, 20, 0), Entry(100, 50, 20, 1), 20},
        {"no wrap-around of the window", Entry(3, 50, 20), Entry(355, 50, 20), 0},
        {"window edge", Entry(110, 10, 20), Entry(100, 10, 20), 30},
        {"outside the window", Entry(111, 10, 20), Entry(100, 10, 20), 0},
        {"window edge, low side", Entry(90, 10, 20), Entry(100, 10, 20), 30},
        {"direction tolerance 9 at sum 116", Entry(109, 58, 20), Entry(100, 58, 20), 30},
        {"direction tolerance 9 exceeded", Entry(110, 58, 20), Entry(100, 58, 20), 0},
        {"direction tolerance 6 at sum 212", Entry(106, 106, 20), Entry(100, 106, 20), 30},
        {"direction tolerance 6 exceeded", Entry(93, 106, 20), Entry(100, 106, 20), 0},
        {"distance tolerance 8 at sum 108", Entry(100, 50, 20), Entry(100, 58, 20), 30},
        {"distance tolerance 8 exceeded", Entry(100, 50, 20), Entry(100, 59, 20), 0},
        {"relAngle wraps", Entry(100, 50, 355), Entry(100, 50, 5), 30},
        {"relAngle tolerance exceeded", Entry(100, 50, 354), Entry(100, 50, 5), 0},
        {"window near 0 is clamped", Entry(0, 50, 0), Entry(5, 50, 0), 30},
        {"window near 359", Entry(359, 50, 0), Entry(350, 50, 0), 30},
    };
    for (const SimilarityCase &c : cases) {
        DirectionIndex index;
        BuildDirectionIndex(&c.a, 1, index);
        EXPECT_EQ(NeighbourhoodSimilarity(&c.a, index, &c.b, 1), c.similarity) << c.what;
    }
}

TEST(NeighbourhoodSimilarity, FirstMatchInTheWindowCountsAndMayMatchAgain) {
    const NeighbourEntry rowA[] = {Entry(98, 50, 20, 0), Entry(100, 50, 20, 1)};
    DirectionIndex index;
    BuildDirectionIndex(rowA, 2, index);
    const NeighbourEntry one[] = {Entry(100, 50, 20, 1)};
    EXPECT_EQ(NeighbourhoodSimilarity(rowA, index, one, 1), 20); // entry 98 is met first
    const NeighbourEntry twice[] = {Entry(100, 50, 20, 1), Entry(101, 50, 20, 0)};
    EXPECT_EQ(NeighbourhoodSimilarity(rowA, index, twice, 2), 50);
}

TEST(NeighbourhoodSimilarity, GivesUpWhenTheFirstNeighboursFindNoPartner) {
    const NeighbourEntry rowA[] = {Entry(200, 50, 20, 0)};
    DirectionIndex index;
    BuildDirectionIndex(rowA, 1, index);
    NeighbourEntry rowB[12];
    for (NeighbourEntry &e : rowB) {
        e = Entry(10, 50, 20);
    }
    rowB[6] = Entry(200, 50, 20); // the seventh matches
    // 7 neighbours: after six misses 6 > 5 and 6 > 3, so it stops.
    EXPECT_EQ(NeighbourhoodSimilarity(rowA, index, rowB, 7), 0);
    // 12 neighbours: 6 is not above 12 / 2, so the seventh is still tried.
    EXPECT_EQ(NeighbourhoodSimilarity(rowA, index, rowB, 12), 30);
    rowB[5] = Entry(200, 50, 20); // the sixth matches
    EXPECT_EQ(NeighbourhoodSimilarity(rowA, index, rowB, 7), 60);
}

TEST(ConsistentWithBest, TolerancesAgainstTheBestPair) {
    struct Case {
        NeighbourEntry a, b;
        bool consistent;
    };
    const Case cases[] = {
        {Entry(100, 50, 20), Entry(100, 59, 20), true},
        {Entry(100, 50, 20), Entry(100, 60, 20), false},
        {Entry(355, 50, 20), Entry(7, 50, 20), true}, // wraps: 12
        {Entry(355, 50, 20), Entry(8, 50, 20), false},
        {Entry(100, 50, 355), Entry(100, 50, 5), true},
        {Entry(100, 50, 354), Entry(100, 50, 5), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConsistentWithBest(c.a, c.b), c.consistent)
            << c.a.relDirection << "/" << c.b.relDirection;
    }
}

TEST(InsertTopThree, KeepsTheThreeBestAndEqualsGoBehind) {
    AnchorCandidate list[kCandidateCount] = {};
    const AnchorCandidate inserted[] = {{1, 0, 5, 0}, {2, 0, 5, 0}, {3, 0, 7, 0},
                                        {4, 0, 5, 0}, {5, 0, 1, 0}, {6, 0, 6, 0}};
    for (const AnchorCandidate &c : inserted) {
        InsertTopThree(c, list);
    }
    const int expected[] = {3, 6, 1};
    for (int k = 0; k < kCandidateCount; ++k) {
        EXPECT_EQ(list[k].indexA, expected[k]) << k;
    }
    InsertTopThree(AnchorCandidate{9, 9, 0, 0}, list);
    EXPECT_EQ(list[2].indexA, 1);
}

TEST(FindAnchorCandidates, OfFourEqualPairsTheFirstThreeMetAreKept) {
    // Two copies in A, far apart, of the one pair of neighbours in B.
    const TemplateModel a =
        Decode(TemplateBuilder().Add(50, 50, 0).Add(100, 50, 0).Add(50, 200, 0).Add(100, 200, 0));
    const TemplateModel b = Decode(TemplateBuilder().Add(50, 50, 0).Add(100, 50, 0));
    AnchorCandidate list[kCandidateCount] = {};
    ASSERT_EQ(FindAnchorCandidates(a, b, list), 3);
    const int expected[3][3] = {{0, 0, 30}, {1, 1, 30}, {2, 0, 30}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(list[k].indexA, expected[k][0]);
        EXPECT_EQ(list[k].indexB, expected[k][1]);
        EXPECT_EQ(list[k].similarity, expected[k][2]);
        EXPECT_EQ(list[k].score, 0);
    }
}

// A centre (index 0) with spokes 100 pixels out, all type 0, then a decoy of
// type 1 100 pixels from the centre in direction decoyDegrees, with a cluster
// of six type-1 minutiae around it. The decoy pairs well with the other
// template's decoy, but the two decoys lie in different directions from the
// centres, so the pair disagrees with the centre pair.
TemplateModel StarWithDecoy(int spokes, int decoyDegrees) {
    TemplateBuilder b;
    b.Add(128, 144, 0, 12, 0);
    for (int s = 0; s < spokes; ++s) {
        const double a = s * 2 * M_PI / spokes;
        b.Add(128 + static_cast<int>(std::lround(100 * std::cos(a))),
              144 + static_cast<int>(std::lround(100 * std::sin(a))), 0, 12, 0);
    }
    const double a = decoyDegrees * M_PI / 180;
    const int x = 128 + static_cast<int>(std::lround(100 * std::cos(a)));
    const int y = 144 + static_cast<int>(std::lround(100 * std::sin(a)));
    b.Add(x, y, 0, 12, 1);
    const int cluster[6][2] = {{30, 0}, {12, 28}, {-16, 26}, {-30, -4}, {-10, -28}, {18, -24}};
    for (const auto &o : cluster) {
        b.Add(x + o[0], y + o[1], 0, 12, 1);
    }
    return Decode(b);
}

TEST(FindAnchorCandidates, ABestPairAbove150RejectsPairsThatDisagreeWithIt) {
    // Five spokes: the centre pair reaches exactly 150, which steers nothing,
    // so the decoy pair (6, 6) is scored and leads the list.
    AnchorCandidate list[kCandidateCount] = {};
    ASSERT_EQ(FindAnchorCandidates(StarWithDecoy(5, 36), StarWithDecoy(5, 108), list), 3);
    EXPECT_EQ(list[0].indexA, 6);
    EXPECT_EQ(list[0].indexB, 6);
    EXPECT_EQ(list[0].similarity, 180);
    // Six spokes: the centre pair scores 190 first, and the decoy pair (7, 7),
    // a neighbour pair of it in the wrong place, is never scored.
    AnchorCandidate steered[kCandidateCount] = {};
    ASSERT_EQ(FindAnchorCandidates(StarWithDecoy(6, 36), StarWithDecoy(6, 108), steered), 3);
    EXPECT_EQ(steered[0].indexA, 0);
    EXPECT_EQ(steered[0].similarity, 190);
    for (const AnchorCandidate &c : steered) {
        EXPECT_FALSE(c.indexA == 7 && c.indexB == 7);
    }
}

TEST(FindAnchorCandidates, MinutiaeOfDifferentTypeNeverPair) {
    TemplateBuilder same;
    TemplateBuilder flipped;
    for (int k = 0; k < 8; ++k) {
        same.Add(80 + 12 * k, 100 + 9 * (k % 3), 20 * k, 12, 0);
        flipped.Add(80 + 12 * k, 100 + 9 * (k % 3), 20 * k, 12, 1);
    }
    AnchorCandidate list[kCandidateCount] = {};
    EXPECT_EQ(FindAnchorCandidates(Decode(same), Decode(same), list), 3);
    AnchorCandidate none[kCandidateCount] = {};
    EXPECT_EQ(FindAnchorCandidates(Decode(same), Decode(flipped), none), 0);
}

// Minutiae on a coarse lattice with angles in steps of 45 degrees: many
// neighbours share a relDirection, so the tie order of the sort matters, and
// both types mix so that it changes gains.
TemplateModel Lattice(uint32_t seed, int count) {
    TemplateBuilder builder;
    uint32_t state = seed * 2654435761u + 12345u;
    const auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % range);
    };
    for (int k = 0; k < count; ++k) {
        builder.Add(60 + 20 * next(7), 60 + 20 * next(9), 45 * next(8), 12, next(2));
    }
    return Decode(builder);
}

TEST(FindAnchorCandidates, FindsWhatTheReferenceSearchFinds) {
    int withCandidates = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        const int count = 6 + static_cast<int>(seed % 20);
        const TemplateModel a = Lattice(seed, count);
        // Half the pairs compare a lattice with a shifted copy of itself.
        const TemplateModel b = seed % 2 == 0 ? Lattice(seed + 1000, count) : Lattice(seed, count);
        AnchorCandidate expected[kCandidateCount] = {};
        AnchorCandidate found[kCandidateCount] = {};
        const int n = reference::FindAnchorCandidates(a, b, expected);
        ASSERT_EQ(FindAnchorCandidates(a, b, found), n) << "seed " << seed;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(found[k].indexA, expected[k].indexA) << "seed " << seed << " entry " << k;
            EXPECT_EQ(found[k].indexB, expected[k].indexB) << "seed " << seed << " entry " << k;
            EXPECT_EQ(found[k].similarity, expected[k].similarity)
                << "seed " << seed << " entry " << k;
        }
        withCandidates += n > 0 ? 1 : 0;
    }
    EXPECT_GT(withCandidates, 300);
}

TEST(FindAnchorCandidates, MinutiaeFarApartGiveNoCandidate) {
    const TemplateModel m =
        Decode(TemplateBuilder().Add(10, 10, 0).Add(130, 10, 0).Add(10, 130, 0).Add(250, 280, 0));
    AnchorCandidate list[kCandidateCount] = {};
    EXPECT_EQ(FindAnchorCandidates(m, m, list), 0);
    EXPECT_EQ(list[0].similarity, 0);
}

} // namespace
} // namespace trovemark
