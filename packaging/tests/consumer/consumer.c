/* A program of someone else's, built against an installed trovemark:
 *   consumer TEMPLATE_FILE   (a raw template; it must match itself) */
#include <trovemark.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    unsigned char t[TROVEMARK_TEMPLATE_MAX_BYTES];
    char banner[TROVEMARK_BANNER_BYTES];
    int score = -1;
    FILE *f;
    size_t n;

    if (argc != 2 || (f = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "consumer: give a template file\n");
        return 2;
    }
    memset(t, 0, sizeof t);
    n = fread(t, 1, sizeof t, f);
    fclose(f);
    SYGetVersion(banner);
    printf("trovemark %s (%d), banner %s, %u template bytes\n", TROVEMARK_VERSION_STRING,
           TROVEMARK_VERSION_NUMBER, banner, (unsigned)n);
    if (UserMatch(t, t, 3, &score) != 1 || score <= 30) {
        fprintf(stderr, "consumer: the template does not match itself (score %d)\n", score);
        return 1;
    }
    printf("score %d\n", score);
    return 0;
}
