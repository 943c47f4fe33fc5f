// Prepared records and identification, held to UserMatch: the same score for
// every pair, and the same answer as a search that calls UserMatch on every
// template of the gallery.
#include "trovemark.h"

#include "golden_pairs.h"
#include "score_hash_pairs.h"
#include "synthetic_fingers.h"
#include "synthetic_templates.h"
#include "template_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trovemark_test::TemplateBytes;
using trovemark_test::TemplatePair;

TrovemarkPrepared Prepared(const TemplateBytes &t) {
    TrovemarkPrepared record;
    TrovemarkPrepare(t.data(), &record);
    return record;
}

int PlainScore(const TemplateBytes &a, const TemplateBytes &b) {
    int score = -1;
    UserMatch(a.data(), b.data(), 3, &score);
    return score;
}

int PreparedScore(const TrovemarkPrepared &a, const TrovemarkPrepared &b) {
    int score = -1;
    TrovemarkMatchPrepared(&a, &b, 3, &score);
    return score;
}

TEST(PreparedMatch, GoldenPairsKeepTheirScores) {
    std::ifstream in(TROVEMARK_GOLDEN_FILE);
    ASSERT_TRUE(in.good()) << TROVEMARK_GOLDEN_FILE;
    std::string kind;
    uint32_t seed = 0;
    int count = 0;
    int score = 0;
    int lines = 0;
    while (in >> kind >> seed >> count >> score) {
        const TemplatePair p = trovemark_test::GoldenPair(kind, seed, count);
        const TrovemarkPrepared a = Prepared(p.a);
        const TrovemarkPrepared b = Prepared(p.b);
        ASSERT_EQ(PreparedScore(a, b), score) << kind << " " << seed << " " << count;
        ++lines;
    }
    EXPECT_EQ(lines, trovemark_test::kGoldenPairCount);
}

// Every stride-th pair of the score hash's set: score and decision at every
// level, against UserMatch.
void CompareHashPairs(int stride) {
    int index = 0;
    int compared = 0;
    trovemark_test::ForEachScoreHashPair([&](const TemplateBytes &a, const TemplateBytes &b) {
        if (index++ % stride != 0) {
            return;
        }
        const TrovemarkPrepared pa = Prepared(a);
        const TrovemarkPrepared pb = Prepared(b);
        for (int level = 0; level <= 6; ++level) {
            int plain = -1;
            int prepared = -1;
            const int plainResult = UserMatch(a.data(), b.data(), level, &plain);
            const int preparedResult = TrovemarkMatchPrepared(&pa, &pb, level, &prepared);
            ASSERT_EQ(prepared, plain) << "pair " << index - 1 << " level " << level;
            ASSERT_EQ(preparedResult, plainResult) << "pair " << index - 1 << " level " << level;
        }
        ++compared;
    });
    EXPECT_EQ(compared, (trovemark_test::kScoreHashPairs + stride - 1) / stride);
}

TEST(PreparedMatch, ThirtyThousandPairsScoreAsUserMatch) {
    CompareHashPairs(1);
}

TEST(PreparedMatch, EveryTwentiethPairScoresAsUserMatch) {
    CompareHashPairs(20);
}

TEST(PreparedMatch, MalformedAndNullGiveZeroAsUserMatchDoes) {
    const TemplatePair p = trovemark_test::MakeGenuinePair(3, 25);
    TemplateBytes badFormat = p.a;
    badFormat[0] = 2;
    TemplateBytes badCount = p.a;
    badCount[3] = 51;
    TrovemarkPrepared record;
    EXPECT_EQ(TrovemarkPrepare(p.a.data(), &record), 1);
    EXPECT_EQ(TrovemarkPrepare(badFormat.data(), &record), 0);
    EXPECT_EQ(TrovemarkCheckPrepared(&record), 1) << "an unusable record is a record";
    EXPECT_EQ(TrovemarkPrepare(badCount.data(), &record), 0);
    EXPECT_EQ(TrovemarkPrepare(nullptr, &record), 0);
    EXPECT_EQ(TrovemarkCheckPrepared(&record), 1);
    EXPECT_EQ(TrovemarkPrepare(p.a.data(), nullptr), 0);
    EXPECT_EQ(TrovemarkCheckPrepared(nullptr), 0);

    const TrovemarkPrepared good = Prepared(p.a);
    for (const TemplateBytes *bad : {&badFormat, &badCount}) {
        const TrovemarkPrepared unusable = Prepared(*bad);
        int score = -1;
        EXPECT_EQ(TrovemarkMatchPrepared(&unusable, &good, 3, &score), 0);
        EXPECT_EQ(score, 0);
        EXPECT_EQ(TrovemarkMatchPrepared(&good, &unusable, 3, &score), 0);
        EXPECT_EQ(score, 0);
    }
    int score = -1;
    EXPECT_EQ(TrovemarkMatchPrepared(nullptr, &good, 3, &score), 0);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(TrovemarkMatchPrepared(&good, &good, 3, nullptr), 1);
    EXPECT_EQ(TrovemarkMatchPrepared(&good, &good, 0x103, &score), 1);
    EXPECT_EQ(score, PlainScore(p.a, p.a));
    EXPECT_EQ(TrovemarkMatchPrepared(&good, &good, 6, &score), 0);
    EXPECT_EQ(score, 0);
}

