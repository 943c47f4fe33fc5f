/* Control interface of the simulated reader, for tests that load the
 * simulator in-process. The real device library has none of these, so
 * callers must only use them when they know they run on the simulator. */
#ifndef PALVEX_SIM_H
#define PALVEX_SIM_H

#if defined(_WIN32)
#if defined(PALVEX_BUILDING)
#define PALVEXSIM_API __declspec(dllexport)
#else
#define PALVEXSIM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define PALVEXSIM_API __attribute__((visibility("default")))
#else
#define PALVEXSIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Virtual fingers are numbered 1..PALVEXSIM_FINGER_COUNT. */
enum { PALVEXSIM_FINGER_COUNT = 10 };

/* Back to the default behaviour: reader attached and closed, finger 1,
 * default job sequences, real-time clock, empty call log, no job, no
 * templates. The scenario named by PALVEX_SIM_SCENARIO is not reread. */
PALVEXSIM_API void palvexsim_reset(void);

/* Resets, then applies a scenario given as JSON text (the format of the
 * scenario file). Returns 1 on success. On failure the defaults stay in
 * force and, when error is not null, a NUL-terminated reason is written
 * into error (at most error_size bytes). */
PALVEXSIM_API int palvexsim_load_scenario(const char *text, char *error, int error_size);

/* Plugs the reader in (1) or pulls it out (0). Pulling it out closes it
 * and makes a running job end with failure at the next poll. */
PALVEXSIM_API void palvexsim_set_attached(int attached);

/* Finger used by the next jobs. Returns 1, or 0 for an unknown id. */
PALVEXSIM_API int palvexsim_set_finger(int finger);

/* Clock. In manual mode the simulated time stands still except for
 * palvexsim_advance_ms, so a test decides exactly when events fall due. */
PALVEXSIM_API void palvexsim_set_manual_clock(int manual);
PALVEXSIM_API void palvexsim_advance_ms(int milliseconds);

/* Call log. Every call of the 13 device functions is recorded as a text
 * line such as "OpenDevice(0,0,0)" or "GetTemplateByCap(ptr,ptr)" (pointer
 * arguments show as ptr or null) together with its result. Idle polls,
 * a GetWorkMsg that returns 0 and the GetRetMsg right after it, are left
 * out unless palvexsim_log_idle_polls(1) was called. The log keeps the
 * first PALVEXSIM_LOG_CAPACITY entries; later ones are only counted. */
enum { PALVEXSIM_LOG_CAPACITY = 4096 };

PALVEXSIM_API int palvexsim_log_count(void);
/* Copies entry index into text (NUL-terminated, at most text_size bytes)
 * and its result into *result (either may be null). Returns 1, or 0 when
 * index is out of range. */
PALVEXSIM_API int palvexsim_log_entry(int index, char *text, int text_size, int *result);
/* All entries, one per line ending in '\n', into buffer (NUL-terminated,
 * truncated to buffer_size). Returns the length the whole text needs,
 * without the NUL. */
PALVEXSIM_API int palvexsim_log_text(char *buffer, int buffer_size);
/* Entries that did not fit since the last clear. */
PALVEXSIM_API int palvexsim_log_dropped(void);
PALVEXSIM_API void palvexsim_log_clear(void);
PALVEXSIM_API void palvexsim_log_idle_polls(int on);

#ifdef __cplusplus
}
#endif

#endif
