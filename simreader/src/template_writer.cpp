#include "template_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace simreader {

namespace {

constexpr double kPi = 3.14159265358979323846;

int Clamp(int v, int low, int high) {
    return std::min(high, std::max(low, v));
}

int RoundAngle(double degrees) {
    int a = static_cast<int>(std::lround(degrees)) % 360;
    return a < 0 ? a + 360 : a;
}

struct Candidate {
    double x, y, angle;
    int quality, type;
};

// The matcher uses only the first records, so keep the ones nearest the
// core: they are the most likely to be on the sensor every time.
void SelectMinutiae(std::vector<Candidate> all, double coreX, double coreY, TemplateContent &out) {
    std::stable_sort(all.begin(), all.end(), [&](const Candidate &a, const Candidate &b) {
        return std::hypot(a.x - coreX, a.y - coreY) < std::hypot(b.x - coreX, b.y - coreY);
    });
    for (const auto &c : all) {
        if (static_cast<int>(out.minutiae.size()) == trovemark::kMaxUsedMinutiae) {
            break;
        }
        trovemark::Minutia m;
        m.x = Clamp(static_cast<int>(std::lround(c.x)), 0, kImageWidth - 1);
        m.y = Clamp(static_cast<int>(std::lround(c.y)), 0, kImageHeight - 1);
        m.angle = RoundAngle(c.angle);
        m.quality = static_cast<std::uint8_t>(Clamp(c.quality, 0, trovemark::kMaxMinutiaQuality));
        m.type = static_cast<std::uint8_t>(c.type & 1);
        out.minutiae.push_back(m);
    }
}

// Bit k of word i covers the 16 x 16 block at x 16k+8, y 16i+8.
void FillArea(const std::function<bool(double, double)> &onFinger, TemplateContent &out) {
    for (int i = 0; i < trovemark::kAreaWords; ++i) {
        std::uint16_t word = 0;
        for (int k = 0; k < trovemark::kAreaBitsPerWord; ++k) {
            if (!onFinger(16.0 * k + 16, 16.0 * i + 16)) {
                word |= trovemark::AreaBit(k);
            }
        }
        out.areaWords[i] = word;
    }
}

void SetReference(const Pose &pose, const Finger &finger, TemplateContent &out) {
    double x, y;
    pose.Apply(finger.coreX, finger.coreY, x, y);
    int ix = static_cast<int>(std::lround(x));
    int iy = static_cast<int>(std::lround(y));
    // A core off the sensor is no reference point at all.
    if (ix >= 2 && ix < kImageWidth && iy >= 2 && iy < kImageHeight) {
        out.refX1 = ix;
        out.refY1 = iy;
    }
}

} // namespace

TemplateContent CaptureContent(const Finger &finger, const Impression &impression) {
    TemplateContent out;
    out.overallQuality = impression.overallQuality;
    FillArea([&](double x, double y) { return ImpressionContact(finger, impression, x, y) >= 0.5; },
             out);
    SetReference(impression.pose, finger, out);
    std::vector<Candidate> all;
    for (const auto &m : impression.minutiae) {
        all.push_back({m.x, m.y, m.angle, m.quality, m.type});
    }
    double coreX, coreY;
    impression.pose.Apply(finger.coreX, finger.coreY, coreX, coreY);
    SelectMinutiae(all, coreX, coreY, out);
    return out;
}