TEST(PreparedMatch, TemplatesTheMatcherSeesAlikeGiveEqualRecords) {
    // Bytes the matcher never reads, and minutiae past the 25th, leave no trace.
    TemplateBytes t = trovemark_test::MakeGenuinePair(5, 40).a;
    const TrovemarkPrepared before = Prepared(t);
    t[1] ^= 0x5a;
    t[4] = 7;
    t[50] = 9;
    t[200] ^= 0xff;
    const TrovemarkPrepared after = Prepared(t);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(CheckPrepared, RefusesEveryFlippedByteOfARecord) {
    const TemplatePair p = trovemark_test::MakeGenuinePair(11, 25);
    TemplateBytes unusableTemplate = p.a;
    unusableTemplate[0] = 0;
    for (const TemplateBytes *t :
         {&p.a, &p.b, static_cast<const TemplateBytes *>(&unusableTemplate)}) {
        const TrovemarkPrepared record = Prepared(*t);
        ASSERT_EQ(TrovemarkCheckPrepared(&record), 1);
        for (size_t offset = 0; offset < sizeof record; ++offset) {
            for (const unsigned char flip : {0x01, 0x80, 0xff}) {
                TrovemarkPrepared damaged = record;
                reinterpret_cast<unsigned char *>(&damaged)[offset] ^= flip;
                ASSERT_EQ(TrovemarkCheckPrepared(&damaged), 0) << "byte " << offset;
            }
        }
    }
}

TEST(PreparedMatch, ARecordOfAnotherLayoutScoresZero) {
    const TemplatePair p = trovemark_test::MakeGenuinePair(2, 25);
    const TrovemarkPrepared good = Prepared(p.a);
    ASSERT_GT(PreparedScore(good, good), 0);
    // Magic, layout (2 bytes), the usable flag, the count (0 and 26).
    const struct {
        size_t offset;
        unsigned char value;
    } damage[] = {{0, 0}, {3, 0}, {4, 7}, {5, 1}, {6, 2}, {7, 0}, {7, 26}};
    for (const auto &d : damage) {
        TrovemarkPrepared other = good;
        reinterpret_cast<unsigned char *>(&other)[d.offset] = d.value;
        EXPECT_EQ(PreparedScore(other, good), 0) << d.offset;
        EXPECT_EQ(PreparedScore(good, other), 0) << d.offset;
        TrovemarkCandidate found[1];
        EXPECT_EQ(TrovemarkIdentify(&good, &other, 1, 0, 0, 1, found, 1), 0) << d.offset;
    }
}

TEST(CheckPrepared, RefusesARecordWhoseCheckValueWasMadeToFit) {
    // A record changed and sealed again by someone who knows the check
    // value: the parts derived from the template no longer agree with it.
    const TemplatePair p = trovemark_test::MakeGenuinePair(12, 25);
    const TrovemarkPrepared a = Prepared(p.a);
    const TrovemarkPrepared b = Prepared(p.b);
    TrovemarkPrepared mixed = a;
    // A's template bytes (offset 16, 156 bytes) with B's derived parts.
    std::memcpy(reinterpret_cast<unsigned char *>(&mixed) + 16,
                reinterpret_cast<const unsigned char *>(&b) + 16, 156);
    EXPECT_EQ(TrovemarkCheckPrepared(&mixed), 0);
}

// A gallery of templates and what a plain UserMatch search answers.
struct Case {
    std::string name;
    TemplateBytes probe;
    std::vector<TemplateBytes> gallery;
    int level;
    unsigned int top;
    unsigned int capacity;
    unsigned int base;
};

std::vector<TrovemarkCandidate> BruteForce(const Case &c, int *answer) {
    std::vector<TrovemarkCandidate> all;
    for (size_t i = 0; i < c.gallery.size(); ++i) {
        const int score = PlainScore(c.probe, c.gallery[i]);
        if (score > 10 * c.level) {
            all.push_back(TrovemarkCandidate{c.base + static_cast<unsigned int>(i), score});
        }
    }
    std::stable_sort(
        all.begin(), all.end(),
        [](const TrovemarkCandidate &p, const TrovemarkCandidate &q) { return p.score > q.score; });
    if (c.top > 0 && all.size() > c.top) {
        all.resize(c.top);
    }
    *answer = static_cast<int>(all.size());
    if (all.size() > c.capacity) {
        all.resize(c.capacity);
    }
    return all;
}

std::vector<TrovemarkPrepared> PreparedGallery(const std::vector<TemplateBytes> &gallery) {
    std::vector<TrovemarkPrepared> records(gallery.size());
    for (size_t i = 0; i < gallery.size(); ++i) {
        TrovemarkPrepare(gallery[i].data(), &records[i]);
    }
    return records;
}

void ExpectSameAnswer(const Case &c) {
    int answer = 0;
    const std::vector<TrovemarkCandidate> expected = BruteForce(c, &answer);
    const TrovemarkPrepared probe = Prepared(c.probe);
    const std::vector<TrovemarkPrepared> records = PreparedGallery(c.gallery);
    const TrovemarkCandidate untouched{0xdeadbeefu, -7};
    std::vector<TrovemarkCandidate> results(c.capacity + 1, untouched);
    const int got =
        TrovemarkIdentify(&probe, records.data(), static_cast<unsigned int>(records.size()), c.base,
                          c.level, c.top, results.data(), c.capacity);
    ASSERT_EQ(got, answer) << c.name;
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(results[k].index, expected[k].index) << c.name << " rank " << k;
        EXPECT_EQ(results[k].score, expected[k].score) << c.name << " rank " << k;
    }
    for (size_t k = expected.size(); k < results.size(); ++k) {
        EXPECT_EQ(results[k].index, untouched.index) << c.name << " wrote past its answer";
    }
}

