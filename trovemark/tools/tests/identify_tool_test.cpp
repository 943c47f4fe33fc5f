// trovemark-identify (and its MPI sibling) on real files: every way of running
// a search gives the candidates that UserMatch over the whole gallery gives.
#include "synthetic_fingers.h"
#include "template_format.h"

#include "trovemark.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trovemark_test::TemplateBytes;

const std::string kTool = TROVEMARK_IDENTIFY_TOOL;
const fs::path kWork = TROVEMARK_IDENTIFY_WORK;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quote(const std::string &s) {
    std::string quoted = "'";
    for (char c : s) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

ToolRun RunCommand(const std::string &command) {
    const fs::path out = kWork / "out.txt";
    const fs::path err = kWork / "err.txt";
    const std::string line = command + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int raw = std::system(line.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
}

ToolRun Identify(const std::string &arguments) {
    return RunCommand(Quote(kTool) + " " + arguments);
}

// The candidate lines, without the summary (which holds times).
std::string CandidatesOf(const ToolRun &run) {
    std::istringstream in(run.out);
    std::string line;
    std::string lines;
    bool summary = false;
    while (std::getline(in, line)) {
        if (line.rfind("searched ", 0) == 0) {
            summary = true;
        } else {
            lines += line + "\n";
        }
    }
    EXPECT_TRUE(summary) << run.out << run.err;
    return lines;
}

struct Entry {
    std::string id;
    TemplateBytes bytes;
};

std::vector<unsigned char> Trimmed(const TemplateBytes &t) {
    return std::vector<unsigned char>(
        t.begin(), t.begin() + trovemark::TemplateSize(trovemark::CountOf(t.data())));
}

void WriteFile(const fs::path &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A fresh folder of template files; ids sort in gallery order.
fs::path WriteFolder(const std::string &name, const std::vector<Entry> &entries) {
    const fs::path folder = kWork / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const Entry &e : entries) {
        WriteFile(folder / (e.id + ".tpl"), Trimmed(e.bytes));
    }
    return folder;
}

std::string Id(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "t%03d", i);
    return id;
}

// What a search must report: UserMatch over every template, ranked by score
// and then gallery order.
std::string BruteForce(const TemplateBytes &probe, const std::vector<Entry> &gallery, int level,
                       unsigned top) {
    std::vector<std::pair<int, int>> found; // -score, index
    for (std::size_t i = 0; i < gallery.size(); ++i) {
        int score = 0;
        UserMatch(probe.data(), gallery[i].bytes.data(), level == 0 ? 1 : level, &score);
        if (score > 10 * level) {
            found.emplace_back(-score, static_cast<int>(i));
        }
    }
    std::sort(found.begin(), found.end());
    if (top > 0 && found.size() > top) {
        found.resize(top);
    }
    std::string lines;
    for (std::size_t r = 0; r < found.size(); ++r) {
        lines += std::to_string(r + 1) + " " + std::to_string(-found[r].first) + " " +
                 gallery[found[r].second].id + "\n";
    }
    return lines;
}

struct GalleryCase {
    std::string name;
    TemplateBytes probe;
    std::vector<Entry> entries;
};

std::vector<GalleryCase> Galleries() {
    const auto genuine = trovemark_test::GenuinePairs(3, 2101);
    const auto rough = trovemark_test::BenchmarkRoughGenuineSet();
    std::vector<GalleryCase> cases;
    cases.push_back({"empty", genuine[0].a, {}});
    cases.push_back({"one", genuine[0].a, {{Id(0), genuine[0].b}}});
    GalleryCase impostors{"impostors", genuine[0].a, {}};
    for (int i = 0; i < 30; ++i) {
        impostors.entries.push_back({Id(i), trovemark_test::SingleTemplate(7000 + i, 25)});
    }
    cases.push_back(impostors);
    // The probe's mate, the probe itself and copies (ties broken by gallery
    // order) among rough pairs whose scores spread over the range.
    GalleryCase several{"several", rough[0].a, {}};
    for (int i = 0; i < 40; ++i) {
        const TemplateBytes &t = i % 2 == 0 ? rough[i / 2 + 1].b : rough[i / 2 + 1].a;
        several.entries.push_back({Id(i), t});
    }
    several.entries[5].bytes = rough[0].b;
    several.entries[17].bytes = rough[0].a;
    several.entries[18].bytes = rough[0].b;
    several.entries[33].bytes = rough[0].b;
    cases.push_back(several);
    // Rough genuine pairs: a probe against many others of its own kind.
    GalleryCase spread{"spread", rough[100].a, {}};
    for (int i = 0; i < 48; ++i) {
        spread.entries.push_back({Id(i), i % 3 == 0 ? rough[100 + i].b : rough[100 + i].a});
    }
    spread.entries[20].bytes = rough[100].b;
    cases.push_back(spread);
    return cases;
}

struct Search {
    int level;
    unsigned top;
};

std::string SearchArguments(const Search &s) {
    return "--level " + std::to_string(s.level) + " --top " + std::to_string(s.top);
}

const Search kSearches[] = {{1, 0}, {3, 0}, {5, 0}, {3, 1}, {1, 2}, {0, 5}, {0, 1000}};

struct Prepared {
    GalleryCase gallery;
    fs::path folder;
    fs::path file;
    fs::path probe;
};

Prepared PrepareCase(const GalleryCase &c) {
    Prepared p{c, WriteFolder(c.name, c.entries), kWork / (c.name + ".tmg"),
               kWork / (c.name + "-probe.tpl")};
    WriteFile(p.probe, Trimmed(c.probe));
    const ToolRun built =
        Identify("--build-gallery " + Quote(p.folder.string()) + " " + Quote(p.file.string()));
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find(std::to_string(c.entries.size()) + " templates"), std::string::npos)
        << built.out;
    return p;
}

