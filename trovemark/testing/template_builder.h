// Encodes minutiae into the matcher's template bytes, for test fixtures.
#pragma once

#include "template_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trovemark_test {

using trovemark::Minutia;

// A template in a buffer of the longest template's size, zero-padded.
using TemplateBytes = std::array<unsigned char, trovemark::kMaxTemplateSize>;

struct TemplatePair {
    TemplateBytes a{};
    TemplateBytes b{};
};

// Leaves the size bytes zero: the matcher does not read them, and the golden
// and hash pairs are built without them.
class TemplateBuilder {
public:
    // Format 3, overall quality 60, every area bit clear (all inside but the
    // outer ring), no reference points.
    TemplateBuilder() {
        bytes_[trovemark::kFormatOffset] = trovemark::kTemplateFormat;
        bytes_[trovemark::kOverallQualityOffset] = 60;
    }

    TemplateBuilder &Format(unsigned char f) {
        bytes_[trovemark::kFormatOffset] = f;
        return *this;
    }
    TemplateBuilder &OverallQuality(unsigned char q) {
        bytes_[trovemark::kOverallQualityOffset] = q;
        return *this;
    }
    // Overrides the count byte that Build() would write.
    TemplateBuilder &CountByte(unsigned char c) {
        countByte_ = c;
        forcedCount_ = true;
        return *this;
    }
    TemplateBuilder &AreaWord(int i, uint16_t word) {
        trovemark::WriteAreaWord(bytes_.data(), i, word);
        return *this;
    }
    TemplateBuilder &AllOutside() {
        for (int i = 0; i < trovemark::kAreaWords; ++i) {
            AreaWord(i, 0xFFFF);
        }
        return *this;
    }
    // Pixel coordinates; stored halved.
    TemplateBuilder &ReferencePoints(int x1, int y1, int x2, int y2) {
        unsigned char *reference = bytes_.data() + trovemark::kReferencePointsOffset;
        reference[0] = static_cast<unsigned char>(x1 / trovemark::kReferenceScale);
        reference[1] = static_cast<unsigned char>(y1 / trovemark::kReferenceScale);
        reference[2] = static_cast<unsigned char>(x2 / trovemark::kReferenceScale);
        reference[3] = static_cast<unsigned char>(y2 / trovemark::kReferenceScale);
        return *this;
    }
    TemplateBuilder &Add(const Minutia &m) {
        minutiae_.push_back(m);
        return *this;
    }
    TemplateBuilder &Add(int x, int y, int angle, int quality = 12, int type = 0) {
        return Add(Minutia{x, y, angle, static_cast<uint8_t>(quality), static_cast<uint8_t>(type)});
    }
    TemplateBuilder &AddAll(const std::vector<Minutia> &list) {
        minutiae_.insert(minutiae_.end(), list.begin(), list.end());
        return *this;
    }

    TemplateBytes Build() const {
        TemplateBytes out = bytes_;
        out[trovemark::kCountOffset] =
            forcedCount_ ? countByte_ : static_cast<unsigned char>(minutiae_.size());
        const int count = static_cast<int>(minutiae_.size());
        for (int i = 0; i < count && i < trovemark::kMaxStoredMinutiae; ++i) {
            trovemark::EncodeMinutia(minutiae_[static_cast<std::size_t>(i)],
                                     trovemark::MinutiaRecordAt(out.data(), i));
        }
        return out;
    }

private:
    TemplateBytes bytes_{};
    std::vector<Minutia> minutiae_;
    unsigned char countByte_ = 0;
    bool forcedCount_ = false;
};

} // namespace trovemark_test
