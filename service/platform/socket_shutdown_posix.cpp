/*
 * SHUT_WR ends only sending; the descriptor stays open for reading.
 */
#include "socket_shutdown.h"

#include <sys/socket.h>

bool shutdownSending(qintptr descriptor) {
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
}
