// Deterministic synthetic minutiae templates in trovemark's byte format, for
// benchmarks, fuzz seeds and the cross-platform score check. A "finger" is a
// set of minutiae inside an elliptical print area; an impression places it
// on the 256 x 288 picture with a rotation and a shift, jitters every
// minutia, drops some and adds a few spurious ones.
//
// The benchmark sets are compared across changes by their instruction counts:
// a change to what is drawn here makes the counts before and after unequal.
#pragma once

#include "template_builder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trovemark_test {

// How much one impression differs from the finger it shows.
struct Distortion {
    int positionJitter = 3; // pixels, each direction
    int angleJitter = 5;    // degrees
    int dropPercent = 20;
    int spuriousMin = 2;
    int spuriousMax = 4;
};

// Genuine pairs: two impressions of the same finger, the second rotated by up
// to +-20 degrees and shifted by up to +-30 pixels against the first. Each
// template holds 25 minutiae and its size in the size bytes.
std::vector<TemplatePair> GenuinePairs(std::size_t count, std::uint64_t seed,
                                       const Distortion &distortion = Distortion());

// Impostor pairs: impressions of two unrelated fingers.
std::vector<TemplatePair> ImpostorPairs(std::size_t count, std::uint64_t seed);

// The sets that the benchmark and the instruction count compare.
constexpr std::size_t kBenchmarkSetSize = 500;
std::vector<TemplatePair> BenchmarkGenuineSet();
std::vector<TemplatePair> BenchmarkImpostorSet();
// Genuine pairs with twice the jitter and twice the losses, whose scores
// spread over the whole range instead of sitting at 100.
std::vector<TemplatePair> BenchmarkRoughGenuineSet();

// One impression with the given number of minutiae (1..50) written to it.
TemplateBytes SingleTemplate(std::uint64_t seed, int minutiae);

} // namespace trovemark_test
