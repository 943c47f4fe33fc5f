// The search for anchor pairs over both templates' neighbour tables.
#pragma once

#include "neighbour_lanes.h"
#include "neighbour_table.h"
#include "template_model.h"
#include "tuning.h"

#include <cstdint>

namespace trovemark {

struct AnchorCandidate {
    int32_t indexA;
    int32_t indexB;
    int32_t similarity;
    int32_t score;
};

// reverseIndex[m] = position of minutia m in the row, or kNotANeighbour.
void BuildReverseIndex(const NeighbourEntry *row, int count, uint8_t *reverseIndex);

// Whether entries eA, eB of the best pair's rows place a new pair where the
// best pair says it should be.
bool ConsistentWithBest(const NeighbourEntry &eA, const NeighbourEntry &eB);

void InsertTopThree(const AnchorCandidate &entry, AnchorCandidate *list);

// A's neighbour entries of all rows in one list, grouped by the row's type and
// by relDirection in groups of 4 degrees, as byte lanes. A B neighbour's
// direction window is then a run of the list, tested 16 entries at a time;
// its few candidates are what the rows' window scans would find.
constexpr int kDirectionGroupWidth = 4;
constexpr int kDirectionGroups = kAngleRange / kDirectionGroupWidth;
constexpr int kEntryCapacity = kMaxUsedMinutiae * kNeighbourRowCapacity;

struct EntryLanes {
    uint16_t groupStart[2 * kDirectionGroups + 1]; // group g of type t: t * kDirectionGroups + g
    // relDirection & 0xff: within a window's run, directions differ from the
    // B neighbour's by at most kDirectionWindow + kDirectionGroupWidth - 1,
    // so the byte difference is the true one.
    uint8_t direction[kEntryCapacity + kLaneBlock];
    uint8_t distance[kEntryCapacity + kLaneBlock];
    uint8_t angle[kEntryCapacity + kLaneBlock]; // LaneAngle(relAngle)
    uint8_t row[kEntryCapacity];
    uint8_t position[kEntryCapacity];
};

// What the anchor search needs of template A alone, made once however many
// templates B it meets: A's neighbour table, rows in column order, and the
// entry lanes over it.
struct AnchorSearchA {
    NeighbourTable table;
    EntryLanes lanes;
};

void PrepareAnchorSearch(const TemplateModel &a, AnchorSearchA &search);

// candidates: kCandidateCount entries cleared by the caller. Returns how many
// were kept, in descending similarity.
int FindAnchorCandidates(const TemplateModel &a, const TemplateModel &b,
                         AnchorCandidate *candidates);

// The same with A's part prepared and B's neighbour table built.
int FindAnchorCandidates(const TemplateModel &a, const AnchorSearchA &searchA,
                         const TemplateModel &b, const NeighbourTable &tableB,
                         AnchorCandidate *candidates);

} // namespace trovemark
