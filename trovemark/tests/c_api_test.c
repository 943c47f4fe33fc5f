/* The public header compiled as C, and the three functions called from C. */
#include "trovemark.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char banner[101];
    char tag[12];
    unsigned char empty[256];
    int score = -1;
    int i;
    int zeros = 1;

    memset(banner, 0x55, sizeof banner);
    SYGetVersion(banner);
    check(strcmp(banner, "Algi_V29B* KORRIVANTE 2015-08-03") == 0, "banner text");
    for (i = 33; i < 100; ++i) {
        zeros = zeros && banner[i] == 0;
    }
    check(zeros, "banner bytes 33..99 are zero");
    check(banner[100] == 0x55, "banner writes exactly 100 bytes");

    memset(tag, 0, sizeof tag);
    tag[10] = 'x';
    FL_GetVersion(tag);
    check(memcmp(tag, "Algi_V29B*", 10) == 0, "version tag");
    check(tag[10] == 'x', "version tag leaves byte 10 alone");

    memset(empty, 0, sizeof empty);
    check(UserMatch(empty, empty, 3, &score) == 0 && score == 0, "format 0 gives 0");

    check(TROVEMARK_TEMPLATE_BYTES == 156 && TROVEMARK_TEMPLATE_MAX_BYTES == 256, "template sizes");
    check(TROVEMARK_VERSION_NUMBER == TROVEMARK_VERSION_MAJOR * 10000 +
                                          TROVEMARK_VERSION_MINOR * 100 + TROVEMARK_VERSION_PATCH,
          "version number");
    check(strcmp(TROVEMARK_VERSION_STRING, TROVEMARK_EXPECTED_VERSION) == 0,
          "version macros are the project's version");
    check(UserMatch(NULL, empty, 3, &score) == 0 && score == 0, "null template from C");

    if (failures == 0) {
        printf("c api: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
