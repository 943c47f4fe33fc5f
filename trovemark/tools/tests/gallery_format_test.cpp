// The gallery file's reader on bytes in memory, the command line and the
// merge of ranked lists.
#include "gallery.h"
#include "gallery_format.h"
#include "identify_options.h"
#include "identify_search.h"

#include "synthetic_fingers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace trovemark_tools {
namespace {

// A whole gallery file in 8-byte aligned memory, as a mapping gives it.
struct FileBytes {
    std::vector<unsigned long long> words;
    std::size_t size = 0;

    unsigned char *data() { return reinterpret_cast<unsigned char *>(words.data()); }
    void Resize(std::size_t bytes) {
        words.resize(bytes / 8 + 1, 0);
        size = bytes;
    }
};

FileBytes MakeGallery(int count) {
    const GalleryHeader header = HeaderForCount(count);
    FileBytes file;
    file.Resize(GalleryFileBytes(header));
    EncodeGalleryHeader(header, file.data());
    for (int i = 0; i < count; ++i) {
        const trovemark_test::TemplateBytes t = trovemark_test::SingleTemplate(100 + i, 25);
        TrovemarkPrepare(t.data(),
                         reinterpret_cast<TrovemarkPrepared *>(file.data() + header.recordsOffset +
                                                               i * header.recordBytes));
        const std::string id = "finger-" + std::to_string(i);
        std::memcpy(file.data() + header.idsOffset + i * kIdSlotBytes, id.data(), id.size());
    }
    return file;
}

void Put(unsigned char *at, unsigned long long value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::string Parse(FileBytes &file, GalleryHeader &header) {
    return ParseGalleryHeader(file.data(), file.size, header);
}

TEST(GalleryHeader, ReadsWhatIsWritten) {
    for (int count : {0, 1, 3, 7}) {
        FileBytes file = MakeGallery(count);
        GalleryHeader header;
        ASSERT_EQ(Parse(file, header), "") << count;
        EXPECT_EQ(header.count, static_cast<std::uint64_t>(count));
        EXPECT_EQ(header.recordBytes, TROVEMARK_PREPARED_BYTES);
        EXPECT_EQ(header.libraryVersion, static_cast<std::uint32_t>(TROVEMARK_VERSION_NUMBER));
        EXPECT_EQ(header.recordsOffset % kGalleryAlignment, 0u);
        EXPECT_EQ(header.idsOffset % kGalleryAlignment, 0u);
        EXPECT_GE(header.idsOffset, header.recordsOffset + count * header.recordBytes);
        std::uint64_t bad = 0;
        EXPECT_EQ(CheckGalleryRecords(file.data(), header, 0, header.count, bad), "");
    }
}

struct HeaderCase {
    const char *name;
    std::size_t offset; // where the change goes
    unsigned long long value;
    int bytes;
    const char *error; // what the error starts with
};

TEST(GalleryHeader, NamesWhatIsWrong) {
    const HeaderCase cases[] = {
        {"magic", 0, 'X', 1, "not a gallery file (it does not start with TMGALLRY)"},
        {"format version", 8, 2, 4, "gallery format version 2, this tool reads 1; rebuild"},
        {"record size", 12, TROVEMARK_PREPARED_BYTES + 8, 4, "records of "},
        {"library version", 16, TROVEMARK_VERSION_NUMBER + 1, 4, "prepared by library version "},
        {"id slot", 28, 32, 4, "id slots of 32 bytes, the format has 64; rebuild"},
        {"records offset", 32, 128, 8, "bad header: records at 128"},
        {"ids offset", 40, 0, 8, "bad header: records at 64 and ids at 0"},
        {"count above the file", 20, 4, 8, "bad header: records at 64 and ids at "},
        {"count below the file", 20, 2, 8, "bad header: records at 64 and ids at "},
        {"reserved byte", 63, 1, 1, "bad header: reserved byte 63 is not zero"},
        // The bound: the largest count that can be searched is only too big
        // for the file; one more is refused as such.
        {"count at the bound", 20, kMaxGalleryRecords, 8, "bad header: records at 64"},
        {"count past the bound", 20, kMaxGalleryRecords + 1, 8,
         "bad header: 2147483648 records, at most 2147483647"},
    };
    for (const HeaderCase &c : cases) {
        FileBytes file = MakeGallery(3);
        Put(file.data() + c.offset, c.value, c.bytes);
        GalleryHeader header;
        const std::string error = Parse(file, header);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

TEST(GalleryHeader, RebuildAdviceForWhatAnotherVersionWrote) {
    for (std::size_t offset : {8u, 12u, 16u, 28u}) {
        FileBytes file = MakeGallery(1);
        Put(file.data() + offset, 9999, 4);
        GalleryHeader header;
        EXPECT_NE(Parse(file, header).find("trovemark-identify --build-gallery DIR FILE"),
                  std::string::npos)
            << offset;
    }
}

TEST(GalleryHeader, FileSizeMustFitTheCount) {
    FileBytes whole = MakeGallery(3);
    GalleryHeader header;
    const std::size_t size = whole.size;
    const struct {
        std::size_t size;
        const char *error;
    } cases[] = {
        {0, "not a gallery file: 0 bytes, shorter than the 64-byte header"},
        {63, "not a gallery file: 63 bytes"},
        {64, "truncated: 64 bytes, 3 records need "},
        {size - 1, "truncated: "},
        {size, ""},
        {size + 1, "bad file: "},
    };
    for (const auto &c : cases) {
        FileBytes file = MakeGallery(3);
        file.Resize(c.size);
        const std::string error = Parse(file, header);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.size << ": " << error;
        EXPECT_EQ(error.empty(), c.size == size);
    }
}

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) {
        out += text;
    }
    return out;
}

TEST(GalleryIds, SlotRules) {
    const struct {
        const char *name;
        std::string slot; // the rest is NULs
        const char *id;
        const char *error;
    } cases[] = {
        {"plain", "alice", "alice", ""},
        {"longest", std::string(63, 'x'), "", ""},
        {"one too long", std::string(64, 'x'), "", "id not NUL-terminated"},
        {"empty", "", "", "empty id"},
        {"not padded", std::string("bob\0x", 5), "bob", "id slot not padded with NULs"},
        {"utf-8", "\xe5\xbc\xa0\xe4\xb8\x89", "\xe5\xbc\xa0\xe4\xb8\x89", ""},
        {"longest in 3-byte characters", Repeat("\xe6\x8c\x87", 21), "", ""},
        {"one byte too long in them", Repeat("\xe6\x8c\x87", 21) + "x", "",
         "id not NUL-terminated"},
        {"4-byte character", "\xf0\x9f\x96\x90 hand", "\xf0\x9f\x96\x90 hand", ""},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", ""},
        {"U+00A0",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b",
         ""},
        {"lone continuation byte", "ab\x80", "", "id is not UTF-8 at byte 2"},
        {"cut character", "x\xe6\x8c", "", "id is not UTF-8 at byte 1"},
        {"overlong slash", "\xc0\xaf", "", "id is not UTF-8 at byte 0"},
        {"overlong 3-byte", "\xe0\x80\xaf", "", "id is not UTF-8 at byte 0"},
        {"surrogate", "\xed\xa0\x80", "", "id is not UTF-8 at byte 0"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "", "id is not UTF-8 at byte 0"},
        {"Latin-1", "Zo\xeb", "", "id is not UTF-8 at byte 2"},
        {"tab", "a\tb", "", "id holds a control character at byte 1"},
        {"escape", "\x1b[2J", "", "id holds a control character at byte 0"},
        {"delete", "a\x7f", "", "id holds a control character at byte 1"},
        {"U+0085", "a\xc2\x85", "", "id holds a control character at byte 1"},
        {"U+009F", "\xc2\x9f", "", "id holds a control character at byte 0"},
    };
    for (const auto &c : cases) {
        unsigned char slot[kIdSlotBytes] = {};
        std::memcpy(slot, c.slot.data(), c.slot.size());
        std::string error = "unset";
        const std::string id = ReadIdSlot(slot, error);
        EXPECT_EQ(error, c.error) << c.name;
        if (*c.id != '\0') {
            EXPECT_EQ(id, c.id) << c.name;
        }
        if (c.slot.size() == kMaxIdBytes) {
            EXPECT_EQ(id, c.slot) << c.name;
        }
    }
}

TEST(GalleryRecords, FirstBadRecordIsNamedByIndexAndId) {
    const struct {
        const char *name;
        bool inRecord; // else in the id slot
        std::size_t byte;
        const char *error;
    } cases[] = {
        {"record changed", true, 40, "record 2 (id \"finger-2\"): not a record this library"},
        {"record check value", true, TROVEMARK_PREPARED_BYTES - 1,
         "record 2 (id \"finger-2\"): not a record"},
        {"id without NUL", false, 0, "record 2 (id \""},
    };
    for (const auto &c : cases) {
        FileBytes file = MakeGallery(5);
        GalleryHeader header;
        ASSERT_EQ(Parse(file, header), "");
        if (c.inRecord) {
            file.data()[header.recordsOffset + 2 * header.recordBytes + c.byte] ^= 0x5A;
        } else {
            std::memset(file.data() + header.idsOffset + 2 * kIdSlotBytes, 'z', kIdSlotBytes);
        }
        std::uint64_t bad = 99;
        const std::string error = CheckGalleryRecords(file.data(), header, 0, 5, bad);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
        EXPECT_EQ(bad, 2u) << c.name;
        // A slice that leaves the bad record out passes.
        EXPECT_EQ(CheckGalleryRecords(file.data(), header, 3, 2, bad), "") << c.name;
    }
    FileBytes file = MakeGallery(5);
    GalleryHeader header;
    ASSERT_EQ(Parse(file, header), "");
    std::memset(file.data() + header.idsOffset + 4 * kIdSlotBytes, 'q', kIdSlotBytes);
    std::uint64_t bad = 0;
    EXPECT_EQ(CheckGalleryRecords(file.data(), header, 0, 5, bad),
              "record 4 (id \"" + std::string(kMaxIdBytes, 'q') + "\"): id not NUL-terminated");
}

std::string ParseLine(std::vector<const char *> args, IdentifyOptions &options) {
    args.insert(args.begin(), "trovemark-identify");
    return ParseIdentifyArguments(static_cast<int>(args.size()), args.data(), options);
}

TEST(IdentifyOptions, Table) {
    const struct {
        std::vector<const char *> args;
        const char *error; // the start of it; "" for none
        int level;
        unsigned top;
        unsigned threads;
    } cases[] = {
        {{"p", "g"}, "", 3, 0, 0},
        {{"--level", "5", "--top", "2", "--threads", "3", "p", "g"}, "", 5, 2, 3},
        {{"--level=1", "--top=7", "--threads=2", "p", "g"}, "", 1, 7, 2},
        {{"-l", "0", "-k", "1", "-j", "1", "p", "g"}, "", 0, 1, 1},
        {{"-l", "6", "p", "g"}, "bad level '6' (valid 0..5", 3, 0, 0},
        {{"-l", "0", "p", "g"},
         "--level 0 reports every candidate scoring above 0; give --top K",
         0,
         0,
         0},
        {{"--threads", "1024", "p", "g"}, "", 3, 0, 1024},
        {{"--threads", "1025", "p", "g"}, "bad thread count '1025' (valid 1..1024)", 3, 0, 0},
        {{"--threads", "0", "p", "g"}, "bad thread count '0'", 3, 0, 0},
        {{"--top", "2147483647", "p", "g"}, "", 3, 2147483647u, 0},
        {{"--top", "2147483648", "p", "g"}, "bad top '2147483648'", 3, 0, 0},
        {{"--top", "-1", "p", "g"}, "bad top '-1'", 3, 0, 0},
        {{"--top", "99999999999999999999999", "p", "g"}, "bad top", 3, 0, 0},
        {{"p", "g", "--top"}, "option --top needs a value", 3, 0, 0},
        {{"p"}, "expected a probe template and a gallery", 3, 0, 0},
        {{"--fast", "p", "g"}, "unknown option --fast", 3, 0, 0},
        {{"--build-gallery", "dir"}, "--build-gallery needs a folder of templates", 3, 0, 0},
        {{"--build-gallery", "dir", "file", "-k", "3"}, "--build-gallery takes no", 3, 3, 0},
    };
    for (const auto &c : cases) {
        IdentifyOptions options;
        const std::string error = ParseLine(c.args, options);
        std::string line;
        for (const char *a : c.args) {
            line += std::string(a) + " ";
        }
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << line << ": " << error;
        EXPECT_EQ(error.empty(), *c.error == '\0') << line;
        if (error.empty()) {
            EXPECT_EQ(options.request.level, c.level) << line;
            EXPECT_EQ(options.request.top, c.top) << line;
            EXPECT_EQ(options.threads, c.threads) << line;
            EXPECT_EQ(options.probe, "p") << line;
            EXPECT_EQ(options.gallery, "g") << line;
        }
    }
    IdentifyOptions build;
    ASSERT_EQ(ParseLine({"--build-gallery", "dir", "out.tmg"}, build), "");
    EXPECT_EQ(build.buildFrom, "dir");
    EXPECT_EQ(build.gallery, "out.tmg");
    EXPECT_GE(ThreadsToUse(IdentifyOptions()), 1u);
}

TEST(MergeRanked, ScoreFirstThenLowerIndex) {
    const std::vector<Candidates> lists = {
        {{0, 90}, {3, 40}, {1, 40}},
        {},
        {{5, 90}, {7, 60}, {6, 40}},
    };
    const Candidates all = MergeRanked(lists, 0);
    const Candidates expected = {{0, 90}, {5, 90}, {7, 60}, {1, 40}, {3, 40}, {6, 40}};
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, expected[i].index) << i;
        EXPECT_EQ(all[i].score, expected[i].score) << i;
    }
    const Candidates top4 = MergeRanked(lists, 4);
    ASSERT_EQ(top4.size(), 4u);
    EXPECT_EQ(top4[3].index, 1u);
    EXPECT_EQ(MergeRanked(lists, 100).size(), 6u);
    EXPECT_TRUE(MergeRanked({}, 3).empty());
}

