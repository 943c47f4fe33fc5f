#include "identify_options.h"

#include "gallery_format.h"

#include <thread>
#include <vector>

#include <sched.h>

namespace trovemark_tools {

namespace {

// Digits only, at most max.
bool ParseNumber(const std::string &text, unsigned long long max, unsigned long long &value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const unsigned long long digit = static_cast<unsigned long long>(c - '0');
        if (digit > max || value > (max - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

// Takes the value of --name V or --name=V; returns false when there is none.
bool OptionValue(int argc, const char *const *argv, int &i, const std::string &arg,
                 const std::string &name, std::string &value) {
    if (arg.size() > name.size() && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    if (i + 1 < argc) {
        value = argv[++i];
        return true;
    }
    return false;
}

bool Is(const std::string &arg, const std::string &name, const char *shortName = nullptr) {
    return arg == name || (shortName != nullptr && arg == shortName) ||
           (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
            arg[name.size()] == '=');
}

} // namespace

std::string ParseIdentifyArguments(int argc, const char *const *argv, IdentifyOptions &options) {
    std::vector<std::string> files;
    bool optionsEnded = false;
    bool build = false;
    bool levelGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        unsigned long long number = 0;
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--build-gallery") {
            build = true;
        } else if (Is(arg, "--level", "-l")) {
            if (!OptionValue(argc, argv, i, arg, "--level", value)) {
                return "option " + arg + " needs a value";
            }
            if (!ParseNumber(value, 5, number)) {
                return "bad level '" + value + "' (valid 0..5, 0 for every score above 0)";
            }
            options.request.level = static_cast<int>(number);
            levelGiven = true;
        } else if (Is(arg, "--top", "-k")) {
            if (!OptionValue(argc, argv, i, arg, "--top", value)) {
                return "option " + arg + " needs a value";
            }
            if (!ParseNumber(value, kMaxGalleryRecords, number)) {
                return "bad top '" + value + "' (valid 0.." + std::to_string(kMaxGalleryRecords) +
                       ", 0 for every candidate above the threshold)";
            }
            options.request.top = static_cast<unsigned int>(number);
        } else if (Is(arg, "--threads", "-j")) {
            if (!OptionValue(argc, argv, i, arg, "--threads", value)) {
                return "option " + arg + " needs a value";
            }
            if (!ParseNumber(value, kMaxThreads, number) || number == 0) {
                return "bad thread count '" + value + "' (valid 1.." + std::to_string(kMaxThreads) +
                       ")";
            }
            options.threads = static_cast<unsigned>(number);
        } else {
            return "unknown option " + arg;
        }
    }
    if (options.help || options.version) {
        return {};
    }
    if (build) {
        if (files.size() != 2) {
            return "--build-gallery needs a folder of templates and the gallery file to write";
        }
        if (levelGiven || options.request.top != 0) {
            return "--build-gallery takes no --level or --top";
        }
        options.buildFrom = files[0];
        options.gallery = files[1];
        return {};
    }
    if (files.size() != 2) {
        return "expected a probe template and a gallery (a folder of templates or a gallery file)";
    }
    if (options.request.level == 0 && options.request.top == 0) {
        return "--level 0 reports every candidate scoring above 0; give --top K to say how many";
    }
    options.probe = files[0];
    options.gallery = files[1];
    return {};
}

unsigned ThreadsToUse(const IdentifyOptions &options, unsigned sharers) {
    if (options.threads > 0) {
        return options.threads;
    }
    // taskset and container limits show in the affinity mask, not in the
    // number of cores the machine has.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    const unsigned share = cores / (sharers > 0 ? sharers : 1);
    return share > 0 ? share : 1;
}

std::string IdentifyUsage(const std::string &program) {
    return "Usage: " + program +
           " [--level N] [--top K] [--threads N] PROBE GALLERY\n"
           "       " +
           program +
           " --build-gallery FOLDER FILE\n"
           "       " +
           program +
           " --version | --help\n"
           "\n"
           "Finds who a fingerprint template belongs to: compares the probe template\n"
           "with every template of the gallery and prints the candidates whose score\n"
           "passes the level, best first, one a line as 'RANK SCORE ID', then a\n"
           "summary line starting with 'searched'.\n"
           "\n"
           "GALLERY is a folder of template files (each file's name without its\n"
           "extension is its id) or a gallery file made by --build-gallery, which\n"
           "holds the templates prepared for searching and is read in place.\n"
           "Template files hold raw template bytes or the same as Base64 text.\n"
           "\n"
           "  -l, --level N     security level 1..5: scores above 10 x N (default 3);\n"
           "                    0: every score above 0 (needs --top)\n"
           "  -k, --top K       only the best K (default 0: all above the threshold)\n"
           "  -j, --threads N   threads to search with, 1..1024 (default: every core)\n"
           "      --build-gallery FOLDER FILE\n"
           "                    prepare the templates of FOLDER into the gallery FILE\n"
           "      --version     print the library's version banner\n"
           "  -h, --help        print this help\n"
           "\n"
           "Exit status: 0 candidates found (or gallery written), 1 none found,\n"
           "2 unreadable or malformed input or bad arguments.\n";
}

} // namespace trovemark_tools
