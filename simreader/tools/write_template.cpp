// Writes the template a job of the simulated reader ends with to a file, so
// that trovemark-match can be tried on real templates without the service.
//   palvex_sim_template [--finger N] [--job N] [--seed N] capture|enrol FILE
#include "job_template.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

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

int Fail(const std::string &error) {
    std::fprintf(stderr,
                 "palvex_sim_template: %s\nTry 'palvex_sim_template --help' for more "
                 "information.\n",
                 error.c_str());
    return kExitError;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long finger = 1, job = 1, seed = 0;
    std::string kind, path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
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
                return Fail("option " + arg + " needs a number " + std::to_string(lowest) + ".." +
                            std::to_string(highest));
            }
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option " + arg);
        } else if (kind.empty()) {
            kind = arg;
        } else if (path.empty()) {
            path = arg;
        } else {
            return Fail("unexpected argument " + arg);
        }
    }
    if (kind != "capture" && kind != "enrol") {
        return Fail(kind.empty() ? "say capture or enrol" : "unknown job '" + kind + "'");
    }
    if (path.empty()) {
        return Fail("no output file");
    }

    const std::vector<unsigned char> bytes = simreader::JobTemplate(
        static_cast<int>(finger), seed, static_cast<int>(job), kind == "enrol");
    const bool toOutput = path == "-";
    std::FILE *out = toOutput ? stdout : std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "palvex_sim_template: %s: %s\n", path.c_str(), std::strerror(errno));
        return kExitError;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const bool closed = toOutput ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "palvex_sim_template: %s: cannot write\n", path.c_str());
        return kExitError;
    }
    return kExitOk;
}
