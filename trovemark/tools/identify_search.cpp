#include "identify_search.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace trovemark_tools {

namespace {

bool RanksBefore(const TrovemarkCandidate &a, const TrovemarkCandidate &b) {
    return a.score != b.score ? a.score > b.score : a.index < b.index;
}

} // namespace

void ShareOf(std::uint64_t count, unsigned part, unsigned parts, std::uint64_t &first,
             std::uint64_t &size) {
    first = count * part / parts;
    size = count * (part + 1) / parts - first;
}

bool SearchSlice(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                 std::uint64_t first, std::uint64_t count, const SearchRequest &request,
                 Candidates &out) {
    if (count == 0) {
        out.clear();
        return request.level >= 0 && request.level <= 5 && (request.level > 0 || request.top > 0);
    }
    const unsigned int capacity = static_cast<unsigned int>(
        request.top > 0 ? std::min<std::uint64_t>(request.top, count) : count);
    out.resize(capacity);
    const int found = TrovemarkIdentify(&probe, gallery + first, static_cast<unsigned int>(count),
                                        static_cast<unsigned int>(first), request.level,
                                        request.top, out.data(), capacity);
    if (found < 0) {
        out.clear();
        return false;
    }
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(found), capacity));
    return true;
}

ChunkDealer::ChunkDealer(std::uint64_t count, unsigned totalThreads, std::uint64_t minChunk)
    : count_(count), totalThreads_(std::max(1u, totalThreads)),
      smallest_(std::max<std::uint64_t>(
          1, std::min<std::uint64_t>(minChunk, (count + totalThreads_ - 1) / totalThreads_))) {}

bool ChunkDealer::Claim(unsigned threads, std::uint64_t &start, std::uint64_t &size) {
    const std::uint64_t weight = std::max(1u, threads);
    start = next_.load();
    do {
        if (start >= count_) {
            return false;
        }
        const std::uint64_t left = count_ - start;
        size = std::max(smallest_ * weight, left / (kChunkShare * totalThreads_) * weight);
        size = std::min(size, left);
    } while (!next_.compare_exchange_weak(start, start + size));
    return true;
}

bool SearchDealt(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                 std::uint64_t first, const SearchRequest &request, unsigned threads,
                 ChunkDealer &dealer, Candidates &out) {
    // What the library refuses, whatever the gallery holds.
    if (!SearchSlice(probe, gallery, first, 0, request, out)) {
        return false;
    }
    const unsigned workers = std::max(1u, threads);
    std::atomic<bool> failed{false};
    std::vector<Candidates> lists(workers);
    const auto work = [&](unsigned t) {
        Candidates part;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        while (!failed && dealer.Claim(1, start, size)) {
            if (!SearchSlice(probe, gallery, first + start, size, request, part)) {
                failed = true;
                return;
            }
            KeepFound(lists[t], part, request.top);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) {
        pool.emplace_back(work, t);
    }
    work(0);
    for (std::thread &t : pool) {
        t.join();
    }
    if (failed) {
        out.clear();
        return false;
    }
    out = MergeRanked(lists, request.top);
    return true;
}

bool SearchThreads(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                   std::uint64_t first, std::uint64_t count, const SearchRequest &request,
                   unsigned threads, Candidates &out, std::uint64_t minChunk) {
    const unsigned workers =
        static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, count)));
    if (workers == 1) {
        return SearchSlice(probe, gallery, first, count, request, out);
    }
    ChunkDealer dealer(count, workers, minChunk);
    return SearchDealt(probe, gallery, first, request, workers, dealer, out);
}

void KeepFound(Candidates &kept, const Candidates &found, unsigned int top) {
    kept.insert(kept.end(), found.begin(), found.end());
    if (top > 0 && kept.size() > 2 * static_cast<std::size_t>(top)) {
        kept = MergeRanked({kept}, top);
    }
}

Candidates MergeRanked(const std::vector<Candidates> &lists, unsigned int top) {
    Candidates all;
    for (const Candidates &list : lists) {
        all.insert(all.end(), list.begin(), list.end());
    }
    if (top > 0 && all.size() > top) {
        std::partial_sort(all.begin(), all.begin() + top, all.end(), RanksBefore);
        all.resize(top);
    } else {
        std::sort(all.begin(), all.end(), RanksBefore);
    }
    return all;
}

} // namespace trovemark_tools
