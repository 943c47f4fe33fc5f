#include "located_json.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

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

using Json = nlohmann::json;

// Walks the text in step with the parser's events, so that each event knows
// where its token starts. The parser has checked a token before it reports
// it, so the walk needs only to know where one ends.
class Cursor {
public:
    Cursor(const char *text, std::size_t size) : text_(text), size_(size) {}

    bool AtEnd() const { return pos_ >= size_; }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    char At(std::size_t offset) const { return offset < size_ ? text_[offset] : '\0'; }
    std::size_t Offset() const { return pos_; }
    std::size_t Size() const { return size_; }
    void PlaceOn(JsonValue &value) const {
        value.line = line_;
        value.column = column_;
    }

    void Step() {
        if (AtEnd()) {
            return;
        }
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void StepTo(std::size_t offset) {
        while (pos_ < offset && !AtEnd()) {
            Step();
        }
    }

    void SkipSpace() {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') {
            Step();
        }
    }

    // To the next token, past the separators, which raise no event.
    void ToToken() {
        SkipSpace();
        while (Peek() == ',' || Peek() == ':') {
            Step();
            SkipSpace();
        }
    }

    void PassToken() {
        const char c = Peek();
        if (c == '"') {
            Step();
            while (!AtEnd() && Peek() != '"') {
                if (Peek() == '\\') {
                    Step();
                }
                Step();
            }
            Step();
        } else if (c == 't' || c == 'n') {
            StepTo(pos_ + 4);
        } else if (c == 'f') {
            StepTo(pos_ + 5);
        } else if (c == '{' || c == '}' || c == '[' || c == ']') {
            Step();
        } else {
            PassNumber();
        }
    }

    bool AtSpaceOnly() {
        SkipSpace();
        return AtEnd();
    }

    // The end of the first \u0000 escape of the string that starts here, if
    // it ends by `limit`.
    std::size_t NulEscapeEnd(std::size_t limit) const {
        for (std::size_t i = pos_ + 1; i + 6 <= limit && i + 6 <= size_; ++i) {
            if (text_[i] == '"') {
                break;
            }
            if (text_[i] == '\\') {
                if (std::memcmp(text_ + i + 1, "u0000", 5) == 0) {
                    return i + 6;
                }
                ++i;
            }
        }
        return std::string::npos;
    }

private:
    bool AtDigit() const { return Peek() >= '0' && Peek() <= '9'; }

    void PassDigits() {
        while (AtDigit()) {
            Step();
        }
    }

    // JSON's number grammar, since "01" is two tokens and "1-1" too.
    void PassNumber() {
        if (Peek() == '-') {
            Step();
        }
        if (Peek() == '0') {
            Step();
        } else {
            PassDigits();
        }
        if (Peek() == '.') {
            Step();
            PassDigits();
        }
        if (Peek() == 'e' || Peek() == 'E') {
            Step();
            if (Peek() == '+' || Peek() == '-') {
                Step();
            }
            PassDigits();
        }
    }

    const char *text_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
};

// The lexical faults nlohmann-json finds, named as this reader always has.
// Its count of bytes read ends on the byte at fault; some faults have always
// been reported one byte further on.
enum class Spot { OnByte, AfterByte, AfterWholeEscape };

struct LexicalFault {
    const char *library;
    const char *reason;
    Spot spot;
};

const LexicalFault kLexicalFaults[] = {
    {"missing closing quote", "unterminated string", Spot::OnByte},
    {"control character", "control character in a string", Spot::OnByte},
    {"forbidden character after backslash", "unknown escape in a string", Spot::AfterByte},
    {"must be followed by 4 hex digits", "expected four hexadecimal digits after \\u",
     Spot::OnByte},
    {"must follow U+D800..U+DBFF", "lone low surrogate in a string", Spot::AfterByte},
    {"must be followed by U+DC00..U+DFFF", "high surrogate without its low half",
     Spot::AfterWholeEscape},
    {"ill-formed UTF-8 byte", "invalid UTF-8 in a string", Spot::OnByte},
    {"expected digit after '-'", "expected a value", Spot::OnByte},
    {"expected digit after '.'", "expected digits after '.'", Spot::OnByte},
    {"after exponent", "expected digits in the exponent", Spot::OnByte},
};

