// A template from fuzz input in a zero-padded buffer of the longest
// template's size. Under ASan everything past the TROVEMARK_TEMPLATE_BYTES
// the header promises is poisoned, so a longer read shows up as a crash.
#pragma once

#include "trovemark.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_WITH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_WITH_ASAN 1
#endif
#ifdef FUZZ_WITH_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {

constexpr std::size_t kBufferSize = TROVEMARK_TEMPLATE_MAX_BYTES;
constexpr std::size_t kReadLimit = TROVEMARK_TEMPLATE_BYTES;

struct Template {
    unsigned char *bytes;

    Template(const std::uint8_t *data, std::size_t size) {
        bytes = static_cast<unsigned char *>(std::calloc(kBufferSize, 1));
        std::memcpy(bytes, data, size < kBufferSize ? size : kBufferSize);
#ifdef FUZZ_WITH_ASAN
        ASAN_POISON_MEMORY_REGION(bytes + kReadLimit, kBufferSize - kReadLimit);
#endif
    }
    ~Template() {
#ifdef FUZZ_WITH_ASAN
        ASAN_UNPOISON_MEMORY_REGION(bytes + kReadLimit, kBufferSize - kReadLimit);
#endif
        std::free(bytes);
    }
    Template(const Template &) = delete;
    Template &operator=(const Template &) = delete;
};

inline void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace fuzz