TEST(IdentifyTool, EveryWayGivesTheBruteForceAnswer) {
    for (const GalleryCase &c : Galleries()) {
        const Prepared p = PrepareCase(c);
        for (const Search &s : kSearches) {
            const std::string expected = BruteForce(c.probe, c.entries, s.level, s.top);
            const std::string what = c.name + " " + SearchArguments(s);
            const std::string probe = Quote(p.probe.string());
            const std::string runs[] = {
                "--threads 1 " + probe + " " + Quote(p.folder.string()),
                "--threads 3 " + probe + " " + Quote(p.folder.string()),
                "--threads 1 " + probe + " " + Quote(p.file.string()),
                "--threads 7 " + probe + " " + Quote(p.file.string()),
                probe + " " + Quote(p.file.string()),
            };
            for (const std::string &arguments : runs) {
                const ToolRun run = Identify(SearchArguments(s) + " " + arguments);
                EXPECT_EQ(run.status, expected.empty() ? 1 : 0) << what << ": " << run.err;
                EXPECT_EQ(CandidatesOf(run), expected) << what << " | " << arguments;
            }
        }
    }
}

TEST(IdentifyTool, SummaryNamesTheGallerySize) {
    const Prepared p = PrepareCase(Galleries()[2]);
    const ToolRun run = Identify("-j 2 " + Quote(p.probe.string()) + " " + Quote(p.file.string()));
    EXPECT_NE(run.out.find("searched 30 templates in "), std::string::npos) << run.out;
    EXPECT_NE(
        run.out.find(" comparisons per second (2 threads, level 3, top 0); gallery loaded in"),
        std::string::npos)
        << run.out;
}

void Corrupt(const fs::path &file, std::size_t at, unsigned char value) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    io.put(static_cast<char>(value));
}

