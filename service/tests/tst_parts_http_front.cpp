// Which requests the HTTP front answers itself, and the bytes of each answer.
#include "http_front.h"
#include "request_head.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

Q_DECLARE_METATYPE(PlainKind)

namespace {

const QByteArray kHost = "Host: 127.0.0.1:21187\r\n";

PlainRequest plain(const QByteArray &head) {
    return readPlainRequest(readRequestHead(head));
}

// Header lines of an answer, by lower-case name; the body after the empty line.
struct Answer {
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

Answer split(const QByteArray &bytes) {
    Answer answer;
    const int end = bytes.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    answer.statusLine = lines.first().trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        answer.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    answer.body = bytes.mid(end + 4);
    return answer;
}

} // namespace

class TestHttpFront : public QObject {
    Q_OBJECT

private slots:
    void webSocketRequestsPassUntouched_data();
    void webSocketRequestsPassUntouched();
    void plainRequests_data();
    void plainRequests();
    void statusAnswerIsExact();
    void preflightAnswerIsExact();
    void shortAnswers_data();
    void shortAnswers();
    void originIsEscapedInTheBody_data();
    void originIsEscapedInTheBody();
};

void TestHttpFront::webSocketRequestsPassUntouched_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("webSocket");
    const QByteArray upgrade = "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    QTest::newRow("browser, /") << "GET / HTTP/1.1\r\n" + kHost + "Upgrade: websocket\r\n" +
                                       upgrade + "\r\n"
                                << true;
    QTest::newRow("browser, /v2") << "GET /v2 HTTP/1.1\r\n" + kHost + "Upgrade: websocket\r\n" +
                                         upgrade + "\r\n"
                                  << true;
    // Today ws://…/status is a protocol-1 page, and stays one.
    QTest::newRow("upgrade to /status")
        << "GET /status HTTP/1.1\r\n" + kHost + "Upgrade: websocket\r\n" + upgrade + "\r\n"
        << true;
    QTest::newRow("any case") << "GET / HTTP/1.1\r\n" + kHost + "UPGRADE:WebSocket\r\n\r\n" << true;
    QTest::newRow("in a list") << "GET / HTTP/1.1\r\n" + kHost + "Upgrade: h2c, websocket\r\n\r\n"
                               << true;
    QTest::newRow("second Upgrade line")
        << "GET / HTTP/1.1\r\n" + kHost + "Upgrade: h2c\r\nUpgrade: websocket\r\n\r\n"
        << true;
    QTest::newRow("broken request line") << "GET\r\n" + kHost + "Upgrade: websocket\r\n\r\n"
                                         << true;
    QTest::newRow("another protocol") << "GET / HTTP/1.1\r\n" + kHost + "Upgrade: h2c\r\n\r\n"
                                      << false;
    QTest::newRow("fetch") << "GET /status HTTP/1.1\r\n" + kHost + "\r\n" << false;
    QTest::newRow("upgrade in another header")
        << "GET / HTTP/1.1\r\n" + kHost + "X-Upgrade: websocket\r\n\r\n"
        << false;
}

void TestHttpFront::webSocketRequestsPassUntouched() {
    QFETCH(QByteArray, head);
    QFETCH(bool, webSocket);
    const RequestHead read = readRequestHead(head);
    QVERIFY(read.complete);
    QCOMPARE(asksForWebSocket(read), webSocket);
}

