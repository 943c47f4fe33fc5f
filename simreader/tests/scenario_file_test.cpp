// The scenario file named by PALVEX_SIM_SCENARIO and the call log file named
// by PALVEX_SIM_CALL_LOG, both taken up at the first call.
// ctest runs each case in its own process with the variable set.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(ScenarioFile, AppliesAGoodFile) {
    EXPECT_EQ(OpenDevice(0, 0, 0), 1);
    EXPECT_EQ(LinkDevice(0), 1);
    char sn[PALVEX_SN_BYTES] = {};
    GetDeviceSnStr(0, sn);
    EXPECT_STREQ(sn, "FILE0042");
    unsigned char t[4] = {};
    EXPECT_EQ(MatchTemplateOne(t, t, 4), 250);
}

TEST(ScenarioFile, BadFileIsReportedAndDefaultsApply) {
    ::testing::internal::CaptureStderr();
    int opened = OpenDevice(0, 0, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 1) << "the bad file asks for no reader; the defaults attach one";
    EXPECT_NE(err.find("bad_scenario.json"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown key \"atached\""), std::string::npos) << err;
    EXPECT_NE(err.find("using the default behaviour"), std::string::npos) << err;
    // Reported once, not on every call.
    ::testing::internal::CaptureStderr();
    LinkDevice(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ScenarioFile, MissingFileIsReported) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenDevice(0, 0, 0), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be opened"), std::string::npos) << err;
}

} // namespace

namespace {

std::vector<std::string> FileLines(const char *path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// PALVEX_SIM_CALL_LOG, also opened at the first call: each recorded call as
// a line "<pid> <call> <result>", appended, idle polls left out as in memory.
TEST(CallLogFile, AppendsEveryRecordedCall) {
    const char *path = std::getenv("PALVEX_SIM_CALL_LOG");
    ASSERT_NE(path, nullptr);
    {
        std::ofstream earlier(path, std::ios::trunc);
        earlier << "earlier line\n";
    }
    EXPECT_EQ(OpenDevice(0, 0, 0), 1);
    EXPECT_EQ(GetWorkMsg(), 0);
    EXPECT_EQ(GetRetMsg(), 0);
    EXPECT_EQ(LinkDevice(7), 1);
    const std::string pid = std::to_string(static_cast<long>(getpid()));
    const std::vector<std::string> expected = {
        "earlier line",
        pid + " OpenDevice(0,0,0) 1",
        pid + " LinkDevice(7) 1",
    };
    EXPECT_EQ(FileLines(path), expected);
}

TEST(CallLogFile, UnwritableFileIsReportedOnce) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenDevice(0, 0, 0), 1);
    EXPECT_EQ(LinkDevice(0), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("call log"), std::string::npos) << err;
    EXPECT_EQ(err.find("call log"), err.rfind("call log")) << err;
}

} // namespace
