// A scenario file as a JSON document read by nlohmann-json, with the line
// and column where each value starts. The file is edited by hand, so the
// reading is strict and bounded, and a fault is reported where it is.
#ifndef SIMREADER_LOCATED_JSON_H
#define SIMREADER_LOCATED_JSON_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <unordered_map>

namespace simreader {

// Members keep the file's order, so that faults are found in reading order.
using Json = nlohmann::ordered_json;
using JsonPath = Json::json_pointer;

struct JsonPlace {
    int line = 1;
    int column = 1;
};

struct LocatedJson {
    Json root;
    std::unordered_map<std::string, JsonPlace> places; // by JSON pointer

    // "line 3, column 7", where the value at `path` starts.
    std::string Where(const JsonPath &path) const;
};

// Reads the whole text as one JSON value. Beyond strict JSON it refuses
// duplicate keys, the NUL character in strings, containers nested deeper
// than `maxDepth` and texts longer than `maxBytes`. Returns false and a
// reason ("line 3, column 7: ...") on the first fault.
bool ReadLocatedJson(const char *text, std::size_t size, std::size_t maxBytes, int maxDepth,
                     LocatedJson &out, std::string &error);

// How a fault names the kind of a value: "a string", "an object", ...
const char *KindName(const Json &value);

} // namespace simreader

#endif
