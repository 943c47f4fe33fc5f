#include "json_repeats.h"

#include <nlohmann/json.hpp>

#include <cstring>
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
        level.repeated = !level.keys.insert(key).second;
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
        bool repeated = false;        // whether that member came before
        std::set<std::string> keys;   // every member so far
        std::set<std::string> filled; // members with a value that is a non-empty container
    };

    bool value() {
        if (!levels.empty()) {
            levels.back().hasChild = true;
        }
        return true;
    }
    bool open(bool object) {
        value();
        levels.push_back(Level{object, false, {}, false, {}, {}});
        return true;
    }
    bool close() {
        const bool filled = levels.back().hasChild;
        levels.pop_back();
        if (filled && !levels.empty() && levels.back().object) {
            Level &parent = levels.back();
            if (parent.repeated) {
                found = true;
                return false;
            }
            parent.filled.insert(parent.key);
        }
        return true;
    }

    std::vector<Level> levels;
};

// The 16-bit value of the four hex digits at json[at], or -1.
int hexUnit(const QByteArray &json, int at) {
    if (at + 4 > json.size()) {
        return -1;
    }
    int unit = 0;
    for (int k = at; k < at + 4; ++k) {
        const char c = json[k];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isSurrogate(int unit) {
    return unit >= 0xd800 && unit <= 0xdfff;
}

bool isDigit(const QByteArray &json, int at) {
    return at < json.size() && json[at] >= '0' && json[at] <= '9';
}

void appendEscape(std::string &text, unsigned unit) {
    static const char hex[] = "0123456789abcdef";
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += hex[(unit >> shift) & 0xf];
    }
}

} // namespace

// Qt's parser takes text that strict JSON refuses: raw control characters
// inside strings, any byte after a backslash (as itself), escapes of lone
// surrogates, and numbers with no digits before or after the point ("1.",
// ".5"). Rewritten, the search reads on as far as Qt does.
//
// Qt reads the byte after a backslash as a signed char: one of 0x80 or more
// becomes U+D7BF and a lone low surrogate, the same key as those two escaped.
// In UTF-8 text Qt refuses the byte after it; this is for other text.
//
// A lone surrogate becomes U+FFFD: Qt compares a key written with escapes
// and one written without as UTF-8, where a lone surrogate is U+FFFD, and
// the two escaped forms code unit by code unit. Keys the same for Qt are so
// the same here; a few that Qt tells apart are not, which costs such a text
// its answer and nothing else.
std::string strictJsonForm(const QByteArray &json) {
    std::string text;
    text.reserve(std::size_t(json.size()));
    bool inString = false;
    const int size = json.size();
    for (int at = 0; at < size; ++at) {
        const char c = json[at];
        const auto byte = static_cast<unsigned char>(c);
        if (!inString) {
            // A number's point gets the digits strict JSON wants on both sides.
            if (c == '.' && !(at > 0 && isDigit(json, at - 1))) {
                text += '0';
            }
            text += c;
            if (c == '.' && !isDigit(json, at + 1)) {
                text += '0';
            }
            inString = c == '"';
            continue;
        }
        if (byte < 0x20) {
            appendEscape(text, byte);
        } else if (c == '"') {
            inString = false;
            text += c;
        } else if (c != '\\' || at + 1 == size) {
            text += c;
        } else if (json[at + 1] != 'u') {
            const char escaped = json[at + 1];
            if (escaped != '\0' && std::strchr("\"\\/bfnrt", escaped) != nullptr) {
                text += c;
                text += escaped;
            } else if (static_cast<unsigned char>(escaped) >= 0x80) {
                appendEscape(text, 0xd7bf);
                appendEscape(text, 0xfffd);
            } else {
                appendEscape(text, static_cast<unsigned char>(escaped));
            }
            ++at;
        } else if (!isSurrogate(hexUnit(json, at + 2))) {
            text += "\\u"; // four hex digits follow, or Qt refuses it too
            ++at;
        } else {
            const int unit = hexUnit(json, at + 2);
            const int next = at + 7 < size && json[at + 6] == '\\' && json[at + 7] == 'u'
                                 ? hexUnit(json, at + 8)
                                 : -1;
            if (unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
                text.append(json.constData() + at, 12);
                at += 11;
            } else {
                appendEscape(text, 0xfffd);
                at += 5;
            }
        }
    }
    return text;
}

bool replacesFilledContainer(const QByteArray &json) {
    // Qt refuses every text with a NUL in it, but only after parsing on in its
    // own way up to there; kept from it, such text still gets no answer.
    if (json.contains('\0')) {
        return true;
    }
    RepeatSearch search;
    nlohmann::json::sax_parse(strictJsonForm(json), &search);
    return search.found;
}
