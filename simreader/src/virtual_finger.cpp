#include "virtual_finger.h"

#include "sim_random.h"

#include <algorithm>
#include <cmath>

namespace simreader {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPoseCentreX = kImageWidth / 2.0;
constexpr double kPoseCentreY = kImageHeight / 2.0;

// Minutiae keep this far from the sensor border so that a small move of
// the finger does not push most of them out of the picture.
constexpr int kBorder = 10;

double Smoothstep(double edge0, double edge1, double x) {
    double t = (x - edge0) / (edge1 - edge0);
    t = std::min(1.0, std::max(0.0, t));
    return t * t * (3 - 2 * t);
}

double WrapDegrees(double a) {
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

void PlaceMinutiae(Finger &finger, SimRandom &rng) {
    const int wanted = rng.Int(25, 40);
    const double minDistance = 12;
    int attempts = 0;
    while (static_cast<int>(finger.minutiae.size()) < wanted && attempts < 20000) {
        ++attempts;
        double r = std::sqrt(rng.Unit()) * 0.86;
        double t = rng.Uniform(0, 2 * kPi);
        double x = finger.padX + r * finger.padA * std::cos(t);
        double y = finger.padY + r * finger.padB * std::sin(t);
        if (x < kBorder + 6 || x > kImageWidth - kBorder - 6 || y < kBorder + 6 ||
            y > kImageHeight - kBorder - 6) {
            continue;
        }
        if (std::hypot(x - finger.coreX, y - finger.coreY) < 12) {
            continue;
        }
        bool crowded = false;
        for (const auto &m : finger.minutiae) {
            if (std::hypot(m.x - x, m.y - y) < minDistance) {
                crowded = true;
                break;
            }
        }
        if (crowded) {
            continue;
        }
        MasterMinutia m;
        m.x = x;
        m.y = y;
        m.type = rng.Chance(0.5) ? 1 : 0;
        // Quality falls off towards the edge of the pad, as on a real sensor.
        m.quality = std::min(15, std::max(6, static_cast<int>(15.5 - 3 * r * r) - rng.Int(0, 1)));
        finger.minutiae.push_back(m);
    }
    // Balanced windings keep the ridge field far from the minutiae intact.
    for (std::size_t i = 0; i < finger.minutiae.size(); ++i) {
        finger.minutiae[i].polarity = (i % 2 == 0) ? 1 : -1;
    }
    for (auto &m : finger.minutiae) {
        double direction = RidgeDirection(finger, m.x, m.y);
        m.angle = WrapDegrees(m.polarity > 0 ? direction : direction + 180);
    }
}

} // namespace

void Pose::Apply(double x, double y, double &outX, double &outY) const {
    double c = std::cos(rotation);
    double s = std::sin(rotation);
    double dx = x - kPoseCentreX;
    double dy = y - kPoseCentreY;
    outX = kPoseCentreX + dx * c - dy * s + shiftX;
    outY = kPoseCentreY + dx * s + dy * c + shiftY;
}

void Pose::Invert(double x, double y, double &outX, double &outY) const {
    double c = std::cos(rotation);
    double s = std::sin(rotation);
    double dx = x - shiftX - kPoseCentreX;
    double dy = y - shiftY - kPoseCentreY;
    outX = kPoseCentreX + dx * c + dy * s;
    outY = kPoseCentreY - dx * s + dy * c;
}

double Pose::RotationDegrees() const {
    return rotation * 180 / kPi;
}

Finger MakeFinger(int id) {
    SimRandom rng(MixSeed(0x5EEDF1A6E7ull, static_cast<std::uint64_t>(id)));
    Finger f;
    f.id = id;
    static const PatternKind kinds[] = {PatternKind::LoopRight, PatternKind::Whorl,
                                        PatternKind::LoopLeft, PatternKind::Arch};
    f.kind = kinds[static_cast<unsigned>(id) % 4];
    f.padX = 128 + rng.Uniform(-5, 5);
    f.padY = 150 + rng.Uniform(-5, 5);
    f.padA = rng.Uniform(92, 102);
    f.padB = rng.Uniform(116, 126);
    f.coreX = f.padX + rng.Uniform(-18, 18);
    f.coreY = f.padY - 25 + rng.Uniform(-18, 18);
    f.period = rng.Uniform(8.4, 9.8);
    switch (f.kind) {
    case PatternKind::LoopLeft:
        f.patternAngle = rng.Uniform(0.35, 0.65);
        break;
    case PatternKind::LoopRight:
        f.patternAngle = -rng.Uniform(0.35, 0.65);
        break;
    case PatternKind::Whorl:
        f.patternAngle = rng.Uniform(-0.4, 0.4);
        break;
    case PatternKind::Arch:
        f.patternAngle = rng.Uniform(-0.15, 0.15);
        f.coreY = f.padY + rng.Uniform(-10, 15);
        break;
    }
    for (auto &w : f.warp) {
        double wavelength = rng.Uniform(130, 240);
        double direction = rng.Uniform(0, 2 * kPi);
        w.kx = 2 * kPi / wavelength * std::cos(direction);
        w.ky = 2 * kPi / wavelength * std::sin(direction);
        w.phase = rng.Uniform(0, 2 * kPi);
        w.amplitude = rng.Uniform(3, 7);
    }
    PlaceMinutiae(f, rng);
    return f;
}

double RidgeField(const Finger &finger, double x, double y) {
    double dx = x - finger.coreX;
    double dy = y - finger.coreY;
    double c = std::cos(finger.patternAngle);
    double s = std::sin(finger.patternAngle);
    // v points away from the finger tip, u across the finger.
    double u = dx * c + dy * s;
    double v = -dx * s + dy * c;
    double psi = 0;
    switch (finger.kind) {
    case PatternKind::Whorl:
        // Elliptic rings with one turn of spiral, as most whorls have.
        psi =
            std::sqrt(u * u + (v / 1.2) * (v / 1.2)) + finger.period * std::atan2(v, u) / (2 * kPi);
        break;
    case PatternKind::LoopLeft:
    case PatternKind::LoopRight: {
        // A hairpin: rings above the core, legs that open towards the
        // lower side of the finger.
        double above = std::min(v, 0.0);
        psi = std::sqrt(u * u + above * above) - 0.18 * std::max(v, 0.0);
        break;
    }
    case PatternKind::Arch:
        psi = v + 34 * std::exp(-u * u / (2 * 48.0 * 48.0)) / (1 + std::exp(v / 45));
        break;
    }
    for (const auto &w : finger.warp) {
        psi += w.amplitude * std::sin(w.kx * x + w.ky * y + w.phase);
    }
    return psi;
}

double RidgeCosine(const Finger &finger, double x, double y) {
    // The windings are multiplied in as unit complex numbers: the same as
    // adding their angles, without an atan2 per minutia and pixel.
    double re = 1;
    double im = 0;
    for (const auto &m : finger.minutiae) {
        double dx = x - m.x;
        double dy = y - m.y;
        double r2 = dx * dx + dy * dy;
        if (r2 < 1e-12) {
            continue;
        }
        double inv = 1 / std::sqrt(r2);
        double ux = dx * inv;
        double uy = dy * inv * m.polarity;
        double nextRe = re * ux - im * uy;
        im = re * uy + im * ux;
        re = nextRe;
    }
    double base = 2 * kPi * RidgeField(finger, x, y) / finger.period;
    double norm = std::sqrt(re * re + im * im);
    return (std::cos(base) * re - std::sin(base) * im) / (norm > 0 ? norm : 1);
}

double RidgeDirection(const Finger &finger, double x, double y) {
    const double h = 0.5;
    double gx = RidgeField(finger, x + h, y) - RidgeField(finger, x - h, y);
    double gy = RidgeField(finger, x, y + h) - RidgeField(finger, x, y - h);
    double across = std::atan2(gy, gx) * 180 / kPi;
    double along = WrapDegrees(across + 90);
    return along >= 180 ? along - 180 : along;
}

double ContactWeight(const Finger &finger, double x, double y, double scale) {
    double ex = (x - finger.padX) / (finger.padA * scale);
    double ey = (y - finger.padY) / (finger.padB * scale);
    double e = std::sqrt(ex * ex + ey * ey);
    // A slightly wavy rim looks less like a drawn ellipse.
    double rim = 1 + 0.025 * std::sin(5 * std::atan2(ey, ex) + finger.id);
    return 1 - Smoothstep(0.9 * rim, 1.0 * rim, e);
}

Impression TakeImpression(const Finger &finger, std::uint64_t seed) {
    SimRandom rng(seed);
    Impression imp;
    imp.finger = finger.id;
    imp.pose.rotation = rng.Gauss(4.5, 2.5) * kPi / 180;
    imp.pose.shiftX = rng.Gauss(6, 2.5);
    imp.pose.shiftY = rng.Gauss(6, 2.5);
    imp.overallQuality = rng.Int(55, 85);
    imp.noiseSeed = rng.Next();
    const double turn = imp.pose.RotationDegrees();
    auto usable = [&](double x, double y) {
        return x >= kBorder && x < kImageWidth - kBorder && y >= kBorder &&
               y < kImageHeight - kBorder && ImpressionContact(finger, imp, x, y) >= 0.75;
    };
    for (std::size_t i = 0; i < finger.minutiae.size(); ++i) {
        const MasterMinutia &m = finger.minutiae[i];
        if (rng.Chance(0.07)) {
            continue;
        }
        SeenMinutia s;
        imp.pose.Apply(m.x, m.y, s.x, s.y);
        s.x += rng.Gauss(1.0);
        s.y += rng.Gauss(1.0);
        s.angle = WrapDegrees(m.angle + turn + rng.Gauss(2.5));
        s.type = rng.Chance(0.05) ? 1 - m.type : m.type;
        s.quality = std::min(15, std::max(0, m.quality + rng.Int(-1, 1)));
        s.source = static_cast<int>(i);
        if (usable(s.x, s.y)) {
            imp.minutiae.push_back(s);
        }
    }
    int spurious = rng.Int(0, 2);
    for (int k = 0, tries = 0; k < spurious && tries < 200; ++tries) {
        SeenMinutia s;
        s.x = rng.Uniform(kBorder, kImageWidth - kBorder);
        s.y = rng.Uniform(kBorder, kImageHeight - kBorder);
        if (!usable(s.x, s.y)) {
            continue;
        }
        s.angle = rng.Uniform(0, 360);
        s.type = rng.Int(0, 1);
        s.quality = rng.Int(5, 9);
        imp.minutiae.push_back(s);
        ++k;
    }
    return imp;
}

double ImpressionContact(const Finger &finger, const Impression &impression, double x, double y) {
    double fx, fy;
    impression.pose.Invert(x, y, fx, fy);
    return ContactWeight(finger, fx, fy, 1.0);
}

} // namespace simreader
