// The decoded template that every later stage works on.
#pragma once

#include "template_format.h"
#include "tuning.h"

#include <cstdint>

namespace trovemark {

constexpr int kAreaMaskRows = 36; // 8-pixel cells
constexpr int kAreaMaskColumns = 32;
constexpr int kBlockRows = 18; // 16-pixel blocks
constexpr int kBlockColumns = 16;

enum DecodeResult : int {
    kDecodeOk = 0,
    kDecodeBadFormat = 1,
    kDecodeBadCount = 2,
    kDecodeBadValue = 3, // a used minutia lies off the picture or has an angle >= 360
};

struct ReferencePoints {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
};

struct TemplateModel {
    int32_t width;
    int32_t height;
    int32_t count;
    uint8_t overallQuality;
    Minutia minutiae[kMaxStoredMinutiae];
    uint8_t areaMask[kAreaMaskRows * kAreaMaskColumns]; // 1 = outside the usable area
    uint8_t blockQuality[kBlockRows * kBlockColumns];
    ReferencePoints referencePoints;
};

// Fills model from the template bytes; returns a DecodeResult. Reads at most
// the header and the first kMaxUsedMinutiae records.
int DecodeTemplate(const unsigned char *bytes, TemplateModel &model);

void BuildAreaMask(const unsigned char *bytes, TemplateModel &model);

// Needs the area mask and the minutiae.
void BuildBlockQuality(TemplateModel &model);

// Moves the minutiae of the central window to the front, both groups in
// stored order.
void CentreFirst(TemplateModel &model);

inline uint8_t AreaMaskCell(const TemplateModel &model, int32_t row, int32_t column) {
    return model.areaMask[row * kAreaMaskColumns + column];
}

// Grid value for a pixel inside the picture.
inline uint8_t BlockQualityAt(const uint8_t *grid, int32_t x, int32_t y) {
    return grid[(y >> 4) * kBlockColumns + (x >> 4)];
}

} // namespace trovemark
