#include "match_templates.h"

#include "alignment.h"
#include "neighbours.h"
#include "scoring.h"
#include "template_model.h"

namespace trovemark {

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
    const int n = FindAnchorCandidates(a, b, candidates);
    if (n == 0) {
        return 0;
    }
    CoordinateLanes lanesA;
    CoordinateLanes lanesB;
    FillCoordinateLanes(a, lanesA);
    FillCoordinateLanes(b, lanesB);
    for (int k = 0; k < n; ++k) {
        ScoreCandidate(a, lanesA, b, lanesB, candidates[k], kSureFullScore);
        // (s0 + second) / 2 reaches the cap whatever the other candidates score.
        if (candidates[k].score >= kSureFullScore) {
            return kMaxScore;
        }
    }
    return CombineCandidates(candidates, n, a, b);
}

} // namespace trovemark
