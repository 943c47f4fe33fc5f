/* trovemark: compares two minutiae templates.
 *
 * Contracts of every function below:
 * - No heap: nothing is allocated, and the library keeps no state, so every
 *   function may be called from any number of threads at once, unlocked.
 * - Stack: a UserMatch call uses about 35 KB of the calling thread's stack
 *   (34,586 bytes measured on x86-64, g++ 12, -O2); give calling threads at
 *   least 64 KB. The version functions use a few bytes.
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

#ifdef __cplusplus
}
#endif

#endif
