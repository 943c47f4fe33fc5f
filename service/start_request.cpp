#include "start_request.h"

StartRequest readStartRequest(const QByteArray &received) {
    const QByteArray bounded = received.left(kMaxStartRequestBytes);
    const int end = bounded.indexOf('\n');
    if (end < 0)
        return bounded.size() < kMaxStartRequestBytes ? StartRequest::Incomplete
                                                      : StartRequest::Show;
    return bounded.left(end).trimmed() == "quit" ? StartRequest::Quit : StartRequest::Show;
}