std::uint64_t Field(const std::string &bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

TEST(IdentifyTool, MalformedGalleryFilesAreNamed) {
    const Prepared p = PrepareCase(Galleries()[2]);
    const std::string bytes = Slurp(p.file);
    const std::size_t records = Field(bytes, 32);
    const std::size_t ids = Field(bytes, 40);
    const std::size_t recordBytes =
        static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8;
    const struct {
        const char *name;
        std::size_t at; // byte to change; past the end: cut the file there
        unsigned char value;
        const char *error;
    } cases[] = {
        {"bad magic", 0, 'X', "not a gallery file (it does not start with TMGALLRY)"},
        {"record size", 12, static_cast<unsigned char>(bytes[12] + 8), "records of "},
        {"library version", 16, static_cast<unsigned char>(bytes[16] + 1),
         "prepared by library version"},
        {"format version", 8, 9, "gallery format version 9, this tool reads 1; rebuild it"},
        {"id without NUL", ids + 64 + 63, 'x', "record 1 (id \""},
        {"record failing its check", records + 2 * recordBytes + 7,
         static_cast<unsigned char>(bytes[records + 2 * recordBytes + 7] ^ 0x40),
         "record 2 (id \"t002\"): not a record this library version prepared; rebuild it"},
        {"truncated", bytes.size() - 1, 0, "truncated: "},
        {"header only", 64, 0, "truncated: 64 bytes, 30 records need"},
        {"empty", 0, 1, "not a gallery file: 0 bytes"},
    };
    for (const auto &c : cases) {
        const fs::path bad = kWork / "bad.tmg";
        fs::copy_file(p.file, bad, fs::copy_options::overwrite_existing);
        const bool cut = std::string(c.name) == "truncated" ||
                         std::string(c.name) == "header only" || std::string(c.name) == "empty";
        if (cut) {
            fs::resize_file(bad, std::string(c.name) == "empty" ? 0 : c.at);
        } else {
            Corrupt(bad, c.at, c.value);
        }
        const ToolRun run = Identify(Quote(p.probe.string()) + " " + Quote(bad.string()));
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find(bad.string() + ": " + c.error), std::string::npos)
            << c.name << ": " << run.err;
        if (std::string(c.name) == "record size") {
            EXPECT_NE(run.err.find("trovemark-identify --build-gallery DIR FILE"),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST(IdentifyTool, BadFoldersAndFilesAreNamed) {
    const auto genuine = trovemark_test::GenuinePairs(1, 2102);
    const fs::path probe = kWork / "probe.tpl";
    WriteFile(probe, Trimmed(genuine[0].a));
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
        const char *error; // after the folder's path
    } cases[] = {
        {"not a template",
         {{"a.tpl", Trimmed(genuine[0].b)}, {"notes.txt", {'h', 'i', '\n'}}},
         "/notes.txt: too short: 1 bytes, a template has a 56-byte header (every file of a gallery "
         "folder must be a template)"},
        {"empty file", {{"a.tpl", {}}}, "/a.tpl: empty file"},
        {"same id twice",
         {{"a.tpl", Trimmed(genuine[0].b)}, {"a.raw", Trimmed(genuine[0].b)}},
         "/a.tpl: a second template with the id \"a\""},
        {"longest id", {{std::string(63, 'n') + ".tpl", Trimmed(genuine[0].b)}}, ""},
        {"id one too long",
         {{std::string(64, 'n') + ".tpl", Trimmed(genuine[0].b)}},
         ".tpl: id of 64 bytes, at most 63 fit"},
    };
    for (const auto &c : cases) {
        const fs::path folder = kWork / "badfolder";
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto &f : c.files) {
            WriteFile(folder / f.first, f.second);
        }
        for (const std::string mode : {"search", "build"}) {
            const ToolRun run = mode == "search"
                                    ? Identify(Quote(probe.string()) + " " + Quote(folder.string()))
                                    : Identify("--build-gallery " + Quote(folder.string()) + " " +
                                               Quote((kWork / "built.tmg").string()));
            if (*c.error == '\0') {
                EXPECT_EQ(run.status, 0) << c.name << " " << mode << ": " << run.err;
                continue;
            }
            EXPECT_EQ(run.status, 2) << c.name << " " << mode;
            EXPECT_NE(run.err.find(folder.string()), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.error), std::string::npos)
                << c.name << " " << mode << ": " << run.err;
        }
    }
    const ToolRun missing =
        Identify(Quote(probe.string()) + " " + Quote((kWork / "nothing").string()));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("nothing: cannot open: No such file or directory"),
              std::string::npos)
        << missing.err;
    const ToolRun badProbe =
        Identify(Quote((kWork / "nothing").string()) + " " + Quote(kWork.string()));
    EXPECT_EQ(badProbe.status, 2);
    EXPECT_NE(badProbe.err.find("nothing: cannot read"), std::string::npos) << badProbe.err;
}

