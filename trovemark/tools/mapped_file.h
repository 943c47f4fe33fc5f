// A whole file mapped read-only into memory (POSIX), unmapped on destruction.
#pragma once

#include <cstddef>
#include <string>

namespace trovemark_tools {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Returns an error text, empty on success. An empty file maps to no bytes.
    std::string Open(const std::string &path);

    const unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace trovemark_tools