// Builds the document from the parser's events, with the place of every
// value, and refuses what strict JSON allows but a scenario must not have.
class Reading : public nlohmann::json_sax<Json> {
public:
    Reading(const char *text, std::size_t size, int maxDepth, JsonValue &out)
        : cursor_(text, size), maxDepth_(maxDepth), out_(out) {}

    const std::string &Error() const { return error_; }

    // nlohmann-json takes a NUL byte for the end of the text.
    bool EndsAfterRoot() {
        return cursor_.AtSpaceOnly() || Fail("unexpected text after the end of the document");
    }

    bool null() override { return Scalar(JsonValue()); }

    bool boolean(bool b) override {
        JsonValue value;
        value.kind = JsonValue::Kind::Bool;
        value.boolean = b;
        return Scalar(std::move(value));
    }

    bool number_integer(number_integer_t n) override { return Number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return Number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t &) override { return Number(n); }
    bool binary(binary_t &) override { return false; } // JSON text has none

    bool string(string_t &text) override {
        cursor_.ToToken();
        const Cursor start = cursor_;
        cursor_.PassToken();
        if (text.find('\0') != std::string::npos) {
            return NulFault(start, cursor_.Offset());
        }
        JsonValue value;
        value.kind = JsonValue::Kind::String;
        value.text = std::move(text);
        start.PlaceOn(value);
        Add(std::move(value));
        return true;
    }

    bool start_object(std::size_t) override { return Open(JsonValue::Kind::Object); }
    bool start_array(std::size_t) override { return Open(JsonValue::Kind::Array); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t &key) override {
        cursor_.ToToken();
        const Cursor start = cursor_;
        cursor_.PassToken();
        if (key.find('\0') != std::string::npos) {
            return NulFault(start, cursor_.Offset());
        }
        Frame &frame = frames_.back();
        if (!frame.keys.insert(key).second) {
            return Fail(start, "duplicate key \"" + key + "\"");
        }
        frame.key = std::move(key);
        frame.keyRead = true;
        return true;
    }

    // Finds the token at fault from where the last event left the walk, so
    // that each fault keeps its own wording and place.
    bool parse_error(std::size_t bytesRead, const std::string &,
                     const nlohmann::detail::exception &fault) override {
        cursor_.SkipSpace();
        if (rootDone_) {
            return Fail("unexpected text after the end of the document");
        }
        if (!frames_.empty()) {
            const Frame &frame = frames_.back();
            const bool object = frame.container->kind == JsonValue::Kind::Object;
            if (frame.keyRead) {
                if (cursor_.Peek() != ':') {
                    return Fail("expected ':' after a key");
                }
                cursor_.Step();
                cursor_.SkipSpace();
            } else if (frame.count > 0) {
                if (cursor_.Peek() != ',') {
                    return Fail(object ? "expected ',' or '}' in an object"
                                       : "expected ',' or ']' in an array");
                }
                cursor_.Step();
                cursor_.SkipSpace();
            }
            if (object && !frame.keyRead) {
                if (cursor_.Peek() != '"') {
                    return Fail("expected a key in double quotes");
                }
                return TokenFault(bytesRead, fault);
            }
        }
        if (cursor_.AtEnd()) {
            return Fail("unexpected end of text, a value was expected");
        }
        const char c = cursor_.Peek();
        if (c == 't' || c == 'f' || c == 'n') {
            const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            for (const char *p = word; *p; ++p) {
                if (cursor_.Peek() != *p) {
                    return Fail(std::string("expected '") + word + "'");
                }
                cursor_.Step();
            }
        }
        return TokenFault(bytesRead, fault);
    }

private:
    struct Frame {
        JsonValue *container = nullptr;
        std::size_t count = 0; // members or items so far
        bool keyRead = false;  // a key waits for its value
        std::string key;
        std::set<std::string> keys; // a linear search would make big objects quadratic
    };

    bool Fail(const Cursor &at, const std::string &what) {
        JsonValue place;
        at.PlaceOn(place);
        error_ = "line " + std::to_string(place.line) + ", column " + std::to_string(place.column) +
                 ": " + what;
        return false;
    }
    bool Fail(const std::string &what) { return Fail(cursor_, what); }

    // The string starting at `start` holds an escaped NUL, which no C string
    // could carry.
    bool NulFault(Cursor start, std::size_t end) {
        start.StepTo(start.NulEscapeEnd(end));
        return Fail(start, "NUL character in a string");
    }

