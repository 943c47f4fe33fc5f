// Replaces malloc and operator new with counting versions and checks that a
// comparison allocates nothing. Not built with the sanitizers, which own malloc.
#include "trovemark.h"

#include "synthetic_templates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t n, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *p);
}

namespace {
std::atomic<bool> watching{false};
std::atomic<int> allocations{0};

void Note() {
    if (watching.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace

extern "C" {
void *malloc(std::size_t size) {
    Note();
    return __libc_malloc(size);
}
void *calloc(std::size_t n, std::size_t size) {
    Note();
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t size) {
    Note();
    return __libc_realloc(p, size);
}
void *memalign(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    Note();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? 12 : 0;
}
void free(void *p) {
    __libc_free(p);
}
}

void *operator new(std::size_t size) {
    Note();
    void *p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void *operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void *p) noexcept {
    __libc_free(p);
}
void operator delete[](void *p) noexcept {
    __libc_free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    __libc_free(p);
}

namespace {

class Watch {
public:
    Watch() {
        allocations = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
};

TEST(NoHeap, TheCountersSeeAnAllocation) {
    int seen = 0;
    {
        Watch watch;
        void *volatile p = std::malloc(16);
        std::free(p);
        int *volatile q = new int(3);
        delete q;
        seen = allocations.load();
    }
    EXPECT_EQ(seen, 2);
}

TEST(NoHeap, UserMatchAllocatesNothing) {
    for (uint32_t seed = 0; seed < 30; ++seed) {
        const trovemark_test::TemplatePair genuine = trovemark_test::MakeGenuinePair(seed, 25);
        const trovemark_test::TemplatePair impostor = trovemark_test::MakeImpostorPair(seed, 40);
        int seen = 0;
        int score = 0;
        {
            Watch watch;
            UserMatch(genuine.a.data(), genuine.b.data(), 3, &score);
            UserMatch(impostor.a.data(), impostor.b.data(), 3, &score);
            UserMatch(genuine.a.data(), genuine.a.data(), 9, &score);
            seen = allocations.load();
        }
        EXPECT_EQ(seen, 0) << seed;
    }
}

TEST(NoHeap, PreparedRecordsAndIdentificationAllocateNothing) {
    TrovemarkPrepared gallery[12];
    TrovemarkPrepared probe;
    TrovemarkCandidate results[8];
    TrovemarkCandidate merged[8];
    trovemark_test::TemplatePair pairs[6];
    for (uint32_t seed = 0; seed < 6; ++seed) {
        pairs[seed] = trovemark_test::MakeGenuinePair(seed, 25);
    }
    int seen = 0;
    int score = 0;
    {
        Watch watch;
        for (int k = 0; k < 6; ++k) {
            TrovemarkPrepare(pairs[k].a.data(), &gallery[2 * k]);
            TrovemarkPrepare(pairs[k].b.data(), &gallery[2 * k + 1]);
        }
        TrovemarkPrepare(nullptr, &gallery[11]);
        probe = gallery[0];
        TrovemarkCheckPrepared(&gallery[3]);
        TrovemarkCheckPrepared(&gallery[11]);
        TrovemarkMatchPrepared(&probe, &gallery[1], 3, &score);
        const int n = TrovemarkIdentify(&probe, gallery, 12, 0, 1, 0, results, 8);
        TrovemarkIdentify(&probe, gallery, 12, 0, 0, 3, results, 8);
        TrovemarkMergeCandidates(results, n > 8 ? 8u : static_cast<unsigned int>(n), results, 0, 0,
                                 merged, 8);
        seen = allocations.load();
    }
    EXPECT_EQ(seen, 0);
}

} // namespace
