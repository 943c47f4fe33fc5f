// A copy of some bytes placed so that the byte after them, and everything
// from there on, lies in a page that faults when read.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace trovemark_test {

class GuardedBuffer {
public:
    // size 0 gives a pointer to the start of the unreadable page.
    GuardedBuffer(const unsigned char *bytes, std::size_t size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *p =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::abort();
        }
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            std::abort();
        }
        data_ = base_ + page_ - size;
        if (size > 0) {
            std::memcpy(data_, bytes, size);
        }
    }
    ~GuardedBuffer() { munmap(base_, 2 * page_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    const unsigned char *data() const { return data_; }

private:
    std::size_t page_ = 0;
    unsigned char *base_ = nullptr;
    unsigned char *data_ = nullptr;
};

} // namespace trovemark_test
