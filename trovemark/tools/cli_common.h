// What every command-line tool here says and returns the same way: the exit
// status, the error line, the hint after bad arguments and --version. Header
// only, so that palvex_sim_template, which has no --version, takes the error
// lines without linking the library.
#pragma once

#include "trovemark.h"

#include <cstdio>
#include <string>

namespace trovemark_tools {

// As cmp and grep have it: 0 the answer is yes (a match, candidates found, a
// file written; also --help and --version), 1 it is no, 2 the input or the
// arguments were bad.
constexpr int kExitSuccess = 0;
constexpr int kExitNegative = 1;
constexpr int kExitError = 2;

// "PROGRAM: ERROR" on standard error; returns kExitError.
inline int Fail(const char *program, const std::string &error) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return kExitError;
}

// The error line for bad arguments and where to look: the whole usage would
// bury the error. Returns kExitError.
inline int FailArguments(const char *program, const std::string &error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, error.c_str(),
                 program);
    return kExitError;
}

// The library's version banner, for --version; returns kExitSuccess.
inline int PrintVersion() {
    char banner[TROVEMARK_BANNER_BYTES];
    SYGetVersion(banner);
    banner[sizeof banner - 1] = '\0';
    std::printf("%s\n", banner);
    return kExitSuccess;
}

} // namespace trovemark_tools
