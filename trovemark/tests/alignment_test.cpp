#include "alignment.h"

#include "decoded_fixture.h"
#include "geometry.h"
#include "int_math.h"
#include "reference_matcher.h"
#include "scoring.h"
#include "synthetic_templates.h"
#include "template_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace trovemark {
namespace {

using trovemark_test::TemplateBuilder;

using reference::Alignment;
using reference::BuildPolarList;
using reference::MinutiaPair;
using reference::PairMinutiae;
using reference::PolarEntry;
using reference::TransformMinutiae;
using trovemark_test::Decode;

struct MoveResult {
    bool kept;
    Minutia moved;
};

// Moves the single minutia of a one-minutia template.
MoveResult MoveOne(int x, int y, int angle, int ox, int oy, int tx, int ty, int rot,
                   const uint8_t *otherMask) {
    const TemplateModel m = Decode(TemplateBuilder().Add(x, y, angle, 11, 1));
    Minutia moved[kMaxUsedMinutiae] = {};
    Minutia kept[kMaxUsedMinutiae] = {};
    ReferencePoints ref;
    const int n = TransformMinutiae(m, ox, oy, tx, ty, rot, otherMask, moved, kept, ref);
    return MoveResult{n == 1, moved[0]};
}

TEST(TransformMinutiae, MovesByFactorsScaledBy1024RoundingDown) {
    uint8_t inside[kAreaMaskRows * kAreaMaskColumns] = {};
    struct Case {
        int x, y, angle, ox, oy, tx, ty, rot;
        int ex, ey, eangle;
    };
    const Case cases[] = {
        {100, 120, 10, 90, 100, 50, 60, 0, 60, 80, 10},       // plain translation
        {90, 200, 0, 90, 100, 120, 130, 90, 219, 130, 270},   // one pixel short: 99
        {190, 100, 45, 90, 100, 120, 130, 90, 120, 30, 315},  // floor: -99.9 -> -100
        {90, 100, 359, 90, 100, 120, 130, -90, 120, 130, 89}, // the anchor lands on the target
        {100, 100, 200, 100, 100, 10, 10, 180, 10, 10, 20},
        {100, 100, 10, 100, 100, 10, 10, -180, 10, 10, 190},
        {110, 100, 0, 100, 100, 128, 144, 30, 136, 139, 330}, // (8.65, -4.99) -> (8, -5)
    };
    for (const Case &c : cases) {
        const MoveResult r = MoveOne(c.x, c.y, c.angle, c.ox, c.oy, c.tx, c.ty, c.rot, inside);
        ASSERT_TRUE(r.kept) << c.rot;
        EXPECT_EQ(r.moved.x, c.ex) << c.x << "," << c.y << " rot " << c.rot;
        EXPECT_EQ(r.moved.y, c.ey) << c.x << "," << c.y << " rot " << c.rot;
        EXPECT_EQ(r.moved.angle, c.eangle) << c.x << "," << c.y << " rot " << c.rot;
        EXPECT_EQ(r.moved.quality, 11);
        EXPECT_EQ(r.moved.type, 1);
    }
}

TEST(TransformMinutiae, KeepsOnlyWhatLandsOnThePictureInsideTheOtherArea) {
    uint8_t mask[kAreaMaskRows * kAreaMaskColumns] = {};
    mask[10 * kAreaMaskColumns + 12] = 1; // pixels x 96..103, y 80..87
    struct Case {
        int tx, ty;
        bool kept;
    };
    // The minutia is the origin itself, so it lands exactly on (tx, ty).
    const Case cases[] = {
        {0, 0, true},      {255, 287, true}, {256, 100, false}, {100, 288, false},
        {-1, 100, false},  {100, -1, false}, {-8, 100, false},  {96, 80, false},
        {103, 87, false},  {104, 87, true},  {95, 80, true},    {-300, -300, false},
        {600, 700, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MoveOne(50, 50, 0, 50, 50, c.tx, c.ty, 0, mask).kept, c.kept)
            << c.tx << "," << c.ty;
    }
}

TEST(TransformMinutiae, AMoveToMinusAFractionRoundsDownOffThePicture) {
    uint8_t inside[kAreaMaskRows * kAreaMaskColumns] = {};
    // rot 30: dx = 10 moves by 8860 / 1024 = 8.65 columns; from tx = -9 that
    // is -0.35, which rounds down to -1 (truncation would give 0 and keep it).
    EXPECT_FALSE(MoveOne(110, 100, 0, 100, 100, -9, 100, 30, inside).kept);
    const MoveResult r = MoveOne(110, 100, 0, 100, 100, -8, 100, 30, inside);
    ASSERT_TRUE(r.kept);
    EXPECT_EQ(r.moved.x, 0);
    EXPECT_EQ(r.moved.y, 95);

    const TemplateModel m =
        Decode(TemplateBuilder().Add(100, 100, 5).ReferencePoints(20, 30, 0, 0));
    Minutia moved[kMaxUsedMinutiae] = {};
    ReferencePoints ref;
    TransformMinutiae(m, 100, 100, 70, 80, 30, inside, moved, nullptr, ref);
    EXPECT_EQ(ref.x1, -35); // -34970 / 1024 = -34.15
    EXPECT_EQ(ref.y1, 59);  // 60780 / 1024 = 59.36
}

TEST(TransformMinutiae, FillsSlotsByIndexAndMovesOnlyCompleteReferencePoints) {
    uint8_t inside[kAreaMaskRows * kAreaMaskColumns] = {};
    const TemplateModel m = Decode(TemplateBuilder()
                                       .Add(100, 100, 5)
                                       .Add(10, 100, 6) // moved to x = -20: dropped
                                       .Add(140, 150, 7)
                                       .ReferencePoints(40, 0, 20, 30));
    Minutia moved[kMaxUsedMinutiae] = {};
    Minutia kept[kMaxUsedMinutiae] = {};
    ReferencePoints ref{9, 9, 9, 9};
    ASSERT_EQ(TransformMinutiae(m, 100, 100, 70, 80, 0, inside, moved, kept, ref), 2);
    EXPECT_EQ(moved[0].x, 70);
    EXPECT_EQ(moved[1].x, 0); // empty slot
    EXPECT_EQ(kept[1].x, 0);
    EXPECT_EQ(moved[2].x, 110);
    EXPECT_EQ(moved[2].y, 130);
    EXPECT_EQ(kept[2].x, 140); // as decoded
    EXPECT_EQ(kept[2].y, 150);
    // First point has y = 0: not moved. The second moves, off the picture too.
    EXPECT_EQ(ref.x1, 0);
    EXPECT_EQ(ref.y1, 0);
    EXPECT_EQ(ref.x2, -10);
    EXPECT_EQ(ref.y2, 10);
}

TEST(BuildPolarList, HalvesLargeDifferencesRoundingDown) {
    Minutia slots[6] = {};
    slots[0] = Minutia{228, 100, 0, 0, 0}; // dx = 200 -> 100
    slots[1] = Minutia{0, 50, 0, 0, 0};    // empty
    slots[2] = Minutia{25, 100, 0, 0, 0};  // dx = -3: not halved
    slots[3] = Minutia{1, 287, 0, 0, 0};   // dx = -27, dy = 187 -> (-14, 93), not (-13, 93)
    slots[4] = Minutia{155, 99, 0, 0, 0};  // dy = -1: direction 360 from the table
    slots[5] = Minutia{28, 0, 0, 0, 0};    // dy = -100, dx = 0
    PolarEntry list[6];
    ASSERT_EQ(BuildPolarList(slots, 6, 28, 100, list), 5);
    const PolarEntry expected[] = {
        {0, 200, 0}, {2, 3, 180}, {3, 2 * 94, 99}, {4, 127, 360}, {5, 100, 270},
    };
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(list[k].index, expected[k].index) << k;
        EXPECT_EQ(list[k].distance, expected[k].distance) << k;
        EXPECT_EQ(list[k].direction, expected[k].direction) << k;
    }
}

