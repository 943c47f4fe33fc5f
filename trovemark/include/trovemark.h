/* trovemark: compares two minutiae templates.
 *
 * Contracts of every function below:
 * - No heap: nothing is allocated, and the library keeps no state, so every
 *   function may be called from any number of threads at once, unlocked.
 * - Stack: a UserMatch call uses about 37 KB of the calling thread's stack
 *   (36,928 bytes measured on x86-64, g++ 12, -O2), TrovemarkMatchPrepared
 *   and TrovemarkIdentify at most 41 KB (40,608 bytes, a search keeping the
 *   probe's part of each anchor); give calling threads at least 64 KB. The
 *   other functions use a few KB at most.
 * - Null pointers never crash: each function says what it does with one. */
#ifndef TROVEMARK_H
#define TROVEMARK_H

#include "trovemark_version.h"

/* The version as one number, 10000 x major + 100 x minor + patch. */
#define TROVEMARK_VERSION_NUMBER                                                                   \
    (TROVEMARK_VERSION_MAJOR * 10000 + TROVEMARK_VERSION_MINOR * 100 + TROVEMARK_VERSION_PATCH)

/* UserMatch reads at most this many bytes of each template: the 56-byte
 * header and the first 25 four-byte minutia records (later ones are not
 * used). A template with n minutiae is 56 + 4 x n bytes, at most 256; pass
 * each template in a buffer of at least TROVEMARK_TEMPLATE_BYTES readable
 * bytes, padded with zeros when the template is shorter. */
#define TROVEMARK_TEMPLATE_BYTES 156
/* The longest template there is: 50 minutiae. */
#define TROVEMARK_TEMPLATE_MAX_BYTES 256
/* The buffer SYGetVersion writes: the banner, NUL and zeros. */
#define TROVEMARK_BANNER_BYTES 100
/* The tag FL_GetVersion writes, without a NUL. */
#define TROVEMARK_TAG_BYTES 10

#if defined(_WIN32)
#if defined(TROVEMARK_BUILDING_DLL)
#define TROVEMARK_API __declspec(dllexport)
#elif defined(TROVEMARK_STATIC)
#define TROVEMARK_API
#else
#define TROVEMARK_API __declspec(dllimport)
#endif
#define TROVEMARK_CALL __cdecl
#else
#if defined(__GNUC__) && !defined(TROVEMARK_STATIC)
#define TROVEMARK_API __attribute__((visibility("default")))
#else
#define TROVEMARK_API
#endif
#define TROVEMARK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Compares template1 (A) with template2 (B) at level 1..5 (only the low 8
 * bits of level count). Writes the score 0..100 to *score on every call and
 * returns 1 when the score exceeds 10 x level, else 0. Swapping the
 * templates can change the score.
 *
 * Returns 0 with score 0 for a level outside 1..5 (the templates are not
 * read), a malformed template, or a null template pointer. A null score
 * pointer is allowed: the comparison runs and only the decision is returned.
 * Each template must have TROVEMARK_TEMPLATE_BYTES readable bytes. */
TROVEMARK_API int TROVEMARK_CALL UserMatch(const unsigned char *template1,
                                           const unsigned char *template2, int level, int *score);

/* Writes TROVEMARK_BANNER_BYTES (100) bytes into buffer: the NUL-terminated
 * banner "Algi_V29B* KORRIVANTE 2015-08-03", then zeros. A null buffer is
 * left alone. The banner names the matching algorithm and does not follow
 * TROVEMARK_VERSION. */
TROVEMARK_API void TROVEMARK_CALL SYGetVersion(char *buffer);

/* Writes the TROVEMARK_TAG_BYTES (10) characters "Algi_V29B*", without a
 * terminating NUL, and nothing else. A null buffer is left alone. */
TROVEMARK_API void TROVEMARK_CALL FL_GetVersion(char *buffer);

/* Prepared templates and identification (since 1.1, version node
 * TROVEMARK_1.1).
 *
 * A prepared record holds what a comparison needs of one template that does
 * not depend on the other one, worked out once. TrovemarkMatchPrepared gives
 * exactly what UserMatch gives for the two templates, in the same order;
 * TrovemarkIdentify compares one probe with many records and skips work only
 * where it is proved not to change the answer.
 *
 * The record's size and contents belong to one library version: store
 * records (a gallery file, say) together with TROVEMARK_VERSION_NUMBER and
 * TROVEMARK_PREPARED_BYTES, and prepare them again from the templates when
 * either differs. */

