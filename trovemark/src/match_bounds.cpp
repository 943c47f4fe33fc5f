#include "match_bounds.h"

#include "int_math.h"

namespace trovemark {

namespace {

// The final score if the last of the n candidates scored last.
int FinalWithLast(const AnchorCandidate *candidates, int n, int32_t last, uint32_t agreement) {
    int32_t scores[kCandidateCount];
    for (int k = 0; k < n; ++k) {
        scores[k] = candidates[k].score;
    }
    scores[n - 1] = last;
    return CombineScores(scores, n, agreement);
}

// A score from which on the last candidate's exact score does not matter:
// with any score at least this the final score is kMaxScore. The last score
// acts only through the order, which changes at each other score and one
// above it; between those steps the final score cannot fall as the last
// score grows. So a value whose own final score and the final scores at all
// steps above it are kMaxScore will do.
int32_t LastCandidateEnough(const AnchorCandidate *candidates, int n, uint32_t agreement) {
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
        full[k] = FinalWithLast(candidates, n, steps[k], agreement) >= kMaxScore;
    }
    int32_t enough = kSureFullScore;
    for (int t = 0; t < tryCount; ++t) {
        const int32_t v = tries[t];
        if (v >= enough) {
            continue;
        }
        bool ok = FinalWithLast(candidates, n, v, agreement) >= kMaxScore;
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

int32_t CandidateEnough(const AnchorCandidate *candidates, int n, int k, LazyAgreement &agreement) {
    if (k == n - 1 && k > 0 && HighestScore(candidates, k) >= kLastSearchFloor) {
        return LastCandidateEnough(candidates, n, agreement.All());
    }
    // The second of three: it and the first must agree for any score of it
    // to settle the final score.
    if (n == kCandidateCount && k == 1 && candidates[0].score >= kLastSearchFloor &&
        agreement.Agree(0, 1)) {
        return MiddleCandidateEnough(candidates[0].score, agreement.All());
    }
    return kSureFullScore;
}

bool FullWhateverTheLast(int32_t first, int32_t from, uint32_t agreement) {
    // With the first score fixed, the final score of (first, x, u) cannot
    // fall as x or u grows while the order of the three stays the same; the
    // order changes where x or u meets another score or passes it by one. So
    // the lowest final score over x >= from, u >= 0 is taken where each of x
    // and u is at from, 0 or such a step: x at from or a step of first, with
    // u at 0 or a step of first or of x; or x one step above u (x = u or
    // x = u + 1) with u at a step where the order with first changes.
    const auto full = [&](int32_t x, int32_t u) {
        const int32_t scores[kCandidateCount] = {first, x, u};
        return CombineScores(scores, kCandidateCount, agreement) >= kMaxScore;
    };
    const int32_t fixedX[] = {from, first, first + 1};
    for (const int32_t x : fixedX) {
        if (x < from) {
            continue;
        }
        const int32_t us[] = {0, first, first + 1, x, x + 1};
        for (const int32_t u : us) {
            if (!full(x, u)) {
                return false;
            }
        }
    }
    for (int32_t above = 0; above <= 1; ++above) {
        const int32_t us[] = {from - above, first, first + 1, first - above, first + 1 - above};
        for (int32_t u : us) {
            u = Max(u, Max(from - above, 0));
            if (!full(u + above, u)) {
                return false;
            }
        }
    }
    return true;
}

int32_t MiddleCandidateEnough(int32_t first, uint32_t agreement) {
    // Candidates for the smallest such score, the first of which is needed
    // with the third scoring 0; whether one will do is checked.
    const int32_t low = Max(kSureFullScore - first, 0);
    int32_t tries[] = {low, low + 1, kMaxScore, kMaxScore + 1, first, first + 1, first + 2};
    constexpr int kTries = sizeof tries / sizeof tries[0];
    for (int p = 1; p < kTries; ++p) {
        for (int q = p; q > 0 && tries[q - 1] > tries[q]; --q) {
            const int32_t held = tries[q];
            tries[q] = tries[q - 1];
            tries[q - 1] = held;
        }
    }
    for (const int32_t t : tries) {
        if (t >= low && t < kSureFullScore && FullWhateverTheLast(first, t, agreement)) {
            return t;
        }
    }
    return kSureFullScore;
}

} // namespace trovemark
