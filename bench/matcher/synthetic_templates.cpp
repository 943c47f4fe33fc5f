/*
 * Draws random minutiae around a finger's own origin, places them on the picture with a rotation
 * and a shift, and packs the result into fixed-size template buffers. An impression writes its
 * area bits first, then reads them back to decide which minutiae may stay, and packs those last.
 * One Random is handed through all of it, so the order of the draws is part of the result: one
 * draw more, less or elsewhere changes what the same seed gives from there on. The pair builders
 * keep drawing until both halves carry the full number of minutiae.
 */
#include "synthetic_templates.h"

#include <algorithm>
#include <cmath>

namespace synthetic {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The most that fits: 56 header bytes + 50 x 4 = 256, exactly kTemplateBufferSize.
constexpr int kMaxTemplateMinutiae = 50;
// Written per template of a pair; a pair with fewer on either side is thrown away.
constexpr int kUsedMinutiae = 25;
// Closest two minutiae of one finger may lie; real ridges rarely allow less.
constexpr int kMinSpacing = 11;
// Degrees, added to a first pose of -10..10, so a second impression can be turned by up to 30 from
// upright.
constexpr int kMaxRelativeRotation = 20;
constexpr int kMaxRelativeShift = 30;

struct Point {
    double x = 0;
    double y = 0;
};

struct FingerMinutia {
    // Relative to the finger's origin, so negative coordinates are normal; only Impression turns
    // them into picture pixels.
    Point at;
    int angle = 0;
    int quality = 0;
    int type = 0;
};

// Minutiae in the finger's own frame, origin at the middle of the print.
struct Finger {
    // Half axes of the print's ellipse in pixels; InsideEllipse divides by them, so they must not
    // be 0.
    double halfWidth = 0;
    double halfHeight = 0;
    std::vector<FingerMinutia> minutiae;
    Point core;
    bool hasDelta = false;
    Point delta;
};

// Where the finger's origin lands on the picture and how it is turned.
struct Pose {
    int rotation = 0;
    int shiftX = 0;
    int shiftY = 0;
};

// A scale below 1 shrinks both half axes. With halfWidth 100, the point (95, 0) is inside at scale
// 1.0 (0.95 squared is 0.90) but outside at 0.92 (95 / 92 squared is 1.07).
bool InsideEllipse(const Finger &finger, Point p, double scale) {
    const double u = p.x / (finger.halfWidth * scale);
    const double v = p.y / (finger.halfHeight * scale);
    return u * u + v * v <= 1.0;
}

// Rotates about the finger's origin first and shifts afterwards. Without a shift, a rotation of 90
// takes (10, 0) to (128, 154), ten pixels from the picture's middle (128, 144).
Point ToPicture(const Pose &pose, Point p) {
    const double r = pose.rotation * kPi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    return {kPictureWidth / 2 + pose.shiftX + p.x * c - p.y * s,
            kPictureHeight / 2 + pose.shiftY + p.x * s + p.y * c};
}

// Exact inverse of ToPicture: takes the shift off first, then applies the transposed rotation. A
// change to one of the two needs the same change in the other, or area and minutiae drift apart.
Point ToFinger(const Pose &pose, Point p) {
    const double r = pose.rotation * kPi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double dx = p.x - (kPictureWidth / 2 + pose.shiftX);
    const double dy = p.y - (kPictureHeight / 2 + pose.shiftY);
    return {dx * c + dy * s, -dx * s + dy * c};
}

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

// The remainder keeps the sign of a in C++, so -15 stays -15 and needs the 360 added to become
// 345; 725 becomes 5.
int WrapAngle(int a) {
    a %= 360;
    return a < 0 ? a + 360 : a;
}

// Draws points and rejects bad ones, at most 4000 times, so the finger may end up with fewer
// minutiae than candidates asks for.
Finger MakeFinger(Random &rng, int candidates) {
    Finger finger;
    finger.halfWidth = rng.range(88, 104);
    finger.halfHeight = rng.range(112, 132);
    for (int tries = 0; tries < 4000 && static_cast<int>(finger.minutiae.size()) < candidates;
         ++tries) {
        // Braces evaluate their parts from left to right, so x is drawn before y with every
        // compiler; function arguments would not promise that.
        const Point p{static_cast<double>(rng.range(-110, 110)),
                      static_cast<double>(rng.range(-135, 135))};
        if (!InsideEllipse(finger, p, 0.92)) {
            continue;
        }
        bool crowded = false;
        for (const FingerMinutia &m : finger.minutiae) {
            const double dx = m.at.x - p.x;
            const double dy = m.at.y - p.y;
            // Compares squares to save the root: offsets of (7, 8) give 113 < 121 and are
            // rejected, (8, 8) give 128 and pass.
            if (dx * dx + dy * dy < kMinSpacing * kMinSpacing) {
                crowded = true;
                break;
            }
        }
        if (crowded) {
            continue;
        }
        FingerMinutia m;
        m.at = p;
        m.angle = rng.range(0, 359);
        // Mostly good minutiae, with a tail of poor ones as extractors report.
        m.quality = rng.chance(75) ? rng.range(9, 15) : rng.range(3, 8);
        m.type = rng.range(0, 1);
        finger.minutiae.push_back(m);
    }
    finger.core = {static_cast<double>(rng.range(-12, 12)),
                   static_cast<double>(rng.range(-35, -10))};
    // The delta below is drawn even when this is false, so both cases use up the same number of
    // draws.
    finger.hasDelta = rng.chance(50);
    finger.delta = {static_cast<double>(rng.range(-70, -35)),
                    static_cast<double>(rng.range(45, 85))};
    return finger;
}

// Area bit k of word i covers pixels x 16k+8..16k+23, y 16i+8..16i+23; a set
// bit marks the block as outside the print.
void WriteArea(TemplateBuffer &t, const Finger &finger, const Pose &pose) {
    // 17 words of 15 blocks fill bytes 6 to 39, right up to the reference points at 40. Block 0
    // sits in bit 15, and bit 0 stays clear. Only a block's centre is tested, so blocks on the rim
    // count wholly in or wholly out.
    for (int i = 0; i < 17; ++i) {
        unsigned word = 0;
        for (int k = 0; k < 15; ++k) {
            const Point centre{16.0 * k + 16, 16.0 * i + 16};
            if (!InsideEllipse(finger, ToFinger(pose, centre), 1.0)) {
                word |= 1u << (15 - k);
            }
        }
        t[6 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
        t[7 + 2 * i] = static_cast<std::uint8_t>(word & 0xFF);
    }
}

// Mirrors how the matcher expands the area bits into 8 x 8 cells, so every
// written minutia lies where the template itself says the print is.
bool InsideArea(const TemplateBuffer &t, int x, int y) {
    if (x < 0 || y < 0 || x >= kPictureWidth || y >= kPictureHeight) {
        return false;
    }
    const int row = y >> 3;
    const int col = x >> 3;
    // The area words cover cell rows 1..34 and columns 1..30, that is pixels 8..279 and 8..247;
    // the border beyond has no bit and counts as outside.
    if (row < 1 || row > 34 || col < 1 || col > 30) {
        return false;
    }
    // Two cells share one block. Pixel (100, 50) is column 12, row 6, so k = 5 and i = 2: bytes 10
    // and 11, bit 10.
    const int i = (row - 1) / 2;
    const int k = (col - 1) / 2;
    const unsigned word = (static_cast<unsigned>(t[6 + 2 * i]) << 8) | t[7 + 2 * i];
    return ((word >> (15 - k)) & 1u) == 0;
}

void WriteReferencePoint(TemplateBuffer &t, int offset, Point p) {
    // Stored at half resolution so that each coordinate fits a byte, for example 131 as 65. A
    // point outside the picture, or one that halves to 0, leaves both bytes zero.
    const int x = Round(p.x) / 2;
    const int y = Round(p.y) / 2;
    if (x <= 0 || y <= 0 || x >= kPictureWidth / 2 || y >= kPictureHeight / 2) {
        return;
    }
    t[offset] = static_cast<std::uint8_t>(x);
    t[offset + 1] = static_cast<std::uint8_t>(y);
}

TemplateBuffer Impression(const Finger &finger, const Pose &pose, Random &rng, int wanted,
                          const Distortion &distortion = Distortion()) {
    TemplateBuffer t{};
    t[0] = 3;
    t[2] = static_cast<std::uint8_t>(rng.range(45, 95));
    // Must come before the minutiae, because InsideArea decides from the bits written here.
    WriteArea(t, finger, pose);
    WriteReferencePoint(t, 40, ToPicture(pose, finger.core));
    if (finger.hasDelta) {
        WriteReferencePoint(t, 42, ToPicture(pose, finger.delta));
    }

    std::vector<MinutiaRecord> kept;
    for (const FingerMinutia &fm : finger.minutiae) {
        if (rng.chance(distortion.dropPercent)) {
            continue;
        }
        const Point p = ToPicture(pose, fm.at);
        MinutiaRecord m;
        // Jitter is added after the rotation, so it is measured in picture pixels whatever the
        // pose.
        m.x = Round(p.x) + rng.range(-distortion.positionJitter, distortion.positionJitter);
        m.y = Round(p.y) + rng.range(-distortion.positionJitter, distortion.positionJitter);
        m.angle = WrapAngle(fm.angle + pose.rotation +
                            rng.range(-distortion.angleJitter, distortion.angleJitter));
        m.quality = fm.quality;
        m.type = fm.type;
        if (InsideArea(t, m.x, m.y)) {
            kept.push_back(m);
        }
    }
    const int spurious = rng.range(distortion.spuriousMin, distortion.spuriousMax);
    // The limit on tries ends the loop even if hardly any of the area lies on the picture.
    for (int added = 0, tries = 0; added < spurious && tries < 1000; ++tries) {
        MinutiaRecord m;
        m.x = rng.range(0, kPictureWidth - 1);
        m.y = rng.range(0, kPictureHeight - 1);
        if (!InsideArea(t, m.x, m.y)) {
            continue;
        }
        m.angle = rng.range(0, 359);
        m.quality = rng.range(3, 10);
        m.type = rng.range(0, 1);
        // Spurious minutiae go in at random places, the end included, because only the first
        // wanted entries are written; appended, most would be cut off again.
        const int at = rng.range(0, static_cast<int>(kept.size()));
        kept.insert(kept.begin() + at, m);
        ++added;
    }

    const int count = std::min(wanted, static_cast<int>(kept.size()));
    t[3] = static_cast<std::uint8_t>(count);
    const std::size_t size = TemplateSize(count);
    // Big-endian; 50 minutiae make 256 bytes, which already needs the high byte (1, 0), while 25
    // give (0, 156).
    t[4] = static_cast<std::uint8_t>(size >> 8);
    t[5] = static_cast<std::uint8_t>(size & 0xFF);
    for (int i = 0; i < count; ++i) {
        WriteMinutia(t, i, kept[i]);
    }
    return t;
}

Pose RandomPose(Random &rng) {
    return {rng.range(-10, 10), rng.range(-8, 8), rng.range(-8, 8)};
}

Pose MovedPose(const Pose &base, Random &rng) {
    return {base.rotation + rng.range(-kMaxRelativeRotation, kMaxRelativeRotation),
            base.shiftX + rng.range(-kMaxRelativeShift, kMaxRelativeShift),
            base.shiftY + rng.range(-kMaxRelativeShift, kMaxRelativeShift)};
}

int Count(const TemplateBuffer &t) {
    return t[3];
}

} // namespace

std::uint32_t Random::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// Takes one draw even when lo equals hi. For -3..3 the span is 7, so a draw of 100 leaves 2 and
// returns -1. hi must not lie below lo, since a span of 0 cannot divide.
int Random::range(int lo, int hi) {
    const std::uint32_t span = static_cast<std::uint32_t>(hi - lo) + 1u;
    return lo + static_cast<int>(next() % span);
}

// Values are masked to their field, not checked, so an x of -1 would be stored as 511. With x 100,
// y 50, angle 90, quality 12 and type 1 the word is 0x320C8B59. The index must stay below 50 to
// remain in the buffer.
void WriteMinutia(TemplateBuffer &buffer, int index, const MinutiaRecord &m) {
    const std::uint32_t w = (static_cast<std::uint32_t>(m.x & 0x1FF) << 23) |
                            (static_cast<std::uint32_t>(m.y & 0x1FF) << 14) |
                            (static_cast<std::uint32_t>(m.angle & 0x1FF) << 5) |
                            (static_cast<std::uint32_t>(m.quality & 0xF) << 1) |
                            static_cast<std::uint32_t>(m.type & 1);
    const std::size_t at = kHeaderSize + 4 * static_cast<std::size_t>(index);
    buffer[at] = static_cast<std::uint8_t>(w >> 24);
    buffer[at + 1] = static_cast<std::uint8_t>(w >> 16);
    buffer[at + 2] = static_cast<std::uint8_t>(w >> 8);
    buffer[at + 3] = static_cast<std::uint8_t>(w);
}

// Undoes WriteMinutia bit for bit but does not look at the count byte; an unused slot of a zeroed
// buffer reads as all zeros.
MinutiaRecord ReadMinutia(const TemplateBuffer &buffer, int index) {
    const std::size_t at = kHeaderSize + 4 * static_cast<std::size_t>(index);
    const std::uint32_t w = (static_cast<std::uint32_t>(buffer[at]) << 24) |
                            (static_cast<std::uint32_t>(buffer[at + 1]) << 16) |
                            (static_cast<std::uint32_t>(buffer[at + 2]) << 8) | buffer[at + 3];
    MinutiaRecord m;
    m.x = static_cast<int>((w >> 23) & 0x1FF);
    m.y = static_cast<int>((w >> 14) & 0x1FF);
    m.angle = static_cast<int>((w >> 5) & 0x1FF);
    m.quality = static_cast<int>((w >> 1) & 0xF);
    m.type = static_cast<int>(w & 1);
    return m;
}

std::size_t TemplateSize(int count) {
    return kHeaderSize + 4 * static_cast<std::size_t>(count);
}

std::vector<TemplatePair> GenuinePairs(std::size_t count, std::uint64_t seed,
                                       const Distortion &distortion) {
    Random rng(seed);
    std::vector<TemplatePair> pairs;
    // Rejected fingers use up draws too, yet a larger count with the same seed still begins with
    // the same pairs. The distortion has to leave 25 minutiae often enough, or the loop does not
    // end.
    while (pairs.size() < count) {
        const Finger finger = MakeFinger(rng, 60);
        const Pose first = RandomPose(rng);
        const Pose second = MovedPose(first, rng);
        TemplatePair pair{Impression(finger, first, rng, kUsedMinutiae, distortion),
                          Impression(finger, second, rng, kUsedMinutiae, distortion)};
        // A shift that pushes most of the print off the picture leaves too few
        // minutiae for a fair sample; draw another finger instead.
        if (Count(pair.a) == kUsedMinutiae && Count(pair.b) == kUsedMinutiae) {
            pairs.push_back(pair);
        }
    }
    return pairs;
}

std::vector<TemplatePair> ImpostorPairs(std::size_t count, std::uint64_t seed) {
    Random rng(seed);
    std::vector<TemplatePair> pairs;
    while (pairs.size() < count) {
        const Finger fingerA = MakeFinger(rng, 60);
        const Finger fingerB = MakeFinger(rng, 60);
        // Both poses are drawn independently within 10 degrees and 8 pixels, and the default
        // distortion applies.
        TemplatePair pair{Impression(fingerA, RandomPose(rng), rng, kUsedMinutiae),
                          Impression(fingerB, RandomPose(rng), rng, kUsedMinutiae)};
        if (Count(pair.a) == kUsedMinutiae && Count(pair.b) == kUsedMinutiae) {
            pairs.push_back(pair);
        }
    }
    return pairs;
}

std::vector<TemplatePair> BenchmarkGenuineSet() {
    return GenuinePairs(kBenchmarkSetSize, 20261218);
}

std::vector<TemplatePair> BenchmarkImpostorSet() {
    return ImpostorPairs(kBenchmarkSetSize, 20261219);
}

std::vector<TemplatePair> BenchmarkRoughGenuineSet() {
    // With 40 % dropped, 60 candidates leave about 36 before the area test, still above the 25
    // needed.
    return GenuinePairs(kBenchmarkSetSize, 20261220, Distortion{6, 10, 40, 3, 6});
}

TemplateBuffer SingleTemplate(std::uint64_t seed, int minutiae) {
    if (minutiae < 1) {
        minutiae = 1;
    }
    if (minutiae > kMaxTemplateMinutiae) {
        minutiae = kMaxTemplateMinutiae;
    }
    Random rng(seed);
    // Draws more candidates than are wanted, to make up for dropped ones: 50 gives 87, of which
    // about 70 survive a 20 % loss. If too few remain all the same, byte 3 holds the smaller
    // count.
    const Finger finger = MakeFinger(rng, minutiae + minutiae / 2 + 12);
    return Impression(finger, Pose{}, rng, minutiae);
}

} // namespace synthetic
