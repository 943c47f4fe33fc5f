// trovemark-identify-mpi: trovemark-identify over the ranks of an MPI job.
// Every rank opens the whole gallery (a gallery file is only mapped, so each
// rank reads the pages it searches) and checks its share of it; then rank 0
// deals out chunks of the gallery as the ranks ask for them, each rank
// searches its chunks with its threads, and rank 0 merges the ranked lists
// and prints them, as the single-process tool would. Dealt chunks, not fixed
// shares: a rank whose cores are busier is not waited for.
#include "cli_common.h"
#include "gallery_source.h"
#include "template_file.h"
#include "identify_options.h"
#include "identify_report.h"
#include "identify_search.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trovemark_tools;

constexpr char kProgram[] = "trovemark-identify-mpi";

struct Job {
    int rank = 0;
    int ranks = 1;
    int ranksHere = 1; // on this machine, sharing its cores
};

// Every rank calls this with its own error (empty when fine); the lowest rank
// that failed prints its error, so an error shows once. Returns whether any
// rank failed.
bool AnyFailed(const Job &job, const std::string &error, bool withHelpHint = false) {
    const int mine = error.empty() ? job.ranks : job.rank;
    int lowest = job.ranks;
    MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (lowest == job.rank) {
        if (withHelpHint) {
            FailArguments(kProgram, error);
        } else {
            Fail(kProgram, error);
        }
    }
    return lowest < job.ranks;
}

// Rank 0 gets every rank's ranked list.
std::vector<Candidates> Gather(const Job &job, const Candidates &mine) {
    const int bytes = static_cast<int>(mine.size() * sizeof(TrovemarkCandidate));
    std::vector<int> sizes(job.rank == 0 ? job.ranks : 0);
    MPI_Gather(&bytes, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> offsets(sizes.size(), 0);
    long long total = 0;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
        offsets[r] = static_cast<int>(total);
        total += sizes[r];
    }
    std::vector<TrovemarkCandidate> all(
        static_cast<std::size_t>(total / static_cast<long long>(sizeof(TrovemarkCandidate))));
    MPI_Gatherv(mine.data(), bytes, MPI_BYTE, all.data(), sizes.data(), offsets.data(), MPI_BYTE, 0,
                MPI_COMM_WORLD);
    std::vector<Candidates> lists;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
        const auto first = all.begin() + offsets[r] / static_cast<int>(sizeof(TrovemarkCandidate));
        lists.emplace_back(first, first + sizes[r] / static_cast<int>(sizeof(TrovemarkCandidate)));
    }
    return lists;
}

constexpr int kClaimTag = 1; // a rank asks for records: its thread count
constexpr int kChunkTag = 2; // rank 0 answers: first record and count, count 0 at the end
// How often rank 0 looks for claims while its threads search: a claim is
// asked for before the rank's chunk in hand is done, so this is hidden.
constexpr auto kDealerPoll = std::chrono::microseconds(100);

// Rank 0: searches with its threads and deals chunks of the gallery to the
// other ranks as they ask, from the same dealer, until each was told that
// none is left. Only this thread calls MPI.
bool DealAndSearch(const Job &job, const TrovemarkPrepared &probe, const Gallery &gallery,
                   const SearchRequest &request, unsigned threads, unsigned allThreads,
                   Candidates &mine) {
    ChunkDealer dealer(gallery.size(), allThreads);
    bool searched = false;
    std::thread local([&] {
        searched = SearchDealt(probe, gallery.records(), 0, request, threads, dealer, mine);
    });
    int told = 0;
    unsigned claimThreads = 0;
    MPI_Request claim;
    MPI_Irecv(&claimThreads, 1, MPI_UNSIGNED, MPI_ANY_SOURCE, kClaimTag, MPI_COMM_WORLD, &claim);
    while (told < job.ranks - 1) {
        int arrived = 0;
        MPI_Status status;
        MPI_Test(&claim, &arrived, &status);
        if (!arrived) {
            std::this_thread::sleep_for(kDealerPoll);
            continue;
        }
        std::uint64_t chunk[2] = {0, 0};
        if (!dealer.Claim(claimThreads, chunk[0], chunk[1])) {
            chunk[1] = 0;
            ++told;
        }
        MPI_Send(chunk, 2, MPI_UINT64_T, status.MPI_SOURCE, kChunkTag, MPI_COMM_WORLD);
        if (told < job.ranks - 1) {
            MPI_Irecv(&claimThreads, 1, MPI_UNSIGNED, MPI_ANY_SOURCE, kClaimTag, MPI_COMM_WORLD,
                      &claim);
        }
    }
    local.join();
    return searched;
}

