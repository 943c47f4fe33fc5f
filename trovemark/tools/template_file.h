// Reading a template file as trovemark-match takes it: raw template bytes, or
// the Base64 text the service sends.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace trovemark_tools {

// The service keeps templates in 512-byte buffers; nothing longer is a template.
constexpr std::size_t kMaxTemplateBytes = 512;

struct TemplateFile {
    std::vector<std::uint8_t> bytes; // decoded template, unpadded
    bool wasBase64 = false;
    std::string error; // empty on success
};

// Checks what the matcher relies on: format byte 3, count 1..50, and enough
// bytes for the header and every declared minutia record.
std::string CheckTemplate(const std::vector<std::uint8_t> &bytes);

// The path "-" stands for standard input.
constexpr char kStandardInput[] = "-";

TemplateFile LoadTemplateFile(const std::string &path);

// Reads one template from a stream opened in binary mode.
TemplateFile LoadTemplate(std::istream &in);

} // namespace trovemark_tools
