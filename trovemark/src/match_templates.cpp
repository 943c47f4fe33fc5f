#include "match_templates.h"

#include "alignment.h"
#include "match_bounds.h"
#include "neighbours.h"
#include "scoring.h"
#include "template_model.h"

namespace trovemark {

// Each step gives what the reference matcher's stages give; they work on
// lanes, bit masks and tables instead, and stop early where the result is
// already decided:
// - DecodeTemplate, CentreFirst: the same functions.
// - FindAnchorCandidates: reference BuildNeighbourTable, SortNeighbourRows,
//   BuildDirectionIndex and NeighbourhoodSimilarity, pair by pair; here the
//   similarities of all pairs are summed B neighbour by B neighbour over one
//   list of A's neighbour entries tested in byte lanes, and A's rows are
//   sorted only where ties decide a gain.
// - FillCoordinateLanes: the slots of both templates, once for all candidates.
// - ScoreCandidate: per rotation, reference TransformMinutiae (Land),
//   GatePasses, BuildPolarList (PolarOfLanes, PolarOfSlots), PairMinutiae
//   with SumPairScores (PairSlots, trying only the partners a filter left)
//   and RotationScore with UnpairedPenalty (its slot form).
// - CandidateEnough (match_bounds.h): none in the reference; a candidate that
//   reaches it decides the score 100.
// - CombineScoresBy: reference CombineCandidates.
int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB) {
    TemplateModel a;
    if (DecodeTemplate(templateA, a) != kDecodeOk) {
        return 0;
    }
    // Only A is reordered; the comparison is deliberately not symmetric.
    CentreFirst(a);
    TemplateModel b;
    if (DecodeTemplate(templateB, b) != kDecodeOk) {
        return 0;
    }
    AnchorCandidate candidates[kCandidateCount] = {};
    const int n = FindAnchorCandidates(a, b, candidates);
    if (n == 0) {
        return 0;
    }
    CoordinateLanes lanesA;
    CoordinateLanes lanesB;
    FillCoordinateLanes(a, lanesA);
    FillCoordinateLanes(b, lanesB);
    LazyAgreement agreement(candidates, n, a, b);
    for (int k = 0; k < n; ++k) {
        const int32_t enough = CandidateEnough(candidates, n, k, agreement);
        if (enough == 0) {
            return kMaxScore;
        }
        ScoreCandidate(a, lanesA, b, lanesB, candidates[k], enough);
        // (s0 + second) / 2 reaches the cap whatever the other candidates score.
        if (candidates[k].score >= enough) {
            return kMaxScore;
        }
    }
    int32_t scores[kCandidateCount];
    for (int k = 0; k < n; ++k) {
        scores[k] = candidates[k].score;
    }
    return CombineScoresBy(scores, n, [&agreement](int p, int q) { return agreement.Agree(p, q); });
}

} // namespace trovemark
