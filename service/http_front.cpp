#include "http_front.h"

#include <QList>

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

// Echoed into our answer, so only header names and the commas and spaces
// between them: a bare carriage return inside a line must not start a header.
QByteArray safeHeaderList(const QList<QByteArray> &values) {
    QByteArray joined;
    for (const QByteArray &value : values) {
        if (value.isEmpty())
            continue;
        for (char c : value)
            if (!isTokenChar(c) && c != ',' && c != ' ')
                return QByteArray();
        if (!joined.isEmpty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

QByteArray jsonString(const QByteArray &bytes) {
    QByteArray text = "\"";
    for (char c : bytes) {
        const uchar u = uchar(c);
        // Each byte as its Latin-1 character; markup escaped as well, so the
        // body stays inert wherever it is shown.
        if (u < 0x20 || u >= 0x7f || c == '<' || c == '>' || c == '&') {
            text += "\\u00";
            text += QByteArray::number(u, 16).rightJustified(2, '0');
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

QByteArray answer(const QByteArray &status, const QByteArray &headers, const QByteArray &type,
                  const QByteArray &body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\n" + headers +
           "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

QByteArray textAnswer(const QByteArray &status, const QByteArray &headers, const QByteArray &line) {
    return answer(status, headers, "text/plain; charset=utf-8", line + "\n");
}

} // namespace

QString originText(const PlainRequest &request) {
    return QString::fromLatin1(request.origin.constData(), request.origin.size());
}

bool asksForWebSocket(const RequestHead &head) {
    for (const QByteArray &value : head.upgrades)
        if (value.toLower().contains("websocket"))
            return true;
    return false;
}

PlainRequest readPlainRequest(const RequestHead &head) {
    PlainRequest request;
    const QList<QByteArray> tokens = requestLineParts(head.requestLine);
    if (tokens.size() != 3 || (tokens[2] != "HTTP/1.1" && tokens[2] != "HTTP/1.0") ||
        head.origins.size() > 1)
        return request;
    request.hasOrigin = !head.origins.isEmpty();
    if (request.hasOrigin)
        request.origin = head.origins.first();

    const QByteArray &method = tokens[0];
    const QByteArray &target = tokens[1];
    const int query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    if (path == "/status") {
        if (method == "GET") {
            request.kind = PlainKind::Status;
        } else if (method == "OPTIONS") {
            request.kind = PlainKind::Preflight;
            request.allowHeaders = safeHeaderList(head.corsRequestHeaders);
        } else {
            request.kind = PlainKind::WrongMethod;
        }
    } else if (path == "/" || path == "/v2") {
        request.kind = PlainKind::UpgradeRequired;
    } else {
        request.kind = PlainKind::NotFound;
    }
    return request;
}

QByteArray statusBody(const QByteArray &version, const PlainRequest &request, bool originAccepted) {
    return "{\"service\":\"quenlith\",\"version\":" + jsonString(version) +
           ",\"protocols\":[1,2],\"origin\":" +
           (request.hasOrigin ? jsonString(request.origin) : QByteArray("null")) +
           ",\"originAllowed\":" + (originAccepted ? "true" : "false") + "}";
}

QByteArray plainAnswer(const PlainRequest &request, const QByteArray &version,
                       bool originAccepted) {
    switch (request.kind) {
    case PlainKind::Status:
        return answer("200 OK", QByteArray(), "application/json",
                      statusBody(version, request, originAccepted));
    case PlainKind::Preflight: {
        QByteArray headers = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                             "Access-Control-Allow-Methods: GET\r\n";
        if (!request.allowHeaders.isEmpty())
            headers += "Access-Control-Allow-Headers: " + request.allowHeaders + "\r\n";
        // Without no-store: Max-Age is what lets the browser keep the answer.
        return headers + "Access-Control-Allow-Private-Network: true\r\n"
                         "Access-Control-Max-Age: 600\r\nConnection: close\r\n\r\n";
    }
    case PlainKind::WrongMethod:
        return textAnswer("405 Method Not Allowed", "Allow: GET, OPTIONS\r\n",
                          "/status answers GET, and OPTIONS for a preflight.");
    case PlainKind::UpgradeRequired:
        return textAnswer("426 Upgrade Required", "Upgrade: websocket\r\n",
                          "Open a WebSocket here: ws://127.0.0.1:21187/ for protocol 1, "
                          "/v2 for protocol 2.");
    case PlainKind::NotFound:
        return textAnswer("404 Not Found", QByteArray(),
                          "Nothing here: GET /status tells whether quenlith runs, and pages "
                          "connect by WebSocket to / or /v2.");
    case PlainKind::BadRequest:
        break;
    }
    return textAnswer("400 Bad Request", QByteArray(),
                      "Send one HTTP/1.1 request with at most one Origin, such as GET /status.");
}