void TestHttpFront::plainRequests_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<PlainKind>("kind");
    QTest::addColumn<bool>("hasOrigin");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("allowHeaders");

    const QByteArray none;
    auto get = [](const QByteArray &line, const QByteArray &headers = QByteArray()) {
        return line + "\r\n" + kHost + headers + "\r\n";
    };
    QTest::newRow("status") << get("GET /status HTTP/1.1") << PlainKind::Status << false << none
                            << none;
    QTest::newRow("status from a page")
        << get("GET /status HTTP/1.1", "Origin: https://portal.test:8443\r\n") << PlainKind::Status
        << true << QByteArray("https://portal.test:8443") << none;
    QTest::newRow("empty Origin") << get("GET /status HTTP/1.1", "Origin:\r\n") << PlainKind::Status
                                  << true << QByteArray("") << none;
    QTest::newRow("query ignored")
        << get("GET /status?t=1&x HTTP/1.1") << PlainKind::Status << false << none << none;
    QTest::newRow("HTTP/1.0") << get("GET /status HTTP/1.0") << PlainKind::Status << false << none
                              << none;
    QTest::newRow("spaces between")
        << get("GET   /status  HTTP/1.1") << PlainKind::Status << false << none << none;
    QTest::newRow("bare line feeds") << QByteArray("GET /status HTTP/1.1\nHost: localhost\n\n")
                                     << PlainKind::Status << false << none << none;
    QTest::newRow("preflight")
        << get("OPTIONS /status HTTP/1.1",
               "Origin: https://a.example\r\nAccess-Control-Request-Method: GET\r\n")
        << PlainKind::Preflight << true << QByteArray("https://a.example") << none;
    QTest::newRow("preflight asking headers")
        << get("OPTIONS /status HTTP/1.1", "Access-Control-Request-Headers: content-type,x-a\r\n")
        << PlainKind::Preflight << false << none << QByteArray("content-type,x-a");
    QTest::newRow("preflight asking on two lines")
        << get("OPTIONS /status HTTP/1.1", "access-control-request-headers: a\r\n"
                                           "Access-Control-Request-Headers: b, c\r\n")
        << PlainKind::Preflight << false << none << QByteArray("a, b, c");
    // A lone carriage return inside the line must not reach the answer.
    QTest::newRow("preflight smuggling a header")
        << get("OPTIONS /status HTTP/1.1", "Access-Control-Request-Headers: a\rSet-Cookie: x\r\n")
        << PlainKind::Preflight << false << none << none;
    QTest::newRow("POST") << get("POST /status HTTP/1.1") << PlainKind::WrongMethod << false << none
                          << none;
    QTest::newRow("HEAD") << get("HEAD /status HTTP/1.1") << PlainKind::WrongMethod << false << none
                          << none;
    QTest::newRow("lower-case get")
        << get("get /status HTTP/1.1") << PlainKind::WrongMethod << false << none << none;
    QTest::newRow("plain GET /") << get("GET / HTTP/1.1") << PlainKind::UpgradeRequired << false
                                 << none << none;
    QTest::newRow("plain GET /v2")
        << get("GET /v2?x=1 HTTP/1.1") << PlainKind::UpgradeRequired << false << none << none;
    QTest::newRow("POST /") << get("POST / HTTP/1.1") << PlainKind::UpgradeRequired << false << none
                            << none;
    QTest::newRow("other upgrade") << get("GET / HTTP/1.1", "Upgrade: h2c\r\n")
                                   << PlainKind::UpgradeRequired << false << none << none;
    QTest::newRow("favicon") << get("GET /favicon.ico HTTP/1.1") << PlainKind::NotFound << false
                             << none << none;
    QTest::newRow("trailing slash")
        << get("GET /status/ HTTP/1.1") << PlainKind::NotFound << false << none << none;
    QTest::newRow("longer name") << get("GET /statuses HTTP/1.1") << PlainKind::NotFound << false
                                 << none << none;
    QTest::newRow("v2 below") << get("GET /v2/status HTTP/1.1") << PlainKind::NotFound << false
                              << none << none;
    QTest::newRow("escaped path") << get("GET /%73tatus HTTP/1.1") << PlainKind::NotFound << false
                                  << none << none;
    QTest::newRow("OPTIONS elsewhere")
        << get("OPTIONS * HTTP/1.1") << PlainKind::NotFound << false << none << none;
    QTest::newRow("two Origins") << get("GET /status HTTP/1.1",
                                        "Origin: https://a.example\r\nOrigin: null\r\n")
                                 << PlainKind::BadRequest << false << none << none;
    QTest::newRow("HTTP/2") << get("GET /status HTTP/2.0") << PlainKind::BadRequest << false << none
                            << none;
    QTest::newRow("no version") << get("GET /status") << PlainKind::BadRequest << false << none
                                << none;
    QTest::newRow("four words") << get("GET /status HTTP/1.1 x") << PlainKind::BadRequest << false
                                << none << none;
    QTest::newRow("empty request line")
        << QByteArray("\r\n") << PlainKind::BadRequest << false << none << none;
}

void TestHttpFront::plainRequests() {
    QFETCH(QByteArray, head);
    QFETCH(PlainKind, kind);
    QFETCH(bool, hasOrigin);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, allowHeaders);
    const RequestHead read = readRequestHead(head);
    QVERIFY(read.complete);
    QVERIFY(!asksForWebSocket(read));
    const PlainRequest request = readPlainRequest(read);
    QCOMPARE(int(request.kind), int(kind));
    QCOMPARE(request.hasOrigin, hasOrigin);
    QCOMPARE(request.origin, origin);
    QCOMPARE(request.allowHeaders, allowHeaders);
}

