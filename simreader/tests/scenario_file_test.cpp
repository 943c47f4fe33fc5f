// The scenario file named by PALVEX_SIM_SCENARIO, read at the first call.
// ctest runs each case in its own process with the variable set.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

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
