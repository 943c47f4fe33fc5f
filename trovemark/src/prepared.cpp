#include "prepared.h"

#include "alignment.h"
#include "neighbours.h"
#include "template_format.h"
#include "template_model.h"

#include <cstring>

namespace trovemark {

namespace {

void Store16(RecordBytes record, size_t offset, uint16_t v) {
    record[offset] = static_cast<unsigned char>(v);
    record[offset + 1] = static_cast<unsigned char>(v >> 8);
}

void Store32(RecordBytes record, size_t offset, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        record[offset + k] = static_cast<unsigned char>(v >> (8 * k));
    }
}

uint64_t Load64(ConstRecordBytes record, size_t offset) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) {
        v = v << 8 | record[offset + k];
    }
    return v;
}

void Store64(RecordBytes record, size_t offset, uint64_t v) {
    for (int k = 0; k < 8; ++k) {
        record[offset + k] = static_cast<unsigned char>(v >> (8 * k));
    }
}

// A check value over every byte but its own: catches damage, not intent
// (CheckRecord also derives the record again). Words in the host's order,
// like the lanes the record holds: a record of another byte order fails.
uint64_t RecordCheck(ConstRecordBytes record) {
    uint64_t h = 0x6a09e667f3bcc908ull;
    for (size_t offset = 0; offset < kPreparedBytes; offset += 8) {
        uint64_t word = 0;
        if (offset != kRecordCheckOffset) {
            std::memcpy(&word, record + offset, sizeof word);
        }
        h = (h ^ word) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    return h;
}

// The template bytes the matcher reads, the others 0: equal templates as
// the matcher sees them give equal records.
void CopyReadBytes(const unsigned char *templateBytes, int used, unsigned char *kept) {
    std::memset(kept, 0, kReadTemplateSize);
    kept[kFormatOffset] = templateBytes[kFormatOffset];
    kept[kOverallQualityOffset] = templateBytes[kOverallQualityOffset];
    kept[kCountOffset] = templateBytes[kCountOffset];
    std::memcpy(kept + kAreaWordsOffset, templateBytes + kAreaWordsOffset,
                static_cast<size_t>(kReferencePointsOffset + 4 - kAreaWordsOffset));
    std::memcpy(kept + kTemplateHeaderSize, templateBytes + kTemplateHeaderSize,
                static_cast<size_t>(kMinutiaRecordSize * used));
}

void WriteHeader(RecordBytes record, bool usable) {
    Store32(record, kRecordMagicOffset, kRecordMagic);
    Store16(record, kRecordLayoutOffset, kRecordLayout);
    record[kRecordUsableOffset] = usable ? 1 : 0;
}

// A decoded Minutia's padding is whatever the stack held: cleared after the
// copy.
constexpr size_t kMinutiaFieldsEnd = offsetof(Minutia, type) + sizeof(Minutia::type);
static_assert(kMinutiaFieldsEnd <= sizeof(Minutia), "padding at the end only");

void StoreMinutiae(const TemplateModel &model, RecordBytes record) {
    unsigned char *slots = record + kRecordMinutiaeOffset;
    std::memcpy(slots, model.minutiae, sizeof(Minutia) * static_cast<size_t>(model.count));
    for (int i = 0; i < model.count; ++i) {
        std::memset(slots + sizeof(Minutia) * i + kMinutiaFieldsEnd, 0,
                    sizeof(Minutia) - kMinutiaFieldsEnd);
    }
}

void StoreLanes(const TemplateModel &model, RecordBytes record) {
    // Value-initialised, so that its padding is 0 like the rest.
    CoordinateLanes lanes{};
    FillCoordinateLanes(model, lanes);
    std::memcpy(record + kRecordLanesOffset, &lanes, sizeof lanes);
    // Padding after the last member, should a store have touched it.
    constexpr size_t kLanesEnd =
        offsetof(CoordinateLanes, keepsColumnZero) + sizeof lanes.keepsColumnZero;
    std::memset(record + kRecordLanesOffset + kLanesEnd, 0, sizeof lanes - kLanesEnd);
}

// The decoded template a record holds, as DecodeTemplate leaves it.
void ModelOf(ConstRecordBytes record, TemplateModel &model) {
    const unsigned char *bytes = record + kRecordTemplateOffset;
    model.width = kPictureWidth;
    model.height = kPictureHeight;
    model.count = record[kRecordCountOffset];
    model.overallQuality = bytes[kOverallQualityOffset];
    std::memcpy(model.minutiae, record + kRecordMinutiaeOffset,
                sizeof(Minutia) * static_cast<size_t>(model.count));
    const unsigned char *reference = bytes + kReferencePointsOffset;
    model.referencePoints.x1 = kReferenceScale * reference[0];
    model.referencePoints.y1 = kReferenceScale * reference[1];
    model.referencePoints.x2 = kReferenceScale * reference[2];
    model.referencePoints.y2 = kReferenceScale * reference[3];
    BuildAreaMask(bytes, model);
    std::memcpy(model.blockQuality, record + kRecordGridOffset, sizeof model.blockQuality);
}

} // namespace

