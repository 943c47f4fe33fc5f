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

bool SearchThreads(const TrovemarkPrepared &probe, const TrovemarkPrepared *gallery,
                   std::uint64_t first, std::uint64_t count, const SearchRequest &request,
                   unsigned threads, Candidates &out, std::uint64_t minChunk) {
    const unsigned workers =
        static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, count)));
    if (workers == 1) {
        return SearchSlice(probe, gallery, first, count, request, out);
    }
    // Threads take chunks in turn instead of one fixed slice each, so that no
    // thread is left with much when the others are done (a thread that lost its
    // core on a shared machine included): each chunk is a share of what is
    // left, down to minChunk. A small gallery gives one chunk per thread.
    const std::uint64_t smallest =
        std::min<std::uint64_t>(minChunk, (count + workers - 1) / workers);
    const auto claim = [&](std::atomic<std::uint64_t> &next, std::uint64_t &size) {
        std::uint64_t start = next.load();
        do {
            if (start >= count) {
                return start;
            }
            size = std::max(smallest, (count - start) / (kChunkShare * workers));
            size = std::min(size, count - start);
        } while (!next.compare_exchange_weak(start, start + size));
        return start;
    };
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<Candidates> lists(workers);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; ++t) {
        pool.emplace_back([&, t] {
            Candidates part;
            std::uint64_t size = 0;
            for (std::uint64_t start = claim(next, size); start < count && !failed;
                 start = claim(next, size)) {
                if (!SearchSlice(probe, gallery, first + start, size, request, part)) {
                    failed = true;
                    return;
                }
                // Kept whole and ranked once at the end; with top K, cut back
                // now and then so a thread never holds much more than K.
                Candidates &mine = lists[t];
                mine.insert(mine.end(), part.begin(), part.end());
                if (request.top > 0 && mine.size() > 2 * static_cast<std::size_t>(request.top)) {
                    mine = MergeRanked({mine}, request.top);
                }
            }
        });
    }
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
