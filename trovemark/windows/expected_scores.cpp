// trovemark_expected_scores OUT: writes template pairs with the score and the
// result UserMatch gives for them at a range of levels on this platform. The
// Windows DLL is then run on the same file under wine and must agree exactly.
#include "synthetic_fingers.h"
#include "template_builder.h"

#include "trovemark.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using trovemark_test::TemplateBytes;
using trovemark_test::TemplatePair;

// Invalid levels and levels whose low byte alone is valid belong in the set too.
const int kLevels[] = {0, 1, 2, 3, 4, 5, 6, 255, 256, 0x103, 0x7FFFFF05, -253};

struct NamedPair {
    std::string name;
    TemplatePair pair;
};

std::string Hex(const TemplateBytes &t) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : t) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TemplateBytes With(TemplateBytes t, std::size_t at, std::uint8_t value) {
    t[at] = value;
    return t;
}

// Minutiae so far apart that none has a neighbour.
TemplateBytes Sparse() {
    return trovemark_test::TemplateBuilder()
        .Add(30, 30, 10, 12, 0)
        .Add(220, 30, 100, 12, 1)
        .Add(30, 250, 200, 12, 0)
        .Add(220, 250, 300, 12, 1)
        .Build();
}

// The 9-bit fields hold values past the picture and past 359 degrees.
TemplateBytes OutOfRange(TemplateBytes t) {
    trovemark::Minutia m[3];
    for (int i = 0; i < 3; ++i) {
        trovemark::DecodeMinutia(trovemark::MinutiaRecordAt(t.data(), i), m[i]);
    }
    m[0].x = 400;
    m[1].y = 500;
    m[2].angle = 511;
    for (int i = 0; i < 3; ++i) {
        trovemark::EncodeMinutia(m[i], trovemark::MinutiaRecordAt(t.data(), i));
    }
    return t;
}

std::vector<NamedPair> Pairs() {
    std::vector<NamedPair> out;
    auto add = [&out](const std::string &name, const TemplateBytes &a, const TemplateBytes &b) {
        out.push_back({name, {a, b}});
    };
    const std::vector<TemplatePair> genuine = trovemark_test::GenuinePairs(30, 101);
    const std::vector<TemplatePair> impostor = trovemark_test::ImpostorPairs(30, 102);
    for (std::size_t i = 0; i < genuine.size(); ++i) {
        add("genuine-" + std::to_string(i), genuine[i].a, genuine[i].b);
    }
    // Heavier distortion spreads the genuine scores over the whole range, where
    // a small arithmetic difference would change a score rather than vanish
    // under the cap of 100.
    const trovemark_test::Distortion rough{6, 10, 40, 3, 6};
    const trovemark_test::Distortion rougher{9, 14, 50, 4, 8};
    const std::vector<TemplatePair> hard = trovemark_test::GenuinePairs(40, 105, rough);
    const std::vector<TemplatePair> harder = trovemark_test::GenuinePairs(40, 106, rougher);
    for (std::size_t i = 0; i < hard.size(); ++i) {
        add("rough-genuine-" + std::to_string(i), hard[i].a, hard[i].b);
        add("rougher-genuine-" + std::to_string(i), harder[i].a, harder[i].b);
    }
    for (std::size_t i = 0; i < impostor.size(); ++i) {
        add("impostor-" + std::to_string(i), impostor[i].a, impostor[i].b);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        add("swapped-" + std::to_string(i), genuine[i].b, genuine[i].a);
        add("self-" + std::to_string(i), genuine[i].a, genuine[i].a);
    }
    const TemplateBytes &a = genuine[0].a;
    const TemplateBytes &b = genuine[0].b;
    using trovemark::kCountOffset;
    using trovemark::kFormatOffset;
    constexpr int x1 = trovemark::kReferencePointsOffset;
    constexpr int y1 = x1 + 1;
    constexpr int x2 = x1 + 2;
    constexpr int y2 = x1 + 3;
    add("a-format-2", With(a, kFormatOffset, 2), b);
    add("b-format-2", a, With(b, kFormatOffset, 2));
    add("a-count-0", With(a, kCountOffset, 0), b);
    add("a-count-51", With(a, kCountOffset, 51), b);
    add("a-count-128", With(a, kCountOffset, 128), b);
    add("b-count-200", a, With(b, kCountOffset, 200));
    add("count-24", With(a, kCountOffset, 24), b);
    add("wide-tolerance-marker", With(With(a, x2, 0), y2, 1), b);
    add("no-reference-points", With(With(a, x1, 0), y1, 0), With(With(b, x1, 0), y1, 0));
    const TemplateBytes forty = trovemark_test::SingleTemplate(103, 40);
    add("forty-self", forty, forty);
    add("forty-genuine-b", forty, b);
    const TemplateBytes six = trovemark_test::SingleTemplate(104, 6);
    add("six-self", six, six);
    add("sparse", Sparse(), Sparse());
    add("out-of-range-a", OutOfRange(a), b);
    add("out-of-range-b", a, OutOfRange(b));
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trovemark_expected_scores OUT\n");
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "# UserMatch on this platform: name, templates A and B (256 bytes in hex),\n"
                      "# then score:result at each level of the levels line.\n");
    std::fprintf(out, "levels");
    for (int level : kLevels) {
        std::fprintf(out, " %d", level);
    }
    std::fprintf(out, "\n");
    for (const NamedPair &p : Pairs()) {
        std::fprintf(out, "pair %s %s %s", p.name.c_str(), Hex(p.pair.a).c_str(),
                     Hex(p.pair.b).c_str());
        for (int level : kLevels) {
            int score = -1;
            const int result = UserMatch(p.pair.a.data(), p.pair.b.data(), level, &score);
            std::fprintf(out, " %d:%d", score, result);
        }
        std::fprintf(out, "\n");
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
