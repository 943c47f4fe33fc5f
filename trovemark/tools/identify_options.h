// The command line of trovemark-identify and its MPI sibling.
#pragma once

#include "cli_common.h"
#include "identify_search.h"

#include <string>

namespace trovemark_tools {

// The yes and no of trovemark-identify and its MPI sibling.
constexpr int kExitFound = kExitSuccess;
constexpr int kExitNoneFound = kExitNegative;

// More would only queue on the cores; the bound keeps a typo from starting
// a million threads.
constexpr unsigned kMaxThreads = 1024;
constexpr int kDefaultLevel = 3;

struct IdentifyOptions {
    SearchRequest request;
    unsigned threads = 0; // 0: one per core
    std::string probe;
    std::string gallery;
    std::string buildFrom; // --build-gallery DIR FILE: DIR, and gallery is FILE
    bool help = false;
    bool version = false;
};

// Returns an error text, empty when the arguments are fine.
std::string ParseIdentifyArguments(int argc, const char *const *argv, IdentifyOptions &options);

// The threads to use: the option, or the cores this process may run on,
// shared among `sharers` processes on the same machine.
unsigned ThreadsToUse(const IdentifyOptions &options, unsigned sharers = 1);

// The help text, for the program of that name.
std::string IdentifyUsage(const std::string &program);

} // namespace trovemark_tools
