// A scenario file as JSON values that know where they start. nlohmann-json
// reads the text; the values are kept here, because its own carry no place,
// and because taking its nested values apart allocates, which would end the
// process when memory runs out. The file is edited by hand, so the reading
// is strict and bounded, and a fault is reported where it is.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace simreader {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0; // every number as a double, as the file's author reads it
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members; // in the file's order
    int line = 1;
    int column = 1;

    const JsonValue *Find(const std::string &key) const;
};

const char *KindName(JsonValue::Kind kind);

// Reads the whole text as one JSON value. Beyond strict JSON it refuses
// duplicate keys, the NUL character in strings, containers nested deeper
// than `maxDepth` and texts longer than `maxBytes`. Returns false and a
// reason ("line 3, column 7: ...") on the first fault.
bool ReadLocatedJson(const char *text, std::size_t size, std::size_t maxBytes, int maxDepth,
                     JsonValue &out, std::string &error);

} // namespace simreader
