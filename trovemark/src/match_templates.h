// The matcher core behind UserMatch, for in-tree users that link trovemark_core.
#ifndef TROVEMARK_MATCH_TEMPLATES_H
#define TROVEMARK_MATCH_TEMPLATES_H

#include <cstdint>

namespace trovemark {

// Compares template A with template B; returns the score 0..100 (0 for a
// malformed template or when no anchor pair is found).
int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB);

// Of three candidates whose first scored first: whether, for every score of
// at least from of the second and every score of the third, the final score
// is the cap. agreement as CandidateAgreement gives it.
bool FullWhateverTheLast(int32_t first, int32_t from, uint32_t agreement);

// Of three candidates whose first scored first: a score from which on the
// second's exact score does not matter (kSureFullScore when no smaller one
// is found).
int32_t MiddleCandidateEnough(int32_t first, uint32_t agreement);

} // namespace trovemark

#endif
