// The early exits of MatchTemplates: bounds on a candidate's score from which
// on the final score is kMaxScore whatever the candidates still to come
// score. ScoreCandidate may stop at such a bound and the comparison end there;
// no score changes, which is why the reference matcher has none of this.
#pragma once

#include "neighbours.h"
#include "scoring.h"
#include "template_model.h"

#include <cstdint>

namespace trovemark {

// The candidates' agreement, worked out when first needed: most comparisons
// need one pair of it at most.
class LazyAgreement {
public:
    LazyAgreement(const AnchorCandidate *candidates, int n, const TemplateModel &a,
                  const TemplateModel &b)
        : candidates_(candidates), n_(n), a_(a), b_(b) {}

    // CandidateAgreement of the candidates, as they stand now.
    uint32_t All() {
        if (!known_) {
            agreement_ = CandidateAgreement(candidates_, n_, a_, b_);
            known_ = true;
        }
        return agreement_;
    }

    bool Agree(int p, int q) const {
        return known_ ? CandidatesAgree(agreement_, p, q)
                      : AnchorsAgree(candidates_[p], candidates_[q], a_, b_);
    }

private:
    const AnchorCandidate *candidates_;
    int n_;
    const TemplateModel &a_;
    const TemplateModel &b_;
    uint32_t agreement_ = 0;
    bool known_ = false;
};

// For candidate k of n, the candidates before it scored: a score from which
// on its exact score does not matter, since with any score at least this the
// final score is kMaxScore. kSureFullScore where no smaller bound is sought;
// 0 when the final score is kMaxScore already.
int32_t CandidateEnough(const AnchorCandidate *candidates, int n, int k, LazyAgreement &agreement);

// Of three candidates whose first scored first: whether, for every score of
// at least from of the second and every score of the third, the final score
// is the cap. agreement as CandidateAgreement gives it.
bool FullWhateverTheLast(int32_t first, int32_t from, uint32_t agreement);

// Of three candidates whose first scored first: a score from which on the
// second's exact score does not matter (kSureFullScore when no smaller one
// is found).
int32_t MiddleCandidateEnough(int32_t first, uint32_t agreement);

} // namespace trovemark
