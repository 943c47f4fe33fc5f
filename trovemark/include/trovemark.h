/* trovemark: compares two minutiae templates.
 * Plain C interface; safe to call from any number of threads. */
#ifndef TROVEMARK_H
#define TROVEMARK_H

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

/* Compares template1 (A) with template2 (B) at level 1..5 (low 8 bits
 * count). Writes the score 0..100 to *score on every call and returns 1
 * when it exceeds 10 x level, else 0. */
TROVEMARK_API int TROVEMARK_CALL UserMatch(const unsigned char *template1,
                                           const unsigned char *template2, int level, int *score);

/* Writes 100 bytes into buffer: the NUL-terminated banner, then zeros. */
TROVEMARK_API void TROVEMARK_CALL SYGetVersion(char *buffer);

/* Writes the 10-character version tag, without a terminating NUL. */
TROVEMARK_API void TROVEMARK_CALL FL_GetVersion(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
