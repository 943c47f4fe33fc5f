// The neighbour table of a template: each minutia's neighbours, as its row.
#pragma once

#include "template_model.h"
#include "tuning.h"

#include <cstdint>

namespace trovemark {

constexpr int kNeighbourRowCapacity = kMaxUsedMinutiae - 1; // a minutia is not its own neighbour
constexpr uint8_t kNotANeighbour = 50;                      // ReverseIndex entry for "absent"

struct NeighbourEntry {
    int32_t relDirection; // direction to the neighbour minus the minutia's angle, 0..359
    int32_t distance;     // 1..110
    int32_t relAngle;     // the neighbour's angle minus the minutia's angle, 0..359
    uint8_t neighbourType;
    uint8_t neighbourIndex;
};

// Row i lists the neighbours of minutia i in its first counts[i] entries.
struct NeighbourTable {
    int32_t n;
    uint8_t counts[kMaxUsedMinutiae];
    NeighbourEntry rows[kMaxUsedMinutiae][kNeighbourRowCapacity];
};

// Rows in column order, as the pairs i < j are visited.
void BuildNeighbourTable(const TemplateModel &model, NeighbourTable &table);

// The same, also counting the entries of each row type and direction group
// (see EntryLanes) at groupCounts[1 + type * kDirectionGroups + group], as
// the entries are made: 2 kDirectionGroups + 1 counts cleared by the caller.
void BuildCountedNeighbourTable(const TemplateModel &model, NeighbourTable &table,
                                uint16_t *groupCounts);

} // namespace trovemark
