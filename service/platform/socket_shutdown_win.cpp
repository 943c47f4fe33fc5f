/*
 * SD_SEND ends only sending; the handle stays open until closesocket.
 */
#include "socket_shutdown.h"

#include <winsock2.h>

bool shutdownSending(qintptr descriptor) {
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
}
