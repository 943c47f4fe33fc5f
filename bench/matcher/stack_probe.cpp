#include "stack_probe.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kStackSize = 1 << 20;
constexpr std::uint8_t kPattern = 0xA5;

struct Job {
    void (*fn)(void *);
    void *arg;
};

void *RunJob(void *raw) {
    Job *job = static_cast<Job *>(raw);
    if (job->fn) {
        job->fn(job->arg);
    }
    return nullptr;
}

// The stack grows down, so the untouched pattern is at the low end.
std::size_t TouchedBytes(void (*fn)(void *), void *arg) {
    void *stack = std::aligned_alloc(4096, kStackSize);
    if (!stack) {
        return 0;
    }
    std::memset(stack, kPattern, kStackSize);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    Job job{fn, arg};
    pthread_t thread;
    std::size_t touched = 0;
    if (pthread_create(&thread, &attr, RunJob, &job) == 0) {
        pthread_join(thread, nullptr);
        const std::uint8_t *bytes = static_cast<const std::uint8_t *>(stack);
        std::size_t untouched = 0;
        while (untouched < kStackSize && bytes[untouched] == kPattern) {
            ++untouched;
        }
        touched = kStackSize - untouched;
    }
    pthread_attr_destroy(&attr);
    std::free(stack);
    return touched;
}

} // namespace

std::size_t PeakStackBytes(void (*fn)(void *), void *arg) {
    const std::size_t baseline = TouchedBytes(nullptr, nullptr);
    const std::size_t used = TouchedBytes(fn, arg);
    return used > baseline ? used - baseline : 0;
}
