#include "request_head.h"

#include "connection_limits.h"

RequestHead readRequestHead(const QByteArray &bytes) {
    RequestHead head;
    int start = 0;
    bool requestLine = true;
    while (start < bytes.size() && start < kMaxRequestHeadBytes) {
        const int end = bytes.indexOf('\n', start);
        if (end < 0 || end >= kMaxRequestHeadBytes)
            break;
        const QByteArray line = bytes.mid(start, end - start).trimmed();
        start = end + 1;
        if (requestLine) {
            requestLine = false;
            head.requestLine = line;
            if (!line.isEmpty())
                continue;
        }
        if (line.isEmpty()) {
            head.complete = true;
            head.length = start;
            return head;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        QList<QByteArray> *values = name == "host"      ? &head.hosts
                                    : name == "upgrade" ? &head.upgrades
                                    : name == "origin"  ? &head.origins
                                    : name == "access-control-request-headers"
                                        ? &head.corsRequestHeaders
                                    : name == "connection"            ? &head.connections
                                    : name == "sec-websocket-key"     ? &head.webSocketKeys
                                    : name == "sec-websocket-version" ? &head.webSocketVersions
                                                                      : nullptr;
        if (values)
            values->append(line.mid(colon + 1).trimmed());
    }
    head.tooLong = bytes.size() >= kMaxRequestHeadBytes;
    return head;
}

QList<QByteArray> requestLineParts(const QByteArray &requestLine) {
    QList<QByteArray> parts;
    for (const QByteArray &part : requestLine.split(' '))
        if (!part.isEmpty())
            parts.append(part);
    return parts;
}

bool hostAllowed(const QByteArray &host, quint16 port) {
    const QByteArray value = host.toLower();
    // The port follows the last colon, unless that colon is inside [::1].
    QByteArray name = value;
    const int colon = value.lastIndexOf(':');
    if (colon >= 0 && colon > value.lastIndexOf(']')) {
        if (value.mid(colon + 1) != QByteArray::number(port))
            return false;
        name = value.left(colon);
    }
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool requestHostAllowed(const RequestHead &head, quint16 port) {
    return head.complete && head.hosts.size() == 1 && hostAllowed(head.hosts.first(), port);
}
