// Deterministic random numbers. The standard distributions differ between
// library vendors, and a finger must look the same on every platform.
#pragma once

#include <cmath>
#include <cstdint>

namespace simreader {

class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double low, double high) { return low + (high - low) * Unit(); }
    int Int(int low, int high) {
        return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool Chance(double p) { return Unit() < p; }

    // Normal, by Box-Muller, cut at +-limit standard deviations.
    double Gauss(double sigma, double limit = 2.5) {
        double u = Unit();
        double v = Unit();
        double g = std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(6.283185307179586 * v);
        if (g > limit) {
            g = limit;
        } else if (g < -limit) {
            g = -limit;
        }
        return g * sigma;
    }

private:
    std::uint64_t state_;
};

inline std::uint64_t MixSeed(std::uint64_t a, std::uint64_t b) {
    SimRandom r(a * 0x100000001B3ull ^ (b + 0x632BE59BD9B4E019ull));
    return r.Next();
}

} // namespace simreader
