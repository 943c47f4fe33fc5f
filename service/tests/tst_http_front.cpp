// Plain HTTP on the service's port, over real sockets against a running
// Window: GET /status, the preflight, the short answers and their bounds, and
// the WebSocket upgrade beside them, which must stay exactly as it was.
#include "connection_limits.h"
#include "quenlith_version.h"
#include "startup_settings.h"
#include "window.h"
#include "window_probe.h"
#include "websocket/websocket_client.h"

#include "palvex_sim.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTranslator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The Host lines in the requests below spell this number out as text, so a change here has to be
// made there as well.
constexpr quint16 kPort = 21187;

// The file sits beside the test program, and applicationDirPath() needs the application object, so
// call this only from within a running test.
QString iniPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quenlith.ini");
}

// Polls through QTest::qWait so that the event loop keeps running: the Window lives in this same
// thread and could not answer during a blocking wait. After a success done is called once more for
// the return value, and after a timeout it gets a last chance, so it must bear being called
// repeatedly.
template <typename Done> bool waitFor(Done done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

// What came back on one connection.
struct Exchange {
    QByteArray bytes;    // everything the service sent
    bool closed = false; // the service closed the connection
    // This and the two slices below expect a complete head. With no blank line in bytes, indexOf
    // gives -1, and head() would return just the first three bytes.
    QByteArray statusLine() const { return bytes.left(bytes.indexOf("\r\n")); }
    QByteArray head() const { return bytes.left(bytes.indexOf("\r\n\r\n") + 4); }
    QByteArray body() const { return bytes.mid(bytes.indexOf("\r\n\r\n") + 4); }
    // The value of the header name (any case), or a null array.
    QByteArray header(const QByteArray &name) const {
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes along with the space after the colon. The first colon divides name from value,
        // so a Date value keeps the colons of its time. The status line has no colon and is passed
        // over, and the first header of a given name wins.
        for (const QByteArray &line : head().split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
};

// Sends request in pieces, pauseMs apart, then reads until the service
// closes or stops (a WebSocket answer stays open: it reads the head only).
Exchange exchange(const QList<QByteArray> &pieces, bool ipv6 = false, int pauseMs = 0,
                  int waitMs = 5000) {
    // The socket is local, so returning from here also ends the connection, even after a
    // successful upgrade. A test that needs a page to stay connected uses WebSocketClient instead.
    QTcpSocket socket;
    socket.connectToHost(ipv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                              : QHostAddress(QHostAddress::LocalHost),
                         kPort);
    Exchange result;
    // Without a connection the result stays empty with closed false, so callers that expect an
    // answer or a close fail on their own checks.
    if (!waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return result;
    for (int i = 0; i < pieces.size(); ++i) {
        // The wait between pieces also runs the event loop, which lets the socket send one piece
        // before the next is queued.
        if (i > 0)
            QTest::qWait(pauseMs);
        socket.write(pieces[i]);
    }
    // Each poll reads before it looks at the state, so bytes that arrive together with the close
    // are kept. A 101 answer counts as finished once its blank line is in, because that connection
    // stays open and would otherwise use up all of waitMs.
    waitFor(
        [&] {
            result.bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState ||
                   (result.bytes.startsWith("HTTP/1.1 101") && result.bytes.contains("\r\n\r\n"));
        },
        waitMs);
    result.bytes += socket.readAll();
    // False after a 101 answer and also after a timeout, so a true value means the connection
    // ended before waitMs ran out.
    result.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return result;
}

Exchange exchange(const QByteArray &request, bool ipv6 = false) {
    // Naming the list type selects the overload above rather than this one.
    return exchange(QList<QByteArray>{request}, ipv6);
}

// Each line in headers must bring its own CRLF, since the blank line that ends the head follows
// directly. With no headers, the CRLF of the Host line and the final one form that end.
QByteArray statusRequest(const QByteArray &headers = QByteArray(),
                         const QByteArray &host = "127.0.0.1:21187") {
    return "GET /status HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n";
}

// Holds header lines only, without the closing blank line, so callers can add an Origin line
// before they end the head. The key is fixed because the service derives its accept value from it:
// with another key the recorded answers would no longer match.
const QByteArray kUpgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n";

// An answer as the service gave it while Qt WebSockets made its handshake,
// recorded once, byte for byte.
QByteArray recordedAnswer(const QString &name) {
    QFile file(QStringLiteral(QUENLITH_TEST_DATA "/answers/") + name);
    // A missing fixture yields a text that no answer equals, so the comparison fails and shows the
    // name of the file.
    return file.open(QIODevice::ReadOnly) ? file.readAll()
                                          : QByteArray("no fixture " + name.toLatin1());
}

// The head without its Date line, which holds the second it was written.
QByteArray withoutDate(const QByteArray &head) {
    // The match stops before the carriage return that ends the Date line, so the line after it
    // keeps its own separator. Latin-1 maps each byte to one character and back, so the rest of
    // the head comes through unchanged.
    static const QRegularExpression date(QStringLiteral("\r\nDate: [^\r]*"));
    return QString::fromLatin1(head).remove(date).toLatin1();
}

} // namespace

// Each test builds its own Window, talks to it through exchange() or WebSocketClient, and looks
// inside it with a WindowProbe. The Window is destroyed when the function returns, so no page, log
// line or open connection carries over into the next test or data row.
class HttpFrontTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusTellsThePageWhatTheHandshakeWould_data();
    void statusTellsThePageWhatTheHandshakeWould();
    void statusAndHandshakeShareTheRefusalLine();
    void preflightAllowsAnyPageToRead();
    void otherRequestsGetAShortAnswer_data();
    void otherRequestsGetAShortAnswer();
    void statusHeadAtTheSizeCapAndOnePast();
    void slowHeadIsAnsweredInTimeOrDropped();
    void headsEndedAnyWayAreReadOnce_data();
    void headsEndedAnyWayAreReadOnce();
    void upgradeIsAnsweredAsItWasRecorded_data();
    void upgradeIsAnsweredAsItWasRecorded();
    void pagesOfBothProtocolsStillConnect();
    void statusIsAnsweredWhileThePagesAreFull();

private:
    // Kept as a member because a QTranslator removes itself from the application when it is
    // destroyed, so it has to outlive the test functions.
    std::unique_ptr<QTranslator> translator;
};

void HttpFrontTest::initTestCase() {
    initServiceResources();
    translator = std::make_unique<QTranslator>();
    QVERIFY(installCatalogue(*translator, 0));
}

// Runs before each data row too. The simulator's state is shared by the whole process, so a
// scenario such as the serial number loaded below would otherwise reach later tests.
void HttpFrontTest::init() {
    palvexsim_reset();
}

void HttpFrontTest::cleanup() {
    QFile::remove(iniPath());
}

// The rows vary the address family, the settings file and the Origin header, and give the decision
// and log line that must follow. The origin column is a JSON value so that it can tell a missing
// header from a header whose text is "null".
void HttpFrontTest::statusTellsThePageWhatTheHandshakeWould_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("ini");          // empty: no file
    QTest::addColumn<QByteArray>("originHeader"); // empty: none sent
    QTest::addColumn<QJsonValue>("origin");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("logged"); // empty: no line

    const QByteArray none;
    const QByteArray list = "[Security]\nAllowedOrigins=https://portal.test:8443\n";
    // Without an Origin header the answer carries a JSON null and the request is allowed. The
    // "file page" row sends the word null, which comes back as a string and is refused.
    QTest::newRow("no Origin") << false << none << none << QJsonValue() << true << "";
    QTest::newRow("localhost page")
        << false << none << QByteArray("Origin: http://localhost:8000\r\n")
        << QJsonValue("http://localhost:8000") << true << "";
    QTest::newRow("listed site over ::1")
        << true << list << QByteArray("Origin: https://portal.test:8443\r\n")
        << QJsonValue("https://portal.test:8443") << true << "";
    // The same origin as in the row before, but without the settings file that lists it, so the
    // list alone makes the difference.
    QTest::newRow("unlisted site")
        << false << none << QByteArray("Origin: https://portal.test:8443\r\n")
        << QJsonValue("https://portal.test:8443") << false
        << "Refused a page from origin https://portal.test:8443";
    QTest::newRow("file page over ::1")
        << true << none << QByteArray("Origin: null\r\n") << QJsonValue("null") << false
        << "Refused a page from origin null";
    // The answer returns the origin as it was sent, while the log line has its angle brackets
    // percent-encoded: <b> becomes %3Cb%3E, and the slash stays.
    QTest::newRow("markup") << false << none << QByteArray("Origin: <b>x</b>\r\n")
                            << QJsonValue("<b>x</b>") << false
                            << "Refused a page from origin %3Cb%3Ex%3C/b%3E";
    // Judged whole, as the handshake judges it.
    const QByteArray nul("http://localhost\0.evil.example", 30);
    QTest::newRow("NUL inside") << false << none << "Origin: " + nul + "\r\n"
                                << QJsonValue(QString::fromLatin1(nul.constData(), nul.size()))
                                << false
                                << "Refused a page from origin http://localhost%00.evil.example";
}

// Asks /status first and then makes a real handshake with the same Origin header, so both answers
// come from one Window with one set of settings.
void HttpFrontTest::statusTellsThePageWhatTheHandshakeWould() {
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, originHeader);
    QFETCH(QJsonValue, origin);
    QFETCH(bool, allowed);
    QFETCH(QString, logged);
    // The file object closes at the end of this block, so the text is on disk before the Window is
    // built.
    if (!ini.isEmpty()) {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    char error[256] = {};
    // Loaded before the Window is built, so the reader it opens has a serial number that can be
    // searched for in the answer.
    QVERIFY2(palvexsim_load_scenario(R"({"serial": "SECRET42"})", error, int(sizeof error)), error);
    Window window;
    WindowProbe probe(window);
    const int linesBefore = probe.logLines().size();

    const Exchange status = exchange(statusRequest(originHeader), ipv6);
    QCOMPARE(status.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(status.closed);
    QCOMPARE(status.header("content-type"), QByteArray("application/json"));
    QCOMPARE(status.header("access-control-allow-origin"), QByteArray("*"));
    QCOMPARE(status.header("cache-control"), QByteArray("no-store"));
    QCOMPARE(status.header("connection"), QByteArray("close"));
    QCOMPARE(status.header("content-length"), QByteArray::number(status.body().size()));
    const QJsonObject body = QJsonDocument::fromJson(status.body()).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list also fails on a member that was added.
    QCOMPARE(body.keys(),
             (QStringList{"origin", "originAllowed", "protocols", "service", "version"}));
    QCOMPARE(body.value("service").toString(), QStringLiteral("quenlith"));
    QCOMPARE(body.value("version").toString(), QString::fromLatin1(QUENLITH_VERSION));
    QCOMPARE(body.value("protocols").toArray(), (QJsonArray{1, 2}));
    QCOMPARE(body.value("origin"), origin);
    // The fallback is the opposite of the expected value, so a member that is missing or not a
    // boolean fails instead of passing by default.
    QCOMPARE(body.value("originAllowed").toBool(!allowed), allowed);

    // Nothing private: the five members above and no serial number.
    QVERIFY(!status.bytes.contains("SECRET42"));
    QCOMPARE(probe.clients().size(), 0);
    // Read before the handshake below, so only lines caused by the status request are compared.
    const QStringList added = probe.logLines().mid(linesBefore);
    QCOMPARE(added, logged.isEmpty() ? QStringList() : QStringList{logged});

    // The handshake from the same origin decides the same.
    QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:21187\r\n" + kUpgrade + originHeader;
    const Exchange upgrade = exchange(handshake + "\r\n", ipv6);
    // Only the start of the line is compared, since the decision lies in the status code: 101 for
    // an allowed origin, 403 for a refused one.
    QVERIFY2(upgrade.statusLine().startsWith(allowed ? "HTTP/1.1 101" : "HTTP/1.1 403"),
             upgrade.statusLine().constData());
}

// Three status requests and one handshake from the same origin make four refusals, yet the log may
// hold a single line for them. The status requests still get 200, because a refused origin is
// reported in the body and not by the status code.
void HttpFrontTest::statusAndHandshakeShareTheRefusalLine() {
    Window window;
    WindowProbe probe(window);
    const QString line = QStringLiteral("Refused a page from origin https://evil.example");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(exchange(statusRequest("Origin: https://evil.example\r\n")).statusLine(),
                 QByteArray("HTTP/1.1 200 OK"));
    WebSocketClient page(QStringLiteral("https://evil.example"));
    QSignalSpy failed(&page, &WebSocketClient::error);
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(kPort)));
    // The log is read only after the client has reported its error, so the handshake has been
    // turned down by then.
    QTRY_VERIFY(failed.count() > 0);
    QCOMPARE(probe.logLines().filter(line).size(), 1);
    // The wider filter catches a second line that names the same origin in other words.
    QCOMPARE(probe.logLines().filter(QStringLiteral("evil.example")).size(), 1);
}

