#include "fingerprint_render.h"

#include "sim_random.h"

#include <algorithm>
#include <cmath>

namespace simreader {

namespace {

constexpr double kBackground = 238;
constexpr double kRidgeGrey = 38;

double Smoothstep(double edge0, double edge1, double x) {
    double t = (x - edge0) / (edge1 - edge0);
    t = std::min(1.0, std::max(0.0, t));
    return t * t * (3 - 2 * t);
}

// Cheap smooth noise for dry patches and uneven pressure.
struct BlobField {
    double x[6], y[6], r[6], depth[6];

    explicit BlobField(SimRandom &rng) {
        for (int i = 0; i < 6; ++i) {
            x[i] = rng.Uniform(30, kImageWidth - 30);
            y[i] = rng.Uniform(30, kImageHeight - 30);
            r[i] = rng.Uniform(14, 34);
            depth[i] = rng.Uniform(0.15, 0.4);
        }
    }

    double At(double px, double py) const {
        double v = 1;
        for (int i = 0; i < 6; ++i) {
            double d2 = ((px - x[i]) * (px - x[i]) + (py - y[i]) * (py - y[i])) / (r[i] * r[i]);
            v -= depth[i] * std::exp(-d2);
        }
        return std::max(0.3, v);
    }
};

} // namespace

std::vector<unsigned char> RenderImpression(const Finger &finger, const Impression &impression,
                                            int settle) {
    static const double kContact[] = {0.74, 0.92, 1.0};
    static const double kContrast[] = {0.5, 0.85, 1.0};
    const int stage = std::min(std::max(settle, 0), 2);
    const double contact = kContact[stage];
    const double contrast = kContrast[stage];

    SimRandom rng(MixSeed(impression.noiseSeed, static_cast<std::uint64_t>(stage)));
    BlobField dryness(rng);
    std::vector<unsigned char> image(static_cast<std::size_t>(kImageWidth) * kImageHeight);
    for (int py = 0; py < kImageHeight; ++py) {
        for (int px = 0; px < kImageWidth; ++px) {
            double fx, fy;
            impression.pose.Invert(px, py, fx, fy);
            // A finger that is just landing touches with its upper part first.
            double weight = ContactWeight(finger, fx, fy + 14 * (1 - contact), contact);
            double grey = kBackground - 6 * (static_cast<double>(py) / kImageHeight);
            if (weight > 0.002) {
                double ridge = 0.5 + 0.5 * RidgeCosine(finger, fx, fy);
                ridge = Smoothstep(0.2, 0.8, ridge);
                double ink = weight * contrast * dryness.At(fx, fy);
                grey -= (kBackground - kRidgeGrey) * ridge * ink;
                // Sweat pores show as light specks on the ridges.
                if (ridge > 0.7 && rng.Chance(0.012)) {
                    grey += 90 * ink;
                }
            }
            grey += rng.Uniform(-7, 7);
            image[static_cast<std::size_t>(py) * kImageWidth + px] =
                static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, grey))));
        }
    }
    return image;
}

} // namespace simreader
