/*
 * Loads, holds and writes galleries of prepared records. LoadFile maps a file, has its header
 * parsed and then lets several threads check one share of the records, while Adopt takes over
 * arrays built in memory. Both set records_, count_ and mapped_, and Id uses mapped_ to choose
 * between a slot in the mapping and the ids_ vector. WriteGalleryFile goes the other way and lays
 * the bytes out as HeaderForCount describes them.
 */
#include "gallery.h"

#include "identify_search.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace trovemark_tools {

namespace {

struct SliceCheck {
    std::string error;
    std::uint64_t index = 0;
};

} // namespace

std::string Gallery::LoadFile(const std::string &path, unsigned threads, unsigned part,
                              unsigned parts) {
    std::string error = file_.Open(path);
    if (!error.empty()) {
        return error;
    }
    error = ParseGalleryHeader(file_.data(), file_.size(), header_);
    if (!error.empty()) {
        return error;
    }
    std::uint64_t shareFirst = 0;
    std::uint64_t shareSize = 0;
    ShareOf(header_.count, part, parts, shareFirst, shareSize);
    // At most one worker per record and at least one in total: 8 threads for 3 records give 3
    // workers, and an empty share still gives 1.
    const unsigned workers = static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, shareSize)));
    // Sized before the threads start, so the vector never reallocates and each worker writes its
    // own element without a lock.
    std::vector<SliceCheck> checks(workers);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; ++t) {
        pool.emplace_back([this, t, workers, shareFirst, shareSize, &checks] {
            std::uint64_t first = 0;
            std::uint64_t size = 0;
            ShareOf(shareSize, t, workers, first, size);
            checks[t].error = CheckGalleryRecords(file_.data(), header_, shareFirst + first, size,
                                                  checks[t].index);
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
    // The slices are in order, so the first error found is the lowest record.
    for (const SliceCheck &check : checks) {
        if (!check.error.empty()) {
            return check.error;
        }
    }
    // From here on the whole file counts, not just the checked share, so indexes into records_ are
    // file-wide.
    const std::uint64_t count = header_.count;
    records_ =
        count == 0
            ? nullptr
            : reinterpret_cast<const TrovemarkPrepared *>(file_.data() + header_.recordsOffset);
    count_ = count;
    mapped_ = true;
    return {};
}

void Gallery::Adopt(std::vector<TrovemarkPrepared> records, std::vector<std::string> ids) {
    owned_ = std::move(records);
    ids_ = std::move(ids);
    // Taken after the move, because records_ must point into the array that owned_ keeps alive.
    records_ = owned_.data();
    count_ = owned_.size();
    mapped_ = false;
}

// The index must be below size(); neither branch checks it.
std::string Gallery::Id(std::uint64_t index) const {
    if (!mapped_) {
        return ids_[index];
    }
    std::string unused;
    return ReadIdSlot(file_.data() + header_.idsOffset + index * header_.idSlotBytes, unused);
}

std::string CheckId(const std::string &id) {
    if (id.empty()) {
        return "empty id";
    }
    if (id.size() > kMaxIdBytes) {
        return "id of " + std::to_string(id.size()) + " bytes, at most " +
               std::to_string(kMaxIdBytes) + " fit";
    }
    // IdTextProblem would refuse a NUL too, but only as a control character.
    if (id.find('\0') != std::string::npos) {
        return "id holds a NUL byte";
    }
    return IdTextProblem(id);
}

std::string WriteGalleryFile(const std::string &path, const TrovemarkPrepared *records,
                             const std::vector<std::string> &ids) {
    // Ids are checked before anything is opened, so a bad one leaves no file behind.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string error = CheckId(ids[i]);
        if (!error.empty()) {
            return "record " + std::to_string(i) + " (id \"" + QuotableId(ids[i]) + "\"): " + error;
        }
    }
    const GalleryHeader header = HeaderForCount(ids.size());
    const std::string partial = path + ".partial";
    std::FILE *out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        return "cannot write " + partial + ": " + std::strerror(errno);
    }
    unsigned char head[kGalleryHeaderBytes];
    EncodeGalleryHeader(header, head);
    bool ok = std::fwrite(head, 1, sizeof head, out) == sizeof head;
    const std::size_t recordBytes = ids.size() * sizeof(TrovemarkPrepared);
    if (ok && recordBytes > 0) {
        ok = std::fwrite(records, 1, recordBytes, out) == recordBytes;
    }
    // Zeros up to the aligned id offset: 100 bytes of records after the 64-byte header end at 164,
    // the ids start at 192, and the gap is 28.
    const std::vector<unsigned char> gap(header.idsOffset - header.recordsOffset - recordBytes, 0);
    if (ok && !gap.empty()) {
        ok = std::fwrite(gap.data(), 1, gap.size(), out) == gap.size();
    }
    for (std::size_t i = 0; ok && i < ids.size(); ++i) {
        // Zero-filled, and CheckId has capped the id at 63 bytes, so at least one NUL follows it.
        unsigned char slot[kIdSlotBytes] = {};
        std::memcpy(slot, ids[i].data(), ids[i].size());
        ok = std::fwrite(slot, 1, sizeof slot, out) == sizeof slot;
    }
    const int error = errno;
    // Closing flushes what is still buffered, so a full disk may show only here.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
    }
    if (!ok) {
        std::remove(partial.c_str());
        return "cannot write " + partial + ": " + std::strerror(error);
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        // Saved first, because std::remove may change errno.
        const int renameError = errno;
        std::remove(partial.c_str());
        return "cannot write " + path + ": " + std::strerror(renameError);
    }
    return {};
}

} // namespace trovemark_tools
