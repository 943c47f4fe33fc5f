// Encodes minutiae into the matcher's template bytes, for test fixtures.
#ifndef TROVEMARK_TESTS_TEMPLATE_BUILDER_H
#define TROVEMARK_TESTS_TEMPLATE_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trovemark_test {

constexpr int kTemplateBytes = 256; // header plus 50 records

using TemplateBytes = std::array<unsigned char, kTemplateBytes>;

struct MinutiaFields {
    int x;
    int y;
    int angle;
    int quality;
    int type;
};

class TemplateBuilder {
public:
    // Format 3, overall quality 60, every area bit clear (all inside but the
    // outer ring), no reference points.
    TemplateBuilder() {
        bytes_[0] = 3;
        bytes_[2] = 60;
    }

    TemplateBuilder &Format(unsigned char f) {
        bytes_[0] = f;
        return *this;
    }
    TemplateBuilder &OverallQuality(unsigned char q) {
        bytes_[2] = q;
        return *this;
    }
    // Overrides the count byte that Build() would write.
    TemplateBuilder &CountByte(unsigned char c) {
        countByte_ = c;
        forcedCount_ = true;
        return *this;
    }
    TemplateBuilder &AreaWord(int i, uint16_t word) {
        bytes_[6 + 2 * i] = static_cast<unsigned char>(word >> 8);
        bytes_[7 + 2 * i] = static_cast<unsigned char>(word & 0xFF);
        return *this;
    }
    TemplateBuilder &AllOutside() {
        for (int i = 0; i < 17; ++i) {
            AreaWord(i, 0xFFFF);
        }
        return *this;
    }
    // Pixel coordinates; stored halved.
    TemplateBuilder &ReferencePoints(int x1, int y1, int x2, int y2) {
        bytes_[40] = static_cast<unsigned char>(x1 / 2);
        bytes_[41] = static_cast<unsigned char>(y1 / 2);
        bytes_[42] = static_cast<unsigned char>(x2 / 2);
        bytes_[43] = static_cast<unsigned char>(y2 / 2);
        return *this;
    }
    TemplateBuilder &Add(const MinutiaFields &m) {
        minutiae_.push_back(m);
        return *this;
    }
    TemplateBuilder &Add(int x, int y, int angle, int quality = 12, int type = 0) {
        return Add(MinutiaFields{x, y, angle, quality, type});
    }
    TemplateBuilder &AddAll(const std::vector<MinutiaFields> &list) {
        minutiae_.insert(minutiae_.end(), list.begin(), list.end());
        return *this;
    }

    TemplateBytes Build() const {
        TemplateBytes out = bytes_;
        out[3] = forcedCount_ ? countByte_ : static_cast<unsigned char>(minutiae_.size());
        for (std::size_t i = 0; i < minutiae_.size() && i < 50; ++i) {
            const MinutiaFields &m = minutiae_[i];
            const uint32_t w = (uint32_t(m.x & 0x1FF) << 23) | (uint32_t(m.y & 0x1FF) << 14) |
                               (uint32_t(m.angle & 0x1FF) << 5) | (uint32_t(m.quality & 0xF) << 1) |
                               uint32_t(m.type & 1);
            unsigned char *p = out.data() + 56 + 4 * i;
            p[0] = static_cast<unsigned char>(w >> 24);
            p[1] = static_cast<unsigned char>(w >> 16);
            p[2] = static_cast<unsigned char>(w >> 8);
            p[3] = static_cast<unsigned char>(w);
        }
        return out;
    }

private:
    TemplateBytes bytes_{};
    std::vector<MinutiaFields> minutiae_;
    unsigned char countByte_ = 0;
    bool forcedCount_ = false;
};

} // namespace trovemark_test

#endif
