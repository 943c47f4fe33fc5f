// trovemark-match: compares two template files with the matcher library and
// prints the score and the decision.
#include "cli_common.h"
#include "template_file.h"

#include "trovemark.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitMatch = trovemark_tools::kExitSuccess;
constexpr int kExitNoMatch = trovemark_tools::kExitNegative;
constexpr char kProgram[] = "trovemark-match";
constexpr int kDefaultLevel = 3;
// UserMatch may be handed buffers of the full template size; pad short files.
constexpr std::size_t kMatchBufferBytes = 512;

const char kUsage[] = "Usage: trovemark-match [--level N] TEMPLATE_A TEMPLATE_B\n"
                      "       trovemark-match --version | --help\n"
                      "\n"
                      "Compares two fingerprint templates with trovemark and prints the score\n"
                      "(0..100) and the decision at the security level.\n"
                      "\n"
                      "A template file holds either the raw template bytes (format byte 3) or\n"
                      "the same bytes as Base64 text, as the service sends them. A file\n"
                      "named - is read from standard input (for one of the two).\n"
                      "\n"
                      "  -l, --level N   security level 1..5, threshold 10 x N (default 3)\n"
                      "      --version   print the library's version banner\n"
                      "  -h, --help      print this help\n"
                      "\n"
                      "Exit status: 0 match, 1 no match, 2 unreadable or malformed input or bad\n"
                      "arguments.\n";

struct Options {
    int level = kDefaultLevel;
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
};

bool ParseLevel(const std::string &text, int &level) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '5') {
        return false;
    }
    level = text[0] - '0';
    return true;
}

// Returns an error text, empty when the arguments are fine.
std::string ParseArguments(int argc, char **argv, Options &options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "-l" || arg == "--level" || arg.rfind("--level=", 0) == 0) {
            std::string value;
            if (arg.size() > 8 && arg[7] == '=') {
                value = arg.substr(8);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return "option " + arg + " needs a value";
            }
            if (!ParseLevel(value, options.level)) {
                return "bad level '" + value + "' (valid 1..5)";
            }
        } else {
            return "unknown option " + arg;
        }
    }
    if (!options.help && !options.version && options.files.size() != 2) {
        return "expected two template files";
    }
    if (options.files.size() == 2 && options.files[0] == trovemark_tools::kStandardInput &&
        options.files[1] == trovemark_tools::kStandardInput) {
        return "standard input (-) can give only one of the two templates";
    }
    return {};
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    const std::string argumentError = ParseArguments(argc, argv, options);
    if (!argumentError.empty()) {
        return trovemark_tools::FailArguments(kProgram, argumentError);
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return trovemark_tools::kExitSuccess;
    }
    if (options.version) {
        return trovemark_tools::PrintVersion();
    }

    unsigned char buffers[2][kMatchBufferBytes] = {};
    for (int i = 0; i < 2; ++i) {
        const trovemark_tools::TemplateFile file =
            trovemark_tools::LoadTemplateFile(options.files[i]);
        if (!file.error.empty()) {
            const bool fromInput = options.files[i] == trovemark_tools::kStandardInput;
            return trovemark_tools::Fail(
                kProgram, (fromInput ? "standard input" : options.files[i]) + ": " + file.error);
        }
        std::memcpy(buffers[i], file.bytes.data(), file.bytes.size());
    }

    int score = 0;
    const int matched = UserMatch(buffers[0], buffers[1], options.level, &score);
    std::printf("score %d\n", score);
    std::printf("decision %s (level %d, threshold %d)\n", matched ? "match" : "no match",
                options.level, 10 * options.level);
    return matched ? kExitMatch : kExitNoMatch;
}