// What every tool here prints the same way (cli_common.h), to the byte:
// --version, --help, the hint after bad arguments and none after bad input.
// Under mpiexec, only what comes before its own report is the tool's.
void ExpectSharedLines(const std::string &program,
                       const std::function<ToolRun(const std::string &)> &tool) {
    char banner[TROVEMARK_BANNER_BYTES];
    SYGetVersion(banner);
    banner[sizeof banner - 1] = '\0';
    const std::string hint = "Try '" + program + " --help' for more information.\n";
    const std::string missing = (kWork / "no-such.tpl").string();
    const struct {
        const char *name;
        std::string arguments;
        int status;
        std::string out;
        bool outStartsWith; // the usage: only its first line
        std::string err;
    } cases[] = {
        {"version", "--version", 0, std::string(banner) + "\n", false, ""},
        {"help", "--help", 0, "Usage: " + program + " [--level N]", true, ""},
        {"unknown option", "--fast a b", 2, "", false,
         program + ": unknown option --fast\n" + hint},
        {"bad value", "--threads 0 a b", 2, "", false,
         program + ": bad thread count '0' (valid 1..1024)\n" + hint},
        {"unreadable probe", Quote(missing) + " " + Quote(kWork.string()), 2, "", false,
         program + ": " + missing + ": cannot read: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(c.outStartsWith ? run.out.substr(0, c.out.size()) : run.out, c.out) << c.name;
        // mpiexec's own report, after a failed rank, starts with a line of dashes.
        const std::size_t report = ("\n" + run.err).find("\n-----");
        EXPECT_EQ(run.err.substr(0, report), c.err) << c.name;
    }
}

TEST(IdentifyTool, SharedLinesToTheByte) {
    ExpectSharedLines("trovemark-identify", Identify);
}

#ifdef TROVEMARK_IDENTIFY_MPI_TOOL
// The MPI sibling under mpiexec: ranks share the gallery, rank 0 prints.
ToolRun IdentifyMpi(int ranks, const std::string &arguments) {
    return RunCommand(Quote(TROVEMARK_MPIEXEC) + " " + TROVEMARK_MPIEXEC_FLAGS + " -n " +
                      std::to_string(ranks) + " " + Quote(TROVEMARK_IDENTIFY_MPI_TOOL) + " " +
                      arguments);
}

TEST(IdentifyMpi, RanksGiveTheSingleProcessAnswer) {
    // Each mpiexec costs a third of a second, so the table is short: more
    // ranks than records, and ranked lists over the spread galleries.
    const std::vector<GalleryCase> galleries = Galleries();
    const struct {
        int gallery;
        Search search;
        std::vector<int> ranks;
    } cases[] = {
        {0, {3, 0}, {4}},       {1, {0, 1000}, {4}},    {3, {1, 0}, {1, 2, 4}},
        {3, {0, 1000}, {2, 4}}, {4, {3, 1}, {1, 2, 4}}, {4, {1, 5}, {3}},
    };
    for (const auto &c : cases) {
        const GalleryCase &g = galleries[c.gallery];
        const Prepared p = PrepareCase(g);
        const std::string tail = SearchArguments(c.search) + " " + Quote(p.probe.string()) + " " +
                                 Quote(p.file.string());
        const std::string expected = BruteForce(g.probe, g.entries, c.search.level, c.search.top);
        ASSERT_EQ(CandidatesOf(Identify("--threads 2 " + tail)), expected) << g.name;
        for (int ranks : c.ranks) {
            const ToolRun run = IdentifyMpi(ranks, "--threads 2 " + tail);
            const std::string what = g.name + " " + SearchArguments(c.search) + " on " +
                                     std::to_string(ranks) + " ranks";
            EXPECT_EQ(run.status, expected.empty() ? 1 : 0) << what << ": " << run.err;
            EXPECT_EQ(CandidatesOf(run), expected) << what << ": " << run.err;
            EXPECT_NE(run.out.find(std::to_string(ranks) + (ranks == 1 ? " rank x " : " ranks x ")),
                      std::string::npos)
                << run.out;
        }
    }
    // A folder works too: each rank prepares it.
    const Prepared p = PrepareCase(Galleries()[3]);
    const std::string tail = Quote(p.probe.string()) + " " + Quote(p.folder.string());
    EXPECT_EQ(CandidatesOf(IdentifyMpi(3, "-j 1 -l 1 " + tail)),
              CandidatesOf(Identify("-j 1 -l 1 " + tail)));
}

TEST(IdentifyMpi, ErrorsComeOnceWithTheRecord) {
    const Prepared p = PrepareCase(Galleries()[2]);
    const std::string bytes = Slurp(p.file);
    const std::size_t records = Field(bytes, 32);
    const std::size_t recordBytes =
        static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8;
    const fs::path bad = kWork / "bad-mpi.tmg";
    fs::copy_file(p.file, bad, fs::copy_options::overwrite_existing);
    // Record 20 lies in the third share of four: rank 2 finds it.
    Corrupt(bad, records + 20 * recordBytes + 9, bytes[records + 20 * recordBytes + 9] ^ 1);
    const ToolRun run = IdentifyMpi(4, Quote(p.probe.string()) + " " + Quote(bad.string()));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::string error = bad.string() + ": record 20 (id \"t020\"): not a record";
    EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(error), run.err.rfind(error)) << run.err;
    const ToolRun input = IdentifyMpi(2, "- " + Quote(p.file.string()));
    EXPECT_EQ(input.status, 2);
    EXPECT_NE(input.err.find("give the probe as a file"), std::string::npos) << input.err;
    const ToolRun args = IdentifyMpi(2, "--threads 0 a b");
    EXPECT_EQ(args.status, 2);
    EXPECT_EQ(args.err.find("bad thread count"), args.err.rfind("bad thread count")) << args.err;
}

TEST(IdentifyMpi, SharedLinesToTheByte) {
    ExpectSharedLines("trovemark-identify-mpi",
                      [](const std::string &arguments) { return IdentifyMpi(2, arguments); });
}
#endif

} // namespace
