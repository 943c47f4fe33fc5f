// trovemark-identify: searches a gallery of templates for the ones that match
// a probe, on every core, and prints them ranked.
#include "cli_common.h"
#include "gallery_source.h"
#include "identify_options.h"
#include "identify_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace trovemark_tools;

constexpr char kProgram[] = "trovemark-identify";

int BuildGallery(const IdentifyOptions &options) {
    std::vector<TrovemarkPrepared> records;
    std::vector<std::string> ids;
    std::string error = PrepareFolder(options.buildFrom, records, ids);
    if (error.empty()) {
        error = WriteGalleryFile(options.gallery, records.data(), ids);
    }
    if (!error.empty()) {
        return Fail(kProgram, error);
    }
    std::printf("wrote %s: %zu templates, %zu bytes each prepared\n", options.gallery.c_str(),
                ids.size(), sizeof(TrovemarkPrepared));
    return kExitSuccess;
}

} // namespace

int main(int argc, char **argv) {
    IdentifyOptions options;
    const std::string argumentError = ParseIdentifyArguments(argc, argv, options);
    if (!argumentError.empty()) {
        return FailArguments(kProgram, argumentError);
    }
    if (options.help) {
        std::fputs(IdentifyUsage(kProgram).c_str(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        return PrintVersion();
    }
    if (!options.buildFrom.empty()) {
        return BuildGallery(options);
    }

    const unsigned threads = ThreadsToUse(options);
    TrovemarkPrepared probe;
    std::string error = LoadProbe(options.probe, probe);
    if (!error.empty()) {
        return Fail(kProgram, error);
    }
    Gallery gallery;
    const double loadStart = Now();
    error = OpenGallery(options.gallery, threads, gallery);
    if (!error.empty()) {
        return Fail(kProgram, error);
    }
    SearchFigures figures;
    figures.loadSeconds = Now() - loadStart;
    figures.galleryCount = gallery.size();

    Candidates candidates;
    const double searchStart = Now();
    if (!SearchThreads(probe, gallery.records(), 0, gallery.size(), options.request, threads,
                       candidates)) {
        return Fail(kProgram, "the library refused the search");
    }
    figures.searchSeconds = Now() - searchStart;
    const std::uint64_t used =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, gallery.size()));
    figures.workers = std::to_string(used) + (used == 1 ? " thread" : " threads");

    PrintCandidates(stdout, candidates, gallery);
    std::printf("%s\n", SummaryLine(figures, options.request).c_str());
    return candidates.empty() ? kExitNoneFound : kExitFound;
}
