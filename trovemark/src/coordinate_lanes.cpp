// The coordinate lanes of a template, once for all its comparisons.
#include "alignment.h"

#include "slot_lanes.h"

namespace trovemark {

void FillCoordinateLanes(const TemplateModel &model, CoordinateLanes &lanes) {
    for (int k = 0; k < kLanes; ++k) {
        lanes.x[k] = 0;
        lanes.y[k] = 0;
        lanes.quality[k] = 0;
    }
    for (int k = 0; k < model.count; ++k) {
        lanes.x[k] = static_cast<int16_t>(model.minutiae[k].x);
        lanes.y[k] = static_cast<int16_t>(model.minutiae[k].y);
        lanes.quality[k] = model.minutiae[k].quality;
    }
    // Windows across 0 degrees take the first steps again.
    uint32_t bySteps[kAngleWindows + kAngleWindowSpan / kAngleWindowStep - 1] = {};
    for (int k = 0; k < model.count; ++k) {
        bySteps[model.minutiae[k].angle / kAngleWindowStep] |= 1u << k;
    }
    for (int k = 0; k + 1 < kAngleWindowSpan / kAngleWindowStep; ++k) {
        bySteps[kAngleWindows + k] = bySteps[k];
    }
    static_assert(kAngleWindowSpan == 4 * kAngleWindowStep, "four steps per window");
    for (int w = 0; w < kAngleWindows; ++w) {
        lanes.angleWindow[w] = bySteps[w] | bySteps[w + 1] | bySteps[w + 2] | bySteps[w + 3];
    }
    // Decoded masks close their outer ring, so this is normally false.
    static_assert(kAreaMaskRows % 4 == 0, "four rows per step");
    const uint8_t *column = model.areaMask;
    unsigned open = 0;
    for (int r = 0; r < kAreaMaskRows; r += 4, column += 4 * kAreaMaskColumns) {
        open |= (column[0] ^ 1u) | (column[kAreaMaskColumns] ^ 1u) |
                (column[2 * kAreaMaskColumns] ^ 1u) | (column[3 * kAreaMaskColumns] ^ 1u);
    }
    lanes.keepsColumnZero = open != 0;
}

} // namespace trovemark
