// Deterministic synthetic template pairs: the same finger seen twice
// (genuine-like) or two different fingers (impostor).
//
// Frozen: these pairs are behind the golden score file (trovemark/tests/data)
// and the 30,000-pair score hash. Changing a single drawn number changes both.
#pragma once

#include "template_builder.h"

#include <cstdint>

namespace trovemark_test {

// minutiae: the count of each template (1..50).
TemplatePair MakeGenuinePair(uint32_t seed, int minutiae);
TemplatePair MakeImpostorPair(uint32_t seed, int minutiae);

} // namespace trovemark_test
