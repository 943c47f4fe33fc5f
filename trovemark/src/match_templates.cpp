#include "match_templates.h"

#include "alignment.h"
#include "neighbours.h"
#include "scoring.h"
#include "template_model.h"

namespace trovemark {

namespace {

// The final score if the last of the n candidates scored last; candidates
// holds kCandidateCount entries.
int FinalWithLast(const AnchorCandidate *candidates, int n, int32_t last, const TemplateModel &a,
                  const TemplateModel &b) {
    // All entries, the count known at compile time: a copy of n compiles to a
    // library call.
    AnchorCandidate trial[kCandidateCount];
    for (int k = 0; k < kCandidateCount; ++k) {
        trial[k] = candidates[k];
    }
    trial[n - 1].score = last;
    return CombineCandidates(trial, n, a, b);
}

// A score from which on the last candidate's exact score does not matter:
// with any score at least this the final score is kMaxScore. The last score
// acts only through the order, which changes at each other score and one
// above it; between those steps the final score cannot fall as the last
// score grows. So a value whose own final score and the final scores at all
// steps above it are kMaxScore will do.
int32_t LastCandidateEnough(const AnchorCandidate *candidates, int n, const TemplateModel &a,
                            const TemplateModel &b) {
    constexpr int kOthers = kCandidateCount - 1;
    int32_t steps[1 + 2 * kOthers];
    int stepCount = 0;
    steps[stepCount++] = 0;
    int32_t tries[2 * kOthers + kOthers + 1];
    int tryCount = 0;
    tries[tryCount++] = 0;
    for (int k = 0; k + 1 < n; ++k) {
        const int32_t s = candidates[k].score;
        steps[stepCount++] = s;
        steps[stepCount++] = s + 1;
        tries[tryCount++] = s;
        tries[tryCount++] = s + 1;
        // Where the last and this one together reach the cap.
        tries[tryCount++] = s < kSureFullScore ? kSureFullScore - s : 0;
    }
    bool full[1 + 2 * kOthers];
    for (int k = 0; k < stepCount; ++k) {
        full[k] = FinalWithLast(candidates, n, steps[k], a, b) >= kMaxScore;
    }
    int32_t enough = kSureFullScore;
    for (int t = 0; t < tryCount; ++t) {
        const int32_t v = tries[t];
        if (v >= enough) {
            continue;
        }
        bool ok = FinalWithLast(candidates, n, v, a, b) >= kMaxScore;
        for (int k = 0; ok && k < stepCount; ++k) {
            ok = steps[k] <= v || full[k];
        }
        if (ok) {
            enough = v;
        }
    }
    return enough;
}

// Below this best score so far the search for the last candidate's enough
// seldom pays.
constexpr int32_t kLastSearchFloor = 100;

int32_t HighestScore(const AnchorCandidate *candidates, int n) {
    int32_t highest = 0;
    for (int k = 0; k < n; ++k) {
        highest = candidates[k].score > highest ? candidates[k].score : highest;
    }
    return highest;
}

} // namespace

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
    for (int k = 0; k < n; ++k) {
        int32_t enough = kSureFullScore;
        if (k == n - 1 && k > 0 && HighestScore(candidates, k) >= kLastSearchFloor) {
            enough = LastCandidateEnough(candidates, n, a, b);
            if (enough == 0) {
                return kMaxScore;
            }
        }
        ScoreCandidate(a, lanesA, b, lanesB, candidates[k], enough);
        // (s0 + second) / 2 reaches the cap whatever the other candidates score.
        if (candidates[k].score >= enough) {
            return kMaxScore;
        }
    }
    return CombineCandidates(candidates, n, a, b);
}

} // namespace trovemark
