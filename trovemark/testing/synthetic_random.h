// Small fixed random number generators, so that every synthetic set is the
// same with every compiler and standard library (the std distributions are
// not).
#pragma once

#include <cstdint>

namespace trovemark_test {

template <typename Engine> class Random {
public:
    explicit Random(typename Engine::Seed seed) : engine_(seed) {}

    uint32_t Next() { return engine_.Next(); }
    // Uniform integer in lo..hi, both included.
    int Range(int lo, int hi) {
        return lo + static_cast<int>(Next() % (static_cast<uint32_t>(hi - lo) + 1u));
    }
    bool Chance(int percent) { return Range(0, 99) < percent; }

private:
    Engine engine_;
};

// Frozen, all three: the sets each one draws are pinned elsewhere, and any
// change to an engine changes them.

// xorshift32, behind the golden score file and the synthetic pairs of the
// 30,000-pair score hash (synthetic_templates.cpp).
class XorShift32 {
public:
    using Seed = uint32_t;
    explicit XorShift32(Seed seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t Next() {
        // Never seeded with 0 in practice, guarded anyway.
        if (state_ == 0) {
            state_ = 0x1234567u;
        }
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

// xorshift64*, behind the random templates of the 30,000-pair score hash
// (score_hash_pairs.h).
class XorShift64Star {
public:
    using Seed = uint64_t;
    explicit XorShift64Star(Seed seed) : state_(seed) {}
    uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }

private:
    uint64_t state_;
};

// splitmix64, behind the fingers of the benchmark sets, whose instruction
// counts are compared across changes (synthetic_fingers.cpp).
class SplitMix64 {
public:
    using Seed = uint64_t;
    explicit SplitMix64(Seed seed) : state_(seed) {}
    uint32_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }

private:
    uint64_t state_;
};

} // namespace trovemark_test
