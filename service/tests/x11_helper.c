/* Small X11 steps the desktop tests need and the stock tools lack:
 *   x11_helper wait-tray TIMEOUT_MS   exit 0 once a system tray owns its selection
 *   x11_helper close WINDOW_ID        ask a window to close, as a title-bar button would */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The monotonic clock doesn't jump when the system time is set, so a deadline built on it holds. */
static long nowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

/* The selection name carries the screen number, _NET_SYSTEM_TRAY_S0 for screen 0. The deadline is
   tested before the owner, so a timeout of 0 fails without asking. */
static int waitTray(Display *dpy, long timeoutMs) {
    char name[64];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(dpy));
    const Atom selection = XInternAtom(dpy, name, False);
    const long end = nowMs() + timeoutMs;
    const struct timespec pause = {0, 5 * 1000000L};
    while (nowMs() < end) {
        if (XGetSelectionOwner(dpy, selection) != None)
            return 0;
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "no tray owns %s\n", name);
    return 1;
}

static int closeWindow(Display *dpy, Window window) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    /* Format 32 makes the data an array of longs: the protocol atom first, then the timestamp. */
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    /* With an empty event mask the server delivers the event to the client that created the
       window. */
    XSendEvent(dpy, window, False, NoEventMask, &event);
    /* Pushes the request out and waits until the server has handled it, not until the window is
       gone. */
    XSync(dpy, False);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s wait-tray TIMEOUT_MS | close WINDOW_ID\n", argv[0]);
        return 2;
    }
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    /* Stays 2 when the first argument names neither command. */
    int rc = 2;
    if (strcmp(argv[1], "wait-tray") == 0)
        rc = waitTray(dpy, strtol(argv[2], NULL, 10));
    else if (strcmp(argv[1], "close") == 0)
        rc = closeWindow(dpy, (Window)strtoul(argv[2], NULL, 0));
    XCloseDisplay(dpy);
    return rc;
}
