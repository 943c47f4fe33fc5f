#include "trovemark.h"

#include "match_templates.h"

#include <cstring>

namespace {

constexpr char kBanner[] = "Algi_V29B* KORRIVANTE 2015-08-03";
constexpr int kBannerBufferSize = 100;
constexpr int kTagLength = 10;

} // namespace

extern "C" {

TROVEMARK_API int TROVEMARK_CALL UserMatch(const unsigned char *template1,
                                           const unsigned char *template2, int level, int *score) {
    *score = 0;
    const int lowLevel = level & 0xFF;
    if (lowLevel < 1 || lowLevel > 5) {
        return 0;
    }
    const int threshold = 10 * lowLevel;
    const int s = trovemark::MatchTemplates(template1, template2);
    *score = s;
    return s > threshold ? 1 : 0;
}

TROVEMARK_API void TROVEMARK_CALL SYGetVersion(char *buffer) {
    std::memset(buffer, 0, kBannerBufferSize);
    std::memcpy(buffer, kBanner, sizeof kBanner);
}

TROVEMARK_API void TROVEMARK_CALL FL_GetVersion(char *buffer) {
    std::memcpy(buffer, kBanner, kTagLength);
}

} // extern "C"
