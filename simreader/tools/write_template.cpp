// Writes the template a job of the simulated reader ends with to a file, so
// that trovemark-match can be tried on real templates without the service.
//   palvex_sim_template [--finger N] [--job N] [--seed N] capture|enrol FILE
#include "cli_common.h"
#include "job_template.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using trovemark_tools::Fail;
using trovemark_tools::FailArguments;
using trovemark_tools::kExitSuccess;
constexpr char kProgram[] = "palvex_sim_template";

const char kUsage[] =
    "Usage: palvex_sim_template [--finger N] [--job N] [--seed N] capture|enrol FILE\n"
    "\n"
    "Writes the raw template that the simulated reader gives at the end of a\n"
    "capture or an enrolment (three placements merged) to FILE, or to standard\n"
    "output when FILE is -.\n"
    "\n"
    "  --finger N   virtual finger 1..10 (default 1)\n"
    "  --job N      the reader's N-th job since it was loaded, 1..1000000; each job\n"
    "               is a fresh impression of the finger (default 1)\n"
    "  --seed N     the scenario's \"seed\", 0..4294967295 (default 0)\n";

bool ParseNumber(const char *text, unsigned long long lowest, unsigned long long highest,
                 unsigned long long &value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char *end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *end == '\0' && value >= lowest && value <= highest;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long finger = 1, job = 1, seed = 0;
    std::string kind, path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitSuccess;
        }
        unsigned long long *target = nullptr;
        unsigned long long lowest = 0, highest = 0;
        if (arg == "--finger") {
            target = &finger, lowest = 1, highest = 10;
        } else if (arg == "--job") {
            target = &job, lowest = 1, highest = 1000000;
        } else if (arg == "--seed") {
            target = &seed, lowest = 0, highest = 4294967295ull;
        }
        if (target != nullptr) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], lowest, highest, *target)) {
                return FailArguments(kProgram, "option " + arg + " needs a number " +
                                                   std::to_string(lowest) + ".." +
                                                   std::to_string(highest));
            }
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return FailArguments(kProgram, "unknown option " + arg);
        } else if (kind.empty()) {
            kind = arg;
        } else if (path.empty()) {
            path = arg;
        } else {
            return FailArguments(kProgram, "unexpected argument " + arg);
        }
    }
    if (kind != "capture" && kind != "enrol") {
        return FailArguments(kProgram,
                             kind.empty() ? "say capture or enrol" : "unknown job '" + kind + "'");
    }
    if (path.empty()) {
        return FailArguments(kProgram, "no output file");
    }

    const std::vector<unsigned char> bytes = simreader::JobTemplate(
        static_cast<int>(finger), seed, static_cast<int>(job), kind == "enrol");
    const bool toOutput = path == "-";
    std::FILE *out = toOutput ? stdout : std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        const std::string reason = std::strerror(errno);
        return Fail(kProgram, path + ": " + reason);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const bool closed = toOutput ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (!written || !closed) {
        return Fail(kProgram, path + ": cannot write");
    }
    return kExitSuccess;
}
