// What trovemark-identify prints: one line per candidate, then a summary.
#pragma once

#include "gallery.h"
#include "identify_search.h"

#include <cstdio>
#include <string>

namespace trovemark_tools {

// "RANK SCORE ID" lines, best first.
void PrintCandidates(std::FILE *out, const Candidates &candidates, const Gallery &gallery);

struct SearchFigures {
    std::uint64_t galleryCount = 0;
    double loadSeconds = 0;
    double searchSeconds = 0;
    std::string workers; // "16 threads", "4 ranks x 4 threads"
};

std::string SummaryLine(const SearchFigures &figures, const SearchRequest &request);

// Seconds on a steady clock, for spans.
double Now();

} // namespace trovemark_tools
