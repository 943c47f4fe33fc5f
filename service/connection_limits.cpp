/*
 * Compares counts with the limits and picks the waiting handshake that gives way. Queues may fill
 * to exactly their bound, while the caps already hold at their number.
 */
#include "connection_limits.h"

bool pageFellBehind(qint64 queuedBytes) {
    return queuedBytes > kMaxQueuedBytesPerPage;
}

bool pagesFellBehind(qint64 queuedBytes) {
    return queuedBytes > kMaxQueuedBytesAllPages;
}

bool pageCapReached(int pages) {
    return pages >= kMaxPages;
}

bool handshakeCapReached(int handshakesInProgress) {
    return handshakesInProgress >= kMaxHandshakesInProgress;
}

int connectionToEvict(const QVector<PendingConnection> &pending, qint64 nowMs) {
    int silent = -1;
    int slow = -1;
    for (int i = 0; i < pending.size(); ++i) {
        const PendingConnection &c = pending[i];
        if (c.answering)
            continue;
        int &oldest = c.heard ? slow : silent;
        // At nowMs 5000 a heard connection accepted at 4001 is 999 ms old and stays; one accepted
        // at 4000 may go.
        if (c.heard && nowMs - c.acceptedAtMs < kEvictableHeadMs)
            continue;
        if (oldest < 0 || c.acceptedAtMs < pending[oldest].acceptedAtMs)
            oldest = i;
    }
    return silent >= 0 ? silent : slow;
}
