/* Tells every top-level window that a USB device arrived or was removed, as
 * Windows does when a reader is plugged in or pulled out: WM_DEVICECHANGE with
 * DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a device-interface record
 * of the USB device class. The record goes by pointer; the system copies it
 * into each receiving process (dbch_size says how much).
 *
 *   send_device_change arrival|removal DEVICE_PATH
 *
 * Exit code 0 when the message went out, 1 when it could not be sent. */
#include <windows.h>

#include <dbt.h>
#include <shellapi.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* GUID_DEVINTERFACE_USB_DEVICE */
static const GUID usb_device_interface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

int main(void) {
    int argc = 0;
    WCHAR **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    WPARAM event;
    if (!argv || argc != 3) {
        fprintf(stderr, "usage: send_device_change arrival|removal DEVICE_PATH\n");
        return 2;
    }
    if (wcscmp(argv[1], L"arrival") == 0) {
        event = DBT_DEVICEARRIVAL;
    } else if (wcscmp(argv[1], L"removal") == 0) {
        event = DBT_DEVICEREMOVECOMPLETE;
    } else {
        fprintf(stderr, "send_device_change: the first argument is neither arrival nor removal\n");
        return 2;
    }

    size_t units = wcslen(argv[2]) + 1;
    size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + units * sizeof(WCHAR);
    if (size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
    DEV_BROADCAST_DEVICEINTERFACE_W *record = calloc(1, size);
    if (!record)
        return 1;
    record->dbcc_size = (DWORD)size;
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_reserved = 0;
    record->dbcc_classguid = usb_device_interface;
    memcpy(record->dbcc_name, argv[2], units * sizeof(WCHAR));

    /* Sent, not posted: the record must stay alive until every window has read it. */
    DWORD_PTR answer = 0;
    LRESULT sent = SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, (LPARAM)record,
                                       SMTO_ABORTIFHUNG, 10000, &answer);
    free(record);
    if (!sent) {
        fprintf(stderr, "send_device_change: the broadcast failed (error %lu)\n", GetLastError());
        return 1;
    }
    printf("sent %ls, %u bytes\n", argv[1], (unsigned)size);
    return 0;
}
