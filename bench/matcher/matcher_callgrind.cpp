// matcher_callgrind N [genuine|rough|impostor] [usermatch|prepared|identify]:
// builds the benchmark's synthetic sets and runs N comparisons of one of
// them: by UserMatch, by TrovemarkMatchPrepared on records prepared
// beforehand, or as searches (one probe, the set's B templates as the
// gallery, level 3), N comparisons in all. Instructions per comparison are
// the difference of two callgrind totals divided by N, e.g. of N and of 0
// comparisons (callgrind_per_comparison.sh does that).
#include "synthetic_fingers.h"

#include "trovemark.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    const char *set = argc >= 3 ? argv[2] : "genuine";
    const char *mode = argc >= 4 ? argv[3] : "usermatch";
    char *end = nullptr;
    const long n = argc >= 2 ? std::strtol(argv[1], &end, 10) : -1;
    const bool known = std::strcmp(set, "genuine") == 0 || std::strcmp(set, "rough") == 0 ||
                       std::strcmp(set, "impostor") == 0;
    const bool knownMode = std::strcmp(mode, "usermatch") == 0 ||
                           std::strcmp(mode, "prepared") == 0 || std::strcmp(mode, "identify") == 0;
    if (argc < 2 || argc > 4 || n < 0 || *end != '\0' || !known || !knownMode) {
        std::fprintf(stderr, "usage: matcher_callgrind N [genuine|rough|impostor] "
                             "[usermatch|prepared|identify]\n");
        return 2;
    }
    // All sets are always built so that runs differ only in the comparisons.
    const auto genuine = trovemark_test::BenchmarkGenuineSet();
    const auto rough = trovemark_test::BenchmarkRoughGenuineSet();
    const auto impostor = trovemark_test::BenchmarkImpostorSet();
    const auto &pairs = std::strcmp(set, "rough") == 0      ? rough
                        : std::strcmp(set, "impostor") == 0 ? impostor
                                                            : genuine;
    long long sum = 0;
    // Records are prepared in every mode, so that runs differ only in the
    // comparisons.
    std::vector<TrovemarkPrepared> probes(pairs.size());
    std::vector<TrovemarkPrepared> gallery(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        TrovemarkPrepare(pairs[k].a.data(), &probes[k]);
        TrovemarkPrepare(pairs[k].b.data(), &gallery[k]);
    }
    if (std::strcmp(mode, "identify") == 0) {
        TrovemarkCandidate found[8];
        long done = 0;
        for (std::size_t k = 0; done < n; ++k) {
            const long count = std::min<long>(n - done, static_cast<long>(gallery.size()));
            sum += TrovemarkIdentify(&probes[k % probes.size()], gallery.data(),
                                     static_cast<unsigned int>(count), 0, 3, 0, found, 8);
            done += count;
        }
        std::printf("%ld %s comparisons in searches, %lld found\n", n, set, sum);
        return 0;
    }
    const bool prepared = std::strcmp(mode, "prepared") == 0;
    for (long i = 0; i < n; ++i) {
        if (prepared) {
            const std::size_t k = static_cast<std::size_t>(i) % pairs.size();
            int score = 0;
            TrovemarkMatchPrepared(&probes[k], &gallery[k], 3, &score);
            sum += score;
            continue;
        }
        const trovemark_test::TemplatePair &p = pairs[static_cast<std::size_t>(i) % pairs.size()];
        int score = 0;
        UserMatch(p.a.data(), p.b.data(), 3, &score);
        sum += score;
    }
    std::printf("%ld %s comparisons, mean score %.2f\n", n, set,
                n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0);
    return 0;
}
