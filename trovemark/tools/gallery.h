// A gallery in memory: prepared records in one array and an id for each,
// either mapped from a gallery file or prepared from template files.
#pragma once

#include "gallery_format.h"
#include "mapped_file.h"

#include "trovemark.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trovemark_tools {

class Gallery {
public:
    // Maps a gallery file and checks its header, and the ids and records of
    // share `part` of `parts` (ShareOf) with the given number of threads.
    // Returns an error text.
    std::string LoadFile(const std::string &path, unsigned threads, unsigned part = 0,
                         unsigned parts = 1);

    // Takes records prepared in memory (ids[i] names records[i]).
    void Adopt(std::vector<TrovemarkPrepared> records, std::vector<std::string> ids);

    std::uint64_t size() const { return count_; }
    const TrovemarkPrepared *records() const { return records_; }
    std::string Id(std::uint64_t index) const;

private:
    MappedFile file_;
    GalleryHeader header_;
    std::vector<TrovemarkPrepared> owned_;
    std::vector<std::string> ids_;
    const TrovemarkPrepared *records_ = nullptr;
    std::uint64_t count_ = 0;
    bool mapped_ = false;
};

// Checks an id as the gallery file holds it: 1..63 bytes, no NUL. Returns an
// error text.
std::string CheckId(const std::string &id);

// Writes a gallery file of records and their ids; the file appears only when
// whole (written beside it, then renamed). Returns an error text.
std::string WriteGalleryFile(const std::string &path, const TrovemarkPrepared *records,
                             const std::vector<std::string> &ids);

} // namespace trovemark_tools
