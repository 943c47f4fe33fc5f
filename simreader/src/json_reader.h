// A small strict JSON reader for scenario files. The simulator stands in
// for a vendor C library and must not pull in a toolkit, and its input
// comes from files a user edits by hand, so it is bounded in size and depth
// and reports the first fault with its line and column.
#ifndef SIMREADER_JSON_READER_H
#define SIMREADER_JSON_READER_H

#include <string>
#include <utility>
#include <vector>

namespace simreader {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
    int line = 1;
    int column = 1;

    const JsonValue *Find(const std::string &key) const;
};

const char *KindName(JsonValue::Kind kind);

constexpr std::size_t kJsonMaxBytes = 64 * 1024;
constexpr int kJsonMaxDepth = 16;

// Parses the whole text as one JSON value. Returns false and a reason
// ("line 3, column 7: ...") on the first fault; duplicate keys are a fault.
bool ParseJson(const char *data, std::size_t size, JsonValue &out, std::string &error);

} // namespace simreader

#endif