std::vector<Case> IdentifyCases() {
    const std::vector<TemplatePair> genuine = trovemark_test::GenuinePairs(6, 2024);
    const std::vector<TemplatePair> impostors = trovemark_test::ImpostorPairs(40, 77);
    std::vector<TemplateBytes> strangers;
    for (const TemplatePair &p : impostors) {
        strangers.push_back(p.b);
    }
    const TemplateBytes &probe = genuine[0].a;
    // The probe's finger seen again, twice the same impression (a tie), the
    // probe itself, and other fingers' genuine impressions among strangers.
    std::vector<TemplateBytes> mixed = strangers;
    mixed.insert(mixed.begin() + 3, genuine[0].b);
    mixed.insert(mixed.begin() + 17, genuine[0].b);
    mixed.insert(mixed.begin() + 25, probe);
    for (size_t k = 1; k < genuine.size(); ++k) {
        mixed.push_back(genuine[k].a);
        mixed.push_back(genuine[k].b);
    }
    TemplateBytes malformed = genuine[1].b;
    malformed[0] = 9;
    mixed.insert(mixed.begin() + 5, malformed);

    // A pair scoring a multiple of ten: its A as the probe, its B in the
    // gallery, at the level of that threshold.
    int tieLevel = -1;
    TemplateBytes tieProbe{};
    std::vector<TemplateBytes> tied = mixed;
    for (uint32_t seed = 0; seed < 400 && tieLevel < 0; ++seed) {
        const TemplatePair p = trovemark_test::MakeGenuinePair(seed, 25);
        const int s = PlainScore(p.a, p.b);
        if (s > 0 && s % 10 == 0 && s <= 50) {
            tieLevel = s / 10;
            tieProbe = p.a;
            tied.insert(tied.begin() + 9, p.b);
            tied.insert(tied.begin() + 30, p.b);
        }
    }
    std::vector<Case> cases = {
        {"empty", probe, {}, 3, 0, 8, 0},
        {"empty, top", probe, {}, 0, 5, 8, 0},
        {"one that matches", probe, {genuine[0].b}, 3, 0, 4, 0},
        {"one stranger", probe, {strangers[0]}, 3, 0, 4, 0},
        {"all strangers", probe, strangers, 1, 0, 64, 0},
        {"all strangers, level 0", probe, strangers, 0, 100, 64, 0},
        {"several matches", probe, mixed, 3, 0, 64, 0},
        {"several matches, base", probe, mixed, 3, 0, 64, 1000},
        {"several matches, level 5", probe, mixed, 5, 0, 64, 0},
        {"top 1", probe, mixed, 3, 1, 64, 0},
        {"top 2 of a tie", probe, mixed, 3, 2, 64, 0},
        {"top 3, level 0", probe, mixed, 0, 3, 64, 0},
        {"top larger than the gallery", probe, mixed, 1, 500, 500, 0},
        {"top larger than the gallery, level 0", probe, mixed, 0, 500, 500, 7},
        {"capacity below the answer", probe, mixed, 1, 0, 2, 0},
        {"capacity below top", probe, mixed, 0, 10, 3, 0},
        {"capacity 0 counts", probe, mixed, 1, 0, 0, 0},
        {"capacity 0 with top", probe, mixed, 0, 4, 0, 0},
        {"malformed probe", malformed, mixed, 0, 10, 10, 0},
    };
    if (tieLevel > 0) {
        cases.push_back({"a score at the threshold", tieProbe, tied, tieLevel, 0, 64, 0});
        cases.push_back(
            {"a score at the threshold, level below", tieProbe, tied, tieLevel - 1, 100, 64, 0});
        cases.push_back({"a score at the threshold, top", tieProbe, tied, tieLevel - 1, 1, 64, 0});
    }
    return cases;
}

