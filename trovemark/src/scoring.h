// The score of one alignment and the final score of a comparison.
#ifndef TROVEMARK_SCORING_H
#define TROVEMARK_SCORING_H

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

// Which candidates agree as CombineCandidates asks of a second one: bit
// p * kCandidateCount + q, for both orders. Only the anchors count, not the
// scores.
uint32_t CandidateAgreement(const AnchorCandidate *candidates, int n, const TemplateModel &a,
                            const TemplateModel &b);

// CombineCandidates of n candidates whose scores are scores[k], in list order,
// from their agreement alone: cheap enough to try many scores.
int CombineScores(const int32_t *scores, int n, uint32_t agreement);

} // namespace trovemark

#endif