// The origin used here is one that /status reports as refused. The preflight must still succeed,
// or a browser would keep the page from reading that very answer.
void HttpFrontTest::preflightAllowsAnyPageToRead() {
    Window window;
    WindowProbe probe(window);
    const int linesBefore = probe.logLines().size();
    const Exchange preflight = exchange(
        "OPTIONS /status HTTP/1.1\r\nHost: localhost:21187\r\nOrigin: https://evil.example\r\n"
        "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: x-trace\r\n"
        "Access-Control-Request-Private-Network: true\r\n\r\n");
    QCOMPARE(preflight.statusLine(), QByteArray("HTTP/1.1 204 No Content"));
    QVERIFY(preflight.closed);
    QCOMPARE(preflight.header("access-control-allow-origin"), QByteArray("*"));
    QCOMPARE(preflight.header("access-control-allow-methods"), QByteArray("GET"));
    // The name is an arbitrary one from the request, so its return shows that the requested
    // headers are echoed.
    QCOMPARE(preflight.header("access-control-allow-headers"), QByteArray("x-trace"));
    QCOMPARE(preflight.header("access-control-allow-private-network"), QByteArray("true"));
    QCOMPARE(preflight.header("access-control-max-age"), QByteArray("600"));
    QCOMPARE(preflight.body(), QByteArray());
    // Only the status request itself is judged and logged.
    QCOMPARE(probe.logLines().mid(linesBefore), QStringList());
}

