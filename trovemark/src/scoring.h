// The score of one alignment and the final score of a comparison.
#pragma once

#include "alignment.h"
#include "neighbours.h"
#include "template_model.h"

#include <cstdint>

namespace trovemark {

struct PairSums {
    int32_t s1; // all pairs
    int32_t s2; // pairs near A's anchor
};

struct UnpairedWeights {
    int32_t u; // all unpaired minutiae that the other side could have shown
    int32_t v; // those near the centre
};

// The penalty for the reference points, from both templates' points as
// moved into the other's frame.
int32_t ReferencePenalty(const TemplateModel &a, const TemplateModel &b,
                         const ReferencePoints &aMoved, const ReferencePoints &bMoved);

// The rotation score from its parts.
int32_t CombineRotationTerms(PairSums sums, int32_t penalty, UnpairedWeights a, UnpairedWeights b,
                             int pairCount);

// An alignment as the fast path holds it: moved coordinates and qualities by
// slot and a bit per kept slot left unpaired (anchors and slots whose x is 0,
// which count as empty, excluded).
struct SlotAlignment {
    int32_t ax;
    int32_t ay;
    int32_t bx;
    int32_t by;
    const int16_t *aMovedX; // A's minutiae in B's frame
    const int16_t *aMovedY;
    const int16_t *bMovedX; // B's minutiae in A's frame
    const int16_t *bMovedY;
    const int16_t *aQuality; // by slot
    const int16_t *bQuality;
    uint32_t aUnpaired;
    uint32_t bUnpaired;
    int32_t penalty; // ReferencePenalty of the moved reference points
    int pairCount;
};

// RotationScore of an alignment held by slot, given its pair sums, when that
// exceeds floor; otherwise some value not above floor.
int32_t RotationScore(const TemplateModel &a, const TemplateModel &b, const SlotAlignment &s,
                      PairSums sums, int32_t floor);

// A candidate score that alone makes the final score kMaxScore.
constexpr int32_t kSureFullScore = 2 * kMaxScore;

// Whether candidates p and q agree as the final score asks of a second one:
// their anchors lie as far apart in A as in B, within kCombineTolerance. Only
// the anchors count, not the scores.
bool AnchorsAgree(const AnchorCandidate &p, const AnchorCandidate &q, const TemplateModel &a,
                  const TemplateModel &b);

// An agreement holds bit p * kCandidateCount + q for candidates p and q of the
// list that agree, in both orders.
constexpr uint32_t AgreementBit(int p, int q) {
    return 1u << (p * kCandidateCount + q);
}

constexpr bool CandidatesAgree(uint32_t agreement, int p, int q) {
    return (agreement & AgreementBit(p, q)) != 0;
}

// AnchorsAgree of every pair of the n candidates.
uint32_t CandidateAgreement(const AnchorCandidate *candidates, int n, const TemplateModel &a,
                            const TemplateModel &b);

// The final score of n >= 1 candidates whose scores are scores[k], in list
// order; agrees(p, q) tells whether candidates p and q of the list agree. The
// candidates are ranked by an exchange sort of their scores (not stable: its
// order of equal scores decides the second), and the best score is averaged
// with that of the first after it that agrees with it, or with 0.
template <typename Agrees> int CombineScoresBy(const int32_t *scores, int n, Agrees agrees) {
    static_assert(kCandidateCount == 3, "candidate numbers");
    int order[kCandidateCount] = {0, 1, 2};
    for (int p = 0; p < n; ++p) {
        for (int q = p + 1; q < n; ++q) {
            if (scores[order[p]] < scores[order[q]]) {
                const int held = order[p];
                order[p] = order[q];
                order[q] = held;
            }
        }
    }
    int32_t second = 0;
    for (int k = 1; k < n; ++k) {
        if (agrees(order[0], order[k])) {
            second = scores[order[k]];
            break;
        }
    }
    const int32_t final = (scores[order[0]] + second) / 2;
    return final < kMaxScore ? final : kMaxScore;
}

// CombineScoresBy from an agreement: cheap enough to try many scores.
int CombineScores(const int32_t *scores, int n, uint32_t agreement);

} // namespace trovemark
