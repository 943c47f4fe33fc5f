#include "match_templates.h"

namespace trovemark {

int MatchTemplates(const unsigned char *templateA, const unsigned char *templateB) {
    (void)templateA;
    (void)templateB;
    return 0;
}

} // namespace trovemark