void HttpFrontTest::otherRequestsGetAShortAnswer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    // The test takes the value from two characters after the colon, so write exactly one space
    // there.
    QTest::addColumn<QByteArray>("header"); // "name: value" the answer carries, or empty

    const QByteArray host = "Host: 127.0.0.1:21187\r\n";
    QTest::newRow("POST /status") << "POST /status HTTP/1.1\r\n" + host +
                                         "Content-Length: 0\r\n\r\n"
                                  << QByteArray("HTTP/1.1 405 Method Not Allowed")
                                  << QByteArray("allow: GET, OPTIONS");
    // Here and at /v2 a plain request is told to upgrade, whereas a path the service does not know
    // gets 404.
    QTest::newRow("plain GET /") << "GET / HTTP/1.1\r\n" + host + "\r\n"
                                 << QByteArray("HTTP/1.1 426 Upgrade Required")
                                 << QByteArray("upgrade: websocket");
    QTest::newRow("plain GET /v2")
        << "GET /v2 HTTP/1.1\r\n" + host + "\r\n"
        << QByteArray("HTTP/1.1 426 Upgrade Required") << QByteArray("upgrade: websocket");
    QTest::newRow("unknown path") << "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n"
                                  << QByteArray("HTTP/1.1 404 Not Found") << QByteArray();
    // The path is a valid one, so the 400 comes from the protocol version alone.
    QTest::newRow("not HTTP/1") << "GET /status HTTP/2.0\r\n" + host + "\r\n"
                                << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray();
    // The Host rule holds for plain requests as for the handshake.
    QTest::newRow("rebound name") << statusRequest(QByteArray(), "evil.example:21187")
                                  << QByteArray("HTTP/1.1 403 Forbidden") << QByteArray();
}

