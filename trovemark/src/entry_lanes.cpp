// A's part of the anchor search, made once however many templates B it
// meets: its neighbour table and the entry lanes over it.
#include "anchor_search.h"

#include "lane_angles.h"
#include "neighbour_lanes.h"
#include "neighbour_table.h"

#include <cstring>

namespace trovemark {

namespace {

// next: the counts BuildCountedNeighbourTable left, shifted by one group.
void BuildEntryLanes(const TemplateModel &model, const NeighbourTable &table, uint16_t *next,
                     EntryLanes &lanes) {
    for (int g = 1; g <= 2 * kDirectionGroups; ++g) {
        next[g] = static_cast<uint16_t>(next[g] + next[g - 1]);
    }
    std::memcpy(lanes.groupStart, next, sizeof lanes.groupStart);
    for (int i = 0; i < table.n; ++i) {
        uint16_t *groups = next + (model.minutiae[i].type & 1u) * kDirectionGroups;
        for (int p = 0; p < table.counts[i]; ++p) {
            const NeighbourEntry &e = table.rows[i][p];
            const int s = groups[static_cast<uint32_t>(e.relDirection) / kDirectionGroupWidth]++;
            lanes.direction[s] = static_cast<uint8_t>(e.relDirection);
            lanes.distance[s] = static_cast<uint8_t>(e.distance);
            lanes.angle[s] = kLaneAngles.of[e.relAngle];
            lanes.row[s] = static_cast<uint8_t>(i);
            lanes.position[s] = static_cast<uint8_t>(p);
        }
    }
    // The last block reads past the list; its lanes there are masked off.
    const int total = lanes.groupStart[2 * kDirectionGroups];
    std::memset(lanes.direction + total, 0, kLaneBlock);
    std::memset(lanes.distance + total, 0, kLaneBlock);
    std::memset(lanes.angle + total, 0, kLaneBlock);
}

} // namespace

void PrepareAnchorSearch(const TemplateModel &a, AnchorSearchA &search) {
    uint16_t groupCounts[2 * kDirectionGroups + 1] = {};
    BuildCountedNeighbourTable(a, search.table, groupCounts);
    BuildEntryLanes(a, search.table, groupCounts, search.lanes);
}

} // namespace trovemark
