// 1:N identification side by side with plain UserMatch over the same pairs,
// in one run: single-core rates on the cap25 gallery (400 fingers, 25
// minutiae each, every probe against every record) and on a large synthetic
// gallery; thread scaling; the load time and memory of a million-record
// gallery file. Prints figures; asserts nothing but that every search found
// what UserMatch finds.
//
//   identify_bench [--large N] [--probes P] [--million N] [--work DIR]
//                  [--threads-max T] [--rounds R] [--single 0] [--keep 1]
// --single 0 leaves out the one-thread tables.
// --keep 1 leaves the million-record gallery in DIR (identify_bench_million.tmg)
// with a probe, the template of its record 0 (identify_bench_probe.tpl), for
// timing trovemark-identify and its MPI sibling on it.
#include "gallery.h"
#include "identify_search.h"

#include "synthetic_fingers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using trovemark_test::TemplateBytes;
using namespace trovemark_tools;

constexpr std::size_t kCap25Fingers = 400;
constexpr std::uint64_t kGallerySeed = 0x6a11e7;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Set {
    std::string name;
    std::vector<TemplateBytes> gallery;
    std::vector<TemplateBytes> probes;
    std::vector<TrovemarkPrepared> records;
    std::vector<TrovemarkPrepared> preparedProbes;
    std::vector<signed char> scores; // UserMatch(probe p, record i) at p * size + i
};

// Every worker fills its own indexes; generation and preparing are not timed
// as part of a search.
template <typename F> void Parallel(std::size_t count, F fill) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([=, &fill] {
            for (std::size_t i = count * t / threads; i < count * (t + 1) / threads; ++i) {
                fill(i);
            }
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
}

void Prepare(Set &set) {
    set.records.resize(set.gallery.size());
    set.preparedProbes.resize(set.probes.size());
    Parallel(set.gallery.size(),
             [&](std::size_t i) { TrovemarkPrepare(set.gallery[i].data(), &set.records[i]); });
    for (std::size_t p = 0; p < set.probes.size(); ++p) {
        TrovemarkPrepare(set.probes[p].data(), &set.preparedProbes[p]);
    }
}

Set Cap25() {
    Set set{"cap25 (400 x 400)", {}, {}, {}, {}, {}};
    for (const trovemark_test::TemplatePair &pair :
         trovemark_test::GenuinePairs(kCap25Fingers, kGallerySeed)) {
        set.gallery.push_back(pair.a);
        set.probes.push_back(pair.b);
    }
    Prepare(set);
    return set;
}

// Unrelated fingers, with the probes' mates spread through them.
Set Large(std::size_t size, std::size_t probes) {
    Set set{"large (" + std::to_string(size) + " x " + std::to_string(probes) + ")",
            std::vector<TemplateBytes>(size),
            {},
            {},
            {},
            {}};
    Parallel(size, [&](std::size_t i) {
        set.gallery[i] = trovemark_test::SingleTemplate(kGallerySeed + 1000 + i, 25);
    });
    const auto mates = trovemark_test::GenuinePairs(probes, kGallerySeed + 1);
    for (std::size_t p = 0; p < probes; ++p) {
        set.gallery[size * p / probes + size / (2 * probes)] = mates[p].a;
        set.probes.push_back(mates[p].b);
    }
    Prepare(set);
    return set;
}

double Pairs(const Set &set) {
    return static_cast<double>(set.gallery.size()) * static_cast<double>(set.probes.size());
}

// Plain UserMatch over every pair; its scores are what each search must find.
double UserMatchRate(Set &set) {
    const std::size_t n = set.gallery.size();
    set.scores.assign(n * set.probes.size(), 0);
    const double start = Now();
    for (std::size_t p = 0; p < set.probes.size(); ++p) {
        for (std::size_t i = 0; i < n; ++i) {
            int score = 0;
            UserMatch(set.probes[p].data(), set.gallery[i].data(), 3, &score);
            set.scores[p * n + i] = static_cast<signed char>(score);
        }
    }
    return Pairs(set) / (Now() - start);
}

double PreparedPairRate(const Set &set, bool &same) {
    const std::size_t n = set.gallery.size();
    same = true;
    const double start = Now();
    for (std::size_t p = 0; p < set.probes.size(); ++p) {
        for (std::size_t i = 0; i < n; ++i) {
            int score = 0;
            TrovemarkMatchPrepared(&set.preparedProbes[p], &set.records[i], 3, &score);
            same = same && score == set.scores[p * n + i];
        }
    }
    return Pairs(set) / (Now() - start);
}

// What UserMatch's scores say the search must report for probe p.
Candidates Expected(const Set &set, std::size_t p, const SearchRequest &request) {
    const std::size_t n = set.gallery.size();
    std::vector<Candidates> all(1);
    for (std::size_t i = 0; i < n; ++i) {
        const int score = set.scores[p * n + i];
        if (score > 10 * request.level) {
            all[0].push_back({static_cast<unsigned int>(i), score});
        }
    }
    return MergeRanked(all, request.top);
}

bool Same(const Candidates &a, const Candidates &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto &x, const auto &y) {
               return x.index == y.index && x.score == y.score;
           });
}

