// Templates in the matcher's byte format: format byte 3, quality, count,
// 17 words of area bits (a set bit marks a block outside the finger),
// reference points halved, then one 32-bit big-endian word per minutia
// (x:9 y:9 angle:9 quality:4 type:1).
#ifndef SIMREADER_TEMPLATE_WRITER_H
#define SIMREADER_TEMPLATE_WRITER_H

#include "virtual_finger.h"

#include <array>
#include <cstdint>
#include <vector>

namespace simreader {

constexpr int kTemplateMaxMinutiae = 25; // the matcher reads no more
constexpr int kTemplateHeaderBytes = 56;
constexpr int kTemplateCapacity = 512;

struct TemplateMinutia {
    int x = 0;
    int y = 0;
    int angle = 0;
    int quality = 0;
    int type = 0;
};

struct TemplateContent {
    int overallQuality = 0;
    std::array<std::uint16_t, 17> areaWords{};
    int refX1 = 0, refY1 = 0, refX2 = 0, refY2 = 0; // pixels, 0 when absent
    std::vector<TemplateMinutia> minutiae;
};

// Template of one impression.
TemplateContent CaptureContent(const Finger &finger, const Impression &impression);
// Template merged from several impressions, in the first one's frame:
// minutiae seen in at least two of them (or the only one), averaged.
TemplateContent MergeContent(const Finger &finger, const std::vector<Impression> &impressions);

// Writes the bytes (at most kTemplateCapacity) and returns their count.
int EncodeTemplate(const TemplateContent &content, unsigned char *out);

} // namespace simreader

#endif
