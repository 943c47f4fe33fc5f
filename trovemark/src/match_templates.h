// The matcher core behind UserMatch, for in-tree users that link trovemark_core.
#pragma once

#include "alignment.h"
#include "neighbours.h"
#include "template_model.h"

#include <cstdint>

namespace trovemark {

// Compares template A with template B; returns the score 0..100 (0 for a
// malformed template or when no anchor pair is found). Prepares both
// templates' records and compares those: the one way scores are made.
int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB);

// Template A of a comparison as the stages take it: decoded, centre first,
// with its lanes and its part of the anchor search.
struct ProbeSide {
    TemplateModel model;
    CoordinateLanes lanes;
    AnchorSearchA search;
};

// Template B: decoded in stored order, with its lanes and neighbour table.
struct CandidateSide {
    TemplateModel model;
    CoordinateLanes lanes;
    NeighbourTable table;
};

// The comparison of two decoded templates, from the anchor search on. With a
// floor above 0, a score of at most floor may come back as any value of at
// most floor: a search needs no more of the candidates it will not report.
// framesA: A's anchor frames, for a search that meets A's anchors many times.
int MatchSides(const ProbeSide &a, const CandidateSide &b, int32_t floor = 0,
               const AnchorFramesA *framesA = nullptr);

} // namespace trovemark