TEST(BuildPolarList, ReachesTheExtraTableRowFromTheBottomRow) {
    // Anchor at y = 287, minutia at y = 0: dy = -287 halves to -144.
    Minutia slots[2] = {};
    slots[0] = Minutia{1, 0, 0, 0, 0};   // dx = -254 -> -127
    slots[1] = Minutia{255, 0, 0, 0, 0}; // dx = 0
    PolarEntry list[2];
    ASSERT_EQ(BuildPolarList(slots, 2, 255, 287, list), 2);
    EXPECT_EQ(list[0].distance, 2 * 192); // round(sqrt(127^2 + 144^2)) = 192
    EXPECT_EQ(list[0].direction, 180 + 49);
    EXPECT_EQ(list[1].distance, 2 * 144);
    EXPECT_EQ(list[1].direction, 270);
    Minutia far[1] = {Minutia{1, 0, 0, 0, 0}};
    ASSERT_EQ(BuildPolarList(far, 1, 255, 0, list), 1); // dx = -254, dy = 0
    EXPECT_EQ(list[0].distance, 254);
    EXPECT_EQ(list[0].direction, 180);
}

// Polar lists about the origin for hand-placed slots.
struct PairingFixture {
    Minutia aKept[kMaxUsedMinutiae] = {};
    Minutia bMoved[kMaxUsedMinutiae] = {};
    PolarEntry polarA[kMaxUsedMinutiae];
    PolarEntry polarB[kMaxUsedMinutiae];
    MinutiaPair pairs[kMaxUsedMinutiae];

