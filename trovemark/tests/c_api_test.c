/* The public header compiled as C, and its functions called from C. */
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

    {
        static TrovemarkPrepared records[2];
        TrovemarkCandidate found[2];
        check(sizeof(TrovemarkPrepared) == TROVEMARK_PREPARED_BYTES, "record size");
        check(TrovemarkPrepare(empty, &records[0]) == 0, "format 0 prepares unusable");
        check(TrovemarkCheckPrepared(&records[0]) == 1, "an unusable record checks");
        records[1] = records[0];
        score = -1;
        check(TrovemarkMatchPrepared(&records[0], &records[1], 3, &score) == 0 && score == 0,
              "unusable records score 0");
        check(TrovemarkIdentify(&records[0], records, 2, 0, 0, 1, found, 2) == 0,
              "nothing qualifies against an unusable probe");
        check(TrovemarkIdentify(&records[0], records, 2, 0, 0, 0, found, 2) == -1,
              "level 0 needs a top");
        check(TrovemarkMergeCandidates(found, 0, found, 0, 0, found + 1, 1) == 0, "empty merge");
    }

    if (failures == 0) {
        printf("c api: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
