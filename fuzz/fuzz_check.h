// What every fuzz target asserts with: a broken property aborts, which
// libFuzzer and the replay program both report as a crash with its input.
#pragma once

#include <cstdlib>

inline void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}
