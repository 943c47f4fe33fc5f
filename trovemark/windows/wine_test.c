/* Loads trovemark.dll the way 32-bit Windows callers do and checks it:
 * lookup by name and by ordinal, the version texts, the caller-cleans
 * calling convention and the scores against those of the Linux build, by
 * UserMatch and by prepared records.
 * Usage: trovemark_wine_test DLL EXPECTED_SCORES_FILE
 * Prints one line per check; exit status 0 only when every check passed. */
#include <windows.h>

#include "trovemark.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int(__cdecl *UserMatchFn)(const unsigned char *, const unsigned char *, int, int *);
typedef void(__cdecl *VersionFn)(char *);
typedef int(__cdecl *PrepareFn)(const unsigned char *, void *);
typedef int(__cdecl *CheckPreparedFn)(const void *);
typedef int(__cdecl *MatchPreparedFn)(const void *, const void *, int, int *);
typedef int(__cdecl *AnyFn)(void);

/* Only for the record size: the functions are looked up at run time. */
#define PREPARED_BYTES TROVEMARK_PREPARED_BYTES
/* The names after the first three, at ordinals 4, 5, ... */
static const char *const kLaterNames[] = {"TrovemarkPrepare", "TrovemarkCheckPrepared",
                                          "TrovemarkMatchPrepared", "TrovemarkIdentify",
                                          "TrovemarkMergeCandidates"};
#define LATER_NAMES ((int)(sizeof kLaterNames / sizeof kLaterNames[0]))

#define TEMPLATE_BYTES 256
#define MAX_LEVELS 16
#define MAX_LINE 4096

static const char kBanner[] = "Algi_V29B* KORRIVANTE 2015-08-03";
static const char kTag[] = "Algi_V29B*";

static int failures = 0;

static void report(int ok, const char *check, const char *detail) {
    printf("%s: %s%s%s\n", ok ? "ok" : "FAIL", check, detail[0] ? ": " : "", detail);
    if (!ok) {
        ++failures;
    }
}

struct Functions {
    VersionFn flGetVersion;
    VersionFn syGetVersion;
    UserMatchFn userMatch;
    PrepareFn prepare;
    CheckPreparedFn checkPrepared;
    MatchPreparedFn matchPrepared;
};

static void lookUp(HMODULE dll, struct Functions *byName, struct Functions *byOrdinal) {
    char detail[256];
    byName->flGetVersion = (VersionFn)(void *)GetProcAddress(dll, "FL_GetVersion");
    byName->syGetVersion = (VersionFn)(void *)GetProcAddress(dll, "SYGetVersion");
    byName->userMatch = (UserMatchFn)(void *)GetProcAddress(dll, "UserMatch");
    byOrdinal->flGetVersion = (VersionFn)(void *)GetProcAddress(dll, MAKEINTRESOURCEA(1));
    byOrdinal->syGetVersion = (VersionFn)(void *)GetProcAddress(dll, MAKEINTRESOURCEA(2));
    byOrdinal->userMatch = (UserMatchFn)(void *)GetProcAddress(dll, MAKEINTRESOURCEA(3));

    snprintf(detail, sizeof detail, "FL_GetVersion %p, SYGetVersion %p, UserMatch %p",
             (void *)byName->flGetVersion, (void *)byName->syGetVersion, (void *)byName->userMatch);
    report(byName->flGetVersion && byName->syGetVersion && byName->userMatch,
           "functions found by name", detail);
    report(byOrdinal->flGetVersion == byName->flGetVersion &&
               byOrdinal->syGetVersion == byName->syGetVersion &&
               byOrdinal->userMatch == byName->userMatch && byOrdinal->userMatch,
           "ordinals 1, 2, 3 are FL_GetVersion, SYGetVersion, UserMatch", "");
    {
        int later = 1;
        int i;
        for (i = 0; i < LATER_NAMES; ++i) {
            AnyFn named = (AnyFn)(void *)GetProcAddress(dll, kLaterNames[i]);
            later = later && named &&
                    named == (AnyFn)(void *)GetProcAddress(dll, MAKEINTRESOURCEA(4 + i));
        }
        report(later, "ordinals 4 to 8 are the prepared-record and identification functions", "");
    }
    byName->prepare = (PrepareFn)(void *)GetProcAddress(dll, "TrovemarkPrepare");
    byName->checkPrepared = (CheckPreparedFn)(void *)GetProcAddress(dll, "TrovemarkCheckPrepared");
    byName->matchPrepared = (MatchPreparedFn)(void *)GetProcAddress(dll, "TrovemarkMatchPrepared");
    report(!GetProcAddress(dll, "_UserMatch") && !GetProcAddress(dll, "UserMatch@16") &&
               !GetProcAddress(dll, "_UserMatch@16") &&
               !GetProcAddress(dll, MAKEINTRESOURCEA(4 + LATER_NAMES)),
           "no decorated names and no ordinal past the last", "");
}

