#include "pair_slots.h"

namespace trovemark {

// Slots on the picture give table keys within 16 bits.
static_assert(kGeometryTableRows * kGeometryTableColumns < 32768, "16-bit table keys");

void PolarOfLanes(const int16_t *x, const int16_t *y, uint32_t slots, int32_t cx, int32_t cy,
                  PolarLanes &polar) {
    const int16_t x0 = static_cast<int16_t>(cx);
    const int16_t y0 = static_cast<int16_t>(cy);
    int16_t key[kLanes];
    int16_t base[kLanes];   // direction where the quadrant starts
    int16_t minus[kLanes];  // all ones where the quadrant counts the table backwards
    int16_t halved[kLanes]; // all ones where the differences were halved
    for (int k = 0; k < kLanes; ++k) {
        const int16_t dx = static_cast<int16_t>(x[k] - x0);
        const int16_t dy = static_cast<int16_t>(y[k] - y0);
        const int16_t minusDx = static_cast<int16_t>(-dx);
        const int16_t minusDy = static_cast<int16_t>(-dy);
        const int16_t adx = dx > minusDx ? dx : minusDx;
        const int16_t ady = dy > minusDy ? dy : minusDy;
        const int16_t half =
            static_cast<int16_t>(-static_cast<int16_t>((adx >= 128) | (ady >= 144)));
        // Halving rounds towards minus infinity, so an odd negative
        // difference halves to the larger magnitude.
        const int16_t negativeX = dx < 0 ? 1 : 0;
        const int16_t negativeY = dy < 0 ? 1 : 0;
        const int16_t halfX = static_cast<int16_t>(static_cast<int16_t>(adx + negativeX) >> 1);
        const int16_t halfY = static_cast<int16_t>(static_cast<int16_t>(ady + negativeY) >> 1);
        const int16_t hx = static_cast<int16_t>((halfX & half) | (adx & ~half));
        const int16_t hy = static_cast<int16_t>((halfY & half) | (ady & ~half));
        key[k] = static_cast<int16_t>(hy * kGeometryTableColumns + hx);
        halved[k] = half;
        base[k] = static_cast<int16_t>(dx >= 0 ? (dy >= 0 ? 0 : 360) : 180);
        minus[k] = static_cast<int16_t>(-static_cast<int16_t>((dx >= 0) != (dy >= 0)));
    }
    const unsigned char *directions = &DirectionTable[0][0];
    const unsigned char *distances = &DistanceTable[0][0];
    int16_t t[kLanes] = {};
    int16_t d[kLanes] = {};
    for (uint32_t rest = slots; rest != 0; rest &= rest - 1) {
        const int q = LowestBit(rest);
        t[q] = directions[key[q]];
        d[q] = distances[key[q]];
    }
    for (int k = 0; k < kLanes; ++k) {
        polar.direction[k] = static_cast<int16_t>(base[k] + ((t[k] ^ minus[k]) - minus[k]));
        polar.distance[k] = static_cast<int16_t>(d[k] + (d[k] & halved[k]));
    }
}

namespace {

// A turned angle (an angle less the anchors' difference) lies in -180..539.
constexpr int kTurnedAngles = 720;

// By distance, the bounds of the tests an entry at that distance can meet;
// by turned angle, the window that holds the angles its test can reach.
struct PartnerTables {
    uint8_t firstDistanceGroup[kMaxPolarDistance + 1];
    uint8_t distanceTolerance[kMaxPolarDistance + 1];  // the largest of an A entry
    uint8_t directionTolerance[kMaxPolarDistance + 1]; // the same, widened by the spread
    uint8_t distanceDrift[kMaxPolarDistance + 1];
    uint8_t directionDrift[kMaxPolarDistance + 1];
    uint8_t angleWindow[kTurnedAngles]; // at the turned angle + 180
};

constexpr PartnerTables MakePartnerTables() {
    PartnerTables t{};
    for (int32_t d = 0; d <= kMaxPolarDistance; ++d) {
        t.firstDistanceGroup[d] =
            static_cast<uint8_t>(Max(d - kPartnerDistanceMargin, 0) / kPartnerDistanceWidth);
        // The largest sum is reached with the largest difference.
        t.distanceTolerance[d] = static_cast<uint8_t>(Min(
            kPairDistanceTolerance, ((2 * d + kPairDistanceTolerance) >> kDistanceToleranceShift) +
                                        kDistanceToleranceBase));
        t.directionTolerance[d] = static_cast<uint8_t>(DirectionToleranceAt(d) + kRotationSpread);
        t.distanceDrift[d] = static_cast<uint8_t>(TurnedDistanceDrift(d));
        t.directionDrift[d] = static_cast<uint8_t>(Min(TurnedDirectionDrift(d), 180));
    }
    for (int a = 0; a < kTurnedAngles; ++a) {
        int32_t low = a - 180 - kPartnerAngleTolerance;
        while (low < 0) {
            low += 360;
        }
        t.angleWindow[a] = static_cast<uint8_t>(low % 360 / kAngleWindowStep);
    }
    return t;
}

constexpr PartnerTables kPartnerTables = MakePartnerTables();

} // namespace

void FillPartnerSearch(const CoordinateLanes &lanesB, int countB, const Minutia &anchorB,
                       int anchorIndexB, PartnerSearch &search) {
    const uint32_t othersB = ((1u << countB) - 1) & ~(1u << anchorIndexB);
    PolarOfLanes(lanesB.x, lanesB.y, othersB, anchorB.x, anchorB.y, search.polarB);
    for (uint32_t &group : search.byDistance) {
        group = 0;
    }
    for (uint32_t restB = othersB; restB != 0; restB &= restB - 1) {
        const int q = LowestBit(restB);
        search.byDistance[search.polarB.distance[q] / kPartnerDistanceWidth] |= 1u << q;
    }
}

void AddPartners(const Minutia *aMinutiae, const PolarLanes &polarA, uint32_t slots,
                 const Minutia *bMinutiae, const CoordinateLanes &lanesB,
                 const PartnerSearch &search, int32_t delta, PartnerFilter &filter) {
    const PartnerTables &t = kPartnerTables;
    const uint32_t *byDistance = search.byDistance;
    const PolarLanes &polarB = search.polarB;
    for (uint32_t restA = slots; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        const int32_t distanceA = polarA.distance[p];
        const int32_t angleA = aMinutiae[p].angle - delta;
        const int d = t.firstDistanceGroup[distanceA];
        const uint32_t near =
            (byDistance[d] | byDistance[d + 1] | byDistance[d + 2] | byDistance[d + 3]) &
            lanesB.angleWindow[t.angleWindow[angleA + 180]];
        const int32_t distanceTolerance = t.distanceTolerance[distanceA];
        const int32_t directionTolerance = t.directionTolerance[distanceA];
        const int32_t directionA = polarA.direction[p] - delta;
        uint32_t partners = 0;
        for (uint32_t rest = near; rest != 0; rest &= rest - 1) {
            const int q = LowestBit(rest);
            const int32_t distanceB = polarB.distance[q];
            // The direction test first: it passes least often.
            if (CircularDistance(directionA - polarB.direction[q]) <=
                    directionTolerance + t.directionDrift[distanceB] &&
                CircularDistance(angleA - bMinutiae[q].angle) <= kPartnerAngleTolerance &&
                Abs(distanceA - distanceB) <= distanceTolerance + t.distanceDrift[distanceB]) {
                partners |= 1u << q;
            }
        }
        filter.partners[p] = partners;
        filter.active |= partners != 0 ? 1u << p : 0;
    }
    filter.filled |= slots;
}

int32_t MostPairSums(const Minutia *aMinutiae, uint32_t aSlots, const PartnerFilter &filter,
                     const Minutia *bMinutiae, int32_t bTurn, uint32_t listedB, const int16_t *bx,
                     const int16_t *by) {
    int32_t most = 0;
    for (uint32_t restA = aSlots; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        int32_t best = 0;
        for (uint32_t rest = filter.partners[p] & listedB; rest != 0; rest &= rest - 1) {
            const int q = LowestBit(rest);
            best = Max(best, PairScore(aMinutiae[p], bMinutiae[q], bx[q], by[q], bTurn));
        }
        most += best;
    }
    return most;
}

} // namespace trovemark
