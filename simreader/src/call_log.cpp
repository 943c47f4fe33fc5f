#include "call_log.h"

#include <climits>

namespace simreader {

void CallLog::Add(std::string text, int result) {
    if (entries_.size() >= capacity_) {
        if (dropped_ < INT_MAX) {
            ++dropped_;
        }
        return;
    }
    entries_.push_back({std::move(text), result});
}

void CallLog::Clear() {
    entries_.clear();
    dropped_ = 0;
}

std::string CallLog::AllText() const {
    std::string all;
    for (const auto &e : entries_) {
        all += e.text;
        all += '\n';
    }
    return all;
}

} // namespace simreader
