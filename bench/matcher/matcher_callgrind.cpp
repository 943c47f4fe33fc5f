// matcher_callgrind N [genuine|rough|impostor]: builds the benchmark's
// synthetic sets and runs N comparisons of one of them. Instructions per
// comparison are the difference of two callgrind totals divided by N, e.g.
// of N and of 0 comparisons (callgrind_per_comparison.sh does that).
#include "synthetic_fingers.h"

#include "trovemark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    const char *set = argc == 3 ? argv[2] : "genuine";
    char *end = nullptr;
    const long n = argc >= 2 ? std::strtol(argv[1], &end, 10) : -1;
    const bool known = std::strcmp(set, "genuine") == 0 || std::strcmp(set, "rough") == 0 ||
                       std::strcmp(set, "impostor") == 0;
    if (argc < 2 || argc > 3 || n < 0 || *end != '\0' || !known) {
        std::fprintf(stderr, "usage: matcher_callgrind N [genuine|rough|impostor]\n");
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
    for (long i = 0; i < n; ++i) {
        const trovemark_test::TemplatePair &p = pairs[static_cast<std::size_t>(i) % pairs.size()];
        int score = 0;
        UserMatch(p.a.data(), p.b.data(), 3, &score);
        sum += score;
    }
    std::printf("%ld %s comparisons, mean score %.2f\n", n, set,
                n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0);
    return 0;
}
