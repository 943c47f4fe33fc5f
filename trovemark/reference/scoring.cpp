// The score of one alignment and the final score, from whole slot records.
#include "reference_matcher.h"

#include "int_math.h"

namespace trovemark {
namespace reference {

namespace {

int32_t SquaredDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = x0 - x1;
    const int32_t dy = y0 - y1;
    return dx * dx + dy * dy;
}

} // namespace

PairSums SumPairScores(const Alignment &al) {
    PairSums sums{0, 0};
    for (int p = 0; p < al.pairCount; ++p) {
        const Minutia &a = al.aKept[al.pairs[p].indexA];
        const Minutia &b = al.bMoved[al.pairs[p].indexB];
        const int32_t s = 2 * Min(a.quality, b.quality) + kPairScoreBase +
                          (a.type == b.type ? kPairSameTypeBonus : 0) - Abs(a.x - b.x) -
                          Abs(a.y - b.y) - Wrap(Abs(a.angle - b.angle));
        sums.s1 += s;
        const int32_t nearer =
            Min(SquaredDistance(a.x, a.y, al.ax, al.ay), SquaredDistance(b.x, b.y, al.ax, al.ay));
        // The two lowest bits are ignored, so up to 8103 counts as near.
        if ((nearer & ~3) <= kNearAnchorSquared) {
            sums.s2 += s;
        }
    }
    return sums;
}

UnpairedWeights UnpairedPenalty(const Minutia *moved, int slotCount, const MinutiaPair *pairs,
                                int pairCount, PairSide side, int32_t cx, int32_t cy,
                                const uint8_t *otherBlockQuality) {
    UnpairedWeights w{0, 0};
    for (int k = 0; k < slotCount; ++k) {
        const Minutia &m = moved[k];
        bool paired = false;
        for (int p = 0; p < pairCount; ++p) {
            paired = paired || (side == PairSide::A ? pairs[p].indexA : pairs[p].indexB) == k;
        }
        if (m.x == 0 || paired) {
            continue;
        }
        // A low-quality block of the other side excuses a missing partner;
        // compared as bytes, so a default of 255 never lowers the quality.
        const uint8_t g = BlockQualityAt(otherBlockQuality, m.x, m.y);
        int32_t q = g < m.quality ? g : m.quality;
        if (q > kUnpairedQualityKnee) {
            q += (q - kUnpairedQualityKnee) * (q - kUnpairedQualityKnee);
        }
        w.u += q;
        // At most 8100 here, where the pair sums allow 8103.
        if (SquaredDistance(m.x, m.y, cx, cy) <= kNearAnchorSquared) {
            w.v += q;
        }
    }
    return w;
}

int32_t RotationScore(const TemplateModel &a, const TemplateModel &b, const Alignment &al) {
    const PairSums sums = SumPairScores(al);
    const int32_t penalty = ReferencePenalty(a, b, al.aReferenceMoved, al.bReferenceMoved);
    const UnpairedWeights wA = UnpairedPenalty(al.aMoved, a.count, al.pairs, al.pairCount,
                                               PairSide::A, al.bx, al.by, b.blockQuality);
    const UnpairedWeights wB = UnpairedPenalty(al.bMoved, b.count, al.pairs, al.pairCount,
                                               PairSide::B, al.ax, al.ay, a.blockQuality);
    return CombineRotationTerms(sums, penalty, wA, wB, al.pairCount);
}

int CombineCandidates(AnchorCandidate *candidates, int n, const TemplateModel &a,
                      const TemplateModel &b) {
    // Exchange sort, not stable: its order of equal scores picks the second.
    for (int p = 0; p < n; ++p) {
        for (int q = p + 1; q < n; ++q) {
            if (candidates[p].score < candidates[q].score) {
                const AnchorCandidate held = candidates[p];
                candidates[p] = candidates[q];
                candidates[q] = held;
            }
        }
    }
    const Minutia &firstA = a.minutiae[candidates[0].indexA];
    const Minutia &firstB = b.minutiae[candidates[0].indexB];
    int32_t second = 0;
    for (int k = 1; k < n; ++k) {
        const Minutia &otherA = a.minutiae[candidates[k].indexA];
        const Minutia &otherB = b.minutiae[candidates[k].indexB];
        const int32_t dA = FloorSqrt(SquaredDistance(otherA.x, otherA.y, firstA.x, firstA.y));
        const int32_t dB = FloorSqrt(SquaredDistance(otherB.x, otherB.y, firstB.x, firstB.y));
        if (Abs(dA - dB) <= kCombineTolerance) {
            second = candidates[k].score;
            break;
        }
    }
    return Min((candidates[0].score + second) / 2, kMaxScore);
}

} // namespace reference
} // namespace trovemark