TemplateContent MergeContent(const Finger &finger, const std::vector<Impression> &impressions) {
    if (impressions.empty()) {
        return TemplateContent();
    }
    if (impressions.size() == 1) {
        return CaptureContent(finger, impressions.front());
    }
    const Impression &first = impressions.front();
    TemplateContent out;
    int quality = 0;
    for (const auto &imp : impressions) {
        quality = std::max(quality, imp.overallQuality);
    }
    out.overallQuality = std::min(100, quality + 5);
    // The merged area is where any placement touched, seen in the first frame.
    FillArea(
        [&](double x, double y) {
            double fx, fy;
            first.pose.Invert(x, y, fx, fy);
            for (const auto &imp : impressions) {
                double sx, sy;
                imp.pose.Apply(fx, fy, sx, sy);
                if (ImpressionContact(finger, imp, sx, sy) >= 0.5) {
                    return true;
                }
            }
            return false;
        },
        out);
    SetReference(first.pose, finger, out);

    // Averaging the sightings in the first frame cancels most of the jitter,
    // and a spurious point, seen once, never makes it in.
    const double firstTurn = first.pose.RotationDegrees();
    std::vector<Candidate> all;
    for (std::size_t source = 0; source < finger.minutiae.size(); ++source) {
        double sumX = 0, sumY = 0, sumC = 0, sumS = 0;
        int seen = 0, bestQuality = 0, typeVotes = 0;
        for (const auto &imp : impressions) {
            for (const auto &m : imp.minutiae) {
                if (m.source != static_cast<int>(source)) {
                    continue;
                }
                double fx, fy, x, y;
                imp.pose.Invert(m.x, m.y, fx, fy);
                first.pose.Apply(fx, fy, x, y);
                double angle = (m.angle - imp.pose.RotationDegrees() + firstTurn) * kPi / 180;
                sumX += x;
                sumY += y;
                sumC += std::cos(angle);
                sumS += std::sin(angle);
                bestQuality = std::max(bestQuality, m.quality);
                typeVotes += m.type;
                ++seen;
            }
        }
        if (seen < 2) {
            continue;
        }
        Candidate c;
        c.x = sumX / seen;
        c.y = sumY / seen;
        c.angle = std::atan2(sumS, sumC) * 180 / kPi;
        c.quality = std::min(15, bestQuality + 1);
        c.type = 2 * typeVotes > seen ? 1 : 0;
        if (c.x < 0 || c.x >= kImageWidth || c.y < 0 || c.y >= kImageHeight) {
            continue;
        }
        all.push_back(c);
    }
    double coreX, coreY;
    first.pose.Apply(finger.coreX, finger.coreY, coreX, coreY);
    SelectMinutiae(all, coreX, coreY, out);
    return out;
}

int EncodeTemplate(const TemplateContent &content, unsigned char *out) {
    using namespace trovemark;
    const int count = std::min(static_cast<int>(content.minutiae.size()), kMaxUsedMinutiae);
    const int size = TemplateSize(count);
    std::memset(out, 0, static_cast<std::size_t>(size));
    out[kFormatOffset] = kTemplateFormat;
    out[kOverallQualityOffset] = static_cast<unsigned char>(Clamp(content.overallQuality, 0, 255));
    out[kCountOffset] = static_cast<unsigned char>(count);
    // The size lets a reader of a stored template tell where it ends.
    WriteBigEndian16(out + kSizeOffset, static_cast<std::uint16_t>(size));
    for (int i = 0; i < kAreaWords; ++i) {
        WriteAreaWord(out, i, content.areaWords[static_cast<std::size_t>(i)]);
    }
    constexpr int kMaxReference = 511; // the most pixels that halve to a byte
    const int reference[] = {content.refX1, content.refY1, content.refX2, content.refY2};
    for (int k = 0; k < 4; ++k) {
        out[kReferencePointsOffset + k] =
            static_cast<unsigned char>(Clamp(reference[k], 0, kMaxReference) / kReferenceScale);
    }
    for (int i = 0; i < count; ++i) {
        Minutia m = content.minutiae[static_cast<std::size_t>(i)];
        m.x = Clamp(m.x, 0, static_cast<int>(kCoordinateMask));
        m.y = Clamp(m.y, 0, static_cast<int>(kCoordinateMask));
        m.angle = Clamp(m.angle, 0, kAngleRange - 1);
        m.quality = static_cast<std::uint8_t>(std::min<int>(m.quality, kMaxMinutiaQuality));
        EncodeMinutia(m, MinutiaRecordAt(out, i));
    }
    return size;
}

} // namespace simreader
