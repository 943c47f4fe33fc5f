#include "trovemark.h"

#include "guarded_buffer.h"
#include "alignment.h"
#include "match_bounds.h"
#include "match_templates.h"
#include "neighbours.h"
#include "reference_matcher.h"
#include "scoring.h"
#include "template_model.h"
#include "synthetic_templates.h"
#include "template_builder.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using trovemark_test::GuardedBuffer;
using trovemark_test::MakeGenuinePair;
using trovemark_test::MakeImpostorPair;
using trovemark_test::TemplateBuilder;
using trovemark_test::TemplateBytes;
using trovemark_test::TemplatePair;

constexpr int kUsedBytes = TROVEMARK_TEMPLATE_BYTES; // the most the matcher may read of a template

int Match(const TemplateBytes &a, const TemplateBytes &b, int level, int *result = nullptr) {
    int score = -1;
    const int r = UserMatch(a.data(), b.data(), level, &score);
    if (result != nullptr) {
        *result = r;
    }
    return score;
}

TEST(UserMatch, ATemplateAgainstItselfScoresHigh) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const TemplatePair p = MakeGenuinePair(seed, 25);
        int result = 0;
        EXPECT_GE(Match(p.a, p.a, 5, &result), 90) << seed;
        EXPECT_EQ(result, 1) << seed;
    }
}

TEST(UserMatch, TheSameFingerSeenTwiceUsuallyPassesAndUnrelatedOnesDoNot) {
    int genuinePassed = 0;
    for (uint32_t seed = 0; seed < 140; seed += 7) { // the mildest distortion
        const TemplatePair p = MakeGenuinePair(seed, 25);
        int result = 0;
        Match(p.a, p.b, 3, &result);
        genuinePassed += result;
    }
    EXPECT_GE(genuinePassed, 18);
    for (uint32_t seed = 0; seed < 100; ++seed) {
        const TemplatePair p = MakeImpostorPair(seed, 25);
        int result = 1;
        EXPECT_LE(Match(p.a, p.b, 1, &result), 10) << seed;
        EXPECT_EQ(result, 0) << seed;
    }
}

TEST(UserMatch, MinutiaeWithoutNeighboursScoreZero) {
    const TemplateBytes t = TemplateBuilder()
                                .Add(10, 10, 0)
                                .Add(130, 10, 90)
                                .Add(10, 130, 180)
                                .Add(130, 130, 270)
                                .Add(250, 280, 45)
                                .Build();
    int result = 1;
    EXPECT_EQ(Match(t, t, 1, &result), 0);
    EXPECT_EQ(result, 0);
}

// Finds a synthetic pair with the given score.
bool FindPairScoring(int wanted, TemplatePair &out) {
    for (uint32_t seed = 0; seed < 5000; ++seed) {
        const TemplatePair p = MakeGenuinePair(seed, 5 + static_cast<int>(seed % 30));
        if (trovemark::MatchTemplates(p.a.data(), p.b.data()) == wanted) {
            out = p;
            return true;
        }
    }
    return false;
}

TEST(UserMatch, TheScoreMustExceedTheLevelThreshold) {
    struct Case {
        int score;
        int level;
        int result;
    };
    const Case cases[] = {
        {30, 3, 0},     {30, 2, 1},     {31, 3, 1},    {31, 4, 0},
        {30, 0x103, 0}, {31, 0x103, 1}, {31, -253, 1}, // 0xFFFFFF03: only the low byte counts
        {50, 5, 0},     {51, 5, 1},     {11, 1, 1},    {10, 1, 0},
    };
    for (const Case &c : cases) {
        TemplatePair p;
        ASSERT_TRUE(FindPairScoring(c.score, p)) << c.score;
        int result = -1;
        EXPECT_EQ(Match(p.a, p.b, c.level, &result), c.score);
        EXPECT_EQ(result, c.result) << c.score << " at level " << c.level;
    }
}

TEST(UserMatch, AnInvalidLevelReadsNeitherTemplate) {
    const GuardedBuffer unreadable(nullptr, 0);
    for (int level : {0, 6, 7, 255, 0x100, 0x200, -1, 0x7FFFFF00}) {
        int score = -1;
        EXPECT_EQ(UserMatch(unreadable.data(), unreadable.data(), level, &score), 0) << level;
        EXPECT_EQ(score, 0) << level;
    }
}

