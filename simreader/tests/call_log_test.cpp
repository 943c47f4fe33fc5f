#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

class CallLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        palvexsim_reset();
        palvexsim_set_manual_clock(1);
    }
};

// The service's start-up and one capture, as a service test would check them.
TEST_F(CallLogTest, RecordsCallsInOrderWithArguments) {
    CloseDevice();
    OpenDevice(0, 0, 0);
    LinkDevice(0);
    char sn[PALVEX_SN_BYTES] = {};
    GetDeviceSnStr(0, sn);
    CaptureTemplate();
    PollJob(100); // polls, and fetches the template at the end
    int width, height;
    GetImageSize(&width, &height);
    GetRawImage(nullptr, nullptr);
    MatchTemplateOne(nullptr, nullptr, 0);

    const std::vector<std::string> expected = {
        "CloseDevice()",
        "OpenDevice(0,0,0)",
        "LinkDevice(0)",
        "GetDeviceSnStr(0,ptr)",
        "CaptureTemplate()",
        "GetWorkMsg()",
        "GetRetMsg()", // 1
        "GetWorkMsg()",
        "GetRetMsg()", // 7
        "GetWorkMsg()",
        "GetRetMsg()", // 7
        "GetWorkMsg()",
        "GetRetMsg()", // 7
        "GetWorkMsg()",
        "GetRetMsg()", // 5
        "GetTemplateByCap(ptr,ptr)",
        "GetImageSize(ptr,ptr)",
        "GetRawImage(null,null)",
        "MatchTemplateOne(null,null,0)",
    };
    EXPECT_EQ(LogLines(), expected);

    // Results travel with the entries: the polls carry the work messages.
    std::vector<int> polled;
    for (int i = 0; i < palvexsim_log_count(); ++i) {
        char text[64];
        int result = 0;
        ASSERT_EQ(palvexsim_log_entry(i, text, sizeof text, &result), 1);
        if (std::string(text) == "GetWorkMsg()") {
            polled.push_back(result);
        }
    }
    EXPECT_EQ(polled, (std::vector<int>{1, 7, 7, 7, 5}));
}

TEST_F(CallLogTest, IdlePollsAreFoldedUnlessAskedFor) {
    GetWorkMsg();
    GetRetMsg();
    EXPECT_EQ(palvexsim_log_count(), 0);
    palvexsim_log_idle_polls(1);
    GetWorkMsg();
    GetRetMsg();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GetWorkMsg()", "GetRetMsg()"}));
}

TEST_F(CallLogTest, TextClearAndOverflow) {
    OpenDevice(1, 2, 3);
    LinkDevice(7);
    char all[64];
    int needed = palvexsim_log_text(all, sizeof all);
    EXPECT_STREQ(all, "OpenDevice(1,2,3)\nLinkDevice(7)\n");
    EXPECT_EQ(needed, 32);
    char small[8];
    EXPECT_EQ(palvexsim_log_text(small, sizeof small), 32);
    EXPECT_STREQ(small, "OpenDev");
    char entry[4];
    EXPECT_EQ(palvexsim_log_entry(5, entry, sizeof entry, nullptr), 0);
    EXPECT_EQ(palvexsim_log_entry(-1, entry, sizeof entry, nullptr), 0);

    palvexsim_log_clear();
    EXPECT_EQ(palvexsim_log_count(), 0);
    for (int i = 0; i < PALVEXSIM_LOG_CAPACITY + 10; ++i) {
        CloseDevice();
    }
    EXPECT_EQ(palvexsim_log_count(), PALVEXSIM_LOG_CAPACITY);
    EXPECT_EQ(palvexsim_log_dropped(), 10);
    palvexsim_log_clear();
    EXPECT_EQ(palvexsim_log_dropped(), 0);
}

} // namespace
