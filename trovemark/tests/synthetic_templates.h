// Deterministic synthetic template pairs: the same finger seen twice
// (genuine-like) or two different fingers (impostor).
#ifndef TROVEMARK_TESTS_SYNTHETIC_TEMPLATES_H
#define TROVEMARK_TESTS_SYNTHETIC_TEMPLATES_H

#include "template_builder.h"

#include <cstdint>

namespace trovemark_test {

struct TemplatePair {
    TemplateBytes a;
    TemplateBytes b;
};

// minutiae: the count of each template (1..50).
TemplatePair MakeGenuinePair(uint32_t seed, int minutiae);
TemplatePair MakeImpostorPair(uint32_t seed, int minutiae);

} // namespace trovemark_test

#endif
