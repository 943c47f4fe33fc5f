// The bounds on what pages may cost the service, each at its limit and one
// past it, and the Host rule of the handshake.
#include "connection_limits.h"
#include "protocol_message.h"
#include "request_head.h"

#include <QtTest>

namespace {

QByteArray handshakeWith(const QByteArray &headers) {
    return "GET / HTTP/1.1\r\n" + headers + "Upgrade: websocket\r\n\r\n";
}

} // namespace

Q_DECLARE_METATYPE(QVector<PendingConnection>)

class TestConnectionLimits : public QObject {
    Q_OBJECT

private slots:
    void bounds_data();
    void bounds();
    void templateCount_data();
    void templateCount();
    void hosts_data();
    void hosts();
    void requestHeads_data();
    void requestHeads();
    void eviction_data();
    void eviction();
};

void TestConnectionLimits::bounds_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("over");

    QTest::newRow("queue empty") << "queue" << qint64(0) << false;
    QTest::newRow("queue at the bound") << "queue" << kMaxQueuedBytesPerPage << false;
    QTest::newRow("queue one past") << "queue" << kMaxQueuedBytesPerPage + 1 << true;
    QTest::newRow("all queues at the bound") << "all queues" << kMaxQueuedBytesAllPages << false;
    QTest::newRow("all queues one past") << "all queues" << kMaxQueuedBytesAllPages + 1 << true;
    QTest::newRow("pages none") << "pages" << qint64(0) << false;
    QTest::newRow("pages one short") << "pages" << qint64(kMaxPages - 1) << false;
    // With the cap connected, the next page is the one past it.
    QTest::newRow("pages at the cap") << "pages" << qint64(kMaxPages) << true;
    QTest::newRow("pages past the cap") << "pages" << qint64(kMaxPages + 1) << true;
    QTest::newRow("handshakes one short")
        << "handshakes" << qint64(kMaxHandshakesInProgress - 1) << false;
    QTest::newRow("handshakes at the cap")
        << "handshakes" << qint64(kMaxHandshakesInProgress) << true;
}

void TestConnectionLimits::bounds() {
    QFETCH(QString, rule);
    QFETCH(qint64, value);
    QFETCH(bool, over);
    if (rule == QLatin1String("queue"))
        QCOMPARE(pageFellBehind(value), over);
    else if (rule == QLatin1String("all queues"))
        QCOMPARE(pagesFellBehind(value), over);
    else if (rule == QLatin1String("pages"))
        QCOMPARE(pageCapReached(int(value)), over);
    else
        QCOMPARE(handshakeCapReached(int(value)), over);
}

void TestConnectionLimits::templateCount_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("given");
    QTest::newRow("nothing stored") << 0 << 0;
    QTest::newRow("a real template") << 150 << 150;
    QTest::newRow("one short of the buffer") << kMaxTemplateBytes - 1 << kMaxTemplateBytes - 1;
    QTest::newRow("the buffer") << kMaxTemplateBytes << kMaxTemplateBytes;
    QTest::newRow("one past") << kMaxTemplateBytes + 1 << kMaxTemplateBytes;
    QTest::newRow("786 KB of Base64") << 589824 << kMaxTemplateBytes;
}

void TestConnectionLimits::templateCount() {
    QFETCH(int, stored);
    QFETCH(int, given);
    QCOMPARE(templateCountForLibrary(stored), given);
}

void TestConnectionLimits::hosts_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << true;
    QTest::newRow("127.0.0.1 our port") << QByteArray("127.0.0.1:21187") << true;
    QTest::newRow("localhost") << QByteArray("localhost") << true;
    QTest::newRow("localhost our port") << QByteArray("localhost:21187") << true;
    QTest::newRow("localhost any case") << QByteArray("LocalHost:21187") << true;
    QTest::newRow("::1") << QByteArray("[::1]") << true;
    QTest::newRow("::1 our port") << QByteArray("[::1]:21187") << true;

    QTest::newRow("rebound name") << QByteArray("evil.example:21187") << false;
    QTest::newRow("look-alike") << QByteArray("localhost.evil.example") << false;
    QTest::newRow("subdomain") << QByteArray("evil.localhost") << false;
    QTest::newRow("trailing dot") << QByteArray("localhost.") << false;
    QTest::newRow("other loopback") << QByteArray("127.0.0.2:21187") << false;
    QTest::newRow("other port") << QByteArray("127.0.0.1:80") << false;
    QTest::newRow("port one past") << QByteArray("127.0.0.1:21188") << false;
    QTest::newRow("leading zero") << QByteArray("127.0.0.1:021187") << false;
    QTest::newRow("empty port") << QByteArray("localhost:") << false;
    QTest::newRow("unbracketed ::1") << QByteArray("::1") << false;
    QTest::newRow("long ::1") << QByteArray("[0:0:0:0:0:0:0:1]") << false;
    QTest::newRow("mapped IPv4") << QByteArray("[::ffff:127.0.0.1]") << false;
    QTest::newRow("userinfo") << QByteArray("evil@localhost") << false;
    QTest::newRow("two names") << QByteArray("localhost, evil.example") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("NUL after the name") << QByteArray("localhost\0x", 11) << false;
}