    int Pair(int countA, int countB) {
        const int na = BuildPolarList(aKept, countA, 128, 144, polarA);
        const int nb = BuildPolarList(bMoved, countB, 128, 144, polarB);
        return PairMinutiae(aKept, bMoved, polarA, na, polarB, nb, pairs);
    }
};

TEST(PairMinutiae, AngleDifferencesAreCircular) {
    struct Case {
        int angleA, angleB;
        bool paired;
    };
    const Case cases[] = {
        {359, 0, true}, {0, 359, true}, {355, 7, true},   {354, 7, false},   {0, 12, true},
        {0, 13, false}, {350, 2, true}, {100, 112, true}, {100, 113, false}, {180, 0, false},
    };
    for (const Case &c : cases) {
        PairingFixture f;
        f.aKept[0] = Minutia{160, 144, c.angleA, 10, 0};
        f.bMoved[0] = Minutia{160, 144, c.angleB, 10, 0};
        EXPECT_EQ(f.Pair(1, 1) == 1, c.paired) << c.angleA << "/" << c.angleB;
    }
}

TEST(PairMinutiae, JitteredCircularDistanceIsTheSmallestOfTheThreeShifts) {
    for (int d = -717; d <= 717; ++d) {
        const int expected = std::min({CircularDistance(d + kPairAngleJitter), CircularDistance(d),
                                       CircularDistance(d - kPairAngleJitter)});
        ASSERT_EQ(JitteredCircularDistance(d), expected) << d;
    }
    EXPECT_EQ(CircularDistance(361), 1);
    EXPECT_EQ(CircularDistance(-361), 1);
}

TEST(PairMinutiae, ADifferenceOf361CostsOneNotMinusOne) {
    PairingFixture f;
    f.aKept[0] = Minutia{160, 144, 359, 10, 0};
    f.bMoved[0] = Minutia{161, 144, 359, 10, 0}; // cost 1 (distance)
    f.bMoved[1] = Minutia{160, 144, 0, 10, 0};   // cost 1 (angle), so the first stays
    ASSERT_EQ(f.Pair(1, 2), 1);
    EXPECT_EQ(f.pairs[0].indexB, 0);
}

TEST(PairMinutiae, DistanceAndDirectionTolerances) {
    struct Case {
        int ax, ay, bx, by;
        bool paired;
    };
    const Case cases[] = {
        {160, 144, 160, 144, true},
        {160, 144, 168, 144, true}, // distances 32, 40: limit (72 >> 6) + 7 = 8
        {160, 144, 169, 144, false},
        {128, 274, 128, 284, true}, // 130, 140: limit 11, capped at 10
        {128, 274, 128, 285, false},
        {160, 144, 161, 150, true},  // direction 10 at distance sum 66: limit 10
        {160, 144, 160, 150, false}, // direction 11
        {128, 274, 118, 274, true},  // 94 against 90 at sum 261: limit 4
        {128, 274, 116, 274, false}, // 95
    };
    for (const Case &c : cases) {
        PairingFixture f;
        f.aKept[0] = Minutia{c.ax, c.ay, 90, 10, 0};
        f.bMoved[0] = Minutia{c.bx, c.by, 90, 10, 0};
        EXPECT_EQ(f.Pair(1, 1) == 1, c.paired) << c.bx << "," << c.by;
    }
}

TEST(PairMinutiae, ATakenPartnerLeavesTheLaterMinutiaUnpaired) {
    PairingFixture f;
    f.aKept[0] = Minutia{160, 144, 90, 10, 0};
    f.aKept[1] = Minutia{161, 144, 90, 10, 0};
    f.bMoved[0] = Minutia{160, 144, 90, 10, 0}; // best for both A minutiae
    f.bMoved[1] = Minutia{163, 144, 96, 10, 0}; // would suit A 1
    ASSERT_EQ(f.Pair(2, 2), 1);
    EXPECT_EQ(f.pairs[0].indexA, 0);
    EXPECT_EQ(f.pairs[0].indexB, 0);
}