// Another rank: asks rank 0 for chunks and searches each with its threads,
// asking for the next one before the search of the one in hand.
bool SearchClaimed(const TrovemarkPrepared &probe, const Gallery &gallery,
                   const SearchRequest &request, unsigned threads, Candidates &mine) {
    std::uint64_t chunk[2] = {0, 0};
    std::uint64_t next[2] = {0, 0};
    MPI_Send(&threads, 1, MPI_UNSIGNED, 0, kClaimTag, MPI_COMM_WORLD);
    MPI_Recv(chunk, 2, MPI_UINT64_T, 0, kChunkTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    // Refusals show without a chunk too.
    bool searched = SearchSlice(probe, gallery.records(), 0, 0, request, mine);
    Candidates part;
    while (chunk[1] > 0) {
        MPI_Request answer;
        MPI_Send(&threads, 1, MPI_UNSIGNED, 0, kClaimTag, MPI_COMM_WORLD);
        MPI_Irecv(next, 2, MPI_UINT64_T, 0, kChunkTag, MPI_COMM_WORLD, &answer);
        // After a refusal the rank only drains its claims, so that rank 0
        // can finish.
        if (searched &&
            SearchThreads(probe, gallery.records(), chunk[0], chunk[1], request, threads, part)) {
            KeepFound(mine, part, request.top);
        } else {
            searched = false;
        }
        MPI_Wait(&answer, MPI_STATUS_IGNORE);
        chunk[0] = next[0];
        chunk[1] = next[1];
    }
    if (!searched) {
        mine.clear();
        return false;
    }
    mine = MergeRanked({mine}, request.top);
    return true;
}

int Search(const Job &job, const IdentifyOptions &options) {
    const unsigned threads = ThreadsToUse(options, static_cast<unsigned>(job.ranksHere));
    TrovemarkPrepared probe;
    std::string error = LoadProbe(options.probe, probe);
    if (AnyFailed(job, error)) {
        return kExitError;
    }
    Gallery gallery;
    const double loadStart = Now();
    std::error_code code;
    if (std::filesystem::is_directory(options.gallery, code)) {
        error = OpenGallery(options.gallery, threads, gallery);
    } else {
        error = gallery.LoadFile(options.gallery, threads, static_cast<unsigned>(job.rank),
                                 static_cast<unsigned>(job.ranks));
        if (!error.empty()) {
            error = options.gallery + ": " + error;
        }
    }
    double loadSeconds = Now() - loadStart;
    if (AnyFailed(job, error)) {
        return kExitError;
    }
    // Gathered in bytes counted by int, and any rank may search most of it.
    const std::uint64_t most = options.request.top > 0 ? options.request.top : gallery.size();
    if (AnyFailed(job, std::min<std::uint64_t>(most, gallery.size()) >
                               INT_MAX / sizeof(TrovemarkCandidate)
                           ? "too many candidates for one rank; give --top K"
                           : "")) {
        return kExitError;
    }
    unsigned allThreads = 0;
    MPI_Allreduce(&threads, &allThreads, 1, MPI_UNSIGNED, MPI_SUM, MPI_COMM_WORLD);

    MPI_Barrier(MPI_COMM_WORLD);
    const double searchStart = Now();
    Candidates mine;
    bool searched = false;
    if (job.ranks == 1) {
        searched = SearchThreads(probe, gallery.records(), 0, gallery.size(), options.request,
                                 threads, mine);
    } else if (job.rank == 0) {
        searched = DealAndSearch(job, probe, gallery, options.request, threads, allThreads, mine);
    } else {
        searched = SearchClaimed(probe, gallery, options.request, threads, mine);
    }
    if (AnyFailed(job, searched ? "" : "the library refused the search")) {
        return kExitError;
    }
    const std::vector<Candidates> lists = Gather(job, mine);
    int found = 0;
    if (job.rank == 0) {
        const Candidates merged = MergeRanked(lists, options.request.top);
        SearchFigures figures;
        figures.searchSeconds = Now() - searchStart;
        double slowestLoad = 0;
        MPI_Reduce(&loadSeconds, &slowestLoad, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        figures.loadSeconds = slowestLoad;
        figures.galleryCount = gallery.size();
        figures.workers = std::to_string(job.ranks) + (job.ranks == 1 ? " rank x " : " ranks x ") +
                          std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        PrintCandidates(stdout, merged, gallery);
        std::printf("%s\n", SummaryLine(figures, options.request).c_str());
        std::fflush(stdout);
        found = merged.empty() ? 0 : 1;
    } else {
        MPI_Reduce(&loadSeconds, nullptr, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    }
    // mpiexec exits with the first non-zero status, so every rank returns the same.
    MPI_Bcast(&found, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return found ? kExitFound : kExitNoneFound;
}

int Run(const Job &job, int argc, char **argv) {
    IdentifyOptions options;
    std::string error = ParseIdentifyArguments(argc, argv, options);
    if (error.empty() && !options.buildFrom.empty()) {
        error = "build the gallery file with 'trovemark-identify --build-gallery DIR FILE'";
    }
    if (error.empty() && options.probe == kStandardInput) {
        error = "give the probe as a file: mpiexec passes standard input to rank 0 only";
    }
    if (AnyFailed(job, error, true)) {
        return kExitError;
    }
    if (options.help || options.version) {
        if (job.rank == 0) {
            if (options.help) {
                std::fputs(IdentifyUsage(kProgram).c_str(), stdout);
                std::fputs("\nRun it under mpiexec: every rank searches the chunks of the gallery\n"
                           "that rank 0 deals it, with its threads (by default an equal share of\n"
                           "its machine's cores among the ranks there); rank 0 prints the merged\n"
                           "result.\n",
                           stdout);
            } else {
                PrintVersion();
            }
        }
        return kExitSuccess;
    }
    return Search(job, options);
}

} // namespace

int main(int argc, char **argv) {
    // A rank that waits in MPI spins on its core by default, and on a machine
    // whose cores are shared that slows the ranks still searching; Open MPI
    // then yields instead. An explicit setting is left alone.
    setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
    // Rank 0's search threads never call MPI; its main thread deals.
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    if (provided < MPI_THREAD_FUNNELED) {
        Fail(kProgram, "this MPI cannot run threads beside its calls");
        MPI_Abort(MPI_COMM_WORLD, kExitError);
    }
    Job job;
    MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &job.ranks);
    MPI_Comm here;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &here);
    MPI_Comm_size(here, &job.ranksHere);
    MPI_Comm_free(&here);
    const int status = Run(job, argc, argv);
    MPI_Finalize();
    return status;
}
