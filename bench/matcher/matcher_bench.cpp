// Comparisons per second of UserMatch on synthetic genuine and impostor
// pairs, of TrovemarkMatchPrepared on their prepared records and of
// TrovemarkIdentify over the impostor set's B templates, the mean score of
// each set and the stack one call takes.
#include "stack_probe.h"
#include "synthetic_fingers.h"

#include "trovemark.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kLevel = 3;

struct SetStats {
    double meanScore = 0;
    double acceptRate = 0;
};

SetStats Measure(const std::vector<trovemark_test::TemplatePair> &pairs) {
    long long sum = 0;
    long long accepted = 0;
    for (const trovemark_test::TemplatePair &p : pairs) {
        int score = 0;
        accepted += UserMatch(p.a.data(), p.b.data(), kLevel, &score);
        sum += score;
    }
    const double n = static_cast<double>(pairs.size());
    return {static_cast<double>(sum) / n, static_cast<double>(accepted) / n};
}

const std::vector<trovemark_test::TemplatePair> &GenuineSet() {
    static const auto set = trovemark_test::BenchmarkGenuineSet();
    return set;
}

const std::vector<trovemark_test::TemplatePair> &RoughGenuineSet() {
    static const auto set = trovemark_test::BenchmarkRoughGenuineSet();
    return set;
}

const std::vector<trovemark_test::TemplatePair> &ImpostorSet() {
    static const auto set = trovemark_test::BenchmarkImpostorSet();
    return set;
}

void ComparePairs(benchmark::State &state, const std::vector<trovemark_test::TemplatePair> &pairs) {
    const SetStats stats = Measure(pairs);
    std::size_t i = 0;
    for (auto _ : state) {
        const trovemark_test::TemplatePair &p = pairs[i];
        int score = 0;
        benchmark::DoNotOptimize(UserMatch(p.a.data(), p.b.data(), kLevel, &score));
        benchmark::DoNotOptimize(score);
        if (++i == pairs.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["mean_score"] = stats.meanScore;
    state.counters["accepted_at_level_3"] = stats.acceptRate;
}

void BM_UserMatchGenuine(benchmark::State &state) {
    ComparePairs(state, GenuineSet());
}
void BM_UserMatchRoughGenuine(benchmark::State &state) {
    ComparePairs(state, RoughGenuineSet());
}
void BM_UserMatchImpostor(benchmark::State &state) {
    ComparePairs(state, ImpostorSet());
}

BENCHMARK(BM_UserMatchGenuine);
BENCHMARK(BM_UserMatchRoughGenuine);
BENCHMARK(BM_UserMatchImpostor);

struct PreparedSet {
    std::vector<TrovemarkPrepared> a;
    std::vector<TrovemarkPrepared> b;
};

PreparedSet Prepare(const std::vector<trovemark_test::TemplatePair> &pairs) {
    PreparedSet set{std::vector<TrovemarkPrepared>(pairs.size()),
                    std::vector<TrovemarkPrepared>(pairs.size())};
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        TrovemarkPrepare(pairs[k].a.data(), &set.a[k]);
        TrovemarkPrepare(pairs[k].b.data(), &set.b[k]);
    }
    return set;
}

const PreparedSet &PreparedImpostorSet() {
    static const PreparedSet set = Prepare(ImpostorSet());
    return set;
}

void BM_MatchPreparedImpostor(benchmark::State &state) {
    const PreparedSet &set = PreparedImpostorSet();
    std::size_t i = 0;
    for (auto _ : state) {
        int score = 0;
        benchmark::DoNotOptimize(TrovemarkMatchPrepared(&set.a[i], &set.b[i], kLevel, &score));
        benchmark::DoNotOptimize(score);
        if (++i == set.a.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One search per iteration: a probe against all the B records; items are
// comparisons.
void BM_IdentifyImpostor(benchmark::State &state) {
    const PreparedSet &set = PreparedImpostorSet();
    const unsigned int n = static_cast<unsigned int>(set.b.size());
    std::size_t i = 0;
    TrovemarkCandidate found[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            TrovemarkIdentify(&set.a[i], set.b.data(), n, 0, kLevel, 0, found, 8));
        if (++i == set.a.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_MatchPreparedImpostor);
BENCHMARK(BM_IdentifyImpostor);

struct StackRun {
    const std::vector<trovemark_test::TemplatePair> *pairs;
};

// The deepest of the whole set, since the path through the stages depends on
// how many anchors and pairs a comparison finds.
void CompareAll(void *raw) {
    const StackRun *run = static_cast<const StackRun *>(raw);
    for (const trovemark_test::TemplatePair &p : *run->pairs) {
        int score = 0;
        UserMatch(p.a.data(), p.b.data(), kLevel, &score);
    }
}

std::size_t PeakStackOf(const std::vector<trovemark_test::TemplatePair> &pairs) {
    StackRun run{&pairs};
    return PeakStackBytes(CompareAll, &run);
}

// The same for the prepared functions: every prepared comparison of a set,
// and a search of its B records with every A as the probe.
void ComparePreparedAll(void *raw) {
    const PreparedSet &set = *static_cast<const PreparedSet *>(raw);
    TrovemarkCandidate found[8];
    for (std::size_t k = 0; k < set.a.size(); ++k) {
        int score = 0;
        TrovemarkMatchPrepared(&set.a[k], &set.b[k], kLevel, &score);
        TrovemarkIdentify(&set.a[k], set.b.data(), static_cast<unsigned int>(set.b.size()), 0,
                          kLevel, 0, found, 8);
    }
}

std::size_t PreparedPeakStackOf(const std::vector<trovemark_test::TemplatePair> &pairs) {
    PreparedSet set = Prepare(pairs);
    return PeakStackBytes(ComparePreparedAll, &set);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const SetStats genuine = Measure(GenuineSet());
    const SetStats rough = Measure(RoughGenuineSet());
    const SetStats impostor = Measure(ImpostorSet());
    benchmark::AddCustomContext("pairs_per_set", std::to_string(GenuineSet().size()));
    benchmark::AddCustomContext("genuine_mean_score", std::to_string(genuine.meanScore));
    benchmark::AddCustomContext("rough_genuine_mean_score", std::to_string(rough.meanScore));
    benchmark::AddCustomContext("impostor_mean_score", std::to_string(impostor.meanScore));
    benchmark::AddCustomContext(
        "usermatch_peak_stack_bytes",
        std::to_string(std::max(PeakStackOf(GenuineSet()), PeakStackOf(ImpostorSet()))));
    benchmark::AddCustomContext("prepared_and_identify_peak_stack_bytes",
                                std::to_string(std::max(PreparedPeakStackOf(GenuineSet()),
                                                        PreparedPeakStackOf(ImpostorSet()))));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