    // The token at the cursor is the one nlohmann-json refused.
    bool TokenFault(std::size_t bytesRead, const nlohmann::detail::exception &fault) {
        if (fault.id == 406) { // a well-formed number beyond a double
            cursor_.StepTo(bytesRead);
            return Fail("number out of range");
        }
        const std::size_t at = bytesRead > 0 ? bytesRead - 1 : 0;
        // nlohmann-json lets an escaped NUL pass and may fault later in the
        // same string; the NUL comes first.
        if (cursor_.Peek() == '"' && cursor_.NulEscapeEnd(at) != std::string::npos) {
            return NulFault(cursor_, at);
        }
        std::string message = fault.what();
        message = message.substr(0, message.find("; last read:"));
        for (const LexicalFault &known : kLexicalFaults) {
            if (message.find(known.library) == std::string::npos) {
                continue;
            }
            if (known.spot == Spot::AfterByte && at >= cursor_.Size()) {
                cursor_.StepTo(at); // a backslash as the last byte
                return Fail("unterminated string");
            }
            // The fault is the escape that ends here, once a whole \uXXXX is read.
            const bool wholeEscape = known.spot == Spot::AfterWholeEscape && at >= 5 &&
                                     cursor_.At(at - 5) == '\\' && cursor_.At(at - 4) == 'u';
            cursor_.StepTo(at + (known.spot == Spot::AfterByte || wholeEscape ? 1 : 0));
            return Fail(known.reason);
        }
        return Fail("expected a value");
    }

    // Puts a value in its place: the root, an item or a member.
    JsonValue *Add(JsonValue value) {
        JsonValue *slot = &out_;
        if (frames_.empty()) {
            out_ = std::move(value);
        } else {
            Frame &frame = frames_.back();
            if (frame.container->kind == JsonValue::Kind::Object) {
                frame.container->members.emplace_back(std::move(frame.key), std::move(value));
                slot = &frame.container->members.back().second;
            } else {
                frame.container->items.push_back(std::move(value));
                slot = &frame.container->items.back();
            }
            ++frame.count;
            frame.keyRead = false;
        }
        rootDone_ = frames_.empty() && slot->kind != JsonValue::Kind::Array &&
                    slot->kind != JsonValue::Kind::Object;
        return slot;
    }

    bool Scalar(JsonValue value) {
        cursor_.ToToken();
        cursor_.PlaceOn(value);
        cursor_.PassToken();
        Add(std::move(value));
        return true;
    }

    bool Number(double n) {
        JsonValue value;
        value.kind = JsonValue::Kind::Number;
        value.number = n;
        return Scalar(std::move(value));
    }

    bool Open(JsonValue::Kind kind) {
        cursor_.ToToken();
        if (frames_.size() + 1 > static_cast<std::size_t>(maxDepth_)) {
            return Fail("nested deeper than " + std::to_string(maxDepth_) + " levels");
        }
        JsonValue value;
        value.kind = kind;
        cursor_.PlaceOn(value);
        cursor_.PassToken();
        Frame frame;
        frame.container = Add(std::move(value));
        frames_.push_back(std::move(frame));
        return true;
    }

    bool Close() {
        cursor_.ToToken();
        cursor_.PassToken();
        frames_.pop_back();
        rootDone_ = frames_.empty();
        return true;
    }

    Cursor cursor_;
    int maxDepth_;
    JsonValue &out_;
    std::vector<Frame> frames_;
    bool rootDone_ = false;
    std::string error_;
};

} // namespace

bool ReadLocatedJson(const char *text, std::size_t size, std::size_t maxBytes, int maxDepth,
                     JsonValue &out, std::string &error) {
    out = JsonValue();
    if (size > maxBytes) {
        error = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (text == nullptr) {
        text = "";
        size = 0;
    }
    // nlohmann-json skips a byte order mark; strict JSON has none.
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        error = "line 1, column 1: expected a value";
        return false;
    }
    Reading reading(text, size, maxDepth, out);
    if (!Json::sax_parse(text, text + size, &reading) || !reading.EndsAfterRoot()) {
        error = reading.Error().empty() ? "not a JSON document" : reading.Error();
        out = JsonValue();
        return false;
    }
    return true;
}

} // namespace simreader
