/* The service's view of the reader's device library "palvex".
 * The vendor library and our simulated reader both provide these 13
 * functions with C linkage; the service binds them at load time. */
#ifndef PALVEX_H
#define PALVEX_H

#if defined(_WIN32)
#if defined(PALVEX_BUILDING)
#define PALVEX_API __declspec(dllexport)
#else
#define PALVEX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define PALVEX_API __attribute__((visibility("default")))
#else
#define PALVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the buffers the service hands to the library. */
enum { PALVEX_TEMPLATE_BYTES = 512, PALVEX_IMAGE_BYTES = 98304, PALVEX_SN_BYTES = 32 };

/* Nonzero when a reader was opened. The service passes three zeros. */
PALVEX_API int OpenDevice(int port, int baud, int flags);
/* Nonzero when the link is up. The service passes 0. */
PALVEX_API int LinkDevice(int password);
/* Writes the serial-number text into sn (PALVEX_SN_BYTES bytes). */
PALVEX_API int GetDeviceSnStr(int index, char *sn);
/* Closes the reader; harmless when none is open. */
PALVEX_API int CloseDevice(void);

/* Start a job and return at once; progress is polled with GetWorkMsg. */
PALVEX_API int EnrollTemplate(void);
PALVEX_API int CaptureTemplate(void);

/* One event per call: 1, 2, 3, 8, 255 progress; 5 capture ended;
 * 6 enrolment ended; 7 new image; anything else means nothing new. */
PALVEX_API int GetWorkMsg(void);
/* Outcome of the job that ended: nonzero = success. */
PALVEX_API int GetRetMsg(void);

/* Template of the ended job into tp (PALVEX_TEMPLATE_BYTES), length in *tplen. */
PALVEX_API int GetTemplateByCap(unsigned char *tp, int *tplen);
PALVEX_API int GetTemplateByEnl(unsigned char *tp, int *tplen);

/* Size of the latest image, then its grey pixels (rows from the top,
 * packed, at most PALVEX_IMAGE_BYTES). *size is not read by the service. */
PALVEX_API int GetImageSize(int *width, int *height);
PALVEX_API int GetRawImage(unsigned char *image, int *size);

/* Score of two templates; size is the byte count of dst. */
PALVEX_API int MatchTemplateOne(unsigned char *src, unsigned char *dst, int size);

#ifdef __cplusplus
}
#endif

#endif
