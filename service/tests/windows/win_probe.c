/* What a check script sees of the wine desktop from inside it. A Qt program
 * draws its windows inside explorer's desktop window, so the X server knows
 * none of them; here they are, with their process, place and title.
 *
 *   win_probe windows          every top-level window, one a line
 *   win_probe foreground       the window that takes the keys
 *   win_probe close HWND       asks HWND to close, as its title bar's X does
 *
 * A line: handle, process id, 1 when visible, x y width height on the screen,
 * class, a tab, the title (UTF-8). Exit code 2 for bad use. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put_utf8(const WCHAR *text) {
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (n > 1)
        fwrite(buffer, 1, (size_t)(n - 1), stdout);
}

static BOOL CALLBACK print_window(HWND hwnd, LPARAM unused) {
    WCHAR title[1024] = L"";
    WCHAR cls[256] = L"";
    DWORD pid = 0;
    RECT r = {0, 0, 0, 0};
    (void)unused;
    GetWindowTextW(hwnd, title, 1024);
    GetClassNameW(hwnd, cls, 256);
    GetWindowThreadProcessId(hwnd, &pid);
    GetWindowRect(hwnd, &r);
    printf("0x%lx %lu %d %ld %ld %ld %ld ", (unsigned long)(ULONG_PTR)hwnd, (unsigned long)pid,
           IsWindowVisible(hwnd) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    put_utf8(cls);
    putchar('\t');
    put_utf8(title);
    putchar('\n');
    return TRUE;
}

static HWND parse_hwnd(const char *text) {
    char *end = NULL;
    unsigned long value = strtoul(text, &end, 0);
    if (end == text || *end != '\0' || !IsWindow((HWND)(ULONG_PTR)value)) {
        fprintf(stderr, "win_probe: %s is no window\n", text);
        exit(1);
    }
    return (HWND)(ULONG_PTR)value;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "windows") == 0) {
        return EnumWindows(print_window, 0) ? 0 : 1;
    }
    if (argc == 2 && strcmp(argv[1], "foreground") == 0) {
        HWND hwnd = GetForegroundWindow();
        if (hwnd)
            print_window(hwnd, 0);
        return hwnd ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "close") == 0) {
        return PostMessageW(parse_hwnd(argv[2]), WM_CLOSE, 0, 0) ? 0 : 1;
    }
    fprintf(stderr, "usage: win_probe windows | foreground | close HWND\n");
    return 2;
}
