// Each scenario field, through palvexsim_load_scenario, and the faults a
// hand-written file may have.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

namespace {

class ScenarioFields : public ::testing::Test {
protected:
    void SetUp() override { palvexsim_reset(); }

    void Load(const std::string &text) {
        char error[512];
        ASSERT_EQ(palvexsim_load_scenario(text.c_str(), error, sizeof error), 1) << error;
        palvexsim_set_manual_clock(1);
    }

    // Template of the n-th capture (1-based) after loading a scenario.
    std::vector<unsigned char> NthCapture(const std::string &scenario, int n) {
        Load(scenario);
        OpenReader();
        JobRun run;
        for (int i = 0; i < n; ++i) {
            CaptureTemplate();
            run = PollJob(100);
        }
        return run.templ;
    }
};

TEST_F(ScenarioFields, ReaderAttachedOpenAndLink) {
    Load(R"({"attached": false})");
    EXPECT_EQ(OpenDevice(0, 0, 0), 0);
    palvexsim_set_attached(1);
    EXPECT_EQ(OpenDevice(0, 0, 0), 1);

    Load(R"({"open": false})");
    EXPECT_EQ(OpenDevice(0, 0, 0), 0);
    EXPECT_EQ(LinkDevice(0), 0);

    Load(R"({"link": false})");
    EXPECT_EQ(OpenDevice(0, 0, 0), 1);
    EXPECT_EQ(LinkDevice(0), 0);
    char sn[PALVEX_SN_BYTES] = {};
    EXPECT_EQ(GetDeviceSnStr(0, sn), 0);
    EXPECT_EQ(sn[0], 0) << "no serial number before the link is up";

    Load(R"({"serial": "AB\u00e9"})");
    ASSERT_TRUE(OpenReader());
    EXPECT_EQ(GetDeviceSnStr(0, sn), 1);
    EXPECT_STREQ(sn, "AB\xc3\xa9");
}

TEST_F(ScenarioFields, FingerFingersAndSeedChooseTheImpression) {
    auto finger1 = NthCapture("{}", 1);
    auto finger3 = NthCapture(R"({"finger": 3})", 1);
    ASSERT_FALSE(finger1.empty());
    EXPECT_NE(finger1, finger3);

    palvexsim_reset();
    palvexsim_set_manual_clock(1);
    ASSERT_EQ(palvexsim_set_finger(3), 1);
    EXPECT_EQ(palvexsim_set_finger(0), 0);
    EXPECT_EQ(palvexsim_set_finger(PALVEXSIM_FINGER_COUNT + 1), 0);
    OpenReader();
    CaptureTemplate();
    EXPECT_EQ(PollJob(100).templ, finger3);

    // One finger per job from the queue, then "finger".
    const std::string queued = R"({"fingers": [3, 5], "finger": 2})";
    EXPECT_EQ(NthCapture(queued, 1), finger3);
    EXPECT_EQ(NthCapture(queued, 2), NthCapture(R"({"finger": 5})", 2));
    EXPECT_EQ(NthCapture(queued, 3), NthCapture(R"({"finger": 2})", 3));

    EXPECT_NE(NthCapture(R"({"seed": 9})", 1), finger1);
    EXPECT_EQ(NthCapture(R"({"seed": 9})", 1), NthCapture(R"({"seed": 9})", 1));
}

TEST_F(ScenarioFields, ScriptedSequencesWithDelaysAndOutcomes) {
    Load(R"({"capture": [{"msg": 1, "delay": 500}, {"msg": 8, "delay": 10},
                         {"msg": 255}, {"msg": 4}, {"msg": -1},
                         {"msg": 5, "ok": false, "delay": 10}],
             "enrol": [{"msg": 6}]})");
    ASSERT_TRUE(OpenReader());
    CaptureTemplate();
    palvexsim_advance_ms(499);
    EXPECT_EQ(GetWorkMsg(), 0);
    palvexsim_advance_ms(1);
    EXPECT_EQ(GetWorkMsg(), 1);
    JobRun run = PollJob(1);
    EXPECT_EQ(run.events, (std::vector<int>{8, 255, 4, -1, 5}));
    EXPECT_EQ(run.retAtEnd, 0);
    EXPECT_TRUE(run.templ.empty());

    EnrollTemplate();
    run = PollJob(1);
    EXPECT_EQ(run.events, std::vector<int>{6});
    EXPECT_EQ(run.retAtEnd, 1);
    EXPECT_FALSE(run.templ.empty()) << "a scripted success still yields a template";
}

TEST_F(ScenarioFields, FixedMatchScore) {
    Load(R"({"matchScore": 250})");
    unsigned char t[4] = {3, 0, 0, 1};
    EXPECT_EQ(MatchTemplateOne(t, t, 4), 250);
    Load(R"({"matchScore": -1})");
    EXPECT_EQ(MatchTemplateOne(t, t, 4), -1);
}

struct BadCase {
    const char *text;
    const char *reason;
};

class BadScenario : public ::testing::TestWithParam<BadCase> {};

// A faulty scenario names its fault and leaves the defaults in force, even
// after a scenario that changed them.
TEST_P(BadScenario, IsRefusedWithItsReasonAndDefaultsStay) {
    char error[512];
    ASSERT_EQ(
        palvexsim_load_scenario(R"({"attached": false, "matchScore": 7})", error, sizeof error), 1);
    EXPECT_EQ(palvexsim_load_scenario(GetParam().text, error, sizeof error), 0);
    EXPECT_NE(std::strstr(error, GetParam().reason), nullptr) << error;
    EXPECT_EQ(OpenDevice(0, 0, 0), 1) << "the reader is attached again";
    unsigned char junk[4] = {0, 0, 0, 0};
    EXPECT_EQ(MatchTemplateOne(junk, junk, 4), 0) << "the matcher decides again";
}