static void checkVersions(const struct Functions *f) {
    unsigned char buffer[128];
    char detail[160];
    int i;
    int zeros = 1;
    int untouched = 1;

    memset(buffer, 0xAA, sizeof buffer);
    f->syGetVersion((char *)buffer);
    snprintf(detail, sizeof detail, "\"%.40s\"", (const char *)buffer);
    report(memcmp(buffer, kBanner, sizeof kBanner) == 0, "SYGetVersion banner", detail);
    for (i = (int)sizeof kBanner; i < 100; ++i) {
        zeros = zeros && buffer[i] == 0;
    }
    for (i = 100; i < (int)sizeof buffer; ++i) {
        untouched = untouched && buffer[i] == 0xAA;
    }
    report(zeros, "SYGetVersion fills bytes 33..99 with zeros", "");
    report(untouched, "SYGetVersion writes nothing past byte 99", "");

    memset(buffer, 0xAA, sizeof buffer);
    f->flGetVersion((char *)buffer);
    snprintf(detail, sizeof detail, "\"%.10s\", byte 10 is 0x%02X", (const char *)buffer,
             buffer[10]);
    report(memcmp(buffer, kTag, 10) == 0 && buffer[10] == 0xAA,
           "FL_GetVersion writes the 10-byte tag and leaves byte 10", detail);
    memset(buffer, 0, sizeof buffer);
    f->flGetVersion((char *)buffer);
    report(strcmp((const char *)buffer, kTag) == 0, "FL_GetVersion into a cleared buffer", "");
}

struct CallFrame {
    UserMatchFn fn;
    const unsigned char *a;
    const unsigned char *b;
    int level;
    int *score;
};

/* Pushes the four arguments itself, calls, and removes them as a __cdecl
 * caller does; a callee that also removed them (__stdcall) would leave the
 * stack pointer 16 bytes off. Returns that difference. */
static int stackPointerShift(const struct CallFrame *frame, int *result) {
    int value;
    int shift;
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "pushl 16(%%edi)\n\t"
                     "pushl 12(%%edi)\n\t"
                     "pushl 8(%%edi)\n\t"
                     "pushl 4(%%edi)\n\t"
                     "call *(%%edi)\n\t"
                     "addl $16, %%esp\n\t"
                     "movl %%esp, %%ecx\n\t"
                     "subl %%esi, %%ecx\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(value), "=c"(shift)
                     : "D"(frame)
                     : "edx", "esi", "memory", "cc");
    *result = value;
    return shift;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

static int parseHex(const char *text, unsigned char *out) {
    size_t n = strlen(text);
    size_t i;
    if (n != 2 * TEMPLATE_BYTES) {
        return 0;
    }
    for (i = 0; i < TEMPLATE_BYTES; ++i) {
        int hi = hexValue(text[2 * i]);
        int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        out[i] = (unsigned char)(hi * 16 + lo);
    }
    return 1;
}

struct Expected {
    char name[64];
    unsigned char a[TEMPLATE_BYTES];
    unsigned char b[TEMPLATE_BYTES];
    int score[MAX_LEVELS];
    int result[MAX_LEVELS];
};

/* "pair NAME HEX_A HEX_B SCORE:RESULT ..." with one SCORE:RESULT per level. */
static int parsePair(char *line, int levelCount, struct Expected *e) {
    char *token = strtok(line, " \r\n");
    int i;
    if (!token || strcmp(token, "pair") != 0) {
        return 0;
    }
    token = strtok(NULL, " \r\n");
    if (!token || strlen(token) >= sizeof e->name) {
        return 0;
    }
    strcpy(e->name, token);
    token = strtok(NULL, " \r\n");
    if (!token || !parseHex(token, e->a)) {
        return 0;
    }
    token = strtok(NULL, " \r\n");
    if (!token || !parseHex(token, e->b)) {
        return 0;
    }
    for (i = 0; i < levelCount; ++i) {
        token = strtok(NULL, " \r\n");
        if (!token || sscanf(token, "%d:%d", &e->score[i], &e->result[i]) != 2) {
            return 0;
        }
    }
    return 1;
}