void TestHttpFront::statusAnswerIsExact() {
    const PlainRequest request =
        plain("GET /status HTTP/1.1\r\n" + kHost + "Origin: https://portal.test:8443\r\n\r\n");
    const QByteArray body = "{\"service\":\"quenlith\",\"version\":\"1.0.0\",\"protocols\":[1,2],"
                            "\"origin\":\"https://portal.test:8443\",\"originAllowed\":false}";
    QCOMPARE(plainAnswer(request, "1.0.0", false),
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) +
                 "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n"
                 "Connection: close\r\n\r\n" +
                 body);

    // No Origin: null, and what a program without one is told.
    const PlainRequest program = plain("GET /status HTTP/1.1\r\n" + kHost + "\r\n");
    QCOMPARE(statusBody("2.3.4", program, true),
             QByteArray("{\"service\":\"quenlith\",\"version\":\"2.3.4\",\"protocols\":[1,2],"
                        "\"origin\":null,\"originAllowed\":true}"));
}

void TestHttpFront::preflightAnswerIsExact() {
    const QByteArray start = "OPTIONS /status HTTP/1.1\r\n" + kHost +
                             "Origin: https://a.example\r\nAccess-Control-Request-Method: GET\r\n"
                             "Access-Control-Request-Private-Network: true\r\n";
    QCOMPARE(plainAnswer(plain(start + "\r\n"), "1.0.0", true),
             QByteArray("HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                        "Access-Control-Allow-Methods: GET\r\n"
                        "Access-Control-Allow-Private-Network: true\r\n"
                        "Access-Control-Max-Age: 600\r\nConnection: close\r\n\r\n"));
    QCOMPARE(plainAnswer(plain(start + "Access-Control-Request-Headers: x-trace\r\n\r\n"), "1.0.0",
                         true),
             QByteArray("HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                        "Access-Control-Allow-Methods: GET\r\n"
                        "Access-Control-Allow-Headers: x-trace\r\n"
                        "Access-Control-Allow-Private-Network: true\r\n"
                        "Access-Control-Max-Age: 600\r\nConnection: close\r\n\r\n"));
}

void TestHttpFront::shortAnswers_data() {
    QTest::addColumn<PlainKind>("kind");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("header"); // name: value that the answer must carry
    QTest::newRow("405") << PlainKind::WrongMethod << QByteArray("HTTP/1.1 405 Method Not Allowed")
                         << QByteArray("allow: GET, OPTIONS");
    QTest::newRow("426") << PlainKind::UpgradeRequired
                         << QByteArray("HTTP/1.1 426 Upgrade Required")
                         << QByteArray("upgrade: websocket");
    QTest::newRow("404") << PlainKind::NotFound << QByteArray("HTTP/1.1 404 Not Found")
                         << QByteArray("connection: close");
    QTest::newRow("400") << PlainKind::BadRequest << QByteArray("HTTP/1.1 400 Bad Request")
                         << QByteArray("connection: close");
}

void TestHttpFront::shortAnswers() {
    QFETCH(PlainKind, kind);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, header);
    PlainRequest request;
    request.kind = kind;
    const Answer answer = split(plainAnswer(request, "1.0.0", true));
    QCOMPARE(answer.statusLine, statusLine);
    const int colon = header.indexOf(':');
    QCOMPARE(answer.headers.value(header.left(colon)), header.mid(colon + 2));
    QCOMPARE(answer.headers.value("access-control-allow-origin"), QByteArray("*"));
    QCOMPARE(answer.headers.value("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(answer.headers.value("content-length"), QByteArray::number(answer.body.size()));
    // One line that says what to do.
    QVERIFY(answer.body.endsWith('\n'));
    QCOMPARE(answer.body.count('\n'), 1);
    QVERIFY(answer.body.size() > 20);
}

void TestHttpFront::originIsEscapedInTheBody_data() {
    QTest::addColumn<QByteArray>("origin");
    QTest::newRow("quote and backslash") << QByteArray("https://a\"b\\c");
    QTest::newRow("markup") << QByteArray("<script>&amp;</script>");
    QTest::newRow("control characters") << QByteArray("a\x01\x1f\x7f"
                                                      "b\tc");
    QTest::newRow("bytes past ASCII") << QByteArray("https://\xc3\xa9x.example\xff");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("NUL inside") << QByteArray("http://localhost\0.evil.example", 30);
}

void TestHttpFront::originIsEscapedInTheBody() {
    QFETCH(QByteArray, origin);
    PlainRequest request;
    request.kind = PlainKind::Status;
    request.hasOrigin = true;
    request.origin = origin;
    const QByteArray body = statusBody("1.0.0", request, false);
    for (char c : body) {
        QVERIFY(uchar(c) >= 0x20 && uchar(c) < 0x7f);
        QVERIFY(c != '<' && c != '>' && c != '&');
    }
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(body, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object.value("origin").toString(), originText(request));
    QCOMPARE(originText(request).size(), origin.size());
    QCOMPARE(object.value("originAllowed").toBool(true), false);
}

QTEST_APPLESS_MAIN(TestHttpFront)
#include "tst_parts_http_front.moc"
