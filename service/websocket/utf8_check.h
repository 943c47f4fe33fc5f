// UTF-8 checked as it arrives, so a text message split across frames, even
// inside one character, is judged as a whole and refused at its first bad byte.
#pragma once

#include <cstddef>
#include <cstdint>

class Utf8Check {
public:
    // False once the bytes so far cannot begin valid UTF-8; stays false.
    bool feed(const char *bytes, std::size_t size);
    // True when what was fed ends between characters.
    bool atBoundary() const { return state == kAccept; }
    void reset() { state = kAccept; }

private:
    static constexpr std::uint8_t kAccept = 0;
    static constexpr std::uint8_t kReject = 1;
    std::uint8_t state = kAccept;
};
