#include "trovemark.h"

#include "match_templates.h"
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

} // namespace

extern "C" {

TROVEMARK_API int TROVEMARK_CALL UserMatch(const unsigned char *template1,
                                           const unsigned char *template2, int level, int *score) {
    // A null score still gets the decision: a caller may want nothing else.
    int ignored = 0;
    int &out = score != nullptr ? *score : ignored;
    out = 0;
    const int lowLevel = level & 0xFF;
    if (lowLevel < 1 || lowLevel > 5 || template1 == nullptr || template2 == nullptr) {
        return 0;
    }
    const int threshold = 10 * lowLevel;
    const int s = trovemark::MatchTemplates(template1, template2);
    out = s;
    return s > threshold ? 1 : 0;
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
