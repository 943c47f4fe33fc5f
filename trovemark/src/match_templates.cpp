#include "match_templates.h"

#include "alignment.h"
#include "int_math.h"
#include "match_bounds.h"
#include "neighbours.h"
#include "prepared.h"
#include "scoring.h"
#include "template_model.h"

namespace trovemark {

// Each step gives what the reference matcher's stages give; they work on
// lanes, bit masks and tables instead, and stop early where the result is
// already decided:
// - DecodeTemplate, CentreFirst: the same functions, through the prepared
//   records (prepared.cpp), which also keep B's grid and lanes.
// - FindAnchorCandidates: reference BuildNeighbourTable, SortNeighbourRows,
//   BuildDirectionIndex and NeighbourhoodSimilarity, pair by pair; here the
//   similarities of all pairs are summed B neighbour by B neighbour over one
//   list of A's neighbour entries tested in byte lanes, and A's rows are
//   sorted only where ties decide a gain.
// - FillCoordinateLanes: the slots of both templates, once for all candidates
//   (kept in the record for B).
// - ScoreCandidate: per rotation, reference TransformMinutiae (Land),
//   GatePasses, BuildPolarList (PolarOfLanes, PolarOfSlots), PairMinutiae
//   with SumPairScores (PairSlots, trying only the partners a filter left)
//   and RotationScore with UnpairedPenalty (its slot form).
// - CandidateEnough (match_bounds.h): none in the reference; a candidate that
//   reaches it decides the score 100.
// - CombineScoresBy: reference CombineCandidates.
int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB) {
    // MatchRecords, but for taking each side's model as decoded instead of
    // out of its record.
    unsigned char recordA[kPreparedBytes];
    ProbeSide probe;
    if (!PrepareRecord(templateA, recordA, RecordUse::kProbe, &probe.model)) {
        return 0; // B is not even decoded
    }
    unsigned char recordB[kPreparedBytes];
    CandidateSide candidate;
    if (!PrepareRecord(templateB, recordB, RecordUse::kCandidate, &candidate.model)) {
        return 0;
    }
    ProbeSideOf(recordA, probe, true);
    CandidateSideOf(recordB, candidate, true);
    return MatchSides(probe, candidate);
}

namespace {

// MatchTemplates' candidate loop and final score over the candidates found.
int ScoreCandidates(const ProbeSide &probe, const CandidateSide &candidate,
                    AnchorCandidate *candidates, int n, const AnchorFramesA *framesA) {
    const TemplateModel &a = probe.model;
    const TemplateModel &b = candidate.model;
    const CoordinateLanes &lanesA = probe.lanes;
    const CoordinateLanes &lanesB = candidate.lanes;
    LazyAgreement agreement(candidates, n, a, b);
    for (int k = 0; k < n; ++k) {
        const int32_t enough = CandidateEnough(candidates, n, k, agreement);
        if (enough == 0) {
            return kMaxScore;
        }
        ScoreCandidate(a, lanesA, b, lanesB, candidates[k], enough, 0, framesA);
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

} // namespace

int MatchSides(const ProbeSide &probe, const CandidateSide &candidate, int32_t floor,
               const AnchorFramesA *framesA) {
    AnchorCandidate candidates[kCandidateCount] = {};
    const int n = FindAnchorCandidates(probe.model, probe.search, candidate.model, candidate.table,
                                       candidates);
    if (n == 0) {
        return 0;
    }
    if (floor > 0) {
        // The final score (s0 + second) / 2, capped, is at most the best
        // candidate score s0, since second is another candidate's score or
        // 0. So when every candidate scores at most floor, so does the
        // comparison, and scores that are only known to be at most floor do.
        int32_t most = 0;
        for (int k = 0; k < n && most <= floor; ++k) {
            AnchorCandidate scored = candidates[k];
            ScoreCandidate(probe.model, probe.lanes, candidate.model, candidate.lanes, scored,
                           kNoScoreLimit, floor, framesA);
            most = Max(most, scored.score);
        }
        if (most <= floor) {
            return most;
        }
        // Above the floor: scored again exactly, as MatchTemplates does.
    }
    return ScoreCandidates(probe, candidate, candidates, n, framesA);
}

} // namespace trovemark