bool PrepareRecord(const unsigned char *templateBytes, RecordBytes record, RecordUse use,
                   TemplateModel *decoded) {
    // Records that stay inside a comparison are read only where written.
    std::memset(record, 0, use == RecordUse::kSealed ? kPreparedBytes : kRecordTemplateOffset);
    TemplateModel local;
    TemplateModel &model = decoded != nullptr ? *decoded : local;
    const bool usable =
        templateBytes != nullptr && DecodeTemplate(templateBytes, model) == kDecodeOk;
    WriteHeader(record, usable);
    if (usable) {
        record[kRecordCountOffset] = static_cast<unsigned char>(model.count);
        CopyReadBytes(templateBytes, model.count, record + kRecordTemplateOffset);
        std::memcpy(record + kRecordGridOffset, model.blockQuality, sizeof model.blockQuality);
        StoreMinutiae(model, record);
        if (use != RecordUse::kProbe) {
            StoreLanes(model, record);
        }
    }
    if (use == RecordUse::kSealed) {
        SealRecord(record);
    }
    return usable;
}

void SealRecord(RecordBytes record) {
    Store64(record, kRecordCheckOffset, RecordCheck(record));
}

bool CheckRecord(ConstRecordBytes record) {
    if (Load64(record, kRecordCheckOffset) != RecordCheck(record)) {
        return false;
    }
    // What PrepareRecord makes of the template bytes held is the only record
    // that passes: any comparison with it is then exactly UserMatch's.
    // The check value is right already: all but it is compared.
    unsigned char again[kPreparedBytes];
    std::memset(again, 0, sizeof again);
    PrepareRecord(record + kRecordTemplateOffset, again, RecordUse::kCandidate);
    return std::memcmp(again, record, kRecordCheckOffset) == 0 &&
           std::memcmp(again + kRecordTemplateOffset, record + kRecordTemplateOffset,
                       kPreparedBytes - kRecordTemplateOffset) == 0;
}

bool RecordUsable(ConstRecordBytes record) {
    // A few bytes only, not a check: a record of another layout, or one
    // whose count would overrun the minutiae, scores 0 instead of being read.
    uint32_t magic = 0;
    for (int k = 3; k >= 0; --k) {
        magic = magic << 8 | record[kRecordMagicOffset + k];
    }
    const unsigned count = record[kRecordCountOffset];
    return magic == kRecordMagic && record[kRecordLayoutOffset] == (kRecordLayout & 0xff) &&
           record[kRecordLayoutOffset + 1] == (kRecordLayout >> 8) &&
           record[kRecordUsableOffset] == 1 && count >= 1 && count <= kMaxUsedMinutiae;
}

void ProbeSideOf(ConstRecordBytes record, ProbeSide &probe, bool decoded) {
    TemplateModel &a = probe.model;
    if (!decoded) {
        ModelOf(record, a);
    }
    // Only A is reordered; the comparison is deliberately not symmetric.
    CentreFirst(a);
    FillCoordinateLanes(a, probe.lanes);
    PrepareAnchorSearch(a, probe.search);
}

void CandidateSideOf(ConstRecordBytes record, CandidateSide &candidate, bool decoded) {
    TemplateModel &b = candidate.model;
    if (!decoded) {
        ModelOf(record, b);
    }
    std::memcpy(&candidate.lanes, record + kRecordLanesOffset, sizeof candidate.lanes);
    BuildNeighbourTable(b, candidate.table);
}

int MatchRecords(ConstRecordBytes a, ConstRecordBytes b) {
    if (!RecordUsable(a) || !RecordUsable(b)) {
        return 0;
    }
    ProbeSide probe;
    ProbeSideOf(a, probe);
    CandidateSide candidate;
    CandidateSideOf(b, candidate);
    return MatchSides(probe, candidate);
}

} // namespace trovemark
