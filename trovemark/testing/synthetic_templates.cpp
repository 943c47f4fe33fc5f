#include "synthetic_templates.h"

#include "synthetic_random.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace trovemark_test {

namespace {

using PairRandom = Random<XorShift32>;

struct Finger {
    std::vector<Minutia> minutiae;
    int refX;
    int refY;
};

Finger MakeFinger(PairRandom &rng, int n) {
    Finger f;
    int guard = 0;
    while (static_cast<int>(f.minutiae.size()) < n && guard++ < 10000) {
        Minutia m{rng.Range(24, 231), rng.Range(24, 263), rng.Range(0, 359),
                  static_cast<uint8_t>(rng.Range(4, 15)), static_cast<uint8_t>(rng.Range(0, 1))};
        bool crowded = false;
        for (const Minutia &o : f.minutiae) {
            if ((o.x - m.x) * (o.x - m.x) + (o.y - m.y) * (o.y - m.y) < 100) {
                crowded = true;
            }
        }
        if (!crowded) {
            f.minutiae.push_back(m);
        }
    }
    f.refX = rng.Range(90, 166);
    f.refY = rng.Range(100, 188);
    return f;
}

// A rough usable area: an ellipse around the picture centre, border cells outside.
void SetArea(TemplateBuilder &b, PairRandom &rng) {
    const int rx = rng.Range(100, 140);
    const int ry = rng.Range(115, 160);
    for (int i = 0; i < trovemark::kAreaWords; ++i) {
        uint16_t word = 0;
        for (int k = 0; k < trovemark::kAreaBitsPerWord; ++k) {
            const int x = 16 * k + 16 - 128;
            const int y = 16 * i + 16 - 144;
            if (x * x * ry * ry + y * y * rx * rx > rx * rx * ry * ry) {
                word = static_cast<uint16_t>(word | trovemark::AreaBit(k));
            }
        }
        b.AreaWord(i, word);
    }
}

void SetReference(TemplateBuilder &b, PairRandom &rng, int x, int y) {
    switch (rng.Range(0, 3)) {
    case 0:
        break; // none
    case 1:
        b.ReferencePoints(x, y, 0, 0);
        break;
    case 2:
        b.ReferencePoints(x, y, 0, 2); // with the wide-tolerance marker
        break;
    default:
        b.ReferencePoints(x, y, x + rng.Range(-30, 30), y + rng.Range(10, 60));
        break;
    }
}

TemplateBytes Encode(PairRandom &rng, const std::vector<Minutia> &minutiae, int refX, int refY) {
    TemplateBuilder b;
    b.OverallQuality(static_cast<unsigned char>(rng.Range(0, 100)));
    SetArea(b, rng);
    SetReference(b, rng, refX, refY);
    b.AddAll(minutiae);
    return b.Build();
}

void Shuffle(PairRandom &rng, std::vector<Minutia> &list) {
    for (size_t i = list.size(); i > 1; --i) {
        const size_t j = rng.Next() % i;
        std::swap(list[i - 1], list[j]);
    }
}

} // namespace

TemplatePair MakeGenuinePair(uint32_t seed, int minutiae) {
    PairRandom rng(seed);
    const Finger f = MakeFinger(rng, minutiae + 4);
    // Harder pairs for some seeds, so that scores spread over the whole range.
    const int jitter = 1 + static_cast<int>(seed % 7);
    const int angleNoise = 2 + static_cast<int>(seed % 11);
    const int dropOneIn = 3 + static_cast<int>(seed % 13);
    const double turn = rng.Range(-25, 25);
    const double c = std::cos(turn * 3.14159265358979 / 180.0);
    const double s = std::sin(turn * 3.14159265358979 / 180.0);
    const int shiftX = rng.Range(-25, 25);
    const int shiftY = rng.Range(-25, 25);

    std::vector<Minutia> a(f.minutiae.begin(), f.minutiae.begin() + minutiae);
    std::vector<Minutia> b;
    for (size_t i = 4; i < f.minutiae.size(); ++i) {
        const Minutia &m = f.minutiae[i];
        const double dx = m.x - 128;
        const double dy = m.y - 144;
        Minutia moved = m;
        moved.x = static_cast<int>(std::lround(128 + dx * c - dy * s)) + shiftX +
                  rng.Range(-jitter, jitter);
        moved.y = static_cast<int>(std::lround(144 + dx * s + dy * c)) + shiftY +
                  rng.Range(-jitter, jitter);
        moved.angle =
            ((m.angle + static_cast<int>(turn) + rng.Range(-angleNoise, angleNoise)) % 360 + 360) %
            360;
        moved.quality =
            static_cast<uint8_t>(std::max(0, std::min(15, m.quality + rng.Range(-2, 2))));
        if (rng.Range(0, 9) == 0) {
            moved.type ^= 1; // a ridge ending read as a bifurcation now and then
        }
        if (rng.Range(0, dropOneIn) == 0) {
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
    PairRandom rng(seed ^ 0x5bd1e995u);
    const Finger f = MakeFinger(rng, minutiae);
    const Finger g = MakeFinger(rng, minutiae);
    TemplatePair pair;
    pair.a = Encode(rng, f.minutiae, f.refX, f.refY);
    pair.b = Encode(rng, g.minutiae, g.refX, g.refY);
    return pair;
}

} // namespace trovemark_test
