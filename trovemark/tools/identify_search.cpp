#include "identify_search.h"

#include <algorithm>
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
                   unsigned threads, Candidates &out) {
    const unsigned workers =
        static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, count)));
    if (workers == 1) {
        return SearchSlice(probe, gallery, first, count, request, out);
    }
    std::vector<Candidates> lists(workers);
    std::vector<char> ok(workers, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; ++t) {
        pool.emplace_back([&, t] {
            std::uint64_t sliceFirst = 0;
            std::uint64_t sliceSize = 0;
            ShareOf(count, t, workers, sliceFirst, sliceSize);
            ok[t] = SearchSlice(probe, gallery, first + sliceFirst, sliceSize, request, lists[t]);
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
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
