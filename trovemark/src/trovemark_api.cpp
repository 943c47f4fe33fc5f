#include "trovemark.h"

#include "identify.h"
#include "match_templates.h"
#include "prepared.h"
#include "template_model.h"

#include <cstring>

namespace {

constexpr char kBanner[] = "Algi_V29B* KORRIVANTE 2015-08-03";
constexpr int kBannerBufferSize = TROVEMARK_BANNER_BYTES;
constexpr int kTagLength = TROVEMARK_TAG_BYTES;
static_assert(sizeof kBanner <= kBannerBufferSize, "the banner fits its buffer");
// The header's promise to callers, held to what the decoder reads.
static_assert(TROVEMARK_TEMPLATE_BYTES == trovemark::kReadTemplateSize,
              "UserMatch reads the header and the used minutia records");
static_assert(TROVEMARK_TEMPLATE_MAX_BYTES == trovemark::kMaxTemplateSize,
              "the longest template holds the most minutiae a template may declare");

static_assert(TROVEMARK_PREPARED_BYTES == trovemark::kPreparedBytes &&
                  sizeof(TrovemarkPrepared) == trovemark::kPreparedBytes,
              "the header's record size is the library's");

const unsigned char *BytesOf(const TrovemarkPrepared *record) {
    return reinterpret_cast<const unsigned char *>(record);
}

int LevelDecision(int level, int s) {
    return s > 10 * (level & 0xFF) ? 1 : 0;
}

bool LevelValid(int level) {
    const int lowLevel = level & 0xFF;
    return lowLevel >= 1 && lowLevel <= 5;
}

} // namespace

extern "C" {

TROVEMARK_API int TROVEMARK_CALL UserMatch(const unsigned char *template1,
                                           const unsigned char *template2, int level, int *score) {
    // A null score still gets the decision: a caller may want nothing else.
    int ignored = 0;
    int &out = score != nullptr ? *score : ignored;
    out = 0;
    if (!LevelValid(level) || template1 == nullptr || template2 == nullptr) {
        return 0;
    }
    const int s = trovemark::MatchTemplates(template1, template2);
    out = s;
    return LevelDecision(level, s);
}

TROVEMARK_API int TROVEMARK_CALL TrovemarkPrepare(const unsigned char *template_bytes,
                                                  TrovemarkPrepared *record) {
    if (record == nullptr) {
        return 0;
    }
    return trovemark::PrepareRecord(template_bytes, reinterpret_cast<unsigned char *>(record)) ? 1
                                                                                               : 0;
}

TROVEMARK_API int TROVEMARK_CALL TrovemarkCheckPrepared(const TrovemarkPrepared *record) {
    return record != nullptr && trovemark::CheckRecord(BytesOf(record)) ? 1 : 0;
}

TROVEMARK_API int TROVEMARK_CALL TrovemarkMatchPrepared(const TrovemarkPrepared *probe,
                                                        const TrovemarkPrepared *candidate,
                                                        int level, int *score) {
    // As UserMatch: the level first, the records only when it is valid.
    int ignored = 0;
    int &out = score != nullptr ? *score : ignored;
    out = 0;
    if (!LevelValid(level) || probe == nullptr || candidate == nullptr) {
        return 0;
    }
    const int s = trovemark::MatchRecords(BytesOf(probe), BytesOf(candidate));
    out = s;
    return LevelDecision(level, s);
}

TROVEMARK_API int TROVEMARK_CALL TrovemarkIdentify(const TrovemarkPrepared *probe,
                                                   const TrovemarkPrepared *gallery,
                                                   unsigned int count, unsigned int base, int level,
                                                   unsigned int top, TrovemarkCandidate *results,
                                                   unsigned int capacity) {
    return trovemark::Identify(probe != nullptr ? BytesOf(probe) : nullptr,
                               gallery != nullptr ? BytesOf(gallery) : nullptr, count, base, level,
                               top, results, capacity);
}

TROVEMARK_API int TROVEMARK_CALL
TrovemarkMergeCandidates(const TrovemarkCandidate *first, unsigned int firstCount,
                         const TrovemarkCandidate *second, unsigned int secondCount,
                         unsigned int top, TrovemarkCandidate *results, unsigned int capacity) {
    return trovemark::MergeCandidates(first, firstCount, second, secondCount, top, results,
                                      capacity);
}

TROVEMARK_API void TROVEMARK_CALL SYGetVersion(char *buffer) {
    if (buffer == nullptr) {
        return;
    }
    std::memset(buffer, 0, kBannerBufferSize);
    std::memcpy(buffer, kBanner, sizeof kBanner);
}

TROVEMARK_API void TROVEMARK_CALL FL_GetVersion(char *buffer) {
    if (buffer == nullptr) {
        return;
    }
    std::memcpy(buffer, kBanner, kTagLength);
}

} // extern "C"