void TestConnectionLimits::hosts() {
    QFETCH(QByteArray, host);
    QFETCH(bool, allowed);
    QCOMPARE(hostAllowed(host, 21187), allowed);
}

void TestConnectionLimits::requestHeads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("tooLong");
    QTest::addColumn<QList<QByteArray>>("hosts");
    QTest::addColumn<bool>("allowed");

    using Hosts = QList<QByteArray>;
    QTest::newRow("browser") << handshakeWith("Host: 127.0.0.1:21187\r\n") << true << false
                             << Hosts{"127.0.0.1:21187"} << true;
    QTest::newRow("name in any case, spaces")
        << handshakeWith("hOsT :  localhost \r\n") << true << false << Hosts{"localhost"} << true;
    QTest::newRow("bare line feeds")
        << QByteArray("GET / HTTP/1.1\nHost: [::1]\n\n") << true << false << Hosts{"[::1]"} << true;
    // A line feed inside a line starts a new line for the WebSocket library too.
    QTest::newRow("line feed inside a header") << handshakeWith("X: a\nHost: evil.example\r\n")
                                               << true << false << Hosts{"evil.example"} << false;
    QTest::newRow("no Host") << handshakeWith("") << true << false << Hosts{} << false;
    QTest::newRow("two Hosts") << handshakeWith("Host: localhost\r\nHost: evil.example\r\n") << true
                               << false << Hosts{"localhost", "evil.example"} << false;
    QTest::newRow("same Host twice") << handshakeWith("Host: localhost\r\nHost: localhost\r\n")
                                     << true << false << Hosts{"localhost", "localhost"} << false;
    QTest::newRow("Host in the request line")
        << QByteArray("Host: localhost\r\n\r\n") << true << false << Hosts{} << false;
    QTest::newRow("other header names")
        << handshakeWith("X-Host: localhost\r\nHosts: a\r\n") << true << false << Hosts{} << false;
    QTest::newRow("not yet complete") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n")
                                      << false << false << Hosts{"localhost"} << false;
    QTest::newRow("empty first line")
        << QByteArray("\r\nHost: localhost\r\n\r\n") << true << false << Hosts{} << false;
    const QByteArray filler = "X: " + QByteArray(kMaxRequestHeadBytes, 'a') + "\r\n";
    QTest::newRow("too long") << handshakeWith("Host: localhost\r\n" + filler) << false << true
                              << Hosts{"localhost"} << false;
    // The last byte of the bound is the line feed that ends the head.
    const QByteArray start = "GET / HTTP/1.1\r\nHost: localhost\r\nX: ";
    const QByteArray atBound =
        start + QByteArray(kMaxRequestHeadBytes - start.size() - 4, 'a') + "\r\n\r\n";
    QTest::newRow("head at the bound") << atBound << true << false << Hosts{"localhost"} << true;
    QTest::newRow("head one past the bound") << QByteArray(start + 'a' + atBound.mid(start.size()))
                                             << false << true << Hosts{"localhost"} << false;
}

void TestConnectionLimits::requestHeads() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(bool, tooLong);
    QFETCH(QList<QByteArray>, hosts);
    QFETCH(bool, allowed);
    const RequestHead head = readRequestHead(bytes);
    QCOMPARE(head.complete, complete);
    QCOMPARE(head.tooLong, tooLong);
    QCOMPARE(head.hosts, hosts);
    QCOMPARE(requestHostAllowed(head, 21187), allowed);
}

void TestConnectionLimits::eviction_data() {
    QTest::addColumn<QVector<PendingConnection>>("pending");
    QTest::addColumn<int>("evicted");
    // At 10 000 ms; each connection: accepted at, has sent a byte, is being answered.
    const qint64 now = 10000;
    const auto at = [](qint64 ms, bool heard, bool answering = false) {
        PendingConnection c;
        c.acceptedAtMs = ms;
        c.heard = heard;
        c.answering = answering;
        return c;
    };
    using P = QVector<PendingConnection>;
    QTest::newRow("none") << P{} << -1;
    QTest::newRow("the oldest silent one")
        << P{at(9000, false), at(8000, false), at(9500, false)} << 1;
    QTest::newRow("silent before an older head") << P{at(1000, true), at(9999, false)} << 1;
    QTest::newRow("a head at the bound") << P{at(now - kEvictableHeadMs, true)} << 0;
    QTest::newRow("a head one short of it") << P{at(now - kEvictableHeadMs + 1, true)} << -1;
    QTest::newRow("the oldest of the slow heads")
        << P{at(5000, true), at(2000, true), at(9500, true)} << 1;
    QTest::newRow("answers leave by themselves") << P{at(0, false, true), at(0, true, true)} << -1;
}

void TestConnectionLimits::eviction() {
    QFETCH(QVector<PendingConnection>, pending);
    QFETCH(int, evicted);
    QCOMPARE(connectionToEvict(pending, 10000), evicted);
}

QTEST_APPLESS_MAIN(TestConnectionLimits)
#include "tst_parts_connection_limits.moc"