// Chunks and threads, in memory: any split gives the one-call answer.
TEST(SearchThreads, AnySplitGivesTheOneCallAnswer) {
    const auto rough = trovemark_test::BenchmarkRoughGenuineSet();
    std::vector<TrovemarkPrepared> gallery(301);
    for (std::size_t i = 0; i < gallery.size(); ++i) {
        const trovemark_test::TemplatePair &p = rough[i % rough.size()];
        TrovemarkPrepare(i % 2 == 0 ? p.a.data() : p.b.data(), &gallery[i]);
    }
    TrovemarkPrepared probe;
    TrovemarkPrepare(rough[3].b.data(), &probe); // record 3 itself
    const SearchRequest requests[] = {{1, 0}, {3, 0}, {0, 1}, {0, 7}, {1, 1000}};
    for (const SearchRequest &request : requests) {
        Candidates whole;
        ASSERT_TRUE(SearchSlice(probe, gallery.data(), 0, gallery.size(), request, whole));
        ASSERT_FALSE(whole.empty());
        for (unsigned threads : {1u, 2u, 5u, 16u}) {
            for (std::uint64_t minChunk : {1u, 7u, 64u, 4096u}) {
                Candidates split;
                ASSERT_TRUE(SearchThreads(probe, gallery.data(), 0, gallery.size(), request,
                                          threads, split, minChunk));
                ASSERT_EQ(split.size(), whole.size()) << threads << " " << minChunk;
                for (std::size_t i = 0; i < whole.size(); ++i) {
                    EXPECT_EQ(split[i].index, whole[i].index) << threads << " " << minChunk;
                    EXPECT_EQ(split[i].score, whole[i].score) << threads << " " << minChunk;
                }
            }
        }
        // A slice's indexes count from the gallery's start.
        Candidates tail;
        ASSERT_TRUE(SearchThreads(probe, gallery.data(), 100, 201, request, 3, tail, 10));
        for (const TrovemarkCandidate &c : tail) {
            EXPECT_GE(c.index, 100u);
        }
    }
    Candidates none;
    EXPECT_FALSE(SearchThreads(probe, gallery.data(), 0, gallery.size(), {0, 0}, 4, none));
    EXPECT_FALSE(SearchThreads(probe, gallery.data(), 0, gallery.size(), {6, 0}, 4, none));
}

