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

} // namespace

bool PrepareRecord(const unsigned char *templateBytes, RecordBytes record, bool sealed) {
    std::memset(record, 0, kPreparedBytes);
    TemplateModel model;
    const bool usable =
        templateBytes != nullptr && DecodeTemplate(templateBytes, model) == kDecodeOk;
    WriteHeader(record, usable);
    if (usable) {
        CopyReadBytes(templateBytes, model.count, record + kRecordTemplateOffset);
        std::memcpy(record + kRecordGridOffset, model.blockQuality, sizeof model.blockQuality);
        // Value-initialised, so that its padding is 0 like the rest.
        CoordinateLanes lanes{};
        FillCoordinateLanes(model, lanes);
        std::memcpy(record + kRecordLanesOffset, &lanes, sizeof lanes);
        // Padding after the last member, should a store have touched it.
        constexpr size_t kLanesEnd =
            offsetof(CoordinateLanes, keepsColumnZero) + sizeof lanes.keepsColumnZero;
        std::memset(record + kRecordLanesOffset + kLanesEnd, 0, sizeof lanes - kLanesEnd);
    }
    if (sealed) {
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
    unsigned char again[kPreparedBytes];
    PrepareRecord(record + kRecordTemplateOffset, again, true);
    return std::memcmp(again, record, kPreparedBytes) == 0;
}

bool RecordUsable(ConstRecordBytes record) {
    return record[kRecordUsableOffset] == 1;
}

void ProbeSideOf(ConstRecordBytes record, ProbeSide &probe) {
    TemplateModel &a = probe.model;
    DecodeTemplateFields(record + kRecordTemplateOffset, a);
    std::memcpy(a.blockQuality, record + kRecordGridOffset, sizeof a.blockQuality);
    // Only A is reordered; the comparison is deliberately not symmetric.
    CentreFirst(a);
    FillCoordinateLanes(a, probe.lanes);
    PrepareAnchorSearch(a, probe.search);
}

void CandidateSideOf(ConstRecordBytes record, CandidateSide &candidate) {
    TemplateModel &b = candidate.model;
    DecodeTemplateFields(record + kRecordTemplateOffset, b);
    std::memcpy(b.blockQuality, record + kRecordGridOffset, sizeof b.blockQuality);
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