void HttpFrontTest::otherRequestsGetAShortAnswer() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, header);
    Window window;
    WindowProbe probe(window);
    // One Window answers on both loopback addresses, and the answers must agree.
    for (bool ipv6 : {false, true}) {
        const Exchange answer = exchange(request, ipv6);
        QCOMPARE(answer.statusLine(), statusLine);
        QVERIFY(answer.closed);
        QCOMPARE(answer.header("content-length"), QByteArray::number(answer.body().size()));
        if (!header.isEmpty()) {
            const int colon = header.indexOf(':');
            // For "allow: GET, OPTIONS" the colon is at 5, so the name is the first five
            // characters and the value starts at 7.
            QCOMPARE(answer.header(header.left(colon)), header.mid(colon + 2));
        }
        // The refusal by Host is left out of these two checks. The other answers can be read by
        // any page and carry a body of a single line.
        if (!statusLine.contains("403")) {
            QCOMPARE(answer.header("access-control-allow-origin"), QByteArray("*"));
            QCOMPARE(answer.body().count('\n'), 1);
        }
    }
    // None of these requests may be counted as a page, on either address.
    QCOMPARE(probe.pageCount(), 0);
}

// The limit counts the whole head, from the request line through the blank line, and is inclusive:
// a head of exactly that size is still answered.
void HttpFrontTest::statusHeadAtTheSizeCapAndOnePast() {
    Window window;
    const QByteArray start = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    // The fixed parts take 52 and 4 bytes, so the padding is the cap less 56. The head below has
    // one more byte of it.
    const QByteArray atCap =
        start + QByteArray(kMaxRequestHeadBytes - start.size() - end.size(), 'p') + end;
    QCOMPARE(atCap.size(), kMaxRequestHeadBytes);
    QCOMPARE(exchange(atCap).statusLine(), QByteArray("HTTP/1.1 200 OK"));
    const QByteArray onePast =
        start + QByteArray(kMaxRequestHeadBytes + 1 - start.size() - end.size(), 'p') + end;
    const Exchange refused = exchange(onePast);
    QCOMPARE(refused.statusLine(), QByteArray("HTTP/1.1 431 Request Header Fields Too Large"));
    QVERIFY(refused.closed);
}

