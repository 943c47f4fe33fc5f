#include "identify.h"

#include "int_math.h"
#include "match_templates.h"
#include "prepared.h"
#include "tuning.h"

#include <climits>

namespace trovemark {

namespace {

constexpr int kMaxLevel = 5;
constexpr int kThresholdPerLevel = 10;

// The best candidates met so far, at most `size`, as a binary heap in the
// caller's array whose root is the one that ranks last: a newcomer only has
// to beat the root.
class RankedKeep {
public:
    RankedKeep(TrovemarkCandidate *slots, unsigned int size) : slots_(slots), size_(size) {}

    bool Full() const { return held_ == size_; }
    // The one that ranks last; only when Full() and size > 0.
    const TrovemarkCandidate &Last() const { return slots_[0]; }

    void Offer(const TrovemarkCandidate &c) {
        if (!Full()) {
            unsigned int k = held_++;
            while (k > 0) {
                const unsigned int parent = (k - 1) / 2;
                if (!RanksBefore(slots_[parent], c)) {
                    break;
                }
                slots_[k] = slots_[parent];
                k = parent;
            }
            slots_[k] = c;
            return;
        }
        if (size_ == 0 || !RanksBefore(c, slots_[0])) {
            return;
        }
        SiftDown(0, c, held_);
    }

    // Ranks what is held, best first; returns how many.
    unsigned int Rank() {
        for (unsigned int end = held_; end > 1; --end) {
            const TrovemarkCandidate last = slots_[0];
            const TrovemarkCandidate moved = slots_[end - 1];
            SiftDown(0, moved, end - 1);
            slots_[end - 1] = last;
        }
        return held_;
    }

private:
    // Puts c at k of the heap slots_[0..end), moving later-ranked children up.
    void SiftDown(unsigned int k, const TrovemarkCandidate &c, unsigned int end) {
        for (;;) {
            unsigned int child = 2 * k + 1;
            if (child >= end) {
                break;
            }
            if (child + 1 < end && RanksBefore(slots_[child], slots_[child + 1])) {
                ++child;
            }
            if (!RanksBefore(c, slots_[child])) {
                break;
            }
            slots_[k] = slots_[child];
            k = child;
        }
        slots_[k] = c;
    }

    TrovemarkCandidate *slots_;
    unsigned int size_;
    unsigned int held_ = 0;
};

} // namespace

int Identify(ConstRecordBytes probe, ConstRecordBytes gallery, unsigned int count,
             unsigned int base, int level, unsigned int top, TrovemarkCandidate *results,
             unsigned int capacity) {
    if (probe == nullptr || (gallery == nullptr && count > 0) ||
        (results == nullptr && capacity > 0) || level < 0 || level > kMaxLevel ||
        (level == 0 && top == 0) || count > static_cast<unsigned int>(INT_MAX) ||
        (count > 0 && base > UINT_MAX - (count - 1))) {
        return -1;
    }
    const int32_t threshold = kThresholdPerLevel * level;
    const unsigned int keepSize = top > 0 && top < capacity ? top : capacity;
    RankedKeep keep(results, keepSize);
    unsigned int qualifying = 0;
    // An unusable probe scores 0 against everything: nothing qualifies.
    if (RecordUsable(probe)) {
        ProbeSide side;
        ProbeSideOf(probe, side);
        AnchorFramesA frames;
        PrepareAnchorFrames(side.model, side.lanes, frames);
        CandidateSide candidate;
        for (unsigned int i = 0; i < count; ++i) {
            const bool counting = top == 0 || qualifying < top;
            if (!counting && keepSize == 0) {
                break; // the answer's size is top, and nothing more is written
            }
            ConstRecordBytes record = gallery + static_cast<size_t>(i) * kPreparedBytes;
            if (!RecordUsable(record)) {
                continue;
            }
            // Scores no more than the floor need not be exact: the threshold
            // while the qualifying ones are being counted, then also the
            // last one kept, which a later index cannot displace on a tie.
            const int32_t floor =
                counting || !keep.Full() ? threshold : Max(threshold, keep.Last().score);
            CandidateSideOf(record, candidate);
            const int32_t score = MatchSides(side, candidate, floor, &frames);
            if (score <= floor) {
                continue;
            }
            ++qualifying;
            keep.Offer(TrovemarkCandidate{base + i, score});
        }
    }
    keep.Rank();
    const unsigned int answer = top > 0 && top < qualifying ? top : qualifying;
    return static_cast<int>(answer);
}

int MergeCandidates(const TrovemarkCandidate *first, unsigned int firstCount,
                    const TrovemarkCandidate *second, unsigned int secondCount, unsigned int top,
                    TrovemarkCandidate *results, unsigned int capacity) {
    if ((first == nullptr && firstCount > 0) || (second == nullptr && secondCount > 0) ||
        (results == nullptr && capacity > 0)) {
        return -1;
    }
    unsigned int limit = top > 0 && top < capacity ? top : capacity;
    if (static_cast<unsigned long long>(firstCount) + secondCount < limit) {
        limit = firstCount + secondCount;
    }
    if (limit > static_cast<unsigned int>(INT_MAX)) {
        limit = static_cast<unsigned int>(INT_MAX);
    }
    unsigned int p = 0;
    unsigned int q = 0;
    for (unsigned int k = 0; k < limit; ++k) {
        const bool takeFirst =
            q == secondCount || (p < firstCount && !RanksBefore(second[q], first[p]));
        results[k] = takeFirst ? first[p++] : second[q++];
    }
    return static_cast<int>(limit);
}

} // namespace trovemark