const std::string kDeep = std::string(17, '[') + std::string(17, ']');
const std::string kHuge = "{\"serial\": \"" + std::string(70000, 'a') + "\"}";

INSTANTIATE_TEST_SUITE_P(
    Faults, BadScenario,
    ::testing::Values(
        BadCase{"", "line 1, column 1: unexpected end of text"},
        BadCase{"[1]", "the scenario must be an object"},
        BadCase{"{\n  \"finger\": 0\n}",
                "line 2, column 13: \"finger\" must be an integer from 1 to 10"},
        BadCase{R"({"finger": 1.5})", "\"finger\" must be an integer"},
        BadCase{R"({"fnger": 1})", "unknown key \"fnger\""},
        BadCase{R"({"attached": "no"})", "\"attached\" must be true or false, not a string"},
        BadCase{R"({"capture": [{"delay": 5}]})", "needs \"msg\""},
        BadCase{R"({"capture": [{"msg": 1, "delay": -1}]})", "\"delay\" must be an integer"},
        BadCase{R"({"capture": {"msg": 1}})", "\"capture\" must be an array"},
        BadCase{R"({"capture": [{"msg": 1, "okay": true}]})", "unknown key \"okay\" in a step"},
        BadCase{R"({"serial": "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"})", "at most 31 bytes"},
        BadCase{R"({"speed": 0})", "\"speed\" must be a number"},
        BadCase{R"({"image": {"w": 1}})", "unknown key \"w\""},
        BadCase{R"({"image": {"width": 100001}})", "\"width\" must be an integer"},
        BadCase{R"({"matchScore": 3000000000})", "\"matchScore\" must be an integer"},
        BadCase{R"({"fingers": [1, 11]})", "\"fingers\" must be an integer"},
        BadCase{R"({"finger": 1,})", "expected a key"},
        BadCase{R"({"finger": 1} x)", "unexpected text after the end"},
        BadCase{R"({"seed": 1, "seed": 2})", "duplicate key \"seed\""},
        BadCase{R"({"serial": "\u0000"})", "NUL character"},
        BadCase{R"({"serial": "\ud800"})", "surrogate"},
        BadCase{"{\"serial\": \"a\nb\"}", "control character"},
        BadCase{R"({"serial": "\x"})", "unknown escape"},
        BadCase{R"({"finger": 01})", "expected ',' or '}'"},
        BadCase{R"({"finger": tru})", "expected 'true'"},
        BadCase{"{\"serial\": \"\xff\"}", "line 1, column 13: invalid UTF-8 in a string"},
        BadCase{"\xEF\xBB\xBF{}", "line 1, column 1: expected a value"},
        BadCase{kDeep.c_str(), "nested deeper than 16 levels"},
        BadCase{kHuge.c_str(), "larger than 65536 bytes"}));

struct BoundCase {
    const char *what;
    std::string text;
    const char *reason; // empty when the text is accepted
};

std::string Padded(std::size_t size) {
    std::string text = R"({"serial": "BOUND001"})";
    text.resize(size, ' ');
    return text;
}

// Containers `depth` deep: the scenario, "capture", then arrays as its steps.
std::string Nested(int depth) {
    return R"({"capture": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::string Steps(std::size_t count) {
    std::string text = R"({"capture": [{"msg": 7})";
    for (std::size_t i = 1; i < count; ++i) {
        text += R"(, {"msg": 7})";
    }
    return text + "]}";
}

std::string Fingers(std::size_t count) {
    std::string text = R"({"fingers": [2)";
    for (std::size_t i = 1; i < count; ++i) {
        text += ", 2";
    }
    return text + "]}";
}

void PrintTo(const BoundCase &c, std::ostream *os) {
    *os << c.what;
}

class ScenarioBounds : public ::testing::TestWithParam<BoundCase> {};

// Each cap holds at its value and refuses one more.
TEST_P(ScenarioBounds, HoldAtTheCapAndRefuseOneMore) {
    std::vector<char> error(512);
    const BoundCase &c = GetParam();
    const int ok = palvexsim_load_scenario(c.text.c_str(), error.data(), int(error.size()));
    if (*c.reason == '\0') {
        EXPECT_EQ(ok, 1) << c.what << ": " << error.data();
    } else {
        EXPECT_EQ(ok, 0) << c.what;
        EXPECT_NE(std::strstr(error.data(), c.reason), nullptr) << c.what << ": " << error.data();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, ScenarioBounds,
    ::testing::Values(
        BoundCase{"64 KiB", Padded(65536), ""},
        BoundCase{"one byte more", Padded(65537), "larger than 65536 bytes"},
        // 16 levels pass the JSON reader; the steps are not objects.
        BoundCase{"16 levels", Nested(16), "a step must be an object, not an array"},
        BoundCase{"17 levels", Nested(17), "line 1, column 28: nested deeper than 16 levels"},
        BoundCase{"256 steps", Steps(256), ""},
        BoundCase{"257 steps", Steps(257), "\"capture\" has more than 256 steps"},
        BoundCase{"1000 fingers", Fingers(1000), ""},
        BoundCase{"1001 fingers", Fingers(1001), "\"fingers\" must be an array of at most 1000"}));

TEST(ScenarioErrorText, IsCutToTheCallersBuffer) {
    char error[8];
    std::memset(error, 'x', sizeof error);
    EXPECT_EQ(palvexsim_load_scenario("[", error, 6), 0);
    EXPECT_EQ(std::strlen(error), 5u);
    EXPECT_EQ(error[6], 'x');
    EXPECT_EQ(palvexsim_load_scenario(nullptr, nullptr, 0), 0);
}

} // namespace