TEST(PairMinutiae, LowestCostWinsFirstOfEqualCostsAndTypesCostFive) {
    PairingFixture f;
    f.aKept[3] = Minutia{160, 144, 90, 10, 0};
    f.bMoved[2] = Minutia{162, 144, 90, 10, 1}; // cost 2 + 5
    f.bMoved[5] = Minutia{163, 144, 92, 10, 0}; // cost 3 + 0
    f.bMoved[7] = Minutia{160, 144, 87, 10, 0}; // cost 1 + 0 (3 - 2 jitter)
    f.bMoved[9] = Minutia{160, 144, 93, 10, 0}; // cost 1 too, met later
    ASSERT_EQ(f.Pair(4, 10), 1);
    EXPECT_EQ(f.pairs[0].indexA, 3);
    EXPECT_EQ(f.pairs[0].indexB, 7);
}

TEST(GatePasses, NeedsThreeOthersAndAQuarterOnOneSide) {
    struct Case {
        int kA, countA, kB, countB;
        bool passes;
    };
    const Case cases[] = {
        {4, 12, 4, 12, true},  {4, 13, 4, 13, false}, {4, 13, 4, 12, true},
        {3, 5, 10, 10, false}, {10, 10, 3, 5, false}, {25, 25, 4, 25, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GatePasses(c.kA, c.countA, c.kB, c.countB), c.passes)
            << c.kA << "/" << c.countA << " " << c.kB << "/" << c.countB;
    }
}

// Every offset between two points of the picture, turned by the factors of
// every rotation and rounded down as the moves do, against its own polar
// entry turned by the rotation: the drifts that the candidate scoring's
// partner filter allows for.
TEST(TurnedDrift, BoundsEveryTurnedOffsetBetweenPointsOfThePicture) {
    constexpr int32_t kReachX = kPictureWidth - 1;
    constexpr int32_t kReachY = kPictureHeight - 1;
    constexpr int32_t kCentre = 300; // keeps every slot's x above 0
    constexpr int kRow = 2 * kReachY + 1;
    std::vector<PolarEntry> own((2 * kReachX + 1) * kRow);
    std::vector<Minutia> slots(kRow);
    for (int32_t dx = -kReachX; dx <= kReachX; ++dx) {
        for (int32_t dy = -kReachY; dy <= kReachY; ++dy) {
            slots[dy + kReachY] = Minutia{kCentre + dx, kCentre + dy, 0, 0, 0};
        }
        ASSERT_EQ(BuildPolarList(slots.data(), kRow, kCentre, kCentre, &own[(dx + kReachX) * kRow]),
                  kRow);
    }
    std::vector<PolarEntry> turned(kRow);
    std::vector<int32_t> fromDy(kRow);
    long checked = 0;
    for (int32_t rot = -180; rot <= 180; ++rot) {
        const RotationFactor f = RotationFactors(rot);
        for (int32_t dx = -kReachX; dx <= kReachX; ++dx) {
            int n = 0;
            for (int32_t dy = -kReachY; dy <= kReachY; ++dy) {
                const int32_t x = FloorShift(dx * f.c + dy * f.s, 10);
                const int32_t y = FloorShift(-dx * f.s + dy * f.c, 10);
                // Beyond these no point of the picture lands on it.
                if (Abs(x) > kReachX || Abs(y) > kReachY) {
                    continue;
                }
                slots[n] = Minutia{kCentre + x, kCentre + y, 0, 0, 0};
                fromDy[n++] = dy;
            }
            ASSERT_EQ(BuildPolarList(slots.data(), n, kCentre, kCentre, turned.data()), n);
            for (int k = 0; k < n; ++k) {
                const PolarEntry &o = own[(dx + kReachX) * kRow + fromDy[k] + kReachY];
                const PolarEntry &t = turned[k];
                if (Abs(t.distance - o.distance) > TurnedDistanceDrift(o.distance) ||
                    CircularDistance(t.direction - (o.direction - rot)) >
                        TurnedDirectionDrift(o.distance)) {
                    FAIL() << "rot " << rot << " offset " << dx << ", " << fromDy[k] << ": "
                           << o.distance << "/" << o.direction << " turns to " << t.distance << "/"
                           << t.direction;
                }
            }
            checked += n;
        }
    }
    EXPECT_GT(checked, 361L * 200 * 200);
}

