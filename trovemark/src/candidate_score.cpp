// A candidate's score: the best of its rotations, each landed both ways,
// paired and scored, stopping where the result is already decided.
#include "alignment.h"

#include "geometry.h"
#include "int_math.h"
#include "landing.h"
#include "pair_slots.h"
#include "scoring.h"
#include "slot_lanes.h"

namespace trovemark {

namespace {

struct MovedPoint {
    int32_t x;
    int32_t y;
};

MovedPoint Move(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                RotationFactor f) {
    const int32_t dx = x - ox;
    const int32_t dy = y - oy;
    return MovedPoint{FloorShift(tx * 1024 + dx * f.c + dy * f.s, 10),
                      FloorShift(ty * 1024 - dx * f.s + dy * f.c, 10)};
}

inline void MoveReference(const ReferencePoints &ref, int32_t ox, int32_t oy, int32_t tx,
                          int32_t ty, RotationFactor f, ReferencePoints &moved) {
    moved = ReferencePoints{0, 0, 0, 0};
    if (ref.x1 != 0 && ref.y1 != 0) {
        const MovedPoint p = Move(ref.x1, ref.y1, ox, oy, tx, ty, f);
        moved.x1 = p.x;
        moved.y1 = p.y;
    }
    if (ref.x2 != 0 && ref.y2 != 0) {
        const MovedPoint p = Move(ref.x2, ref.y2, ox, oy, tx, ty, f);
        moved.x2 = p.x;
        moved.y2 = p.y;
    }
}

} // namespace

bool GatePasses(int32_t kA, int32_t countA, int32_t kB, int32_t countB) {
    const int32_t othersA = kA - 1;
    const int32_t othersB = kB - 1;
    return othersA >= kGateMinOthers && othersB >= kGateMinOthers &&
           (kGateShareFactor * othersA >= countA || kGateShareFactor * othersB >= countB);
}

namespace {

// The lanes whose x is above 0.
uint32_t PositiveX(const int16_t *x) {
    uint16_t low = 0;
    uint16_t high = 0;
    for (int k = 0; k < kHalfLanes; ++k) {
        low |= x[k] > 0 ? kHalfBits.bit[k] : 0;
        high |= x[k + kHalfLanes] > 0 ? kHalfBits.bit[k] : 0;
    }
    return static_cast<uint32_t>(high) << kHalfLanes | low;
}

// The lanes near (cx, cy) by the pair sums' near test, the squared distance
// with its two lowest bits cleared.
uint32_t NearLanes(const int16_t *x, const int16_t *y, int32_t cx, int32_t cy) {
    const int16_t x0 = static_cast<int16_t>(cx);
    const int16_t y0 = static_cast<int16_t>(cy);
    bool near[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        near[k] = (NearSquared16(x[k], y[k], x0, y0) & ~3) <= kNearAnchorSquared;
    }
    uint16_t low = 0;
    uint16_t high = 0;
    for (int k = 0; k < kHalfLanes; ++k) {
        low |= near[k] ? kHalfBits.bit[k] : 0;
        high |= near[k + kHalfLanes] ? kHalfBits.bit[k] : 0;
    }
    return static_cast<uint32_t>(high) << kHalfLanes | low;
}

// The steps of the fast ScoreCandidate. Each gives, on slot masks and lanes,
// what the reference stage its comment names gives on whole slot records.

// What a candidate's five rotations share: the anchors and their angle
// difference, both templates' offsets from their anchor, and A's polar
// entries about its anchor, which no rotation changes.
struct CandidateFrame {
    int anchorIndexA;
    int anchorIndexB;
    int32_t ax;
    int32_t ay;
    int32_t bx;
    int32_t by;
    int32_t delta; // A's anchor angle less B's, in (-180, 180]
    OffsetLanes offsetA;
    OffsetLanes offsetB;
    PolarLanes polarA;
    uint32_t listedA; // the slots BuildPolarList over A-kept lists, whatever is kept
    uint32_t nearA;   // those near A's anchor by the pair sums' near test
    uint32_t othersB; // every B slot but the anchor
};

// PolarOfLanes of a template's slots about its anchor.
inline PolarLanes PolarLanesOf(const CoordinateLanes &lanes, uint32_t slots,
                               const Minutia &anchor) {
    PolarLanes polar;
    PolarOfLanes(lanes.x, lanes.y, slots, anchor.x, anchor.y, polar);
    return polar;
}

inline AnchorFrameA FrameOfAnchor(const CoordinateLanes &lanesA, int indexA,
                                  const Minutia &anchorA) {
    // The lanes past the count hold x 0.
    const uint32_t listedA = PositiveX(lanesA.x) & ~(1u << indexA);
    return AnchorFrameA{Offsets(lanesA, anchorA), PolarLanesOf(lanesA, listedA, anchorA), listedA,
                        NearLanes(lanesA.x, lanesA.y, anchorA.x, anchorA.y) & listedA};
}

// Built in place, from values returned rather than filled through
// references: the compiler then knows the lanes written alias nothing read.
inline CandidateFrame FrameCandidate(const TemplateModel &a, const CoordinateLanes &lanesA,
                                     const TemplateModel &b, const CoordinateLanes &lanesB,
                                     const AnchorCandidate &candidate,
                                     const AnchorFramesA *framesA) {
    const Minutia &anchorA = a.minutiae[candidate.indexA];
    const Minutia &anchorB = b.minutiae[candidate.indexB];
    const AnchorFrameA frameA = framesA != nullptr
                                    ? framesA->of[candidate.indexA]
                                    : FrameOfAnchor(lanesA, candidate.indexA, anchorA);
    return CandidateFrame{candidate.indexA,
                          candidate.indexB,
                          anchorA.x,
                          anchorA.y,
                          anchorB.x,
                          anchorB.y,
                          HalfTurnRange(anchorA.angle - anchorB.angle),
                          frameA.offset,
                          Offsets(lanesB, anchorB),
                          frameA.polar,
                          frameA.listed,
                          frameA.near,
                          ~(1u << candidate.indexB)};
}

// TransformMinutiae both ways at rotation r of the spread.
struct RotationLandings {
    int32_t rotBA;
    RotationFactor fA; // A into B's frame
    RotationFactor fB; // B into A's frame
    Landing landA;
    Landing landB;
};

inline RotationLandings LandRotation(const TemplateModel &a, const TemplateModel &b,
                                     const CandidateFrame &f, int32_t r) {
    const int32_t rotAB = HalfTurnRange(f.delta + r);
    const int32_t rotBA = HalfTurnRange(-(f.delta + r));
    const RotationFactor fA = RotationFactors(rotAB);
    const RotationFactor fB = RotationFactors(rotBA);
    return RotationLandings{rotBA, fA, fB, Land(f.offsetA, a.count, f.bx, f.by, fA, b.areaMask),
                            Land(f.offsetB, b.count, f.ax, f.ay, fB, a.areaMask)};
}

// The slots BuildPolarList over B-moved lists: kept, not the anchor, x above
// 0 (which only a mask that keeps a cell of column 0 lets through).
inline uint32_t ListedB(const CandidateFrame &f, const Landing &landB,
                        const CoordinateLanes &lanesA) {
    uint32_t listed = landB.kept & f.othersB;
    if (lanesA.keepsColumnZero) {
        listed &= PositiveX(landB.x);
    }
    return listed;
}

// The partner filter brought up to the A slots this rotation keeps: B's
// entries about its own anchor are worked out once some rotation passes the
// gate, each A slot's partners once some rotation keeps it.
inline void AddKeptSlots(const TemplateModel &a, const TemplateModel &b,
                         const CoordinateLanes &lanesB, const CandidateFrame &f, uint32_t keptA,
                         PartnerSearch &search, bool &searchFilled, PartnerFilter &filter) {
    const uint32_t fresh = keptA & f.listedA & ~filter.filled;
    if (fresh == 0) {
        return;
    }
    if (!searchFilled) {
        FillPartnerSearch(lanesB, b.count, b.minutiae[f.anchorIndexB], f.anchorIndexB, search);
        searchFilled = true;
    }
    AddPartners(a.minutiae, f.polarA, fresh, b.minutiae, lanesB, search, f.delta, filter);
}

// The B slots that some kept A slot can pair with: only they need B's polar
// entries, and none means no pair.
inline uint32_t WantedB(const PartnerFilter &filter, uint32_t aSlots, uint32_t listedB) {
    uint32_t wanted = 0;
    for (uint32_t rest = aSlots; rest != 0; rest &= rest - 1) {
        wanted |= filter.partners[LowestBit(rest)];
    }
    return wanted & listedB;
}

// ReferencePenalty of the reference points moved at this rotation.
inline int32_t MovedReferencePenalty(const TemplateModel &a, const TemplateModel &b,
                                     const CandidateFrame &f, const RotationLandings &l) {
    ReferencePoints aReferenceMoved;
    ReferencePoints bReferenceMoved;
    MoveReference(a.referencePoints, f.ax, f.ay, f.bx, f.by, l.fA, aReferenceMoved);
    MoveReference(b.referencePoints, f.bx, f.by, f.ax, f.ay, l.fB, bReferenceMoved);
    return ReferencePenalty(a, b, aReferenceMoved, bReferenceMoved);
}

// BuildPolarList over B-moved (the wanted slots only), PairMinutiae and
// SumPairScores in one pass.
inline SlotPairing PairRotation(const TemplateModel &a, const TemplateModel &b,
                                const CandidateFrame &f, const RotationLandings &l,
                                const PartnerFilter &filter, uint32_t aSlots, uint32_t listedB,
                                uint32_t wanted) {
    PolarLanes polarB;
    PolarOfSlots(l.landB.x, l.landB.y, wanted, f.ax, f.ay, polarB);
    return PairSlots(a.minutiae, f.polarA, aSlots, filter, b.minutiae, l.rotBA, polarB, listedB,
                     PairSumInputs{l.landB.x, l.landB.y, f.ax, f.ay, f.nearA});
}

// The alignment as the fast RotationScore reads it: UnpairedPenalty's slots
// are the kept ones left unpaired, anchors and slots whose x is 0 excluded.
inline SlotAlignment SlotsOf(const CandidateFrame &f, const CoordinateLanes &lanesA,
                             const CoordinateLanes &lanesB, const RotationLandings &l,
                             const SlotPairing &pairing, uint32_t listedB, int32_t penalty) {
    SlotAlignment s;
    s.ax = f.ax;
    s.ay = f.ay;
    s.bx = f.bx;
    s.by = f.by;
    s.aMovedX = l.landA.x;
    s.aMovedY = l.landA.y;
    s.bMovedX = l.landB.x;
    s.bMovedY = l.landB.y;
    s.aQuality = lanesA.quality;
    s.bQuality = lanesB.quality;
    s.aUnpaired = l.landA.kept & ~(1u << f.anchorIndexA) & ~pairing.pairedA;
    if (lanesB.keepsColumnZero) {
        s.aUnpaired &= PositiveX(l.landA.x);
    }
    s.bUnpaired = listedB & ~pairing.pairedB;
    s.pairCount = pairing.count;
    s.penalty = penalty;
    return s;
}

// Whether the rotation provably scores no more than floor, without pairing.
// Its pairs join A slots with partners among B's listed slots, so:
// - each pair scores at most the best score its A slot has with a partner,
//   and counting only positive bests, S1 and S2 are both at most M, the sum
//   of those bests over the A slots (MostPairSums);
// - an A slot with no such partner and a B slot no A slot has as partner
//   stay unpaired, and the unpaired weights only add up (none is negative),
//   so U and V are at least the weights of those slots alone;
// - there are at most as many pairs as A slots with partners, and as B slots
//   named as partners.
// CombineRotationTerms grows with S1 and S2 and with the pair count, and
// shrinks as U and V grow; RotationScore of the alignment that has exactly
// these sums, slots and count is the most the rotation can score.
inline bool RotationAtMost(const TemplateModel &a, const TemplateModel &b, const CandidateFrame &f,
                           const CoordinateLanes &lanesA, const CoordinateLanes &lanesB,
                           const RotationLandings &l, const PartnerFilter &filter, uint32_t aSlots,
                           uint32_t listedB, uint32_t wanted, int32_t penalty, int32_t most,
                           int32_t floor) {
    uint32_t pairable = 0;
    for (uint32_t rest = aSlots; rest != 0; rest &= rest - 1) {
        const int p = LowestBit(rest);
        pairable |= (filter.partners[p] & listedB) != 0 ? 1u << p : 0;
    }
    SlotPairing ceiling;
    ceiling.count = Min(PopCount(pairable), PopCount(wanted));
    ceiling.pairedA = pairable;
    ceiling.pairedB = wanted;
    ceiling.sums = PairSums{most, most};
    return RotationScore(a, b, SlotsOf(f, lanesA, lanesB, l, ceiling, listedB, penalty),
                         ceiling.sums, floor) <= floor;
}

// Whether no rotation of the candidate can score more than floor, before any
// is landed; the filter filled for every listed A slot. Every pair of every
// rotation joins an A slot with one of the partners the filter left it, and
// scores 2 min(qualities) + 5 (+10 for equal types) less its offsets and its
// angle difference, and that is at least the difference with the anchors'
// turn less the spread, which every rotation lies within. So S1 and S2 are
// at most the sum, over the A slots with partners, of their best such score,
// and there are at most as many pairs as such slots. With the penalty and
// the unpaired weights at their least (0, and the floor CombineRotationTerms
// puts under them), CombineRotationTerms of that is the most any rotation
// can score.
inline bool CandidateAtMost(const Minutia *aMinutiae, const Minutia *bMinutiae, int32_t delta,
                            const PartnerFilter &filter, int32_t floor) {
    int32_t most = 0;
    int slots = 0;
    for (uint32_t restA = filter.active; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        const Minutia &ma = aMinutiae[p];
        int32_t best = 0;
        for (uint32_t rest = filter.partners[p]; rest != 0; rest &= rest - 1) {
            const Minutia &mb = bMinutiae[LowestBit(rest)];
            const int32_t turned = CircularDistance(ma.angle - delta - mb.angle);
            best = Max(best, 2 * Min(ma.quality, mb.quality) + kPairScoreBase +
                                 (ma.type == mb.type ? kPairSameTypeBonus : 0) -
                                 Max(0, turned - kRotationSpread));
        }
        most += best;
        ++slots;
    }
    return slots == 0 || CombineRotationTerms(PairSums{most, most}, 0, UnpairedWeights{0, 0},
                                              UnpairedWeights{0, 0}, slots) <= floor;
}

} // namespace

void PrepareAnchorFrames(const TemplateModel &a, const CoordinateLanes &lanesA,
                         AnchorFramesA &frames) {
    for (int i = 0; i < a.count; ++i) {
        frames.of[i] = FrameOfAnchor(lanesA, i, a.minutiae[i]);
    }
}

void ScoreCandidate(const TemplateModel &a, const CoordinateLanes &lanesA, const TemplateModel &b,
                    const CoordinateLanes &lanesB, AnchorCandidate &candidate, int32_t enough,
                    int32_t floor, const AnchorFramesA *framesA) {
    const CandidateFrame f = FrameCandidate(a, lanesA, b, lanesB, candidate, framesA);
    PartnerSearch search; // filled once a rotation passes the gate
    bool searchFilled = false;
    PartnerFilter filter;
    filter.filled = 0;
    filter.active = 0;
    int32_t best = 0;
    // Given a floor, a candidate bound to score no more than it is not
    // aligned at all; the partners of every listed A slot, which the
    // rotations would mostly ask for anyway, are worked out first for that.
    if (floor > 0) {
        FillPartnerSearch(lanesB, b.count, b.minutiae[f.anchorIndexB], f.anchorIndexB, search);
        searchFilled = true;
        AddPartners(a.minutiae, f.polarA, f.listedA, b.minutiae, lanesB, search, f.delta, filter);
        if (CandidateAtMost(a.minutiae, b.minutiae, f.delta, filter, floor)) {
            candidate.score = 0;
            return;
        }
    }
    for (int32_t r = -kRotationSpread; r <= kRotationSpread; ++r) {
        const RotationLandings l = LandRotation(a, b, f, r);
        if (!GatePasses(l.landA.count, a.count, l.landB.count, b.count)) {
            continue;
        }
        const uint32_t listedB = ListedB(f, l.landB, lanesA);
        AddKeptSlots(a, b, lanesB, f, l.landA.kept, search, searchFilled, filter);
        // Active slots are listed, kept and have partners.
        const uint32_t aSlots = l.landA.kept & filter.active;
        const uint32_t wanted = WantedB(filter, aSlots, listedB);
        if (wanted == 0) {
            continue; // no pairs
        }
        const int32_t penalty = MovedReferencePenalty(a, b, f, l);
        // Both sums at most the penalty score 0, which changes nothing while
        // best is below enough.
        if (penalty > 0 && best < enough &&
            MostPairSums(a.minutiae, aSlots, filter, b.minutiae, l.rotBA, listedB, l.landB.x,
                         l.landB.y) <= penalty) {
            continue;
        }
        // Given a floor, a rotation bound to score no more than it need not
        // be paired.
        if (floor > best &&
            RotationAtMost(a, b, f, lanesA, lanesB, l, filter, aSlots, listedB, wanted, penalty,
                           MostPairSums(a.minutiae, aSlots, filter, b.minutiae, l.rotBA, listedB,
                                        l.landB.x, l.landB.y),
                           floor)) {
            continue;
        }
        const SlotPairing pairing = PairRotation(a, b, f, l, filter, aSlots, listedB, wanted);
        if (pairing.count == 0) {
            continue;
        }
        // The penalty is never negative: sums at most 0 clamp to a score of 0.
        if (pairing.sums.s1 > 0 || pairing.sums.s2 > 0) {
            // A score not above best changes nothing, so best is the floor.
            const int32_t score =
                RotationScore(a, b, SlotsOf(f, lanesA, lanesB, l, pairing, listedB, penalty),
                              pairing.sums, Max(best, floor));
            best = Max(best, score);
        }
        // The caller needs no better score than this.
        if (best >= enough) {
            break;
        }
    }
    candidate.score = best;
}

} // namespace trovemark