/* Bytes of one prepared record; fixed for a library version (a million
 * records take 1.5 GB). */
#define TROVEMARK_PREPARED_BYTES 1536

typedef struct TrovemarkPrepared {
    /* opaque; 8-byte aligned so records can be read in place from a mapped file */
    unsigned long long words[TROVEMARK_PREPARED_BYTES / 8];
} TrovemarkPrepared;

typedef struct TrovemarkCandidate {
    unsigned int index; /* position in the gallery given to the call, plus `base` */
    int score;          /* exact: what UserMatch(probe, candidate) gives */
} TrovemarkCandidate;

/* Decodes and prepares the template (TROVEMARK_TEMPLATE_BYTES readable bytes,
 * as for UserMatch) into *record. Returns 1, or 0 for a malformed template or
 * a null template: the record is then marked unusable, and every comparison
 * with it scores 0, as UserMatch does. A null record: returns 0, writes
 * nothing. */
TROVEMARK_API int TROVEMARK_CALL TrovemarkPrepare(const unsigned char *template_bytes,
                                                  TrovemarkPrepared *record);

/* Returns 1 when *record holds exactly what TrovemarkPrepare of this library
 * version writes for some template (an unusable record included), else 0
 * (also for a null record). Records that come from outside the process must
 * pass it before use; a comparison with records that pass is exact and safe.
 * It costs about as much as preparing the template again. */
TROVEMARK_API int TROVEMARK_CALL TrovemarkCheckPrepared(const TrovemarkPrepared *record);

/* Exactly UserMatch(probe's template, candidate's template, level, score),
 * bit for bit, including the level rules and a null score pointer. A null
 * record, or one whose header is not this version's, gives 0 and the score
 * 0. Records must be ones TrovemarkPrepare wrote or that passed
 * TrovemarkCheckPrepared: other damage is not looked for. */
TROVEMARK_API int TROVEMARK_CALL TrovemarkMatchPrepared(const TrovemarkPrepared *probe,
                                                        const TrovemarkPrepared *candidate,
                                                        int level, int *score);

/* Searches gallery[0..count) for the probe.
 *
 * A candidate qualifies when its score (UserMatch(probe, candidate)) exceeds
 * 10 x level: level 1..5, or level 0 for every candidate scoring above 0.
 * The answer is every qualifying candidate when top is 0, or the best top of
 * them when top > 0 (fewer when fewer qualify). Candidates rank by score,
 * high first, equal scores by lower index; an index is base + position.
 *
 * Returns the number of candidates in the answer and writes the best
 * min(that number, capacity) of them, ranked, to results: a return above
 * capacity means the list was cut. Returns -1, writing nothing, for bad
 * arguments: a null probe, a null gallery with count > 0, null results with
 * capacity > 0, level outside 0..5, level 0 with top 0, count above INT_MAX,
 * or indexes past UINT_MAX (base + count - 1).
 *
 * Every score written is exact. No heap; the probe's part is prepared once
 * per call, on the stack (see above). Any number of threads may
 * search at once, over shared or separate galleries; a slice of a gallery is
 * (gallery + first, count, base = first). */
TROVEMARK_API int TROVEMARK_CALL TrovemarkIdentify(const TrovemarkPrepared *probe,
                                                   const TrovemarkPrepared *gallery,
                                                   unsigned int count, unsigned int base, int level,
                                                   unsigned int top, TrovemarkCandidate *results,
                                                   unsigned int capacity);

/* Merges two ranked lists (as TrovemarkIdentify writes them, from separate
 * slices of one gallery) into one ranked list by the same rule, keeping the
 * best top (all when top is 0) and at most capacity. results must not
 * overlap either list. Returns how many it wrote, or -1 (writing nothing)
 * for a null list with a count above 0 or null results with capacity > 0.
 * The numbers in the answer add up over slices: sum the slices' returns
 * (capped at top when top > 0). */
TROVEMARK_API int TROVEMARK_CALL TrovemarkMergeCandidates(
    const TrovemarkCandidate *first, unsigned int firstCount, const TrovemarkCandidate *second,
    unsigned int secondCount, unsigned int top, TrovemarkCandidate *results, unsigned int capacity);

#ifdef __cplusplus
}
#endif

#endif
