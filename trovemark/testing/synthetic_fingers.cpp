#include "synthetic_fingers.h"

#include "synthetic_random.h"

#include <algorithm>
#include <cmath>

namespace trovemark_test {

namespace {

using trovemark::kPictureHeight;
using trovemark::kPictureWidth;
using FingerRandom = Random<SplitMix64>;

constexpr double kPi = 3.14159265358979323846;
// Closest two minutiae of one finger may lie; real ridges rarely allow less.
constexpr int kMinSpacing = 11;
constexpr int kMaxRelativeRotation = 20;
constexpr int kMaxRelativeShift = 30;

struct Point {
    double x = 0;
    double y = 0;
};

struct FingerMinutia {
    Point at;
    int angle = 0;
    int quality = 0;
    int type = 0;
};

// Minutiae in the finger's own frame, origin at the middle of the print.
struct Finger {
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

bool InsideEllipse(const Finger &finger, Point p, double scale) {
    const double u = p.x / (finger.halfWidth * scale);
    const double v = p.y / (finger.halfHeight * scale);
    return u * u + v * v <= 1.0;
}

Point ToPicture(const Pose &pose, Point p) {
    const double r = pose.rotation * kPi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    return {kPictureWidth / 2 + pose.shiftX + p.x * c - p.y * s,
            kPictureHeight / 2 + pose.shiftY + p.x * s + p.y * c};
}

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

int WrapAngle(int a) {
    a %= 360;
    return a < 0 ? a + 360 : a;
}

Finger MakeFinger(FingerRandom &rng, int candidates) {
    Finger finger;
    finger.halfWidth = rng.Range(88, 104);
    finger.halfHeight = rng.Range(112, 132);
    for (int tries = 0; tries < 4000 && static_cast<int>(finger.minutiae.size()) < candidates;
         ++tries) {
        const Point p{static_cast<double>(rng.Range(-110, 110)),
                      static_cast<double>(rng.Range(-135, 135))};
        if (!InsideEllipse(finger, p, 0.92)) {
            continue;
        }
        bool crowded = false;
        for (const FingerMinutia &m : finger.minutiae) {
            const double dx = m.at.x - p.x;
            const double dy = m.at.y - p.y;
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
        m.angle = rng.Range(0, 359);
        // Mostly good minutiae, with a tail of poor ones as extractors report.
        m.quality = rng.Chance(75) ? rng.Range(9, 15) : rng.Range(3, 8);
        m.type = rng.Range(0, 1);
        finger.minutiae.push_back(m);
    }
    finger.core = {static_cast<double>(rng.Range(-12, 12)),
                   static_cast<double>(rng.Range(-35, -10))};
    finger.hasDelta = rng.Chance(50);
    finger.delta = {static_cast<double>(rng.Range(-70, -35)),
                    static_cast<double>(rng.Range(45, 85))};
    return finger;
}

// Area bit k of word i covers pixels x 16k+8..16k+23, y 16i+8..16i+23; a set
// bit marks the block as outside the print.
void WriteArea(TemplateBytes &t, const Finger &finger, const Pose &pose) {
    for (int i = 0; i < trovemark::kAreaWords; ++i) {
        uint16_t word = 0;
        for (int k = 0; k < trovemark::kAreaBitsPerWord; ++k) {
            const Point centre{16.0 * k + 16, 16.0 * i + 16};
            if (!InsideEllipse(finger, ToFinger(pose, centre), 1.0)) {
                word = static_cast<uint16_t>(word | trovemark::AreaBit(k));
            }
        }
        trovemark::WriteAreaWord(t.data(), i, word);
    }
}

// Mirrors how the matcher expands the area bits into 8 x 8 cells, so every
// written minutia lies where the template itself says the print is.
bool InsideArea(const TemplateBytes &t, int x, int y) {
    if (x < 0 || y < 0 || x >= kPictureWidth || y >= kPictureHeight) {
        return false;
    }
    // Rows and columns of 8 x 8 cells; the outer ring of cells is outside.
    const int row = y >> 3;
    const int col = x >> 3;
    if (row < 1 || col < 1) {
        return false;
    }
    const int i = (row - 1) / 2;
    const int k = (col - 1) / 2;
    if (i >= trovemark::kAreaWords || k >= trovemark::kAreaBitsPerWord) {
        return false;
    }
    return (trovemark::ReadAreaWord(t.data(), i) & trovemark::AreaBit(k)) == 0;
}

// point 0 is the first reference point, 1 the second.
void WriteReferencePoint(TemplateBytes &t, int point, Point p) {
    const int x = Round(p.x) / trovemark::kReferenceScale;
    const int y = Round(p.y) / trovemark::kReferenceScale;
    if (x <= 0 || y <= 0 || x >= kPictureWidth / trovemark::kReferenceScale ||
        y >= kPictureHeight / trovemark::kReferenceScale) {
        return;
    }
    unsigned char *stored = t.data() + trovemark::kReferencePointsOffset + 2 * point;
    stored[0] = static_cast<std::uint8_t>(x);
    stored[1] = static_cast<std::uint8_t>(y);
}

TemplateBytes Impression(const Finger &finger, const Pose &pose, FingerRandom &rng, int wanted,
                         const Distortion &distortion = Distortion()) {
    TemplateBytes t{};
    t[trovemark::kFormatOffset] = trovemark::kTemplateFormat;
    t[trovemark::kOverallQualityOffset] = static_cast<std::uint8_t>(rng.Range(45, 95));
    WriteArea(t, finger, pose);
    WriteReferencePoint(t, 0, ToPicture(pose, finger.core));
    if (finger.hasDelta) {
        WriteReferencePoint(t, 1, ToPicture(pose, finger.delta));
    }

    std::vector<Minutia> kept;
    for (const FingerMinutia &fm : finger.minutiae) {
        if (rng.Chance(distortion.dropPercent)) {
            continue;
        }
        const Point p = ToPicture(pose, fm.at);
        Minutia m{};
        m.x = Round(p.x) + rng.Range(-distortion.positionJitter, distortion.positionJitter);
        m.y = Round(p.y) + rng.Range(-distortion.positionJitter, distortion.positionJitter);
        m.angle = WrapAngle(fm.angle + pose.rotation +
                            rng.Range(-distortion.angleJitter, distortion.angleJitter));
        m.quality = static_cast<uint8_t>(fm.quality);
        m.type = static_cast<uint8_t>(fm.type);
        if (InsideArea(t, m.x, m.y)) {
            kept.push_back(m);
        }
    }
    const int spurious = rng.Range(distortion.spuriousMin, distortion.spuriousMax);
    for (int added = 0, tries = 0; added < spurious && tries < 1000; ++tries) {
        Minutia m{};
        m.x = rng.Range(0, kPictureWidth - 1);
        m.y = rng.Range(0, kPictureHeight - 1);
        if (!InsideArea(t, m.x, m.y)) {
            continue;
        }
        m.angle = rng.Range(0, 359);
        m.quality = static_cast<uint8_t>(rng.Range(3, 10));
        m.type = static_cast<uint8_t>(rng.Range(0, 1));
        const int at = rng.Range(0, static_cast<int>(kept.size()));
        kept.insert(kept.begin() + at, m);
        ++added;
    }

    const int count = std::min(wanted, static_cast<int>(kept.size()));
    t[trovemark::kCountOffset] = static_cast<std::uint8_t>(count);
    trovemark::WriteBigEndian16(t.data() + trovemark::kSizeOffset,
                                static_cast<uint16_t>(trovemark::TemplateSize(count)));
    for (int i = 0; i < count; ++i) {
        trovemark::EncodeMinutia(kept[static_cast<std::size_t>(i)],
                                 trovemark::MinutiaRecordAt(t.data(), i));
    }
    return t;
}

Pose RandomPose(FingerRandom &rng) {
    return {rng.Range(-10, 10), rng.Range(-8, 8), rng.Range(-8, 8)};
}

Pose MovedPose(const Pose &base, FingerRandom &rng) {
    return {base.rotation + rng.Range(-kMaxRelativeRotation, kMaxRelativeRotation),
            base.shiftX + rng.Range(-kMaxRelativeShift, kMaxRelativeShift),
            base.shiftY + rng.Range(-kMaxRelativeShift, kMaxRelativeShift)};
}

int Count(const TemplateBytes &t) {
    return trovemark::CountOf(t.data());
}

} // namespace

std::vector<TemplatePair> GenuinePairs(std::size_t count, std::uint64_t seed,
                                       const Distortion &distortion) {
    FingerRandom rng(seed);
    std::vector<TemplatePair> pairs;
    while (pairs.size() < count) {
        const Finger finger = MakeFinger(rng, 60);
        const Pose first = RandomPose(rng);
        const Pose second = MovedPose(first, rng);
        TemplatePair pair{Impression(finger, first, rng, trovemark::kMaxUsedMinutiae, distortion),
                          Impression(finger, second, rng, trovemark::kMaxUsedMinutiae, distortion)};
        // A shift that pushes most of the print off the picture leaves too few
        // minutiae for a fair sample; draw another finger instead.
        if (Count(pair.a) == trovemark::kMaxUsedMinutiae &&
            Count(pair.b) == trovemark::kMaxUsedMinutiae) {
            pairs.push_back(pair);
        }
    }
    return pairs;
}

std::vector<TemplatePair> ImpostorPairs(std::size_t count, std::uint64_t seed) {
    FingerRandom rng(seed);
    std::vector<TemplatePair> pairs;
    while (pairs.size() < count) {
        const Finger fingerA = MakeFinger(rng, 60);
        const Finger fingerB = MakeFinger(rng, 60);
        TemplatePair pair{Impression(fingerA, RandomPose(rng), rng, trovemark::kMaxUsedMinutiae),
                          Impression(fingerB, RandomPose(rng), rng, trovemark::kMaxUsedMinutiae)};
        if (Count(pair.a) == trovemark::kMaxUsedMinutiae &&
            Count(pair.b) == trovemark::kMaxUsedMinutiae) {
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
    return GenuinePairs(kBenchmarkSetSize, 20261220, Distortion{6, 10, 40, 3, 6});
}

TemplateBytes SingleTemplate(std::uint64_t seed, int minutiae) {
    if (minutiae < 1) {
        minutiae = 1;
    }
    if (minutiae > trovemark::kMaxStoredMinutiae) {
        minutiae = trovemark::kMaxStoredMinutiae;
    }
    FingerRandom rng(seed);
    const Finger finger = MakeFinger(rng, minutiae + minutiae / 2 + 12);
    return Impression(finger, Pose{}, rng, minutiae);
}

} // namespace trovemark_test
