#include "identify_report.h"

#include <chrono>

namespace trovemark_tools {

void PrintCandidates(std::FILE *out, const Candidates &candidates, const Gallery &gallery) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::fprintf(out, "%zu %d %s\n", i + 1, candidates[i].score,
                     gallery.Id(candidates[i].index).c_str());
    }
}

std::string SummaryLine(const SearchFigures &figures, const SearchRequest &request) {
    const double rate =
        figures.searchSeconds > 0 ? figures.galleryCount / figures.searchSeconds : 0.0;
    char line[400];
    std::snprintf(line, sizeof line,
                  "searched %llu templates in %.6f s: %.0f comparisons per second (%s, level %d, "
                  "top %u); gallery loaded in %.6f s",
                  static_cast<unsigned long long>(figures.galleryCount), figures.searchSeconds,
                  rate, figures.workers.c_str(), request.level, request.top, figures.loadSeconds);
    return line;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace trovemark_tools