void HttpFrontTest::slowHeadIsAnsweredInTimeOrDropped() {
    Window window;
    WindowProbe probe(window);
    // Short, so the test does not wait the 10 s a page gets.
    probe.listener()->setHandshakeTimeout(600);

    // In pieces, but complete within the time: answered.
    const QByteArray request = statusRequest("Origin: http://localhost:8000\r\n");
    // The cuts fall inside the path and inside a header name: "GET /", then "status HTTP/1.1", its
    // CRLF and "Hos", then the rest from "t: ". The two pauses of 50 ms stay well below the 600 ms
    // limit.
    const QList<QByteArray> pieces = {request.left(5), request.mid(5, 20), request.mid(25)};
    QCOMPARE(exchange(pieces, false, 50).statusLine(), QByteArray("HTTP/1.1 200 OK"));

    // Never complete: dropped without an answer.
    const Exchange slow = exchange({request.left(request.size() - 2)}, false, 0, 10000);
    QVERIFY(slow.closed);
    QCOMPARE(slow.bytes, QByteArray());
    // A dropped connection must also give back its place among the handshakes in progress.
    QTRY_COMPARE(probe.listener()->handshakesInProgress(), 0);
}

// The rows end their lines in different ways. Those whose head is recognised as complete get an
// answer, and the others must run into the timeout. The pages column counts the connections that
// became pages.
void HttpFrontTest::headsEndedAnyWayAreReadOnce_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine"); // empty: dropped without an answer
    QTest::addColumn<int>("pages");
    const QByteArray upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:21187\r\n" + kUpgrade;
    // With the CRLFs replaced, this text ends after its last header line. One more line feed makes
    // the blank line, as in the first row, and without it the head stays open.
    QByteArray bareLf = upgrade;
    bareLf.replace("\r\n", "\n");
    QTest::newRow("bare LF handshake") << bareLf + "\n" << QByteArray("HTTP/1.1 101") << 1;
    QTest::newRow("blank line of spaces") << upgrade + " \r\n" << QByteArray("HTTP/1.1 101") << 1;
    QTest::newRow("bare LF status") << QByteArray("GET /status HTTP/1.1\nHost: 127.0.0.1:21187\n\n")
                                    << QByteArray("HTTP/1.1 200") << 0;
    // One reader judges the head, so no end of it escapes the timeout.
    QTest::newRow("bare LF, never ended") << bareLf << QByteArray() << 0;
    // A lone carriage return does not end a line for the service, so even two in a row leave the
    // head unfinished.
    QTest::newRow("CR only, never ended")
        << QByteArray(upgrade).replace("\r\n", "\r") + "\r" << QByteArray() << 0;
}

