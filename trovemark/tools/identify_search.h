// Searching a gallery with TrovemarkIdentify on several threads: threads take
// chunks from a dealer, and the ranked lists are merged by the library's
// rule (score high first, ties by lower index), so any number of threads, or
// of processes each searching the chunks dealt to it, gives the same list.
#pragma once

#include "trovemark.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace trovemark_tools {

using Candidates = std::vector<TrovemarkCandidate>;

struct SearchRequest {
    int level = 3;        // 1..5: scores above 10 x level; 0: above 0 (then top > 0)
    unsigned int top = 0; // 0: every candidate above the threshold
};

// Searches records [first, first + count) of gallery; indexes in the result
// count from the gallery's start. Returns false (and the library's -1 in
// error) for arguments the library refuses.
bool SearchSlice(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                 std::uint64_t first, std::uint64_t count, const SearchRequest &request,
                 Candidates &out);

// The fewest records a thread searches in one call: enough that the probe's
// part, made once per call, costs little beside them.
constexpr std::uint64_t kMinChunk = 256;
// A chunk is 1 / (kChunkShare x threads) of what is left.
constexpr unsigned kChunkShare = 2;

// Hands out records [0, count) of a search in chunks, from any thread: each a
// share of what is left, in proportion to the claimant's threads out of
// totalThreads, and at least minChunk records per thread (fewer only for a
// small gallery, and for the last chunk). So no claimant is left with much
// when the others are done, one that lost its core on a shared machine
// included.
class ChunkDealer {
public:
    ChunkDealer(std::uint64_t count, unsigned totalThreads, std::uint64_t minChunk = kMinChunk);

    // The next chunk for a claimant with `threads` threads; false when none is
    // left.
    bool Claim(unsigned threads, std::uint64_t &start, std::uint64_t &size);

private:
    std::atomic<std::uint64_t> next_{0};
    std::uint64_t count_;
    unsigned totalThreads_;
    std::uint64_t smallest_;
};

// Searches the chunks that threads claim from dealer, one thread's weight
// each, until none is left; indexes count from first + the dealer's 0.
bool SearchDealt(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                 std::uint64_t first, const SearchRequest &request, unsigned threads,
                 ChunkDealer &dealer, Candidates &out);

// The same on threads, each searching chunks of at least minChunk records
// (fewer only for a small gallery) while chunks are left, merged.
bool SearchThreads(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                   std::uint64_t first, std::uint64_t count, const SearchRequest &request,
                   unsigned threads, Candidates &out, std::uint64_t minChunk = kMinChunk);

// Ranked lists of disjoint slices into one ranked list, cut to top (0: all).
Candidates MergeRanked(const std::vector<Candidates> &lists, unsigned int top);

// Adds a chunk's list to those kept so far, unranked; with top K, cut back
// now and then so that never much more than K are held. MergeRanked ranks
// them at the end.
void KeepFound(Candidates &kept, const Candidates &found, unsigned int top);

// Share `part` of `parts` of count records: [first, first + size).
void ShareOf(std::uint64_t count, unsigned part, unsigned parts, std::uint64_t &first,
             std::uint64_t &size);

} // namespace trovemark_tools
