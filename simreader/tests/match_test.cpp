// MatchTemplateOne: which bytes it reads, and the scores of the virtual
// fingers through the matcher.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

class Match : public ::testing::Test {
protected:
    void SetUp() override {
        palvexsim_reset();
        palvexsim_set_manual_clock(1);
        ASSERT_TRUE(OpenReader());
    }

    std::vector<unsigned char> Job(bool enrol, int finger) {
        palvexsim_set_finger(finger);
        enrol ? EnrollTemplate() : CaptureTemplate();
        return PollJob(100).templ;
    }

    // A heap block of exactly the bytes, so that ASan stops any read past it.
    static std::unique_ptr<unsigned char[]> Exact(const std::vector<unsigned char> &bytes,
                                                  std::size_t n) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[n]);
        std::memcpy(block.get(), bytes.data(), n);
        return block;
    }
};

TEST_F(Match, ReadsNoMoreThanTheCallersBytes) {
    std::vector<unsigned char> t = Job(false, 1);
    ASSERT_GT(t.size(), 56u);
    auto whole = Exact(t, t.size());
    // dst cut short: only its byte count is read.
    auto cut = Exact(t, 20);
    MatchTemplateOne(whole.get(), cut.get(), 20);
    // src carries no count: only as much as its header announces is read.
    MatchTemplateOne(whole.get(), whole.get(), static_cast<int>(t.size()));
    std::vector<unsigned char> one = {0};
    auto notTemplate = Exact(one, 1);
    EXPECT_EQ(MatchTemplateOne(notTemplate.get(), whole.get(), static_cast<int>(t.size())), 0);
    std::vector<unsigned char> header = {3, 0, 60, 0};
    auto noMinutiae = Exact(header, 4);
    EXPECT_EQ(MatchTemplateOne(noMinutiae.get(), whole.get(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(MatchTemplateOne(nullptr, nullptr, 512), 0);
    EXPECT_EQ(MatchTemplateOne(whole.get(), whole.get(), -5), 0);
}

// Needs the real matcher in trovemark_core; its stub scores everything 0.
TEST_F(Match, SameFingerScoresHighOtherFingerLow) {
    std::vector<unsigned char> enrolled = Job(true, 1);
    std::vector<unsigned char> again = Job(false, 1);
    std::vector<unsigned char> other = Job(false, 2);
    int same = MatchTemplateOne(again.data(), enrolled.data(), static_cast<int>(enrolled.size()));
    int different =
        MatchTemplateOne(other.data(), enrolled.data(), static_cast<int>(enrolled.size()));
    EXPECT_GT(same, 50);
    EXPECT_LE(different, 10);
}

} // namespace
