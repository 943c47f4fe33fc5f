// Record of the calls made to the simulated reader, for tests that check
// the order in which a host drives the device library.
#pragma once

#include <string>
#include <vector>

namespace simreader {

class CallLog {
public:
    explicit CallLog(std::size_t capacity) : capacity_(capacity) {}

    void Add(std::string text, int result);
    void Clear();
    std::size_t Count() const { return entries_.size(); }
    int Dropped() const { return dropped_; }
    const std::string &Text(std::size_t i) const { return entries_[i].text; }
    int Result(std::size_t i) const { return entries_[i].result; }
    std::string AllText() const;

private:
    struct Entry {
        std::string text;
        int result;
    };
    std::size_t capacity_;
    std::vector<Entry> entries_;
    int dropped_ = 0;
};

} // namespace simreader
