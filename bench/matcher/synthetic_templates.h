// Deterministic synthetic minutiae templates in trovemark's byte format, for
// benchmarks, fuzz seeds and the cross-platform score check. A "finger" is a
// set of minutiae inside an elliptical print area; an impression places it
// on the 256 x 288 picture with a rotation and a shift, jitters every
// minutia, drops some and adds a few spurious ones.
#ifndef SYNTHETIC_TEMPLATES_H
#define SYNTHETIC_TEMPLATES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace synthetic {

// The buffer size callers hand to UserMatch; a 25-minutia template fills
// the first 156 bytes and the rest stays zero.
constexpr std::size_t kTemplateBufferSize = 256;
constexpr std::size_t kHeaderSize = 56;
constexpr int kPictureWidth = 256;
constexpr int kPictureHeight = 288;

using TemplateBuffer = std::array<std::uint8_t, kTemplateBufferSize>;

struct TemplatePair {
    TemplateBuffer a{};
    TemplateBuffer b{};
};

struct MinutiaRecord {
    int x = 0;
    int y = 0;
    int angle = 0;
    int quality = 0;
    int type = 0;
};

// Small fixed generator so the sets are the same with every compiler and
// standard library (std distributions are not).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next();
    // Uniform integer in lo..hi, both included.
    int range(int lo, int hi);
    bool chance(int percent) { return range(0, 99) < percent; }

private:
    std::uint64_t state_;
};

// Writes minutia i (big-endian 9/9/9/4/1 bits) at offset 56 + 4i.
void WriteMinutia(TemplateBuffer &buffer, int index, const MinutiaRecord &m);
MinutiaRecord ReadMinutia(const TemplateBuffer &buffer, int index);

// Number of bytes a template with count minutiae occupies (56 + 4 x count).
std::size_t TemplateSize(int count);

// How much one impression differs from the finger it shows.
struct Distortion {
    int positionJitter = 3; // pixels, each direction
    int angleJitter = 5;    // degrees
    int dropPercent = 20;
    int spuriousMin = 2;
    int spuriousMax = 4;
};

// Genuine pairs: two impressions of the same finger, the second rotated by up
// to +-20 degrees and shifted by up to +-30 pixels against the first.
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
TemplateBuffer SingleTemplate(std::uint64_t seed, int minutiae);

} // namespace synthetic

#endif
