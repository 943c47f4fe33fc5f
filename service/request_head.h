// The head of a page's HTTP request, read before the WebSocket library sees
// it, and the rule for its Host header: a name a page on this machine uses
// for the service, so a web site that rebinds its own name to 127.0.0.1 is
// refused even when it names an allowed origin.
#pragma once

#include <QByteArray>
#include <QList>

struct RequestHead {
    bool complete = false;   // the empty line that ends the head has arrived
    bool tooLong = false;    // no end within kMaxRequestHeadBytes
    QByteArray requestLine;  // the first line, trimmed
    QList<QByteArray> hosts; // every Host header's value, trimmed
    // The headers a plain request is answered by, each value trimmed.
    QList<QByteArray> upgrades;
    QList<QByteArray> origins;
    QList<QByteArray> corsRequestHeaders; // Access-Control-Request-Headers
    // The headers of a WebSocket upgrade.
    QList<QByteArray> connections;
    QList<QByteArray> webSocketKeys;
    QList<QByteArray> webSocketVersions;
    int length = 0; // bytes up to and with the empty line, when complete
};

// Reads the request head at the start of bytes. Lines end at "\n" and are
// trimmed, and header names compare without regard to case. The head is
// read once, here, for the Host rule, plain answers and the handshake alike.
RequestHead readRequestHead(const QByteArray &bytes);

// The words of a request line (method, target, version), split at runs of
// spaces.
QList<QByteArray> requestLineParts(const QByteArray &requestLine);

// A Host value that names this machine: 127.0.0.1, localhost (any case) or
// [::1], with no port or exactly port.
bool hostAllowed(const QByteArray &host, quint16 port);

// A complete head with exactly one Host header, and that one allowed.
bool requestHostAllowed(const RequestHead &head, quint16 port);