TEST(UserMatch, AMalformedTemplateAGivesZeroWithoutReadingB) {
    TemplateBuilder good;
    for (int i = 0; i < 12; ++i) {
        good.Add(60 + 11 * i, 70 + 13 * (i % 5), 30 * i);
    }
    const TemplateBytes bad[] = {
        TemplateBuilder(good).Format(2).Build(),
        TemplateBuilder(good).CountByte(0).Build(),
        TemplateBuilder(good).CountByte(51).Build(),
        TemplateBuilder(good).CountByte(200).Build(),
        TemplateBuilder(good).Add(256, 10, 0).Build(),
        TemplateBuilder(good).Add(10, 288, 0).Build(),
        TemplateBuilder(good).Add(10, 10, 360).Build(),
    };
    const GuardedBuffer unreadable(nullptr, 0);
    for (const TemplateBytes &a : bad) {
        int score = -1;
        EXPECT_EQ(UserMatch(a.data(), unreadable.data(), 5, &score), 0);
        EXPECT_EQ(score, 0);
    }
    // And a malformed B gives zero too, for A against itself scoring high.
    const TemplateBytes a = good.Build();
    ASSERT_GT(Match(a, a, 1), 50);
    for (const TemplateBytes &b : bad) {
        EXPECT_EQ(Match(a, b, 1), 0);
    }
}

TEST(UserMatch, ReadsAtMostTheFirst156BytesOfEachTemplate) {
    TemplateBuilder builder;
    for (int i = 0; i < 50; ++i) {
        builder.Add(30 + (37 * i) % 200, 30 + (53 * i) % 230, (71 * i) % 360, 6 + i % 10, i % 2);
    }
    const TemplateBytes t = builder.Build();
    const GuardedBuffer a(t.data(), kUsedBytes);
    const GuardedBuffer b(t.data(), kUsedBytes);
    int score = -1;
    UserMatch(a.data(), b.data(), 1, &score);
    EXPECT_EQ(score, Match(t, t, 1));
    EXPECT_GT(score, 50);
}

TEST(UserMatch, NullPointersGiveNoMatchOrOnlyTheDecisionAndNeverCrash) {
    const TemplatePair p = MakeGenuinePair(3, 25);
    int expectedScore = -1;
    const int expected = UserMatch(p.a.data(), p.a.data(), 3, &expectedScore);
    ASSERT_EQ(expected, 1);
    const unsigned char *a = p.a.data();
    struct Case {
        const char *what;
        const unsigned char *t1;
        const unsigned char *t2;
        int level;
        bool withScore;
        int result; // and the score when written: 0 for no match
    } const cases[] = {
        {"null template A", nullptr, a, 3, true, 0},
        {"null template B", a, nullptr, 3, true, 0},
        {"both null", nullptr, nullptr, 3, true, 0},
        {"null score, a match", a, a, 3, false, expected},
        {"null score, an invalid level", a, a, 0, false, 0},
        {"everything null", nullptr, nullptr, 3, false, 0},
    };
    for (const Case &c : cases) {
        int score = -1;
        const int r = UserMatch(c.t1, c.t2, c.level, c.withScore ? &score : nullptr);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(score, c.withScore ? 0 : -1) << c.what;
    }
    SYGetVersion(nullptr);
    FL_GetVersion(nullptr);
}

TEST(UserMatch, SwappingTheTemplatesMayChangeTheScoreButStaysInRange) {
    for (uint32_t seed = 0; seed < 60; ++seed) {
        const TemplatePair p = MakeGenuinePair(seed, 5 + static_cast<int>(seed % 40));
        const int ab = Match(p.a, p.b, 1);
        const int ba = Match(p.b, p.a, 1);
        EXPECT_GE(ab, 0);
        EXPECT_LE(ab, 100);
        EXPECT_GE(ba, 0);
        EXPECT_LE(ba, 100);
    }
}

struct StackRun {
    const TemplatePair *pairs;
    int count;
    std::vector<int> scores;
};

void *RunPairs(void *arg) {
    StackRun *run = static_cast<StackRun *>(arg);
    for (int i = 0; i < run->count; ++i) {
        int score = -1;
        UserMatch(run->pairs[i].a.data(), run->pairs[i].b.data(), 3, &score);
        run->scores.push_back(score);
    }
    return nullptr;
}

std::vector<TemplatePair> MixedPairs(int n) {
    std::vector<TemplatePair> pairs;
    for (int i = 0; i < n; ++i) {
        const int count = 5 + i % 46;
        pairs.push_back(i % 2 == 0 ? MakeGenuinePair(i, count) : MakeImpostorPair(i, count));
    }
    return pairs;
}

