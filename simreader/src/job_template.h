// The template a job of the simulated reader ends with, computed without the
// reader: for tools that write a virtual finger's template to a file.
#pragma once

#include <cstdint>
#include <vector>

namespace simreader {

// Placements of the default job sequences: one for a capture, three merged
// for an enrolment.
constexpr int kCapturePlacements = 1;
constexpr int kEnrolPlacements = 3;

// The template bytes the reader gives for its job-th job (1 = the first since
// it was loaded or reset) of finger 1..10, under a scenario with this seed
// and the default job sequences.
std::vector<unsigned char> JobTemplate(int finger, std::uint64_t scenarioSeed, int job, bool enrol);

} // namespace simreader
