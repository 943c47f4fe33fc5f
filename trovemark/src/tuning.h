// Every number that tunes the matcher, in one place.
#pragma once

#include "template_format.h" // the picture's size and the template's limits

#include <cstdint>

namespace trovemark {

constexpr int32_t kCentralWindowHalf = 64; // half side of the window CentreFirst puts first

// Distance tolerances grow with the distances: (dA + dB) >> 6, plus this base.
constexpr int32_t kDistanceToleranceBase = 7; // distance tolerance near the minutia
constexpr int kDistanceToleranceShift = 6;    // the tolerance grows by 1 per 64 of distance sum
constexpr int kDirectionToleranceShift = 5;   // direction tolerances shrink by 1 per 32

// Neighbour tables and anchor search.
constexpr int32_t kNeighbourRadiusSquared = 12100; // neighbours lie within 110 pixels
constexpr int32_t kDirectionWindow = 10;           // relDirection half window of the search
constexpr int32_t kSameTypeMatchGain = 30;         // similarity for a neighbour of equal type
constexpr int32_t kOtherTypeMatchGain = 20;        // similarity for a neighbour of other type
constexpr int32_t kNeighbourAngleTolerance = 10;   // relAngle tolerance of a neighbour match
constexpr int32_t kNeighbourDirectionBase = 12;    // relDirection tolerance at a distance sum of 20
constexpr int32_t kNeighbourDirectionOffset = 20;  // distance sum at which it starts to shrink
constexpr int kEarlyStopNeighbours = 5;            // B neighbours tried before giving up
constexpr int32_t kConsistencyFloor = 150;         // similarity a best pair must exceed to steer
constexpr int32_t kConsistencyDistance = 9;        // distance tolerance against the best pair
constexpr int32_t kConsistencyDirection = 12;      // relDirection tolerance against the best pair
constexpr int32_t kConsistencyAngle = 10;          // relAngle tolerance against the best pair
constexpr int kCandidateCount = 3;                 // anchor pairs taken on to the alignment

// Alignment and pairing.
constexpr int32_t kRotationSpread = 2;   // rotations tried: anchor angle difference +-2 degrees
constexpr int32_t kGateMinOthers = 3;    // kept minutiae besides the anchor, each side
constexpr int32_t kGateShareFactor = 4;  // others x 4 must reach the count on one side
constexpr int32_t kPairCostStart = 1080; // cost a first partner must undercut
constexpr int32_t kPairDistanceTolerance = 10; // largest distance difference of a pair
constexpr int32_t kPairDirectionBase = 12;     // direction tolerance before distance shrinks it
constexpr int32_t kPairDirectionFloor = 3;     // direction tolerance far from the anchor
constexpr int32_t kPairAngleTolerance = 10;    // angle tolerance of a pair
constexpr int32_t kPairAngleJitter = 2;        // angle offsets tried besides 0
constexpr int32_t kPairTypeMismatchCost = 5;   // cost added for minutiae of different type

// Scoring.
constexpr int32_t kPairScoreBase = 5;           // score of a pair before quality and offsets
constexpr int32_t kPairSameTypeBonus = 10;      // extra score for a pair of equal type
constexpr int32_t kNearAnchorSquared = 8100;    // 90 pixels: the zone that counts twice
constexpr int32_t kReferenceDistanceCap = 6400; // squared distance cap of reference points
constexpr int32_t kReferenceTolerance = 16;     // reference point distance given for free
constexpr int32_t kReferenceWideTolerance = 32; // the same with the wide-tolerance marker
constexpr int32_t kUnpairedQualityKnee = 10;    // unpaired quality above this weighs quadratically
constexpr int32_t kUnpairedFloor = 10;          // lower bound of the unpaired weights
constexpr int32_t kScoreDivisorFloor = 50;      // lower bound of the linear terms' divisor
constexpr int32_t kLinearTermWeight = 32;       // weight of the two linear terms
constexpr int32_t kRotationScoreDivisor = 4;    // the four terms' sum over this is the score
constexpr int32_t kFallbackQualityDivisor = 6;  // default block quality: q0 / 6 - 1
constexpr int32_t kFullPairCount = 4;           // fewer pairs scale the score down
constexpr int32_t kCombineTolerance = 20;       // anchor distance difference of agreeing candidates
constexpr int32_t kMaxScore = 100;              // final score cap

} // namespace trovemark
