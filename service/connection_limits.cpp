#include "connection_limits.h"

bool pageFellBehind(qint64 queuedBytes) {
    return queuedBytes > kMaxQueuedBytesPerPage;
}

bool pageCapReached(int pages) {
    return pages >= kMaxPages;
}

bool handshakeCapReached(int handshakesInProgress) {
    return handshakesInProgress >= kMaxHandshakesInProgress;
}
