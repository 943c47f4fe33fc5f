#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

const std::vector<int> kCaptureEvents = {1, 7, 7, 7, 5};
const std::vector<int> kEnrolEvents = {1, 7, 7, 2, 3, 7, 7, 2, 3, 7, 7, 6};

class JobSequence : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        palvexsim_reset();
        palvexsim_set_manual_clock(1);
        ASSERT_TRUE(OpenReader());
    }
};

// A poller that looks every millisecond and one that looks every two
// seconds see the same events, each exactly once.
TEST_P(JobSequence, CaptureIsTheSameAtAnyPollingRate) {
    CaptureTemplate();
    JobRun run = PollJob(GetParam());
    EXPECT_EQ(run.events, kCaptureEvents);
    EXPECT_EQ(run.retAtEnd, 1);
    ASSERT_GE(run.templ.size(), 60u);
    EXPECT_EQ(run.templ[0], 3);
    // Nothing more after the end.
    palvexsim_advance_ms(10000);
    EXPECT_EQ(GetWorkMsg(), 0);
}

TEST_P(JobSequence, EnrolmentIsTheSameAtAnyPollingRate) {
    EnrollTemplate();
    JobRun run = PollJob(GetParam());
    EXPECT_EQ(run.events, kEnrolEvents);
    EXPECT_EQ(run.retAtEnd, 1);
    ASSERT_GE(run.templ.size(), 60u);
    EXPECT_EQ(run.templ[0], 3);
}

INSTANTIATE_TEST_SUITE_P(PollEvery, JobSequence, ::testing::Values(1, 7, 60, 333, 2000));

class Jobs : public ::testing::Test {
protected:
    void SetUp() override {
        palvexsim_reset();
        palvexsim_set_manual_clock(1);
    }
};

TEST_F(Jobs, NothingNewBetweenEvents) {
    ASSERT_TRUE(OpenReader());
    CaptureTemplate();
    palvexsim_advance_ms(49);
    EXPECT_EQ(GetWorkMsg(), 0);
    palvexsim_advance_ms(1);
    EXPECT_EQ(GetWorkMsg(), 1);
    EXPECT_EQ(GetWorkMsg(), 0);
    EXPECT_EQ(GetWorkMsg(), 0);
}

TEST_F(Jobs, CaptureAndEnrolmentTakeLifelikeTimes) {
    ASSERT_TRUE(OpenReader());
    CaptureTemplate();
    palvexsim_advance_ms(999);
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(GetWorkMsg(), 5) << "capture ended before 1 s";
    }
    palvexsim_advance_ms(1001);
    EXPECT_EQ(PollJob(1).events.back(), 5);

    EnrollTemplate();
    palvexsim_advance_ms(3999);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(GetWorkMsg(), 6) << "enrolment ended before 4 s";
    }
    palvexsim_advance_ms(2001);
    EXPECT_EQ(PollJob(1).events.back(), 6);
}

TEST_F(Jobs, JobWithoutLinkedReaderFailsSoon) {
    CaptureTemplate(); // never opened
    JobRun run = PollJob(10, 1000);
    EXPECT_EQ(run.events, std::vector<int>{5});
    EXPECT_EQ(run.retAtEnd, 0);
    EXPECT_TRUE(run.templ.empty());
    int size = -1;
    unsigned char buffer[PALVEX_TEMPLATE_BYTES];
    EXPECT_EQ(GetTemplateByCap(buffer, &size), 0);
    EXPECT_EQ(size, 0);
}

TEST_F(Jobs, PullingTheReaderOutEndsTheJobWithFailure) {
    ASSERT_TRUE(OpenReader());
    EnrollTemplate();
    palvexsim_advance_ms(600);
    EXPECT_EQ(GetWorkMsg(), 1);
    palvexsim_set_attached(0);
    EXPECT_EQ(GetWorkMsg(), 6);
    EXPECT_EQ(GetRetMsg(), 0);
    EXPECT_EQ(OpenDevice(0, 0, 0), 0);
    palvexsim_set_attached(1);
    EXPECT_TRUE(OpenReader());
}

// What the service does to stop a job, since the library has no cancel.
TEST_F(Jobs, ClosingAndOpeningCutsAJobOffAndTheNextOneRunsWhole) {
    ASSERT_TRUE(OpenReader());
    EnrollTemplate();
    palvexsim_advance_ms(600);
    EXPECT_EQ(GetWorkMsg(), 1);
    CloseDevice();
    ASSERT_TRUE(OpenReader());
    palvexsim_advance_ms(10000);
    EXPECT_EQ(GetWorkMsg(), 0);
    EXPECT_EQ(GetRetMsg(), 0);
    CaptureTemplate();
    const JobRun run = PollJob(5);
    EXPECT_EQ(run.events, kCaptureEvents);
    EXPECT_EQ(run.retAtEnd, 1);
}

TEST_F(Jobs, NewJobReplacesTheRunningOne) {
    ASSERT_TRUE(OpenReader());
    EnrollTemplate();
    palvexsim_advance_ms(1000);
    CaptureTemplate();
    EXPECT_EQ(PollJob(5).events, kCaptureEvents);
}

// Real time at fifty times the speed: the steady clock, not the polls,
// decides the events, so a busy poller and a sleepy one agree.
TEST_F(Jobs, RealClockGivesTheSameEventsBusyOrSleepy) {
    char error[256];
    ASSERT_EQ(palvexsim_load_scenario("{\"speed\": 50}", error, sizeof error), 1) << error;
    ASSERT_TRUE(OpenReader());
    for (int sleepUs : {0, 3000}) {
        CaptureTemplate();
        std::vector<int> events;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int w = GetWorkMsg();
            GetRetMsg();
            if (w != 0) {
                events.push_back(w);
            }
            if (w == 5) {
                break;
            }
            if (sleepUs) {
                std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
            }
        }
        EXPECT_EQ(events, kCaptureEvents) << "sleep " << sleepUs << " us";
    }
}

// The settling finger: the first picture shows less ridge than the last.
TEST_F(Jobs, PicturesShowTheFingerSettling) {
    ASSERT_TRUE(OpenReader());
    CaptureTemplate();
    std::vector<double> darkShare;
    std::vector<unsigned char> image(PALVEX_IMAGE_BYTES);
    for (int t = 0; t < 3000; ++t) {
        int w = GetWorkMsg();
        if (w == 7) {
            int width = 0, height = 0, size = 0;
            ASSERT_EQ(GetImageSize(&width, &height), 1);
            ASSERT_EQ(width, 256);
            ASSERT_EQ(height, 288);
            ASSERT_EQ(GetRawImage(image.data(), &size), 1);
            ASSERT_EQ(size, 256 * 288);
            int dark = 0;
            for (int i = 0; i < size; ++i) {
                dark += image[static_cast<std::size_t>(i)] < 128;
            }
            darkShare.push_back(static_cast<double>(dark) / size);
        }
        if (w == 5) {
            break;
        }
        palvexsim_advance_ms(1);
    }
    ASSERT_EQ(darkShare.size(), 3u);
    EXPECT_LT(darkShare[0], darkShare[2]);
    // A pad of ridges and valleys: neither blank nor black.
    EXPECT_GT(darkShare[2], 0.15);
    EXPECT_LT(darkShare[2], 0.6);
}

} // namespace
