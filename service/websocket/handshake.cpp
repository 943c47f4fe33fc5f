/*
 * Judges a parsed request head as a WebSocket upgrade and builds the bytes that answer it.
 * readUpgradeRequest settles the verdict first and fills in key, path and origin only when it is
 * Valid; switchingProtocolsAnswer then turns the key into the accept value, while
 * refusedUpgradeAnswer serves the other verdicts. The functions keep no state and touch no socket,
 * so writing the answer and ruling on the origin are left to the caller.
 */
#include "handshake.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QUrl>

namespace websocket {

namespace {

// True when one of the comma-separated tokens in values is token, in any case.
bool hasToken(const QList<QByteArray> &values, const QByteArray &token) {
    // Only the header's side is lowered, so token must be given in lower case. "keep-alive,
    // Upgrade" splits into two parts, and the second trims and lowers to "upgrade".
    for (const QByteArray &value : values)
        for (const QByteArray &part : value.split(','))
            if (part.trimmed().toLower() == token)
                return true;
    return false;
}

bool isGetOfHttp11(const QByteArray &requestLine, QByteArray &target) {
    const QList<QByteArray> tokens = requestLineParts(requestLine);
    if (tokens.size() != 3 || tokens[0] != "GET" || !tokens[2].startsWith("HTTP/1."))
        return false;
    bool ok = false;
    // "HTTP/1." is seven characters, so the rest is the minor version: "HTTP/1.1" gives 1 and
    // passes, "HTTP/1.0" gives 0 and fails, and a bare "HTTP/1." does not parse.
    const int minor = tokens[2].mid(7).toInt(&ok);
    target = tokens[1];
    return ok && minor >= 1;
}

// An origin as a browser serialises it: visible ASCII, nothing that could
// end the header line or start another.
bool echoable(const QString &origin) {
    for (const QChar c : origin)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return !origin.isEmpty();
}

} // namespace

UpgradeRequest readUpgradeRequest(const RequestHead &head) {
    UpgradeRequest request;
    QByteArray target;
    if (!head.complete || !isGetOfHttp11(head.requestLine, target) ||
        !hasToken(head.upgrades, "websocket") || !hasToken(head.connections, "upgrade") ||
        head.webSocketKeys.size() != 1 || head.webSocketKeys.first().isEmpty())
        return request;
    // Checked after everything else, so WrongVersion means that only the version stood in the way.
    if (!hasToken(head.webSocketVersions, "13")) {
        request.verdict = UpgradeRequest::WrongVersion;
        return request;
    }
    request.verdict = UpgradeRequest::Valid;
    request.key = head.webSocketKeys.first();
    request.path = QUrl::fromEncoded(target).path();
    // A repeated Origin does not change the verdict; it is reported beside the first value.
    request.originRepeated = head.origins.size() > 1;
    if (!head.origins.isEmpty()) {
        const QByteArray &origin = head.origins.first();
        request.origin = QString::fromLatin1(origin.constData(), origin.size());
    }
    return request;
}

QByteArray acceptValue(const QByteArray &key) {
    // The key is hashed as the base64 text it arrived as, not decoded first. The raw 20-byte
    // digest becomes 28 characters.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray switchingProtocolsAnswer(const QByteArray &key, const QByteArray &serverName,
                                    const QString &origin, const QDateTime &now) {
    // The C locale keeps day and month names English on any system, and GMT is literal text here,
    // so the time must be turned to UTC first.
    const QByteArray date =
        QLocale::c()
            .toString(now.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toLatin1();
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           acceptValue(key) + "\r\nServer: " + serverName +
           "\r\n"
           "Access-Control-Allow-Credentials: false\r\n"
           "Access-Control-Allow-Methods: GET\r\n"
           "Access-Control-Allow-Headers: content-type\r\n"
           "Access-Control-Allow-Origin: " +
           (echoable(origin) ? origin.toLatin1() : QByteArray("*")) + "\r\nDate: " + date +
           "\r\n\r\n";
}

QByteArray forbiddenAnswer() {
    return "HTTP/1.1 403 Access Forbidden\r\n\r\n";
}

QByteArray refusedUpgradeAnswer(UpgradeRequest::Verdict verdict) {
    if (verdict == UpgradeRequest::WrongVersion)
        return "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const QByteArray line =
        "A WebSocket handshake is a GET of HTTP/1.1 with Connection: Upgrade, one "
        "Sec-WebSocket-Key and Sec-WebSocket-Version: 13.\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           QByteArray::number(line.size()) + "\r\nConnection: close\r\n\r\n" + line;
}

} // namespace websocket