static void compareScores(const struct Functions *byName, const struct Functions *byOrdinal,
                          const char *path) {
    static char line[MAX_LINE];
    static struct Expected e;
    int levels[MAX_LEVELS];
    int levelCount = 0;
    int pairs = 0;
    int mismatches = 0;
    int shifted = 0;
    int malformed = 0;
    int preparedMismatches = 0;
    static unsigned long long recordA[PREPARED_BYTES / 8];
    static unsigned long long recordB[PREPARED_BYTES / 8];
    char detail[256];
    FILE *in = fopen(path, "r");

    if (!in) {
        report(0, "expected scores", "cannot open the data file");
        return;
    }
    while (fgets(line, sizeof line, in)) {
        if (line[0] == '#' || line[0] == '\n') {
            continue;
        }
        if (strncmp(line, "levels ", 7) == 0) {
            char *token = strtok(line + 7, " \r\n");
            while (token && levelCount < MAX_LEVELS) {
                levels[levelCount++] = atoi(token);
                token = strtok(NULL, " \r\n");
            }
            continue;
        }
        if (levelCount == 0 || !parsePair(line, levelCount, &e)) {
            ++malformed;
            continue;
        }
        ++pairs;
        byName->prepare(e.a, recordA);
        byName->prepare(e.b, recordB);
        if (!byName->checkPrepared(recordA) || !byName->checkPrepared(recordB)) {
            ++preparedMismatches;
        }
        for (int i = 0; i < levelCount; ++i) {
            int score = -7;
            int result = byName->matchPrepared(recordA, recordB, levels[i], &score);
            if (score != e.score[i] || result != e.result[i]) {
                ++preparedMismatches;
            }
        }
        for (int i = 0; i < levelCount; ++i) {
            /* Alternate the two lookups so both pointers do real work. */
            const struct Functions *f = (i % 2) ? byOrdinal : byName;
            int score = -7;
            int result;
            struct CallFrame frame = {f->userMatch, e.a, e.b, levels[i], &score};
            if (stackPointerShift(&frame, &result) != 0) {
                ++shifted;
            }
            if (score != e.score[i] || result != e.result[i]) {
                if (mismatches < 10) {
                    printf("  mismatch %s level %d: score %d result %d, Linux %d %d\n", e.name,
                           levels[i], score, result, e.score[i], e.result[i]);
                }
                ++mismatches;
            }
        }
    }
    fclose(in);
    snprintf(detail, sizeof detail, "%d pairs at %d levels, %d lines unreadable", pairs, levelCount,
             malformed);
    report(pairs > 0 && malformed == 0, "expected scores file read", detail);
    snprintf(detail, sizeof detail, "%d of %d calls differ", mismatches, pairs * levelCount);
    report(pairs > 0 && mismatches == 0, "scores and results equal those of the Linux build",
           detail);
    snprintf(detail, sizeof detail, "%d of %d calls differ", preparedMismatches,
             pairs * levelCount);
    report(pairs > 0 && preparedMismatches == 0,
           "prepared records score as UserMatch on the Linux build", detail);
    snprintf(detail, sizeof detail, "%d of %d calls moved it", shifted, pairs * levelCount);
    report(pairs > 0 && shifted == 0, "UserMatch leaves the stack to the caller (__cdecl)", detail);
}

int main(int argc, char **argv) {
    HMODULE dll;
    struct Functions byName;
    struct Functions byOrdinal;
    char detail[300];

    if (argc != 3) {
        fprintf(stderr, "usage: trovemark_wine_test DLL EXPECTED_SCORES_FILE\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    snprintf(detail, sizeof detail, "%s (error %lu)", argv[1], dll ? 0ul : GetLastError());
    report(dll != NULL, "LoadLibrary", detail);
    if (!dll) {
        return 1;
    }
    lookUp(dll, &byName, &byOrdinal);
    if (!byName.userMatch || !byName.syGetVersion || !byName.flGetVersion || !byOrdinal.userMatch ||
        !byName.prepare || !byName.checkPrepared || !byName.matchPrepared) {
        return 1;
    }
    checkVersions(&byName);
    compareScores(&byName, &byOrdinal, argv[2]);
    FreeLibrary(dll);
    printf("%s: %d failed\n", failures ? "FAIL" : "ok", failures);
    return failures ? 1 : 0;
}
