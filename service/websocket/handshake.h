// The server's side of the WebSocket opening handshake (RFC 6455 section 4.2)
// as plain functions over a request head that has already passed the Host
// rule. The answers are byte for byte the ones pages were given before.
#pragma once

#include "request_head.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace websocket {

struct UpgradeRequest {
    enum Verdict {
        Valid,
        WrongVersion, // no Sec-WebSocket-Version of 13: answered with the one we speak
        Malformed,    // not a GET of HTTP/1.1 or later, or a header missing
    };
    Verdict verdict = Malformed;
    QByteArray key;
    // The path of the target, decoded as a URL: "/v2?x=1" and "/%76%32" are "/v2".
    QString path;
    // The Origin header as the origin rule reads it, each byte one Latin-1
    // character; empty when there is none. More than one is refused.
    QString origin;
    bool originRepeated = false;
};

UpgradeRequest readUpgradeRequest(const RequestHead &head);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
QByteArray acceptValue(const QByteArray &key);

// 101 Switching Protocols. origin is echoed in Access-Control-Allow-Origin,
// "*" when empty or not plain visible ASCII; now gives the Date line.
QByteArray switchingProtocolsAnswer(const QByteArray &key, const QByteArray &serverName,
                                    const QString &origin, const QDateTime &now);

// An origin the service does not accept.
QByteArray forbiddenAnswer();

// The answer for a verdict other than Valid.
QByteArray refusedUpgradeAnswer(UpgradeRequest::Verdict verdict);

} // namespace websocket
