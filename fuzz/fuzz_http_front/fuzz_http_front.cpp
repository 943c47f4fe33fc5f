// Input: the first bytes a connection sends. For a head that does not ask for
// a WebSocket, every answer is one well-formed HTTP/1.1 head (CRLF lines, no
// stray CR or LF, so nothing the page sent can start a header of ours), its
// Content-Length is its body's, a status body is one JSON object of ASCII
// that gives back the origin as sent, and more bytes behind a complete head
// change nothing.
#include "http_front.h"
#include "request_head.h"
#include "../fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

void checkAnswer(const QByteArray &answer, PlainKind kind) {
    check(answer.startsWith("HTTP/1.1 "));
    const int end = answer.indexOf("\r\n\r\n");
    check(end > 0);
    const QByteArray head = answer.left(end);
    const QByteArray body = answer.mid(end + 4);
    const QList<QByteArray> lines = head.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = i + 1 < lines.size() ? lines[i].chopped(1) : lines[i];
        check(i + 1 == lines.size() || lines[i].endsWith('\r'));
        check(!line.contains('\r') && !line.isEmpty());
        for (char c : line) {
            check(uchar(c) >= 0x20 && uchar(c) < 0x7f);
        }
        if (i == 0) {
            continue;
        }
        const int colon = line.indexOf(": ");
        check(colon > 0);
        for (char c : line.left(colon)) {
            check(isTokenChar(c));
        }
    }
    const bool noContent = kind == PlainKind::Preflight;
    check(noContent == body.isEmpty());
    check(noContent != head.contains("\r\nContent-Length: " + QByteArray::number(body.size())));
    check(head.contains("\r\nAccess-Control-Allow-Origin: *"));
    check(head.endsWith("\r\nConnection: close"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const RequestHead head = readRequestHead(bytes);
    if (!head.complete || asksForWebSocket(head)) {
        return 0;
    }
    const PlainRequest request = readPlainRequest(head);
    check(request.kind != PlainKind::Preflight || request.allowHeaders.isEmpty() ||
          !request.allowHeaders.contains('\r'));
    check(request.hasOrigin || request.origin.isEmpty());

    const RequestHead longer = readRequestHead(bytes + "\r\nOrigin: x\r\nUpgrade: websocket\r\n");
    const PlainRequest again = readPlainRequest(longer);
    check(!asksForWebSocket(longer) && again.kind == request.kind &&
          again.origin == request.origin && again.allowHeaders == request.allowHeaders);

    for (bool accepted : {false, true}) {
        const QByteArray answer = plainAnswer(request, "1.0.0", accepted);
        checkAnswer(answer, request.kind);
        if (request.kind != PlainKind::Status) {
            continue;
        }
        const QByteArray body = statusBody("1.0.0", request, accepted);
        check(answer.endsWith("\r\n\r\n" + body));
        for (char c : body) {
            check(uchar(c) >= 0x20 && uchar(c) < 0x7f);
        }
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(body, &error).object();
        check(error.error == QJsonParseError::NoError && object.size() == 5);
        check(object.value(QStringLiteral("originAllowed")).toBool(!accepted) == accepted);
        const QJsonValue origin = object.value(QStringLiteral("origin"));
        check(request.hasOrigin ? origin.toString() == originText(request) : origin.isNull());
    }
    return 0;
}
