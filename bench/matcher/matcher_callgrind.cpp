// matcher_callgrind N [genuine|impostor]: builds the benchmark's synthetic
// set and runs N comparisons of it. Instructions per comparison are the
// difference of two callgrind totals divided by N, e.g. N and 0.
#include "synthetic_templates.h"

#include "trovemark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: matcher_callgrind N [genuine|impostor]\n");
        return 2;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    const bool impostor = argc == 3 && std::strcmp(argv[2], "impostor") == 0;
    // Both sets are always built so that runs differ only in the comparisons.
    const auto genuine = synthetic::BenchmarkGenuineSet();
    const auto impostors = synthetic::BenchmarkImpostorSet();
    const auto &pairs = impostor ? impostors : genuine;
    long long sum = 0;
    for (long i = 0; i < n; ++i) {
        const synthetic::TemplatePair &p = pairs[static_cast<std::size_t>(i) % pairs.size()];
        int score = 0;
        UserMatch(p.a.data(), p.b.data(), 3, &score);
        sum += score;
    }
    std::printf("%ld %s comparisons, mean score %.2f\n", n, impostor ? "impostor" : "genuine",
                n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0);
    return 0;
}
