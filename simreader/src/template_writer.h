// The simulated reader's templates, written in the matcher's byte format.
#pragma once

#include "palvex.h"
#include "template_format.h"
#include "virtual_finger.h"

#include <array>
#include <cstdint>
#include <vector>

namespace simreader {

struct TemplateContent {
    int overallQuality = 0;
    // A set bit marks a block outside the finger.
    std::array<std::uint16_t, trovemark::kAreaWords> areaWords{};
    int refX1 = 0, refY1 = 0, refX2 = 0, refY2 = 0; // pixels, 0 when absent
    std::vector<trovemark::Minutia> minutiae;
};

// Template of one impression.
TemplateContent CaptureContent(const Finger &finger, const Impression &impression);
// Template merged from several impressions, in the first one's frame:
// minutiae seen in at least two of them (or the only one), averaged.
TemplateContent MergeContent(const Finger &finger, const std::vector<Impression> &impressions);

// Writes the bytes (at most PALVEX_TEMPLATE_BYTES, the device library's
// template buffer) and returns their count.
int EncodeTemplate(const TemplateContent &content, unsigned char *out);

} // namespace simreader