double SearchRate(const Set &set, const SearchRequest &request, unsigned threads, bool &same) {
    same = true;
    std::vector<Candidates> results(set.probes.size());
    const double start = Now();
    for (std::size_t p = 0; p < set.probes.size(); ++p) {
        SearchThreads(set.preparedProbes[p], set.records.data(), 0, set.records.size(), request,
                      threads, results[p]);
    }
    const double seconds = Now() - start;
    for (std::size_t p = 0; p < set.probes.size(); ++p) {
        same = same && Same(results[p], Expected(set, p, request));
    }
    return Pairs(set) / seconds;
}

bool allSame = true;

void Row(const char *what, double rate, double base, bool same) {
    allSame = allSame && same;
    std::printf("  %-34s %12.0f /s  %6.2f x UserMatch  %s\n", what, rate, rate / base,
                same ? "same as UserMatch" : "DIFFERS FROM UserMatch");
}

// Each row is the best of `rounds` runs, the rows taking turns, so that a
// spell of load on the shared machine does not favour one of them.
void SingleCore(Set &set, int rounds) {
    std::printf("%s: %.0f pairs, one thread, best of %d rounds\n", set.name.c_str(), Pairs(set),
                rounds);
    const struct {
        const char *name;
        SearchRequest request; // level -1: UserMatch; -2: TrovemarkMatchPrepared
    } rows[] = {
        {"UserMatch (any level)", {-1, 0}},
        {"TrovemarkMatchPrepared, each pair", {-2, 0}},
        {"TrovemarkIdentify level 1", {1, 0}},
        {"TrovemarkIdentify level 3", {3, 0}},
        {"TrovemarkIdentify level 5", {5, 0}},
        {"TrovemarkIdentify top 1 (level 0)", {0, 1}},
        {"TrovemarkIdentify top 1, level 3", {3, 1}},
    };
    constexpr std::size_t kRows = sizeof rows / sizeof rows[0];
    double best[kRows] = {};
    bool same[kRows] = {};
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t r = 0; r < kRows; ++r) {
            bool rowSame = true;
            double rate = 0;
            if (rows[r].request.level == -1) {
                rate = UserMatchRate(set);
            } else if (rows[r].request.level == -2) {
                rate = PreparedPairRate(set, rowSame);
            } else {
                rate = SearchRate(set, rows[r].request, 1, rowSame);
            }
            best[r] = std::max(best[r], rate);
            same[r] = round == 0 ? rowSame : same[r] && rowSame;
        }
    }
    for (std::size_t r = 0; r < kRows; ++r) {
        Row(rows[r].name, best[r], best[0], same[r]);
    }
}

void Scaling(const Set &set, unsigned most, int rounds) {
    std::printf("%s: thread scaling, TrovemarkIdentify level 3, best of %d rounds\n",
                set.name.c_str(), rounds);
    std::vector<unsigned> counts = {1, 2, 4, 8};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](unsigned t) { return t > most; }),
                 counts.end());
    if (counts.empty() || counts.back() != most) {
        counts.push_back(most);
    }
    std::vector<double> best(counts.size(), 0);
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            bool runSame = false;
            best[c] = std::max(best[c], SearchRate(set, {3, 0}, counts[c], runSame));
            same = same && runSame;
        }
    }
    allSame = allSame && same;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        std::printf("  %3u threads %12.0f /s  efficiency %5.1f %%  %s\n", counts[c], best[c],
                    100.0 * best[c] / (best[0] * counts[c]),
                    same ? "same as UserMatch" : "DIFFERS");
    }
}

long StatusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