void HttpFrontTest::headsEndedAnyWayAreReadOnce() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(int, pages);
    Window window;
    WindowProbe probe(window);
    probe.listener()->setHandshakeTimeout(600);
    const Exchange answer = exchange({request}, false, 0, 5000);
    if (statusLine.isEmpty()) {
        QVERIFY(answer.closed);
        QCOMPARE(answer.bytes, QByteArray());
    } else {
        QVERIFY2(answer.statusLine().startsWith(statusLine), answer.bytes.constData());
    }
    // Answered or dropped, the connection must no longer count as a handshake.
    QTRY_COMPARE(probe.listener()->handshakesInProgress(), 0);
    // The page may have left again with the connection; the log keeps it.
    QTRY_COMPARE(probe.logLines().filter(QStringLiteral(" connected!")).size(), pages);
}

void HttpFrontTest::upgradeIsAnsweredAsItWasRecorded_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("fixture");
    const QByteArray host = "Host: 127.0.0.1:21187\r\n";
    QTest::newRow("/") << "GET / HTTP/1.1\r\n" + host + kUpgrade + "\r\n"
                       << "upgrade_root.http";
    QTest::newRow("/v2") << "GET /v2 HTTP/1.1\r\n" + host + kUpgrade +
                                "Origin: http://localhost:8000\r\n\r\n"
                         << "upgrade_v2_localhost.http";
    // The upgrade headers decide before the path does: /status with them gets the handshake and
    // not the JSON body. It shares the fixture of "/" because the key, and so the answer, is the
    // same.
    QTest::newRow("/status upgraded") << "GET /status HTTP/1.1\r\n" + host + kUpgrade + "\r\n"
                                      << "upgrade_root.http";
    QTest::newRow("refused origin")
        << "GET /v2 HTTP/1.1\r\n" + host + kUpgrade + "Origin: https://evil.example\r\n\r\n"
        << "upgrade_refused_origin.http";
    // The replacement works on a copy, since kUpgrade is shared by the other rows.
    QTest::newRow("version 8") << "GET / HTTP/1.1\r\n" + host +
                                      QByteArray(kUpgrade).replace("Version: 13", "Version: 8") +
                                      "\r\n"
                               << "upgrade_wrong_version.http";
}

