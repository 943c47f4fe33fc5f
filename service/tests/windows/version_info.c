/* Reads a program's version block back as Windows itself reads it (Explorer's
 * Details tab, an installer's version check): the fixed numbers, the strings
 * of every translation the block lists, and how many icons the file holds.
 *
 *   version_info FILE
 *
 * One NAME=VALUE line each, UTF-8. Exit code 1 when the file has no version
 * block, 2 for bad use. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

static const WCHAR *const names[] = {L"CompanyName",    L"FileDescription",  L"FileVersion",
                                     L"InternalName",   L"OriginalFilename", L"ProductName",
                                     L"ProductVersion", L"LegalCopyright",   L"Comments"};

/* Passing -1 makes the count include the terminating zero, so n is 1 for an empty text and 0 when
   the conversion fails, for instance when the result doesn't fit the buffer. Nothing is written in
   either case; otherwise the zero is left off. */
static void put_utf8(const WCHAR *text) {
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (n > 1)
        fwrite(buffer, 1, (size_t)(n - 1), stdout);
}

/* Each DWORD packs two parts, the high word first: ms 0x00010002 and ls 0x00030004 print as
   1.2.3.4. */
static void put_version(const char *name, DWORD ms, DWORD ls) {
    printf("%s=%lu.%lu.%lu.%lu\n", name, (unsigned long)HIWORD(ms), (unsigned long)LOWORD(ms),
           (unsigned long)HIWORD(ls), (unsigned long)LOWORD(ls));
}

int main(void) {
    int argc = 0;
    /* The arguments are taken as UTF-16, so a file name outside the ANSI code page still opens. */
    WCHAR **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) {
        fprintf(stderr, "usage: version_info FILE\n");
        return 2;
    }
    const WCHAR *file = argv[1];
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0) {
        fprintf(stderr, "version_info: no version block (error %lu)\n", GetLastError());
        return 1;
    }
    void *block = malloc(size);
    if (!block || !GetFileVersionInfoW(file, 0, size, block)) {
        fprintf(stderr, "version_info: the version block cannot be read (error %lu)\n",
                GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* The query returns a pointer into block, not a copy, so block may be freed only after the
       last value is printed. The length is checked before the signature is read. */
    if (VerQueryValueW(block, L"\\", (void **)&fixed, &length) && length >= sizeof *fixed &&
        fixed->dwSignature == 0xFEEF04BD) {
        put_version("Fixed.FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        put_version("Fixed.ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        /* Only the bits set in the mask are valid: flags 0x3 with mask 0x1 print as 0x1. */
        printf("Fixed.FileFlags=0x%lx\n",
               (unsigned long)(fixed->dwFileFlags & fixed->dwFileFlagsMask));
        printf("Fixed.FileOS=0x%lx\n", (unsigned long)fixed->dwFileOS);
        printf("Fixed.FileType=%lu\n", (unsigned long)fixed->dwFileType);
    } else {
        printf("Fixed=missing\n");
    }

    struct Translation {
        WORD language;
        WORD codepage;
    } *translations = NULL;
    if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void **)&translations, &length)) {
        /* The length is in bytes and an entry takes four, so 8 bytes mean two translations. */
        for (UINT t = 0; t < length / sizeof *translations; ++t) {
            WCHAR path[128];
            printf("Translation=%04x%04x\n", translations[t].language, translations[t].codepage);
            for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
                WCHAR *value = NULL;
                UINT chars = 0;
                /* The key is language and code page as eight hex digits: 0x0409 and 0x04b0 give
                   \StringFileInfo\040904b0\CompanyName for the first name. */
                swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[t].language,
                         translations[t].codepage, names[i]);
                /* A name that this translation lacks gets no line at all. */
                if (VerQueryValueW(block, path, (void **)&value, &chars) && value) {
                    printf("%04x%04x.", translations[t].language, translations[t].codepage);
                    put_utf8(names[i]);
                    putchar('=');
                    put_utf8(value);
                    putchar('\n');
                }
            }
        }
    }
    /* Index -1 with no icon arrays asks for the number of icons and extracts none. */
    printf("Icons=%u\n", ExtractIconExW(file, -1, NULL, NULL, 0));
    free(block);
    return 0;
}
