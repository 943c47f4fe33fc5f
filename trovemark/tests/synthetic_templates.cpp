#include "synthetic_templates.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace trovemark_test {

namespace {

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t Next() {
        // xorshift32; never seeded with 0 in practice, guarded anyway.
        if (state_ == 0) {
            state_ = 0x1234567u;
        }
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int Uniform(int lo, int hi) { return lo + static_cast<int>(Next() % uint32_t(hi - lo + 1)); }

private:
    uint32_t state_;
};

struct Finger {
    std::vector<MinutiaFields> minutiae;
    int refX;
    int refY;
};

Finger MakeFinger(Random &rng, int n) {
    Finger f;
    int guard = 0;
    while (static_cast<int>(f.minutiae.size()) < n && guard++ < 10000) {
        MinutiaFields m{rng.Uniform(24, 231), rng.Uniform(24, 263), rng.Uniform(0, 359),
                        rng.Uniform(4, 15), rng.Uniform(0, 1)};
        bool crowded = false;
        for (const MinutiaFields &o : f.minutiae) {
            if ((o.x - m.x) * (o.x - m.x) + (o.y - m.y) * (o.y - m.y) < 100) {
                crowded = true;
            }
        }
        if (!crowded) {
            f.minutiae.push_back(m);
        }
    }
    f.refX = rng.Uniform(90, 166);
    f.refY = rng.Uniform(100, 188);
    return f;
}

// A rough usable area: an ellipse around the picture centre, border cells outside.
void SetArea(TemplateBuilder &b, Random &rng) {
    const int rx = rng.Uniform(100, 140);
    const int ry = rng.Uniform(115, 160);
    for (int i = 0; i < 17; ++i) {
        uint16_t word = 0;
        for (int k = 0; k < 15; ++k) {
            const int x = 16 * k + 16 - 128;
            const int y = 16 * i + 16 - 144;
            if (x * x * ry * ry + y * y * rx * rx > rx * rx * ry * ry) {
                word = static_cast<uint16_t>(word | (1u << (15 - k)));
            }
        }
        b.AreaWord(i, word);
    }
}

void SetReference(TemplateBuilder &b, Random &rng, int x, int y) {
    switch (rng.Uniform(0, 3)) {
    case 0:
        break; // none
    case 1:
        b.ReferencePoints(x, y, 0, 0);
        break;
    case 2:
        b.ReferencePoints(x, y, 0, 2); // with the wide-tolerance marker
        break;
    default:
        b.ReferencePoints(x, y, x + rng.Uniform(-30, 30), y + rng.Uniform(10, 60));
        break;
    }
}

TemplateBytes Encode(Random &rng, const std::vector<MinutiaFields> &minutiae, int refX, int refY) {
    TemplateBuilder b;
    b.OverallQuality(static_cast<unsigned char>(rng.Uniform(0, 100)));
    SetArea(b, rng);
    SetReference(b, rng, refX, refY);
    b.AddAll(minutiae);
    return b.Build();
}

void Shuffle(Random &rng, std::vector<MinutiaFields> &list) {
    for (size_t i = list.size(); i > 1; --i) {
        const size_t j = rng.Next() % i;
        std::swap(list[i - 1], list[j]);
    }
}

} // namespace

TemplatePair MakeGenuinePair(uint32_t seed, int minutiae) {
    Random rng(seed);
    const Finger f = MakeFinger(rng, minutiae + 4);
    // Harder pairs for some seeds, so that scores spread over the whole range.
    const int jitter = 1 + static_cast<int>(seed % 7);
    const int angleNoise = 2 + static_cast<int>(seed % 11);
    const int dropOneIn = 3 + static_cast<int>(seed % 13);
    const double turn = rng.Uniform(-25, 25);
    const double c = std::cos(turn * 3.14159265358979 / 180.0);
    const double s = std::sin(turn * 3.14159265358979 / 180.0);
    const int shiftX = rng.Uniform(-25, 25);
    const int shiftY = rng.Uniform(-25, 25);

    std::vector<MinutiaFields> a(f.minutiae.begin(), f.minutiae.begin() + minutiae);
    std::vector<MinutiaFields> b;
    for (size_t i = 4; i < f.minutiae.size(); ++i) {
        const MinutiaFields &m = f.minutiae[i];
        const double dx = m.x - 128;
        const double dy = m.y - 144;
        MinutiaFields moved = m;
        moved.x = static_cast<int>(std::lround(128 + dx * c - dy * s)) + shiftX +
                  rng.Uniform(-jitter, jitter);
        moved.y = static_cast<int>(std::lround(144 + dx * s + dy * c)) + shiftY +
                  rng.Uniform(-jitter, jitter);
        moved.angle =
            ((m.angle + static_cast<int>(turn) + rng.Uniform(-angleNoise, angleNoise)) % 360 +
             360) %
            360;
        moved.quality = std::max(0, std::min(15, m.quality + rng.Uniform(-2, 2)));
        if (rng.Uniform(0, 9) == 0) {
            moved.type ^= 1; // a ridge ending read as a bifurcation now and then
        }
        if (rng.Uniform(0, dropOneIn) == 0) {
            continue;
        }
        if (moved.x < 0 || moved.x > 255 || moved.y < 0 || moved.y > 287) {
            continue;
        }
        b.push_back(moved);
    }
    Shuffle(rng, a);
    Shuffle(rng, b);
    TemplatePair pair;
    pair.a = Encode(rng, a, f.refX, f.refY);
    pair.b = Encode(rng, b, f.refX + shiftX, f.refY + shiftY);
    return pair;
}

TemplatePair MakeImpostorPair(uint32_t seed, int minutiae) {
    Random rng(seed ^ 0x5bd1e995u);
    const Finger f = MakeFinger(rng, minutiae);
    const Finger g = MakeFinger(rng, minutiae);
    TemplatePair pair;
    pair.a = Encode(rng, f.minutiae, f.refX, f.refY);
    pair.b = Encode(rng, g.minutiae, g.refX, g.refY);
    return pair;
}

} // namespace trovemark_test
