// The matcher written plainly, stage by stage, on whole records: the
// definition that the shipped fast path is held to. Linked by tests, fuzzers
// and benchmarks only, never by the library.
#pragma once

#include "alignment.h"
#include "neighbours.h"
#include "scoring.h"
#include "template_model.h"
#include "tuning.h"

#include <cstdint>

namespace trovemark {
namespace reference {

// Decodes both templates and runs every stage below in order; the score
// 0..100 that MatchTemplates must give.
int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB);

// Neighbour tables and the anchor search.

// Every pair i < j by the pair rule, rows compacted in column order.
void BuildNeighbourTable(const TemplateModel &model, NeighbourTable &table);

// Selection sort of every row by relDirection: the first of equal smallest
// values is swapped to the front, so equal values change their order.
void SortNeighbourRows(NeighbourTable &table);

constexpr int kDirectionIndexSize = 372; // relDirection 0..359 plus the window

// Over one sorted row: At(v) = position of the first entry with relDirection
// >= v, v = -kDirectionWindow..371 (0 for every v < 0).
struct DirectionIndex {
    uint8_t entries[kDirectionWindow + kDirectionIndexSize];
    uint8_t At(int v) const { return entries[kDirectionWindow + v]; }
};

void BuildDirectionIndex(const NeighbourEntry *row, int count, DirectionIndex &index);

int32_t NeighbourhoodSimilarity(const NeighbourEntry *rowA, const DirectionIndex &directionIndex,
                                const NeighbourEntry *rowB, int countB);

// candidates: kCandidateCount entries cleared by the caller. Returns how many
// were kept, in descending similarity.
int FindAnchorCandidates(const TemplateModel &a, const TemplateModel &b,
                         AnchorCandidate *candidates);

// Alignment on an anchor pair and pairing.

struct PolarEntry {
    int32_t index;
    int32_t distance;
    int32_t direction;
};

struct MinutiaPair {
    int32_t indexA;
    int32_t indexB;
};

// One rotation tried on one anchor pair. Slots are indexed by minutia index;
// a slot whose x is 0 is empty.
struct Alignment {
    int32_t ax;
    int32_t ay;
    int32_t bx;
    int32_t by;
    Minutia aKept[kMaxUsedMinutiae];  // kept A minutiae as decoded (A's frame)
    Minutia aMoved[kMaxUsedMinutiae]; // kept A minutiae moved into B's frame
    Minutia bMoved[kMaxUsedMinutiae]; // kept B minutiae moved into A's frame
    ReferencePoints aReferenceMoved;  // (0, 0) for a point that is not moved
    ReferencePoints bReferenceMoved;
    int32_t kA;
    int32_t kB;
    PolarEntry polarA[kMaxUsedMinutiae];
    PolarEntry polarB[kMaxUsedMinutiae];
    int32_t polarCountA;
    int32_t polarCountB;
    MinutiaPair pairs[kMaxUsedMinutiae];
    int32_t pairCount;
};

// Moves model's minutiae so that (ox, oy) lands on (tx, ty), rotated by rot
// degrees, and stores those that land inside the other template's area at
// their index in moved (and kept, when given, as decoded); other slots are
// left as they are. Returns how many were kept.
int TransformMinutiae(const TemplateModel &model, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                      int32_t rot, const uint8_t *otherAreaMask, Minutia *moved, Minutia *kept,
                      ReferencePoints &movedReference);

// Distance and direction of every non-empty slot seen from (cx, cy).
int BuildPolarList(const Minutia *slots, int slotCount, int32_t cx, int32_t cy, PolarEntry *list);

// Greedy one-pass pairing; returns the number of pairs, as minutia indices.
int PairMinutiae(const Minutia *aKept, const Minutia *bMoved, const PolarEntry *polarA, int countA,
                 const PolarEntry *polarB, int countB, MinutiaPair *pairs);

// Sets candidate.score to the best rotation score of the anchor pair. With
// enough, stops at the first rotation that brings the best to at least
// enough, as the fast path may.
void ScoreCandidate(const TemplateModel &a, const TemplateModel &b, AnchorCandidate &candidate,
                    int32_t enough = kNoScoreLimit);

// Scoring.

PairSums SumPairScores(const Alignment &al);

enum class PairSide { A, B };

UnpairedWeights UnpairedPenalty(const Minutia *moved, int slotCount, const MinutiaPair *pairs,
                                int pairCount, PairSide side, int32_t cx, int32_t cy,
                                const uint8_t *otherBlockQuality);

// The rotation score of an alignment with at least one pair.
int32_t RotationScore(const TemplateModel &a, const TemplateModel &b, const Alignment &al);

// Sorts the n >= 1 scored candidates (descending, by exchange) and returns the
// final score 0..100.
int CombineCandidates(AnchorCandidate *candidates, int n, const TemplateModel &a,
                      const TemplateModel &b);

} // namespace reference
} // namespace trovemark