// Claimed from many threads at once, with the weights of ranks of 1 and 3
// threads: every record is dealt once, and a chunk is below its weight's
// least size only where too few records were left.
TEST(ChunkDealer, DealsEveryRecordOnceInChunksOfTheirWeight) {
    struct Case {
        std::uint64_t count;
        unsigned totalThreads;
        std::uint64_t minChunk;
    };
    const Case cases[] = {{0, 4, 256},  {1, 4, 256},       {5, 8, 256},   {1000, 4, 256},
                          {1000, 4, 1}, {100003, 16, 256}, {4096, 2, 64}, {1000000, 8, 256}};
    for (const Case &c : cases) {
        ChunkDealer dealer(c.count, c.totalThreads, c.minChunk);
        const std::uint64_t least = std::max<std::uint64_t>(
            1,
            std::min<std::uint64_t>(c.minChunk, (c.count + c.totalThreads - 1) / c.totalThreads));
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> claimed(6);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < claimed.size(); ++t) {
            threads.emplace_back([&, t] {
                std::uint64_t start = 0;
                std::uint64_t size = 0;
                while (dealer.Claim(t % 2 == 0 ? 1 : 3, start, size)) {
                    claimed[t].emplace_back(start, size);
                }
            });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
        for (unsigned t = 0; t < claimed.size(); ++t) {
            for (const auto &chunk : claimed[t]) {
                const std::uint64_t weight = t % 2 == 0 ? 1 : 3;
                EXPECT_TRUE(chunk.second >= least * weight || chunk.first + chunk.second == c.count)
                    << c.count << ": " << chunk.first << "+" << chunk.second;
                all.push_back(chunk);
            }
        }
        std::sort(all.begin(), all.end());
        std::uint64_t next = 0;
        for (const auto &chunk : all) {
            EXPECT_EQ(chunk.first, next) << c.count;
            EXPECT_GT(chunk.second, 0u);
            next = chunk.first + chunk.second;
        }
        EXPECT_EQ(next, c.count);
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        EXPECT_FALSE(dealer.Claim(1, start, size)) << "nothing is left";
    }
}

