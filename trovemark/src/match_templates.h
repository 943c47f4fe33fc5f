// The matcher core behind UserMatch, for in-tree users that link trovemark_core.
#ifndef TROVEMARK_MATCH_TEMPLATES_H
#define TROVEMARK_MATCH_TEMPLATES_H

#include <cstdint>

namespace trovemark {

// Compares template A with template B; returns the score 0..100 (0 for a
// malformed template or when no anchor pair is found).
int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB);

} // namespace trovemark

#endif
