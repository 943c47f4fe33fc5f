#include "template_file.h"

#include "template_format.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace trovemark_tools {

namespace {

// Base64 of a 512-byte template with line breaks stays far below this.
constexpr std::size_t kMaxFileBytes = 4096;

bool IsTextByte(std::uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
}

// A raw template starts with the format byte 3, which no text holds; anything
// else that is plain text is taken as Base64, so a wrong format byte in a raw
// file is still reported as such.
bool LooksLikeBase64(const std::vector<std::uint8_t> &content) {
    if (content[trovemark::kFormatOffset] == trovemark::kTemplateFormat) {
        return false;
    }
    for (std::uint8_t c : content) {
        if (!IsTextByte(c)) {
            return false;
        }
    }
    return true;
}

bool DecodeBase64(const std::vector<std::uint8_t> &text, std::vector<std::uint8_t> &out) {
    QByteArray compact;
    for (std::uint8_t c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            compact.append(static_cast<char>(c));
        }
    }
    if (compact.isEmpty()) {
        return false;
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return false;
    }
    out.assign(decoded.decoded.begin(), decoded.decoded.end());
    return true;
}

} // namespace

std::string CheckTemplate(const std::vector<std::uint8_t> &bytes) {
    if (bytes.size() <= trovemark::kCountOffset) {
        return "too short: " + std::to_string(bytes.size()) + " bytes, a template has a " +
               std::to_string(trovemark::kTemplateHeaderSize) + "-byte header";
    }
    if (bytes.size() > kMaxTemplateBytes) {
        return "too long: " + std::to_string(bytes.size()) + " bytes, a template has at most " +
               std::to_string(kMaxTemplateBytes);
    }
    if (bytes[trovemark::kFormatOffset] != trovemark::kTemplateFormat) {
        return "wrong format byte " + std::to_string(bytes[trovemark::kFormatOffset]) +
               " (expected " + std::to_string(trovemark::kTemplateFormat) + ")";
    }
    const int count = trovemark::CountOf(bytes.data());
    if (count < 1 || count > trovemark::kMaxStoredMinutiae) {
        return "bad minutia count " + std::to_string(bytes[trovemark::kCountOffset]) +
               " (valid 1.." + std::to_string(trovemark::kMaxStoredMinutiae) + ")";
    }
    const std::size_t needed = static_cast<std::size_t>(trovemark::TemplateSize(count));
    if (bytes.size() < needed) {
        return "too short: " + std::to_string(bytes.size()) + " bytes, the header and " +
               std::to_string(count) + " minutia records need " + std::to_string(needed);
    }
    return {};
}

TemplateFile LoadTemplateFile(const std::string &path) {
    if (path == kStandardInput) {
        return LoadTemplate(std::cin);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        TemplateFile result;
        result.error = std::string("cannot read: ") + std::strerror(errno);
        return result;
    }
    return LoadTemplate(in);
}

TemplateFile LoadTemplate(std::istream &in) {
    TemplateFile result;
    std::vector<std::uint8_t> content;
    char c;
    while (content.size() <= kMaxFileBytes && in.get(c)) {
        content.push_back(static_cast<std::uint8_t>(c));
    }
    if (in.bad()) {
        result.error = "cannot read: input error";
        return result;
    }
    if (content.empty()) {
        result.error = "empty file";
        return result;
    }
    if (content.size() > kMaxFileBytes) {
        result.error = "too large to be a template";
        return result;
    }
    if (LooksLikeBase64(content)) {
        result.wasBase64 = true;
        if (!DecodeBase64(content, result.bytes)) {
            result.error = "bad Base64 text";
            return result;
        }
    } else {
        result.bytes = std::move(content);
    }
    result.error = CheckTemplate(result.bytes);
    return result;
}

} // namespace trovemark_tools
