// nlohmann-json reports a failed allocation by throwing. Reading a scenario
// must turn that into a refusal at every allocation it makes, since the
// callers are C functions of the device library.
#include "scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

long allocationsLeft = -1; // -1: no limit

} // namespace

void *operator new(std::size_t size) {
    if (allocationsLeft == 0) {
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) {
        --allocationsLeft;
    }
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept {
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

const char kScenario[] = R"({
  "serial": "DEVBOX01", "finger": 3, "fingers": [2, 4],
  "capture": [{"msg": 1, "delay": 50}, {"msg": 7, "width": 512, "height": 512}, {"msg": 5, "ok": false}],
  "image": {"width": 300, "height": 200}, "matchScore": 250, "speed": 2.5, "seed": 7
})";

TEST(ScenarioAllocation, EveryFailedAllocationIsARefusal) {
    int refused = 0;
    for (long limit = 0;; ++limit) {
        simreader::Scenario scenario;
        std::string error;
        bool ok = false;
        bool threw = false;
        allocationsLeft = limit;
        try {
            ok = simreader::ParseScenario(kScenario, sizeof kScenario - 1, scenario, error);
        } catch (...) {
            threw = true;
        }
        allocationsLeft = -1;
        ASSERT_FALSE(threw) << "after " << limit << " allocations";
        if (ok) {
            EXPECT_EQ(scenario.serial, "DEVBOX01");
            break;
        }
        ++refused;
        EXPECT_EQ(scenario.finger, 1) << "the defaults stay, after " << limit << " allocations";
    }
    std::printf("reading the scenario failed safely at each of its %d allocations\n", refused);
    EXPECT_GT(refused, 10);
}

} // namespace
