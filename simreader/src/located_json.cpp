#include "located_json.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace simreader {

std::string LocatedJson::Where(const JsonPath &path) const {
    auto it = places.find(path.to_string());
    JsonPlace place = it == places.end() ? JsonPlace() : it->second;
    return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

const char *KindName(const Json &value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "a number";
    }
}

namespace {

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
    JsonPlace Place() const { return {line_, column_}; }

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
    Reading(const char *text, std::size_t size, int maxDepth, LocatedJson &out)
        : cursor_(text, size), maxDepth_(maxDepth), out_(out) {}

    const std::string &Error() const { return error_; }

    // nlohmann-json takes a NUL byte for the end of the text.
    bool EndsAfterRoot() {
        return cursor_.AtSpaceOnly() || Fail("unexpected text after the end of the document");
    }

    bool null() override { return Scalar(nullptr); }
    bool boolean(bool value) override { return Scalar(value); }
    bool number_integer(number_integer_t value) override { return Scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(value); }
    bool number_float(number_float_t value, const string_t &) override { return Scalar(value); }
    bool binary(binary_t &) override { return false; } // JSON text has none

    bool string(string_t &value) override {
        cursor_.ToToken();
        const Cursor start = cursor_;
        cursor_.PassToken();
        if (value.find('\0') != std::string::npos) {
            return NulFault(start, cursor_.Offset());
        }
        Add(std::move(value), start.Place());
        return true;
    }

    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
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
            return Fail(start.Place(), "duplicate key \"" + key + "\"");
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
            const bool object = frame.container->is_object();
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
        Json *container = nullptr;
        std::size_t count = 0; // members or items so far
        bool keyRead = false;  // a key waits for its value
        std::string key;
        std::set<std::string> keys; // a linear search would make big objects quadratic
    };

    bool Fail(JsonPlace at, const std::string &what) {
        error_ = "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                 ": " + what;
        return false;
    }
    bool Fail(const std::string &what) { return Fail(cursor_.Place(), what); }

    // The string starting at `start` holds an escaped NUL, which no C string
    // could carry.
    bool NulFault(Cursor start, std::size_t end) {
        start.StepTo(start.NulEscapeEnd(end));
        return Fail(start.Place(), "NUL character in a string");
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

    // Puts a value that starts at `at` in its place: the root, an item or a
    // member.
    Json *Add(Json value, JsonPlace at) {
        Json *slot = nullptr;
        if (frames_.empty()) {
            out_.root = std::move(value);
            slot = &out_.root;
        } else {
            Frame &frame = frames_.back();
            if (frame.container->is_object()) {
                path_.push_back(frame.key);
                // The key is known to be new: no search among the members.
                auto &members = frame.container->get_ref<Json::object_t &>();
                members.emplace_back(frame.key, std::move(value));
                slot = &members.back().second;
            } else {
                path_.push_back(std::to_string(frame.count));
                frame.container->push_back(std::move(value));
                slot = &frame.container->back();
            }
            ++frame.count;
            frame.keyRead = false;
        }
        out_.places[path_.to_string()] = at;
        if (!slot->is_structured()) {
            Leave();
        }
        return slot;
    }

    // After a value: back to its container's path.
    void Leave() {
        if (frames_.empty()) {
            rootDone_ = true;
        } else {
            path_.pop_back();
        }
    }

    template <typename T> bool Scalar(T value) {
        cursor_.ToToken();
        const JsonPlace at = cursor_.Place();
        cursor_.PassToken();
        Add(Json(value), at);
        return true;
    }

    bool Open(Json container) {
        cursor_.ToToken();
        const JsonPlace at = cursor_.Place();
        if (frames_.size() + 1 > static_cast<std::size_t>(maxDepth_)) {
            return Fail("nested deeper than " + std::to_string(maxDepth_) + " levels");
        }
        cursor_.PassToken();
        Frame frame;
        frame.container = Add(std::move(container), at);
        frames_.push_back(std::move(frame));
        return true;
    }

    bool Close() {
        cursor_.ToToken();
        cursor_.PassToken();
        frames_.pop_back();
        Leave();
        return true;
    }

    Cursor cursor_;
    int maxDepth_;
    LocatedJson &out_;
    std::vector<Frame> frames_;
    JsonPath path_;
    bool rootDone_ = false;
    std::string error_;
};

} // namespace

bool ReadLocatedJson(const char *text, std::size_t size, std::size_t maxBytes, int maxDepth,
                     LocatedJson &out, std::string &error) {
    out = LocatedJson();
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
        out = LocatedJson();
        return false;
    }
    return true;
}

} // namespace simreader
