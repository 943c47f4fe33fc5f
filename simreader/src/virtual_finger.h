// Synthetic fingers and their impressions. A finger is a ridge field (a
// loop, whorl or arch around a core) and a set of minutiae, fixed by its id;
// each placement on the sensor is an impression: the finger turned and
// shifted a little, its minutiae jittered, a few lost and a few spurious.
#pragma once

#include <cstdint>
#include <vector>

namespace simreader {

// The sensor picture the coordinates refer to.
constexpr int kImageWidth = 256;
constexpr int kImageHeight = 288;

enum class PatternKind { Whorl, LoopLeft, LoopRight, Arch };

// Rigid move from finger coordinates to sensor coordinates: a rotation
// about the sensor centre, then a shift.
struct Pose {
    double rotation = 0; // radians, from +x towards +y
    double shiftX = 0;
    double shiftY = 0;

    void Apply(double x, double y, double &outX, double &outY) const;
    void Invert(double x, double y, double &outX, double &outY) const;
    double RotationDegrees() const;
};

struct MasterMinutia {
    double x = 0;
    double y = 0;
    double angle = 0; // degrees 0..360, along the ridge
    int type = 0;     // 0 ending, 1 bifurcation
    int quality = 0;  // 0..15
    int polarity = 1; // winding of the ridge phase around the point
};

struct WarpTerm {
    double kx = 0;
    double ky = 0;
    double phase = 0;
    double amplitude = 0;
};

struct Finger {
    int id = 0;
    PatternKind kind = PatternKind::Whorl;
    double coreX = 128;
    double coreY = 130;
    double patternAngle = 0; // radians; tilt of the loop or arch axis
    double period = 9;       // ridge period in pixels
    double padX = 128;       // centre and half axes of the finger pad
    double padY = 150;
    double padA = 96;
    double padB = 122;
    WarpTerm warp[3];
    std::vector<MasterMinutia> minutiae;
};

// The same id always gives the same finger.
Finger MakeFinger(int id);

// Smooth ridge field in pixels: ridges run along its level lines, one
// ridge per period. Minutiae are not part of it (see RidgePhase).
double RidgeField(const Finger &finger, double x, double y);
// Cosine of the ridge phase, the windings at the minutiae included: 1 on a
// ridge centre, -1 in the middle of a valley.
double RidgeCosine(const Finger &finger, double x, double y);
// Ridge direction at a point, degrees 0..180.
double RidgeDirection(const Finger &finger, double x, double y);
// 1 on the pad, 0 off it, with a soft edge; scale < 1 shrinks the contact
// patch, as when the finger is only touching the sensor.
double ContactWeight(const Finger &finger, double x, double y, double scale);

struct SeenMinutia {
    double x = 0; // sensor coordinates
    double y = 0;
    double angle = 0; // degrees 0..360
    int type = 0;
    int quality = 0;
    int source = -1; // index into Finger::minutiae, -1 when spurious
};

struct Impression {
    int finger = 0;
    Pose pose;
    int overallQuality = 0; // 0..100
    std::uint64_t noiseSeed = 0;
    std::vector<SeenMinutia> minutiae;
};

Impression TakeImpression(const Finger &finger, std::uint64_t seed);

// Contact weight of an impression at a sensor pixel, fully settled.
double ImpressionContact(const Finger &finger, const Impression &impression, double x, double y);

} // namespace simreader
