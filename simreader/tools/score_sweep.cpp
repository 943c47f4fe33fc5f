// Scores of the virtual fingers through the matcher: every finger enrolled
// once (three placements merged), then compared with fresh captures of
// every finger. Prints genuine and impostor figures and how many impostor
// scores pass each security level.
//   palvex_sim_scores [captures per pair, default 20]
#include "match_templates.h"
#include "sim_random.h"
#include "template_writer.h"
#include "virtual_finger.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace simreader;

namespace {

std::vector<unsigned char> Encode(const TemplateContent &content) {
    std::vector<unsigned char> t(PALVEX_TEMPLATE_BYTES, 0);
    EncodeTemplate(content, t.data());
    return t;
}

struct Figures {
    int n = 0;
    long sum = 0;
    int min = 1000;
    int max = -1;
    int above[6] = {}; // above[level]: scores > 10 x level
    void Add(int s) {
        ++n;
        sum += s;
        min = std::min(min, s);
        max = std::max(max, s);
        for (int level = 1; level <= 5; ++level) {
            above[level] += s > 10 * level;
        }
    }
    void Print(const char *name) const {
        std::printf("%-9s n=%d mean=%.1f min=%d max=%d  above level 1..5: %d %d %d %d %d\n", name,
                    n, n ? static_cast<double>(sum) / n : 0.0, min, max, above[1], above[2],
                    above[3], above[4], above[5]);
    }
};

} // namespace

int main(int argc, char **argv) {
    int captures = argc > 1 ? std::atoi(argv[1]) : 20;
    if (captures < 1 || captures > 1000) {
        std::fprintf(stderr, "captures per pair must be 1..1000\n");
        return 2;
    }
    std::vector<Finger> fingers;
    for (int id = 1; id <= 10; ++id) {
        fingers.push_back(MakeFinger(id));
    }
    Figures genuine, impostor;
    for (int a = 0; a < 10; ++a) {
        std::vector<Impression> placements;
        for (std::uint64_t k = 0; k < 3; ++k) {
            placements.push_back(TakeImpression(fingers[a], MixSeed(a, 900 + k)));
        }
        auto enrolled = Encode(MergeContent(fingers[a], placements));
        for (int b = 0; b < 10; ++b) {
            for (int k = 0; k < captures; ++k) {
                auto probe = Encode(
                    CaptureContent(fingers[b], TakeImpression(fingers[b], MixSeed(b * 7 + a, k))));
                int score = trovemark::MatchTemplates(enrolled.data(), probe.data());
                (a == b ? genuine : impostor).Add(score);
            }
        }
    }
    genuine.Print("genuine");
    impostor.Print("impostor");
    return 0;
}