TEST(Identify, AnswersAsAUserMatchSearchDoes) {
    const std::vector<Case> cases = IdentifyCases();
    ASSERT_EQ(cases.size(), 22u) << "no pair scored a multiple of ten: no tie at the threshold";
    for (const Case &c : cases) {
        ExpectSameAnswer(c);
    }
}

TEST(Identify, TieHeavyGalleriesAnswerAsAUserMatchSearchDoes) {
    // Random templates on lattices of equal angles, many scoring alike.
    trovemark_test::HashRandom r(99);
    std::vector<TemplateBytes> lattice;
    for (int k = 0; k < 60; ++k) {
        lattice.push_back(trovemark_test::score_hash_detail::RandomTemplate(
            r, trovemark_test::score_hash_detail::RandomMinutiae(r, 2, 10 + k % 16)));
    }
    for (int probeIndex : {0, 7, 31}) {
        for (int level : {0, 1, 2}) {
            for (unsigned int top : {0u, 1u, 5u}) {
                if (level == 0 && top == 0) {
                    continue;
                }
                ExpectSameAnswer(Case{"lattice " + std::to_string(probeIndex), lattice[probeIndex],
                                      lattice, level, top, 8, 0});
            }
        }
    }
}

TEST(Identify, SlicesMergeIntoTheWholeGallerysAnswer) {
    const std::vector<TemplatePair> genuine = trovemark_test::GenuinePairs(20, 5);
    std::vector<TemplateBytes> gallery;
    for (const TemplatePair &p : genuine) {
        gallery.push_back(p.b);
        gallery.push_back(p.a);
    }
    const TrovemarkPrepared probe = Prepared(genuine[4].a);
    const std::vector<TrovemarkPrepared> records = PreparedGallery(gallery);
    const unsigned int n = static_cast<unsigned int>(records.size());
    for (unsigned int top : {0u, 1u, 3u}) {
        const int level = top == 0 ? 1 : 0;
        TrovemarkCandidate whole[64];
        const int all = TrovemarkIdentify(&probe, records.data(), n, 0, level, top, whole, 64);
        ASSERT_GT(all, 0);
        const unsigned int cut = 13;
        TrovemarkCandidate first[64];
        TrovemarkCandidate second[64];
        const int a = TrovemarkIdentify(&probe, records.data(), cut, 0, level, top, first, 64);
        const int b =
            TrovemarkIdentify(&probe, records.data() + cut, n - cut, cut, level, top, second, 64);
        TrovemarkCandidate merged[64];
        const int m = TrovemarkMergeCandidates(first, static_cast<unsigned int>(a), second,
                                               static_cast<unsigned int>(b), top, merged, 64);
        ASSERT_EQ(m, all) << "top " << top;
        for (int k = 0; k < m; ++k) {
            EXPECT_EQ(merged[k].index, whole[k].index) << "top " << top << " rank " << k;
            EXPECT_EQ(merged[k].score, whole[k].score) << "top " << top << " rank " << k;
        }
        TrovemarkCandidate two[2];
        EXPECT_EQ(TrovemarkMergeCandidates(first, static_cast<unsigned int>(a), second,
                                           static_cast<unsigned int>(b), top, two, 2),
                  std::min(all, 2));
    }
}

