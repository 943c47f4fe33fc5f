// Thirty thousand template pairs of every kind a matcher meets, made from fixed
// seeds: synthetic genuine and impostor pairs, and random templates (spread,
// clustered, on tie-heavy lattices) against a turned and shifted copy or
// against another of their kind, with random area bits, reference points,
// wide-tolerance markers, qualities, counts up to 50 and some malformed ones.
//
// Frozen: the hash in score_hash_test.cpp is taken over exactly these bytes.
// Changing a single drawn number or the order of the pairs changes it.
#pragma once

#include "synthetic_random.h"
#include "synthetic_templates.h"
#include "template_builder.h"

#include <algorithm>
#include <cstdint>

namespace trovemark_test {

constexpr int kScoreHashPairs = 30000;

using HashRandom = Random<XorShift64Star>;

namespace score_hash_detail {

inline int Clamp(int v, int lo, int hi) {
    return std::min(hi, std::max(lo, v));
}

inline void RandomHeader(TemplateBuilder &t, HashRandom &r) {
    t.OverallQuality(static_cast<unsigned char>(r.Chance(10) ? r.Range(0, 255) : r.Range(40, 100)));
    const int areaStyle = r.Range(0, 3);
    for (int i = 0; i < trovemark::kAreaWords; ++i) {
        const uint16_t word = areaStyle == 1 ? static_cast<uint16_t>(r.Next())
                              : areaStyle == 2
                                  ? static_cast<uint16_t>(i < 3 || i > 14 ? 0xFFFF : 0xC003)
                                  : 0;
        t.AreaWord(i, word);
    }
    switch (r.Range(0, 4)) {
    case 1:
        t.ReferencePoints(2 * r.Range(0, 127), 2 * r.Range(0, 143), 0, 0);
        break;
    case 2: // the wide-tolerance marker
        t.ReferencePoints(2 * r.Range(0, 127), 2 * r.Range(0, 143), 0, 2);
        break;
    case 3:
        t.ReferencePoints(2 * r.Range(0, 127), 2 * r.Range(0, 143), 2 * r.Range(0, 127),
                          2 * r.Range(0, 143));
        break;
    case 4:
        t.ReferencePoints(2 * r.Range(0, 127), 2 * r.Range(0, 143), 0, 2 * r.Range(0, 1));
        break;
    default:
        break;
    }
}

// style 0: spread over the picture, 1: clustered, 2: a lattice of equal angles.
inline std::vector<Minutia> RandomMinutiae(HashRandom &r, int style, int n) {
    std::vector<Minutia> list;
    const int cx = r.Range(20, 235);
    const int cy = r.Range(20, 267);
    const int spread = r.Range(5, 40);
    for (int i = 0; i < n; ++i) {
        Minutia m{};
        if (style == 2) {
            m.x = (i % 6) * r.Range(10, 40) + 10;
            m.y = (i / 6) * 22 + 10;
            m.angle = r.Chance(50) ? 0 : 12 * r.Range(0, 29);
        } else if (style == 1) {
            m.x = Clamp(cx + r.Range(-spread, spread), 0, 255);
            m.y = Clamp(cy + r.Range(-spread, spread), 0, 287);
            m.angle = r.Chance(30) ? 90 : r.Range(0, 359);
        } else {
            m.x = r.Range(0, 255);
            m.y = r.Range(0, 287);
            m.angle = r.Range(0, 359);
        }
        if (i > 0 && r.Chance(3)) { // same place as the one before
            m.x = list.back().x;
            m.y = list.back().y;
        }
        if (r.Chance(2)) {
            m.x = 0;
        }
        if (r.Chance(2)) {
            m.y = 0;
        }
        m.quality = r.Range(0, 15);
        m.type = r.Range(0, 1);
        list.push_back(m);
    }
    return list;
}

// Turned by up to +-24 degrees about the picture's centre (1024 x sin, cos),
// shifted and jittered.
inline std::vector<Minutia> Perturbed(const std::vector<Minutia> &list, HashRandom &r) {
    static constexpr int kTurns[13][2] = {
        {-416, 935}, {-350, 962}, {-282, 984}, {-213, 1002}, {-143, 1014}, {-71, 1022}, {0, 1024},
        {71, 1022},  {143, 1014}, {213, 1002}, {282, 984},   {350, 962},   {416, 935}};
    const int turn = r.Range(0, 12);
    const int s = kTurns[turn][0];
    const int c = kTurns[turn][1];
    const int degrees = 4 * turn - 24;
    const int sx = r.Range(-20, 20);
    const int sy = r.Range(-20, 20);
    std::vector<Minutia> out;
    for (Minutia m : list) {
        const int dx = m.x - 128;
        const int dy = m.y - 144;
        m.x = Clamp(128 + (dx * c - dy * s) / 1024 + sx + r.Range(-2, 2), 0, 255);
        m.y = Clamp(144 + (dx * s + dy * c) / 1024 + sy + r.Range(-2, 2), 0, 287);
        m.angle = ((m.angle + degrees + r.Range(-3, 3)) % 360 + 360) % 360;
        out.push_back(m);
    }
    return out;
}

inline TemplateBytes RandomTemplate(HashRandom &r, const std::vector<Minutia> &list) {
    TemplateBuilder t;
    RandomHeader(t, r);
    t.AddAll(list);
    return t.Build();
}

} // namespace score_hash_detail

// visit(a, b) for every pair, in a fixed order.
template <typename Visit> void ForEachScoreHashPair(Visit visit) {
    using namespace score_hash_detail;
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        const TemplatePair g = MakeGenuinePair(seed, 12 + static_cast<int>(seed % 19));
        visit(g.a, g.b);
        visit(g.b, g.a);
        const TemplatePair i = MakeImpostorPair(seed, 12 + static_cast<int>(seed % 19));
        visit(i.a, i.b);
    }
    HashRandom r(0x7a3e5c1fu);
    for (int k = 0; k < kScoreHashPairs - 9000; ++k) {
        const int style = k % 3;
        const int n = r.Chance(5) ? r.Range(26, 50) : r.Range(1, 30);
        const std::vector<Minutia> first = RandomMinutiae(r, style, n);
        TemplateBytes a = RandomTemplate(r, first);
        TemplateBytes b = r.Chance(60) ? RandomTemplate(r, Perturbed(first, r))
                                       : RandomTemplate(r, RandomMinutiae(r, style, n));
        if (r.Chance(3)) { // format byte or count out of range
            const int fault = r.Range(0, 2);
            if (fault == 0) {
                b[trovemark::kFormatOffset] = static_cast<unsigned char>(r.Range(0, 4));
            } else {
                (fault == 1 ? a : b)[trovemark::kCountOffset] =
                    static_cast<unsigned char>(r.Chance(50) ? 0 : r.Range(51, 255));
            }
        }
        visit(a, b);
    }
}

} // namespace trovemark_test
