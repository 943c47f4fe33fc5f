#include "json_reader.h"

#include <cmath>
#include <set>

namespace simreader {

const JsonValue *JsonValue::Find(const std::string &key) const {
    for (const auto &member : members) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

const char *KindName(JsonValue::Kind kind) {
    switch (kind) {
    case JsonValue::Kind::Null:
        return "null";
    case JsonValue::Kind::Bool:
        return "a boolean";
    case JsonValue::Kind::Number:
        return "a number";
    case JsonValue::Kind::String:
        return "a string";
    case JsonValue::Kind::Array:
        return "an array";
    case JsonValue::Kind::Object:
        return "an object";
    }
    return "?";
}

namespace {

class Parser {
public:
    Parser(const char *data, std::size_t size) : data_(data), size_(size) {}

    bool ParseDocument(JsonValue &out) {
        SkipSpace();
        if (!ParseValue(out, 0)) {
            return false;
        }
        SkipSpace();
        if (pos_ != size_) {
            return Fail("unexpected text after the end of the document");
        }
        return true;
    }

    const std::string &Error() const { return error_; }

private:
    bool Fail(const std::string &what) {
        if (error_.empty()) {
            error_ = "line " + std::to_string(line_) + ", column " + std::to_string(column_) +
                     ": " + what;
        }
        return false;
    }

    bool AtEnd() const { return pos_ >= size_; }
    char Peek() const { return AtEnd() ? '\0' : data_[pos_]; }

    void Advance() {
        if (data_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void SkipSpace() {
        while (!AtEnd()) {
            char c = Peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                break;
            }
            Advance();
        }
    }

    bool Expect(const char *word) {
        for (const char *p = word; *p; ++p) {
            if (Peek() != *p) {
                return Fail(std::string("expected '") + word + "'");
            }
            Advance();
        }
        return true;
    }

    bool ParseValue(JsonValue &out, int depth) {
        out.line = line_;
        out.column = column_;
        if (AtEnd()) {
            return Fail("unexpected end of text, a value was expected");
        }
        switch (Peek()) {
        case '{':
            return ParseObject(out, depth);
        case '[':
            return ParseArray(out, depth);
        case '"':
            out.kind = JsonValue::Kind::String;
            return ParseString(out.text);
        case 't':
            out.kind = JsonValue::Kind::Bool;
            out.boolean = true;
            return Expect("true");
        case 'f':
            out.kind = JsonValue::Kind::Bool;
            out.boolean = false;
            return Expect("false");
        case 'n':
            out.kind = JsonValue::Kind::Null;
            return Expect("null");
        default:
            out.kind = JsonValue::Kind::Number;
            return ParseNumber(out.number);
        }
    }

    bool Nest(int depth) {
        if (depth + 1 > kJsonMaxDepth) {
            return Fail("nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
        }
        return true;
    }

    bool ParseObject(JsonValue &out, int depth) {
        out.kind = JsonValue::Kind::Object;
        if (!Nest(depth)) {
            return false;
        }
        Advance();
        SkipSpace();
        if (Peek() == '}') {
            Advance();
            return true;
        }
        std::set<std::string> seen; // a linear search would make big objects quadratic
        for (;;) {
            SkipSpace();
            if (Peek() != '"') {
                return Fail("expected a key in double quotes");
            }
            int keyLine = line_;
            int keyColumn = column_;
            std::string key;
            if (!ParseString(key)) {
                return false;
            }
            if (!seen.insert(key).second) {
                line_ = keyLine;
                column_ = keyColumn;
                return Fail("duplicate key \"" + key + "\"");
            }
            SkipSpace();
            if (Peek() != ':') {
                return Fail("expected ':' after a key");
            }
            Advance();
            SkipSpace();
            out.members.emplace_back(key, JsonValue());
            if (!ParseValue(out.members.back().second, depth + 1)) {
                return false;
            }
            SkipSpace();
            if (Peek() == ',') {
                Advance();
                continue;
            }
            if (Peek() == '}') {
                Advance();
                return true;
            }
            return Fail("expected ',' or '}' in an object");
        }
    }

    bool ParseArray(JsonValue &out, int depth) {
        out.kind = JsonValue::Kind::Array;
        if (!Nest(depth)) {
            return false;
        }
        Advance();
        SkipSpace();
        if (Peek() == ']') {
            Advance();
            return true;
        }
        for (;;) {
            SkipSpace();
            out.items.emplace_back();
            if (!ParseValue(out.items.back(), depth + 1)) {
                return false;
            }
            SkipSpace();
            if (Peek() == ',') {
                Advance();
                continue;
            }
            if (Peek() == ']') {
                Advance();
                return true;
            }
            return Fail("expected ',' or ']' in an array");
        }
    }

    static void AppendUtf8(std::string &out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool ParseHex4(unsigned &code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = Peek();
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return Fail("expected four hexadecimal digits after \\u");
            }
            code = code * 16 + digit;
            Advance();
        }
        return true;
    }

    bool ParseEscape(std::string &out) {
        char c = Peek();
        if (AtEnd()) {
            return Fail("unterminated string");
        }
        Advance();
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return Fail("unknown escape in a string");
        }
        unsigned code;
        if (!ParseHex4(code)) {
            return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fail("lone low surrogate in a string");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (Peek() != '\\') {
                return Fail("high surrogate without its low half");
            }
            Advance();
            if (Peek() != 'u') {
                return Fail("high surrogate without its low half");
            }
            Advance();
            unsigned low;
            if (!ParseHex4(low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return Fail("high surrogate without its low half");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (code == 0) {
            return Fail("NUL character in a string");
        }
        AppendUtf8(out, code);
        return true;
    }

    bool ParseString(std::string &out) {
        Advance(); // opening quote
        for (;;) {
            if (AtEnd()) {
                return Fail("unterminated string");
            }
            unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                Advance();
                return true;
            }
            if (c < 0x20) {
                return Fail("control character in a string");
            }
            Advance();
            if (c == '\\') {
                if (!ParseEscape(out)) {
                    return false;
                }
            } else {
                out += static_cast<char>(c);
            }
        }
    }

    bool ParseNumber(double &number) {
        std::size_t start = pos_;
        auto digits = [this]() {
            std::size_t count = 0;
            while (Peek() >= '0' && Peek() <= '9') {
                Advance();
                ++count;
            }
            return count;
        };
        if (Peek() == '-') {
            Advance();
        }
        if (Peek() == '0') {
            Advance();
        } else if (digits() == 0) {
            return Fail("expected a value");
        }
        if (Peek() == '.') {
            Advance();
            if (digits() == 0) {
                return Fail("expected digits after '.'");
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            Advance();
            if (Peek() == '+' || Peek() == '-') {
                Advance();
            }
            if (digits() == 0) {
                return Fail("expected digits in the exponent");
            }
        }
        // Converted by hand: strtod follows the process locale, and a host
        // program may have set one with a decimal comma.
        number = SpanToDouble(data_ + start, pos_ - start);
        if (!std::isfinite(number)) {
            return Fail("number out of range");
        }
        return true;
    }

    static double SpanToDouble(const char *p, std::size_t n) {
        std::size_t i = 0;
        bool negative = false;
        if (i < n && p[i] == '-') {
            negative = true;
            ++i;
        }
        double value = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9') {
            value = value * 10 + (p[i++] - '0');
        }
        if (i < n && p[i] == '.') {
            ++i;
            double scale = 0.1;
            while (i < n && p[i] >= '0' && p[i] <= '9') {
                value += (p[i++] - '0') * scale;
                scale /= 10;
            }
        }
        if (i < n && (p[i] == 'e' || p[i] == 'E')) {
            ++i;
            bool negativeExponent = false;
            if (i < n && (p[i] == '+' || p[i] == '-')) {
                negativeExponent = p[i] == '-';
                ++i;
            }
            int exponent = 0;
            while (i < n && p[i] >= '0' && p[i] <= '9') {
                if (exponent < 10000) {
                    exponent = exponent * 10 + (p[i] - '0');
                }
                ++i;
            }
            value *= std::pow(10.0, negativeExponent ? -exponent : exponent);
        }
        return negative ? -value : value;
    }

    const char *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    std::string error_;
};

} // namespace

bool ParseJson(const char *data, std::size_t size, JsonValue &out, std::string &error) {
    out = JsonValue();
    if (size > kJsonMaxBytes) {
        error = "larger than " + std::to_string(kJsonMaxBytes) + " bytes";
        return false;
    }
    if (data == nullptr) {
        data = "";
        size = 0;
    }
    Parser parser(data, size);
    if (!parser.ParseDocument(out)) {
        error = parser.Error();
        out = JsonValue();
        return false;
    }
    return true;
}

} // namespace simreader
