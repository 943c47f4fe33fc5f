// Ending only the sending half of a connected socket, so that a page still
// sending when it is closed reads our close frame and the end of the stream
// instead of a reset. One implementation file per platform.
#pragma once

#include <QtGlobal>

// False when the system refused; the caller then closes the whole socket.
bool shutdownSending(qintptr descriptor);
