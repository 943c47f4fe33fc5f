// Writes sample template files made by the synthetic generator: the test data
// of trovemark-match ("tools DIR") and the seeds of fuzz_usermatch ("fuzz DIR").
#include "synthetic_fingers.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Trimmed(const trovemark_test::TemplateBytes &t) {
    return Bytes(t.begin(), t.begin() + trovemark::TemplateSize(trovemark::CountOf(t.data())));
}

std::string Base64(const Bytes &in) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const unsigned b0 = in[i];
        const unsigned b1 = i + 1 < in.size() ? in[i + 1] : 0;
        const unsigned b2 = i + 2 < in.size() ? in[i + 2] : 0;
        const unsigned w = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(w >> 18) & 63];
        out += alphabet[(w >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(w >> 6) & 63] : '=';
        out += i + 2 < in.size() ? alphabet[w & 63] : '=';
    }
    return out;
}

bool Write(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool WriteText(const std::string &path, const std::string &text) {
    return Write(path, Bytes(text.begin(), text.end()));
}

Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The service's template buffers are 512 bytes; it may send all of them.
Bytes Padded(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

bool WriteToolData(const std::string &dir) {
    const trovemark_test::TemplatePair genuine = trovemark_test::GenuinePairs(1, 1)[0];
    const trovemark_test::TemplatePair impostor = trovemark_test::ImpostorPairs(1, 2)[0];
    const Bytes a = Trimmed(genuine.a);
    const Bytes b = Trimmed(genuine.b);
    const Bytes format2 = WithByte(a, trovemark::kFormatOffset, 2);
    bool ok =
        Write(dir + "/genuine-a.tpl", a) && WriteText(dir + "/genuine-a.b64", Base64(a) + "\n") &&
        Write(dir + "/genuine-b.tpl", b) && WriteText(dir + "/genuine-b.b64", Base64(b) + "\n") &&
        Write(dir + "/impostor.tpl", Trimmed(impostor.b)) &&
        Write(dir + "/count40.tpl", Trimmed(trovemark_test::SingleTemplate(3, 40))) &&
        Write(dir + "/empty.tpl", {}) && Write(dir + "/format2.tpl", format2) &&
        WriteText(dir + "/format2.b64", Base64(format2) + "\n") &&
        Write(dir + "/count0.tpl", WithByte(a, trovemark::kCountOffset, 0)) &&
        Write(dir + "/count51.tpl", WithByte(a, trovemark::kCountOffset, 51)) &&
        Write(dir + "/count200.tpl", WithByte(a, trovemark::kCountOffset, 200)) &&
        Write(dir + "/short.tpl", Bytes(a.begin(), a.begin() + 40)) &&
        Write(dir + "/truncated.tpl", Bytes(a.begin(), a.begin() + 100)) &&
        WriteText(dir + "/bad.b64", "AwAAGQCc!AAA\n") &&
        WriteText(dir + "/full-buffer.b64", Base64(Padded(a, 512))) &&
        Write(dir + "/too-long.tpl", Padded(a, 513));
    return ok;
}

// Seed layout of fuzz_usermatch: one level byte, then template A and template
// B as two halves of equal length.
Bytes Seed(std::uint8_t level, const trovemark_test::TemplateBytes &a,
           const trovemark_test::TemplateBytes &b, std::size_t half) {
    Bytes seed{level};
    seed.insert(seed.end(), a.begin(), a.begin() + half);
    seed.insert(seed.end(), b.begin(), b.begin() + half);
    return seed;
}

bool WriteFuzzSeeds(const std::string &dir) {
    const std::size_t used = trovemark::kReadTemplateSize;
    const auto genuine = trovemark_test::GenuinePairs(3, 11);
    const auto impostor = trovemark_test::ImpostorPairs(2, 12);
    const trovemark_test::TemplateBytes many = trovemark_test::SingleTemplate(13, 50);
    const trovemark_test::TemplateBytes few = trovemark_test::SingleTemplate(14, 6);
    bool ok = true;
    for (std::size_t i = 0; i < genuine.size(); ++i) {
        ok = ok && Write(dir + "/genuine-" + std::to_string(i),
                         Seed(3, genuine[i].a, genuine[i].b, used));
    }
    for (std::size_t i = 0; i < impostor.size(); ++i) {
        ok = ok && Write(dir + "/impostor-" + std::to_string(i),
                         Seed(1, impostor[i].a, impostor[i].b, used));
    }
    ok = ok && Write(dir + "/self", Seed(5, genuine[0].a, genuine[0].a, used));
    ok = ok && Write(dir + "/fifty-minutiae", Seed(0x34, many, many, trovemark::kMaxTemplateSize));
    ok = ok && Write(dir + "/six-minutiae", Seed(2, few, genuine[1].b, used));
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "tools") {
        return WriteToolData(argv[2]) ? 0 : 1;
    }
    if (mode == "fuzz") {
        return WriteFuzzSeeds(argv[2]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: synthetic_samples tools|fuzz DIR\n");
    return 2;
}