// Drops the file's pages from the page cache, so the next load reads the disk.
void Evict(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

void MillionFile(std::size_t count, const std::string &work, unsigned threads, bool keep) {
    std::printf("gallery file of %zu records (%zu bytes per prepared record)\n", count,
                sizeof(TrovemarkPrepared));
    std::vector<TrovemarkPrepared> records(count);
    double start = Now();
    Parallel(count, [&](std::size_t i) {
        const TemplateBytes t = trovemark_test::SingleTemplate(kGallerySeed + 5000000 + i, 25);
        TrovemarkPrepare(t.data(), &records[i]);
    });
    std::printf("  made and prepared in %.1f s (%u threads)\n", Now() - start, threads);
    std::vector<std::string> ids(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids[i] = "finger-" + std::to_string(i);
    }
    const std::string path = work + "/identify_bench_million.tmg";
    start = Now();
    const std::string error = WriteGalleryFile(path, records.data(), ids);
    if (!error.empty()) {
        std::printf("  %s\n", error.c_str());
        allSame = false;
        return;
    }
    std::printf("  written in %.1f s\n", Now() - start);
    std::vector<TrovemarkPrepared>().swap(records);
    std::vector<std::string>().swap(ids);
    const TemplateBytes probeTemplate = trovemark_test::SingleTemplate(kGallerySeed + 5000000, 25);
    TrovemarkPrepared probe;
    TrovemarkPrepare(probeTemplate.data(), &probe);
    for (const char *how : {"cold (evicted from the page cache)", "warm (in the page cache)"}) {
        if (how[0] == 'c') {
            Evict(path);
        }
        const long rssBefore = StatusKiB("VmRSS:");
        Gallery gallery;
        start = Now();
        const std::string loadError = gallery.LoadFile(path, threads);
        const double loaded = Now() - start;
        if (!loadError.empty()) {
            std::printf("  %s\n", loadError.c_str());
            allSame = false;
            return;
        }
        const long rssAfter = StatusKiB("VmRSS:");
        Candidates found;
        start = Now();
        SearchThreads(probe, gallery.records(), 0, gallery.size(), {3, 0}, threads, found);
        const double searched = Now() - start;
        const bool self = !found.empty() && found[0].index == 0 && found[0].score == 100;
        allSame = allSame && self;
        std::printf("  %-36s load (map + check every record, %u threads) %.3f s, "
                    "resident +%.0f MiB; search level 3: %.3f s, %.0f /s%s\n",
                    how, threads, loaded, (rssAfter - rssBefore) / 1024.0, searched,
                    gallery.size() / searched, self ? "" : " (the probe's own record not first!)");
    }
    std::ifstream sized(path, std::ios::binary | std::ios::ate);
    std::printf("  file size %.1f MiB\n", static_cast<double>(sized.tellg()) / (1024.0 * 1024.0));
    if (!keep) {
        std::remove(path.c_str());
        return;
    }
    std::ofstream probeFile(work + "/identify_bench_probe.tpl", std::ios::binary);
    probeFile.write(reinterpret_cast<const char *>(probeTemplate.data()),
                    trovemark::TemplateSize(trovemark::CountOf(probeTemplate.data())));
    std::printf("  kept %s and %s/identify_bench_probe.tpl\n", path.c_str(), work.c_str());
}

} // namespace

int main(int argc, char **argv) {
    std::size_t large = 100000;
    std::size_t probes = 8;
    std::size_t million = 1000000;
    std::string work = ".";
    unsigned most = std::max(1u, std::thread::hardware_concurrency());
    bool keep = false;
    int rounds = 2;
    bool single = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char *value = argv[i + 1];
        if (arg == "--large") {
            large = std::strtoul(value, nullptr, 10);
        } else if (arg == "--probes") {
            probes = std::strtoul(value, nullptr, 10);
        } else if (arg == "--million") {
            million = std::strtoul(value, nullptr, 10);
        } else if (arg == "--work") {
            work = value;
        } else if (arg == "--single") {
            single = std::string(value) != "0";
        } else if (arg == "--rounds") {
            rounds = std::max(1, std::atoi(value));
        } else if (arg == "--keep") {
            keep = std::string(value) == "1";
        } else if (arg == "--threads-max") {
            most = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("TROVEMARK_PREPARED_BYTES %d; %u cores\n", TROVEMARK_PREPARED_BYTES,
                std::thread::hardware_concurrency());
    if (single) {
        Set cap25 = Cap25();
        SingleCore(cap25, rounds);
    }
    Set big = Large(large, probes);
    if (single) {
        SingleCore(big, rounds);
    } else {
        UserMatchRate(big); // the scores each search is held to
    }
    Scaling(big, most, rounds);
    if (million > 0) {
        MillionFile(million, work, most, keep);
    }
    std::printf(allSame ? "every search found what UserMatch finds\n"
                        : "SOME SEARCH DIFFERED FROM UserMatch\n");
    return allSame ? 0 : 1;
}