TEST(Identify, ThreadsSearchingAtOnceGetWhatOneGets) {
    const std::vector<TemplatePair> genuine = trovemark_test::GenuinePairs(24, 9);
    std::vector<TemplateBytes> gallery;
    for (const TemplatePair &p : genuine) {
        gallery.push_back(p.b);
    }
    const std::vector<TrovemarkPrepared> records = PreparedGallery(gallery);
    const unsigned int n = static_cast<unsigned int>(records.size());
    std::vector<TrovemarkPrepared> probes;
    for (const TemplatePair &p : genuine) {
        probes.push_back(Prepared(p.a));
    }
    // Each thread searches every probe, half of them over a shared slice.
    auto search = [&](std::vector<int> &answers) {
        for (const TrovemarkPrepared &probe : probes) {
            TrovemarkCandidate found[4];
            const int k = TrovemarkIdentify(&probe, records.data(), n, 0, 3, 4, found, 4);
            answers.push_back(k);
            for (int i = 0; i < k; ++i) {
                answers.push_back(static_cast<int>(found[i].index));
                answers.push_back(found[i].score);
            }
            answers.push_back(TrovemarkIdentify(&probe, records.data() + 5, 10, 5, 1, 0, found, 4));
        }
    };
    std::vector<int> alone;
    search(alone);
    std::vector<std::vector<int>> answers(8);
    std::vector<std::thread> threads;
    for (std::vector<int> &a : answers) {
        threads.emplace_back([&search, &a] { search(a); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (const std::vector<int> &a : answers) {
        EXPECT_EQ(a, alone);
    }
}

TEST(Identify, RefusesBadArguments) {
    const TrovemarkPrepared probe = Prepared(trovemark_test::MakeGenuinePair(1, 25).a);
    const TrovemarkPrepared gallery[2] = {probe, probe};
    TrovemarkCandidate out[2];
    struct Bad {
        const char *what;
        const TrovemarkPrepared *probe;
        const TrovemarkPrepared *gallery;
        unsigned int count;
        unsigned int base;
        int level;
        unsigned int top;
        TrovemarkCandidate *results;
        unsigned int capacity;
    };
    const Bad bad[] = {
        {"null probe", nullptr, gallery, 2, 0, 3, 0, out, 2},
        {"null gallery", &probe, nullptr, 2, 0, 3, 0, out, 2},
        {"null results", &probe, gallery, 2, 0, 3, 0, nullptr, 2},
        {"level -1", &probe, gallery, 2, 0, -1, 0, out, 2},
        {"level 6", &probe, gallery, 2, 0, 6, 0, out, 2},
        {"level 0, top 0", &probe, gallery, 2, 0, 0, 0, out, 2},
        {"indexes past the last", &probe, gallery, 2, 0xffffffffu, 3, 0, out, 2},
        {"count past INT_MAX", &probe, gallery, 0x80000000u, 0, 3, 0, out, 2},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(TrovemarkIdentify(b.probe, b.gallery, b.count, b.base, b.level, b.top, b.results,
                                    b.capacity),
                  -1)
            << b.what;
    }
    // At the bounds: the last index is UINT_MAX, a null gallery of none,
    // null results with room for none.
    EXPECT_EQ(TrovemarkIdentify(&probe, gallery, 2, 0xfffffffeu, 3, 0, out, 2), 2);
    EXPECT_EQ(out[1].index, 0xffffffffu);
    EXPECT_EQ(TrovemarkIdentify(&probe, nullptr, 0, 0, 3, 0, out, 2), 0);
    EXPECT_EQ(TrovemarkIdentify(&probe, gallery, 2, 0, 3, 0, nullptr, 0), 2);
    EXPECT_EQ(TrovemarkMergeCandidates(nullptr, 1, out, 1, 0, out, 2), -1);
    EXPECT_EQ(TrovemarkMergeCandidates(out, 1, out, 1, 0, nullptr, 2), -1);
    EXPECT_EQ(TrovemarkMergeCandidates(nullptr, 0, nullptr, 0, 0, nullptr, 0), 0);
}

} // namespace
