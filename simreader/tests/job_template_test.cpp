// JobTemplate gives, byte for byte, the template the reader itself ends a job
// with: the file that palvex_sim_template writes is one the service would see.
#include "job_template.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    bool enrol;
    int finger;
    int job; // the job compared; the jobs before it run too
    int seed;
};

std::string ScenarioWithSeed(int seed) {
    return "{\"seed\": " + std::to_string(seed) + "}";
}

TEST(JobTemplate, IsTheTemplateTheReaderEndsThatJobWith) {
    const Case cases[] = {
        {false, 1, 1, 0}, {true, 1, 1, 0},   {false, 2, 2, 0},
        {true, 7, 3, 0},  {false, 10, 1, 5}, {true, 4, 2, 123456},
    };
    for (const Case &c : cases) {
        palvexsim_reset();
        char error[200] = {};
        ASSERT_TRUE(palvexsim_load_scenario(ScenarioWithSeed(c.seed).c_str(), error, sizeof error))
            << error;
        palvexsim_set_manual_clock(1);
        ASSERT_TRUE(OpenReader());
        ASSERT_TRUE(palvexsim_set_finger(c.finger));
        JobRun run;
        for (int j = 1; j <= c.job; ++j) {
            c.enrol ? EnrollTemplate() : CaptureTemplate();
            run = PollJob(50);
        }
        ASSERT_EQ(run.retAtEnd, 1);
        EXPECT_EQ(simreader::JobTemplate(c.finger, c.seed, c.job, c.enrol), run.templ)
            << (c.enrol ? "enrol" : "capture") << " finger " << c.finger << " job " << c.job
            << " seed " << c.seed;
    }
}

} // namespace
