// trovemark-identify: searches a gallery of templates for the ones that match
// a probe, on every core, and prints them ranked.
#include "gallery_source.h"
#include "identify_options.h"
#include "identify_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace trovemark_tools;

constexpr char kProgram[] = "trovemark-identify";

int Fail(const std::string &error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitError;
}

int BuildGallery(const IdentifyOptions &options) {
    std::vector<TrovemarkPrepared> records;
    std::vector<std::string> ids;
    std::string error = PrepareFolder(options.buildFrom, records, ids);
    if (error.empty()) {
        error = WriteGalleryFile(options.gallery, records.data(), ids);
    }
    if (!error.empty()) {
        return Fail(error);
    }
    std::printf("wrote %s: %zu templates, %zu bytes each prepared\n", options.gallery.c_str(),
                ids.size(), sizeof(TrovemarkPrepared));
    return kExitFound;
}

void PrintVersion() {
    char banner[TROVEMARK_BANNER_BYTES];
    SYGetVersion(banner);
    banner[sizeof banner - 1] = '\0';
    std::printf("%s\n", banner);
}

} // namespace

int main(int argc, char **argv) {
    IdentifyOptions options;
    const std::string argumentError = ParseIdentifyArguments(argc, argv, options);
    if (!argumentError.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     argumentError.c_str(), kProgram);
        return kExitError;
    }
    if (options.help) {
        std::fputs(IdentifyUsage(kProgram).c_str(), stdout);
        return kExitFound;
    }
    if (options.version) {
        PrintVersion();
        return kExitFound;
    }
    if (!options.buildFrom.empty()) {
        return BuildGallery(options);
    }

    const unsigned threads = ThreadsToUse(options);
    TrovemarkPrepared probe;
    std::string error = LoadProbe(options.probe, probe);
    if (!error.empty()) {
        return Fail(error);
    }
    Gallery gallery;
    const double loadStart = Now();
    error = OpenGallery(options.gallery, threads, gallery);
    if (!error.empty()) {
        return Fail(error);
    }
    SearchFigures figures;
    figures.loadSeconds = Now() - loadStart;
    figures.galleryCount = gallery.size();

    Candidates candidates;
    const double searchStart = Now();
    if (!SearchThreads(probe, gallery.records(), 0, gallery.size(), options.request, threads,
                       candidates)) {
        return Fail("the library refused the search");
    }
    figures.searchSeconds = Now() - searchStart;
    const std::uint64_t used =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, gallery.size()));
    figures.workers = std::to_string(used) + (used == 1 ? " thread" : " threads");

    PrintCandidates(stdout, candidates, gallery);
    std::printf("%s\n", SummaryLine(figures, options.request).c_str());
    return candidates.empty() ? kExitNoneFound : kExitFound;
}