void HttpFrontTest::upgradeIsAnsweredAsItWasRecorded() {
    QFETCH(QByteArray, request);
    QFETCH(QString, fixture);
    const QByteArray expected = recordedAnswer(fixture);
    Window window;
    for (bool ipv6 : {false, true}) {
        // The Date header holds whole seconds. An answer written at 12:00:00.9 says 12:00:00,
        // which would lie before an exact start time, hence the second of leeway.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const Exchange answer = exchange(request, ipv6);
        // The fixture is compared whole against the head alone, so a recorded answer used here
        // must end at its blank line.
        QCOMPARE(withoutDate(answer.head()), withoutDate(expected));
        // Some recorded answers may have no Date line, and for those the head comparison is the
        // whole check.
        if (!expected.contains("\r\nDate: "))
            continue;
        // The Date line as HTTP writes dates, in English whatever the locale.
        QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(answer.header("date")),
                                                 QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        QVERIFY2(date.isValid(), answer.header("date").constData());
        // The format matches GMT as plain text, so the parsed value counts as local time. This
        // keeps the clock reading and marks it as UTC, without which the comparison below would be
        // off by the local offset.
        date.setTimeSpec(Qt::UTC);
        QVERIFY(date >= before && date <= QDateTime::currentDateTimeUtc().addSecs(1));
    }
}

void HttpFrontTest::pagesOfBothProtocolsStillConnect() {
    Window window;
    WindowProbe probe(window);
    WebSocketClient first;
    WebSocketClient second;
    first.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(kPort)));
    second.open(QUrl(QStringLiteral("ws://[::1]:%1/v2").arg(kPort)));
    QTRY_COMPARE(probe.pageCount(), 2);
    // pageCount() covers the pages of both protocols, while clients() holds just one of these two.
    QCOMPARE(probe.clients().size(), 1);
    // The service may count a page before the page has read the answer.
    QTRY_COMPARE(second.state(), QAbstractSocket::ConnectedState);
    QStringList replies;
    // Connected before the message is sent, so the reply cannot arrive unseen.
    connect(&second, &WebSocketClient::textMessageReceived,
            [&replies](const QString &text) { replies << text; });
    second.sendTextMessage(QStringLiteral(R"({"id":1,"cmd":"hello"})"));
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(replies.first().toUtf8()).object().value("protocol").toInt(),
             2);
}

void HttpFrontTest::statusIsAnsweredWhileThePagesAreFull() {
    Window window;
    WindowProbe probe(window);
    // Holding the clients here keeps their connections open until the test ends. They are stored
    // through pointers because a QObject can be neither copied nor moved.
    std::vector<std::unique_ptr<WebSocketClient>> pages;
    for (int i = 0; i < kMaxPages; ++i) {
        pages.push_back(std::make_unique<WebSocketClient>());
        pages.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(kPort)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(probe.pageCount(), kMaxPages, 30000);
    const QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:21187\r\n" + kUpgrade + "\r\n";
    // Compared byte for byte, body included and with no Date line taken out.
    QCOMPARE(exchange(handshake).bytes, recordedAnswer(QStringLiteral("page_cap.http")));
    // Asking costs no page, so a page can still learn that the service runs.
    const Exchange status = exchange(statusRequest());
    QCOMPARE(status.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(status.closed);
    // Neither the refused handshake nor the status request may have pushed out a connected page.
    QCOMPARE(probe.pageCount(), kMaxPages);
}

// Supplies main() with the application object that a widget such as Window needs before it can be
// built.
QTEST_MAIN(HttpFrontTest)
#include "tst_http_front.moc"
