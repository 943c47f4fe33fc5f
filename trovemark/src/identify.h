// One probe against many prepared records: the search behind
// TrovemarkIdentify, and the merge of the ranked lists of gallery slices.
#pragma once

#include "prepared.h"
#include "trovemark.h"

namespace trovemark {

// TrovemarkIdentify over records laid end to end, kPreparedBytes apart.
int Identify(ConstRecordBytes probe, ConstRecordBytes gallery, unsigned int count,
             unsigned int base, int level, unsigned int top, TrovemarkCandidate *results,
             unsigned int capacity);

int MergeCandidates(const TrovemarkCandidate *first, unsigned int firstCount,
                    const TrovemarkCandidate *second, unsigned int secondCount, unsigned int top,
                    TrovemarkCandidate *results, unsigned int capacity);

// Whether p ranks before q: higher score, or the same score and lower index.
inline bool RanksBefore(const TrovemarkCandidate &p, const TrovemarkCandidate &q) {
    return p.score != q.score ? p.score > q.score : p.index < q.index;
}

} // namespace trovemark