std::vector<int> ScoresHere(const std::vector<TemplatePair> &pairs) {
    std::vector<int> scores;
    for (const TemplatePair &p : pairs) {
        scores.push_back(Match(p.a, p.b, 3));
    }
    return scores;
}

TEST(UserMatch, RunsOnA128KiBStack) {
    const std::vector<TemplatePair> pairs = MixedPairs(40);
    StackRun run{pairs.data(), static_cast<int>(pairs.size()), {}};
    run.scores.reserve(pairs.size()); // no growth on the small stack's thread
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RunPairs, &run), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.scores, ScoresHere(pairs));
}

TEST(UserMatch, ManyThreadsAtOnceGetTheSameScoresAsOne) {
    const std::vector<TemplatePair> pairs = MixedPairs(120);
    const std::vector<int> expected = ScoresHere(pairs);
    constexpr int kThreads = 8;
    std::vector<std::vector<int>> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < 3; ++round) {
                // Each thread walks the pairs from a different start.
                std::vector<int> scores(pairs.size());
                for (size_t k = 0; k < pairs.size(); ++k) {
                    const size_t i = (k + 17 * static_cast<size_t>(t)) % pairs.size();
                    scores[i] = Match(pairs[i].a, pairs[i].b, 3);
                }
                results[t] = scores;
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], expected) << "thread " << t;
    }
}

} // namespace

TEST(MatchTemplates, EqualsTheReferenceThatScoresEveryCandidateInFull) {
    int full = 0;
    for (uint32_t seed = 0; seed < 160; ++seed) {
        const TemplatePair p = MakeGenuinePair(seed, 25);
        const int expected = trovemark::reference::MatchTemplates(p.a.data(), p.b.data());
        EXPECT_EQ(trovemark::MatchTemplates(p.a.data(), p.b.data()), expected) << seed;
        EXPECT_EQ(trovemark::MatchTemplates(p.a.data(), p.a.data()),
                  trovemark::reference::MatchTemplates(p.a.data(), p.a.data()))
            << seed;
        full += expected == 100 ? 1 : 0;
    }
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const TemplatePair p = MakeImpostorPair(seed, 25);
        EXPECT_EQ(trovemark::MatchTemplates(p.a.data(), p.b.data()),
                  trovemark::reference::MatchTemplates(p.a.data(), p.b.data()))
            << seed;
    }
    // The early stops are only tried on comparisons that reach the cap.
    EXPECT_GT(full, 10);
}

namespace {

// Whether the final score is the cap for every second score of at least from
// and every third score, by trying them all: scores of 200 or more reach the
// cap whatever the others score.
bool FullForAllScores(int32_t first, int32_t from, uint32_t agreement) {
    for (int32_t x = from; x <= trovemark::kSureFullScore; ++x) {
        for (int32_t u = 0; u <= trovemark::kSureFullScore; ++u) {
            const int32_t scores[] = {first, x, u};
            if (trovemark::CombineScores(scores, 3, agreement) < trovemark::kMaxScore) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// The middle candidate's early stop: the few points it checks must decide as
// trying every score does, for every pattern of agreement.
TEST(MatchTemplates, TheMiddleCandidateStopsOnlyWhenNoThirdScoreCanMatter) {
    using trovemark::FullWhateverTheLast;
    using trovemark::MiddleCandidateEnough;
    int stops = 0;
    for (uint32_t pattern = 0; pattern < 8; ++pattern) {
        // Bits 0, 1, 2: candidates 0-1, 0-2 and 1-2 agree.
        const uint32_t agreement = (pattern & 1u ? 0x2u | 0x8u : 0u) |
                                   (pattern & 2u ? 0x4u | 0x40u : 0u) |
                                   (pattern & 4u ? 0x20u | 0x80u : 0u);
        for (const int32_t first : {0, 1, 60, 99, 100, 101, 133, 150, 177, 199}) {
            for (const int32_t from : {0, 1, 2, 50, 99, 100, 101, 102, 150, 199 - first,
                                       200 - first, 201 - first, first, first + 1, 199}) {
                if (from < 0) {
                    continue;
                }
                EXPECT_EQ(FullWhateverTheLast(first, from, agreement),
                          FullForAllScores(first, from, agreement))
                    << "pattern " << pattern << " first " << first << " from " << from;
            }
            const int32_t enough = MiddleCandidateEnough(first, agreement);
            if (enough < trovemark::kSureFullScore) {
                EXPECT_TRUE(FullForAllScores(first, enough, agreement))
                    << "pattern " << pattern << " first " << first << " enough " << enough;
                ++stops;
            }
        }
    }
    EXPECT_GT(stops, 10);
}