// Messages quote ids: what is not text shows as \xNN, quotes and
// backslashes are escaped, and the writer refuses what the reader would.
TEST(GalleryIds, QuotedAndCheckedAsText) {
    EXPECT_EQ(QuotableId("t020"), "t020");
    EXPECT_EQ(QuotableId("\xe5\xbc\xa0\xe4\xb8\x89"), "\xe5\xbc\xa0\xe4\xb8\x89");
    EXPECT_EQ(QuotableId("a\x1b[2J\xff\"b\\"), "a\\x1b[2J\\xff\\\"b\\\\");
    EXPECT_EQ(QuotableId("\xe6\x8c"), "\\xe6\\x8c");
    EXPECT_EQ(CheckId("Zo\xeb"), "id is not UTF-8 at byte 2");
    EXPECT_EQ(CheckId("a\nb"), "id holds a control character at byte 1");
    EXPECT_EQ(CheckId("Zo\xc3\xab"), "");
    std::vector<TrovemarkPrepared> records(2);
    const auto t = trovemark_test::SingleTemplate(7, 25);
    TrovemarkPrepare(t.data(), &records[0]);
    records[1] = records[0];
    const std::string path = ::testing::TempDir() + "ids.tmg";
    EXPECT_EQ(WriteGalleryFile(path, records.data(), {"ok", "bad\x1b"}),
              "record 1 (id \"bad\\x1b\"): id holds a control character at byte 3");
}

TEST(ShareOf, SharesCoverTheGalleryOnce) {
    for (std::uint64_t count : {0ull, 1ull, 5ull, 16ull, 1000003ull, 2147483647ull}) {
        for (unsigned parts : {1u, 2u, 3u, 7u, 16u}) {
            std::uint64_t next = 0;
            for (unsigned p = 0; p < parts; ++p) {
                std::uint64_t first = 0;
                std::uint64_t size = 0;
                ShareOf(count, p, parts, first, size);
                EXPECT_EQ(first, next) << count << "/" << parts;
                EXPECT_LE(size, count / parts + 1);
                next = first + size;
            }
            EXPECT_EQ(next, count) << count << "/" << parts;
        }
    }
}

} // namespace
} // namespace trovemark_tools
