// Genuine and impostor scores of the virtual fingers through the matcher,
// over a few dozen impressions. Prints the figures. Needs the real matcher
// in trovemark_core; its stub scores everything 0.
#include "match_templates.h"
#include "sim_random.h"
#include "template_writer.h"
#include "virtual_finger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace simreader;

struct Figures {
    int n = 0, sum = 0, min = 1000, max = -1000;
    void Add(int s) {
        ++n;
        sum += s;
        min = std::min(min, s);
        max = std::max(max, s);
    }
    double Mean() const { return n ? static_cast<double>(sum) / n : 0; }
};

std::vector<unsigned char> Encode(const TemplateContent &c) {
    std::vector<unsigned char> t(PALVEX_TEMPLATE_BYTES, 0);
    EncodeTemplate(c, t.data());
    return t; // zero-padded to the full span, as the simulator hands it on
}

TEST(FingerScores, GenuineWellAboveLevelFiveImpostorBelowLevelOne) {
    std::vector<Finger> fingers;
    std::vector<std::vector<unsigned char>> enrolled;
    for (int id = 1; id <= 10; ++id) {
        fingers.push_back(MakeFinger(id));
        std::vector<Impression> placements;
        for (std::uint64_t k = 0; k < 3; ++k) {
            placements.push_back(TakeImpression(fingers.back(), MixSeed(id, 100 + k)));
        }
        enrolled.push_back(Encode(MergeContent(fingers.back(), placements)));
    }
    Figures genuine, impostor, captureVsCapture;
    for (int f = 0; f < 10; ++f) {
        for (std::uint64_t k = 0; k < 4; ++k) {
            auto probe =
                Encode(CaptureContent(fingers[f], TakeImpression(fingers[f], MixSeed(f, k))));
            // A = the stored (enrolled) template, B = the fresh capture.
            genuine.Add(trovemark::MatchTemplates(enrolled[f].data(), probe.data()));
            int other = (f + 1 + static_cast<int>(k) * 2) % 10;
            impostor.Add(trovemark::MatchTemplates(enrolled[other].data(), probe.data()));
            auto second =
                Encode(CaptureContent(fingers[f], TakeImpression(fingers[f], MixSeed(f, k + 50))));
            captureVsCapture.Add(trovemark::MatchTemplates(second.data(), probe.data()));
        }
    }
    std::printf("genuine (enrolled vs capture): n=%d mean=%.1f min=%d max=%d\n", genuine.n,
                genuine.Mean(), genuine.min, genuine.max);
    std::printf("genuine (capture vs capture):  n=%d mean=%.1f min=%d max=%d\n", captureVsCapture.n,
                captureVsCapture.Mean(), captureVsCapture.min, captureVsCapture.max);
    std::printf("impostor (enrolled vs capture): n=%d mean=%.1f min=%d max=%d\n", impostor.n,
                impostor.Mean(), impostor.min, impostor.max);
    EXPECT_GT(genuine.min, 50);
    EXPECT_LE(impostor.max, 10);
}

} // namespace
