// Prepared records: what a comparison needs of one template alone, worked out
// once, in a fixed-size byte record that can be kept in memory or a file.
//
// A record is read only as bytes (memcpy into typed locals), so records
// mapped from a file need no particular type, only 8-byte alignment.
#pragma once

#include "match_templates.h"
#include "template_model.h"

#include <cstddef>
#include <cstdint>

namespace trovemark {

// The layout, offsets in bytes. Every byte not named here is 0.
constexpr uint32_t kRecordMagic = 0x52504d54; // "TMPR" read as little-endian
constexpr uint16_t kRecordLayout = 2;         // raised with any change of what is kept
constexpr size_t kRecordMagicOffset = 0;      // 4 bytes
constexpr size_t kRecordLayoutOffset = 4;     // 2 bytes, little-endian
constexpr size_t kRecordUsableOffset = 6;     // 1 byte: 1, or 0 for a template that scores 0
constexpr size_t kRecordCountOffset = 7;      // 1 byte: the minutiae used, 1..25
constexpr size_t kRecordCheckOffset = 8;      // 8 bytes: the check value, 0 inside the library
// The template bytes the matcher reads (header but for the bytes it never
// reads, and the used minutia records); all 0 in an unusable record.
constexpr size_t kRecordTemplateOffset = 16;
constexpr size_t kRecordGridOffset = kRecordTemplateOffset + kReadTemplateSize; // BlockQuality
constexpr size_t kRecordLanesOffset =
    (kRecordGridOffset + kBlockRows * kBlockColumns + 7) / 8 * 8; // CoordinateLanes of B's order
// The used minutiae as decoded, in stored order, each a Minutia with its
// padding 0.
constexpr size_t kRecordMinutiaeOffset = (kRecordLanesOffset + sizeof(CoordinateLanes) + 7) / 8 * 8;
constexpr size_t kRecordUsedBytes = kRecordMinutiaeOffset + kMaxUsedMinutiae * sizeof(Minutia);
constexpr size_t kPreparedBytes = 1536;

static_assert(kRecordUsedBytes <= kPreparedBytes, "the record holds its parts");
static_assert(kRecordCheckOffset + 8 == kRecordTemplateOffset, "the check value ends the header");
static_assert(kPreparedBytes % 8 == 0, "records are whole words");

// A record as bytes: kPreparedBytes of them, 8-byte aligned.
using RecordBytes = unsigned char *;
using ConstRecordBytes = const unsigned char *;

// What a record is made for: records that leave the library are whole and
// sealed with their check value; inside a comparison, template A's record
// needs no lanes of B's order, and neither needs the check value.
enum class RecordUse { kSealed, kProbe, kCandidate };

// Writes the record of the template (kReadTemplateSize readable bytes).
// Returns whether it is usable. decoded: receives the template as decoded,
// for a comparison that goes on at once (see ProbeSideOf).
bool PrepareRecord(const unsigned char *templateBytes, RecordBytes record,
                   RecordUse use = RecordUse::kSealed, TemplateModel *decoded = nullptr);

// Whether record is byte for byte what a sealed PrepareRecord writes for the
// template bytes it holds.
bool CheckRecord(ConstRecordBytes record);

// Writes the check value of the record as it stands (for the fuzzer, which
// makes records that get past the check value to the rest of CheckRecord).
void SealRecord(RecordBytes record);

bool RecordUsable(ConstRecordBytes record);

// Template A or B of a comparison from a usable record. decoded: the side's
// model already holds what PrepareRecord decoded of the record's template,
// which is what the record holds; it saves the copy out of the record.
void ProbeSideOf(ConstRecordBytes record, ProbeSide &probe, bool decoded = false);
void CandidateSideOf(ConstRecordBytes record, CandidateSide &candidate, bool decoded = false);

// MatchTemplates of the templates the two records were made from.
int MatchRecords(ConstRecordBytes a, ConstRecordBytes b);

} // namespace trovemark
