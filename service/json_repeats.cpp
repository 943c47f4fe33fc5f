#include "json_repeats.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

class RepeatSearch : public nlohmann::json_sax<nlohmann::json> {
public:
    bool found = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool string(string_t &) override { return value(); }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t &key) override {
        Level &level = levels.back();
        if (level.filled.count(key) != 0) {
            found = true;
            return false; // nothing more to learn
        }
        level.key = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        return false;
    }

private:
    struct Level {
        bool object = false;
        bool hasChild = false;
        std::string key;              // the member whose value comes next
        std::set<std::string> filled; // members whose value is a non-empty container
    };

    bool value() {
        if (!levels.empty()) {
            levels.back().hasChild = true;
        }
        return true;
    }
    bool open(bool object) {
        value();
        levels.push_back(Level{object, false, {}, {}});
        return true;
    }
    bool close() {
        const bool filled = levels.back().hasChild;
        levels.pop_back();
        if (filled && !levels.empty() && levels.back().object) {
            levels.back().filled.insert(levels.back().key);
        }
        return true;
    }

    std::vector<Level> levels;
};

// Qt's parser takes raw control characters inside strings, which strict JSON
// refuses; written as escapes, the search reads on as far as Qt does, with
// every key as Qt sees it.
std::string escapedControls(const QByteArray &json) {
    std::string text;
    text.reserve(std::size_t(json.size()));
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        const auto byte = static_cast<unsigned char>(c);
        if (inString && byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            text += "\\u00";
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
            escaped = false;
            continue;
        }
        text += c;
        if (escaped) {
            escaped = false;
        } else if (inString && c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = !inString;
        }
    }
    return text;
}

} // namespace

bool replacesFilledContainer(const QByteArray &json) {
    // Qt refuses every text with a NUL in it, but only after parsing on in its
    // own way up to there; kept from it, such text still gets no answer.
    if (json.contains('\0')) {
        return true;
    }
    RepeatSearch search;
    nlohmann::json::sax_parse(escapedControls(json), &search);
    return search.found;
}