// The fast ScoreCandidate with the lanes a comparison builds once.
void FastScoreCandidate(const TemplateModel &a, const TemplateModel &b, AnchorCandidate &candidate,
                        int32_t enough) {
    CoordinateLanes lanesA;
    CoordinateLanes lanesB;
    FillCoordinateLanes(a, lanesA);
    FillCoordinateLanes(b, lanesB);
    ScoreCandidate(a, lanesA, b, lanesB, candidate, enough);
}

TEST(ScoreCandidate, ACandidateWhoseRotationsAllFailTheGateScoresZero) {
    // Only the anchor and two others: never three others.
    const TemplateModel m =
        Decode(TemplateBuilder().Add(100, 100, 0).Add(130, 100, 40).Add(100, 140, 80));
    AnchorCandidate fast{0, 0, 100, 77};
    FastScoreCandidate(m, m, fast, kNoScoreLimit);
    EXPECT_EQ(fast.score, 0);
    AnchorCandidate plain{0, 0, 100, 77};
    reference::ScoreCandidate(m, m, plain);
    EXPECT_EQ(plain.score, 0);
}

// The reference candidate score, stopping where the fast one may.
int32_t ReferenceCandidateScore(const TemplateModel &a, const TemplateModel &b, int i, int j,
                                int32_t enough) {
    AnchorCandidate c{i, j, 1, -1};
    reference::ScoreCandidate(a, b, c, enough);
    return c.score;
}

// Synthetic pair seed (genuine for even seeds) decoded as a comparison sees it.
bool DecodeSyntheticPair(uint32_t seed, TemplateModel &a, TemplateModel &b) {
    const trovemark_test::TemplatePair p =
        seed % 2 == 0 ? trovemark_test::MakeGenuinePair(seed, 8 + static_cast<int>(seed % 20))
                      : trovemark_test::MakeImpostorPair(seed, 25);
    if (DecodeTemplate(p.a.data(), a) != kDecodeOk || DecodeTemplate(p.b.data(), b) != kDecodeOk) {
        return false;
    }
    CentreFirst(a);
    return true;
}

TEST(ScoreCandidate, EqualsTheReferenceOnEveryAnchorPair) {
    int scored = 0;
    for (uint32_t seed = 1; seed <= 160; ++seed) {
        TemplateModel a;
        TemplateModel b;
        ASSERT_TRUE(DecodeSyntheticPair(seed, a, b)) << seed;
        for (int i = 0; i < a.count; ++i) {
            for (int j = 0; j < b.count; ++j) {
                for (const int32_t enough : {kNoScoreLimit, 0, 25}) {
                    AnchorCandidate c{i, j, 1, -1};
                    FastScoreCandidate(a, b, c, enough);
                    ASSERT_EQ(c.score, ReferenceCandidateScore(a, b, i, j, enough))
                        << "seed " << seed << " anchors " << i << ", " << j << " enough " << enough;
                    scored += c.score > 0 && enough == kNoScoreLimit ? 1 : 0;
                }
            }
        }
    }
    // The pairs must exercise the scoring, not only the gate.
    EXPECT_GT(scored, 500);
}

// Decoded masks hold 1 all round their outer ring; the fast path leans on that
// only where it holds.
void OpenColumnZero(TemplateModel &m, uint8_t value) {
    for (int r = 0; r < kAreaMaskRows; ++r) {
        m.areaMask[r * kAreaMaskColumns] = value;
    }
}

TEST(ScoreCandidate, EqualsTheReferenceWithTheMaskRingOpen) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        TemplateModel a;
        TemplateModel b;
        ASSERT_TRUE(DecodeSyntheticPair(seed, a, b)) << seed;
        OpenColumnZero(a, 0);
        OpenColumnZero(b, static_cast<uint8_t>(seed % 3 == 0 ? 1 : 2));
        for (int i = 0; i < a.count; ++i) {
            for (int j = 0; j < b.count; ++j) {
                AnchorCandidate c{i, j, 1, -1};
                FastScoreCandidate(a, b, c, kNoScoreLimit);
                ASSERT_EQ(c.score, ReferenceCandidateScore(a, b, i, j, kNoScoreLimit))
                    << "seed " << seed << " anchors " << i << ", " << j;
            }
        }
    }
}

} // namespace
} // namespace trovemark
