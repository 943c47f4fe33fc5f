#include "mapped_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trovemark_tools {

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        munmap(data_, size_);
    }
}

std::string MappedFile::Open(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot open: ") + std::strerror(errno);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return std::string("cannot read: ") + std::strerror(error);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) {
        close(fd);
        return {};
    }
    void *mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        size_ = 0;
        return std::string("cannot map: ") + std::strerror(error);
    }
    data_ = static_cast<unsigned char *>(mapped);
    // The search walks the records in order, once per probe.
    madvise(data_, size_, MADV_WILLNEED);
    return {};
}

} // namespace trovemark_tools
