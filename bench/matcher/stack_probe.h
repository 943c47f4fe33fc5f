// Measures how deep a function reaches into its thread's stack.
#pragma once

#include <cstddef>

// Runs fn(arg) on a new thread whose stack was filled with a pattern and
// returns how many bytes of it were written, less what an empty thread
// writes. Returns 0 if the thread cannot be started.
std::size_t PeakStackBytes(void (*fn)(void *), void *arg);
