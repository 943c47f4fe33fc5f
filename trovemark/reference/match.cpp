// One comparison, stage after stage, with no early exit.
#include "reference_matcher.h"

namespace trovemark {
namespace reference {

int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB) {
    TemplateModel a;
    if (DecodeTemplate(templateA, a) != kDecodeOk) {
        return 0;
    }
    // Only A is reordered; the comparison is deliberately not symmetric.
    CentreFirst(a);
    TemplateModel b;
    if (DecodeTemplate(templateB, b) != kDecodeOk) {
        return 0;
    }
    AnchorCandidate candidates[kCandidateCount] = {};
    const int n = reference::FindAnchorCandidates(a, b, candidates);
    if (n == 0) {
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        reference::ScoreCandidate(a, b, candidates[k]);
    }
    return CombineCandidates(candidates, n, a, b);
}

} // namespace reference
} // namespace trovemark
