/*
 * Runs a real window with its WebSocket listeners on the loopback addresses and connects real
 * client pages to it. Pages connect through the event loop, the window adds them to its client
 * list and logs them, and a broadcast goes out to the list in order. The probe reads the
 * listeners, list and log from inside the window, while each page records what it received. Since
 * the port is fixed, a test's window must be gone before the next one starts. Results that arrive
 * through the event loop are awaited with the QTRY macros.
 */
#include "connection_limits.h"
#include "loopback_peer.h"
#include "page_support.h"
#include "port_holder.h"
#include "service_test_case.h"
#include "window.h"
#include "window_probe.h"

#include <QApplication>
#include <QSignalSpy>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace protocol_test;

namespace {

// Every path but /v2 is the original protocol; these pages use one of them.
const QString kAnyPath = QStringLiteral("/any/path");

} // namespace

class WebSocketServerTest : public ServiceTestCase {
    Q_OBJECT

private slots:
    void listensOnLoopbackOnly();
    void acceptsIPv4AndIPv6PagesAndLogsThem();
    void disconnectIsLoggedAndLeavesTheList();
    void broadcastReachesEveryPageInConnectionOrder();
    void droppedPageDoesNotStopDelivery();
    void binaryFramesAreIgnored();
    void portInUseLogsFailAndWindowWorks();
    void loopbackPeerTest_data();
    void loopbackPeerTest();
};

// The listeners are inspected right after construction, without running the event loop, so the
// window must already be listening when its constructor returns.
void WebSocketServerTest::listensOnLoopbackOnly() {
    Window window;
    WindowProbe probe(window);
    QVERIFY(probe.listener()->isListening());
    QCOMPARE(probe.listener()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(probe.listener()->serverPort(), kPort);
    QVERIFY(probe.listenerIPv6());
    QCOMPARE(probe.listenerIPv6()->serverAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(probe.listenerIPv6()->serverPort(), kPort);

    // Were either bound to every interface, this second bind would fail.
    QTcpServer any;
    QVERIFY(!any.listen(QHostAddress::Any, kPort));
}

void WebSocketServerTest::acceptsIPv4AndIPv6PagesAndLogsThem() {
    Window window;
    WindowProbe probe(window);
    Page v4(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(v4.waitConnected());
    // Waiting for the list to reach 1 before opening the second page fixes the order of the log
    // lines. A client that reports itself connected does not prove that the window has already
    // recorded it.
    QTRY_COMPARE(probe.clients().size(), 1);
    Page v6(QStringLiteral("[::1]"), kAnyPath);
    QVERIFY(v6.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);

    const QStringList lines = probe.logLines();
    // Three startup lines come first, so the pages' lines are at index 3 and 4. The client's local
    // port is the port the server sees as its peer, and the IPv6 address is logged without
    // brackets, for example "::1:50123 connected!".
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[3], QStringLiteral("127.0.0.1:%1 connected!").arg(v4.socket.localPort()));
    QCOMPARE(lines[4], QStringLiteral("::1:%1 connected!").arg(v6.socket.localPort()));
    // As a child of the window, a page's server-side socket is deleted along with it at the
    // latest.
    for (WebSocketPage *socket : probe.clients())
        QCOMPARE(socket->parent(), &window);
    QVERIFY(v4.received.isEmpty());
}

void WebSocketServerTest::disconnectIsLoggedAndLeavesTheList() {
    Window window;
    WindowProbe probe(window);
    auto first = std::make_unique<Page>(QStringLiteral("127.0.0.1"), kAnyPath);
    Page second(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(first->waitConnected());
    QVERIFY(second.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);
    // Taken while the connection is still open, for comparison with the log line written after it
    // has closed.
    const QString firstName = first->serverSideName();
    // Both pages were opened before either was awaited, so their order in the list is not fixed
    // and the port decides which entry belongs to the first. QPointer turns null when the object
    // is deleted, which the check further down relies on.
    QPointer<WebSocketPage> firstOnServer = probe.clients()[0];
    if (firstOnServer->peerPort() != first->socket.localPort())
        firstOnServer = probe.clients()[1];

    first->socket.close();
    QTRY_COMPARE(probe.clients().size(), 1);
    QVERIFY(!probe.clients().contains(firstOnServer.data()));
    QCOMPARE(probe.logLines().last(), firstName + QStringLiteral(" disconnected!"));
    QTRY_VERIFY(firstOnServer.isNull()); // deleted by the event loop
    first.reset();

    // Broadcasting after the removal shows that the remaining page is still served, and that the
    // closed one is not reported as disconnected a second time.
    probe.broadcast(10, 0);
    QTRY_COMPARE(second.received.size(), 1);
    QCOMPARE(probe.logLines().filter(QStringLiteral("disconnected!")).size(), 1);
}

void WebSocketServerTest::broadcastReachesEveryPageInConnectionOrder() {
    Window window;
    WindowProbe probe(window);
    Page a(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(a.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    Page b(QStringLiteral("[::1]"), kAnyPath);
    QVERIFY(b.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);
    QCOMPARE(probe.clients()[0]->peerPort(), a.socket.localPort());
    QCOMPARE(probe.clients()[1]->peerPort(), b.socket.localPort());

    // The length is given explicitly because the data starts with a zero byte, at which a plain C
    // string would end. The bytes 00 01 FE become "AAH+" in base64.
    const QByteArray payload("\x00\x01\xfe", 3);
    probe.broadcast(19, 0, nullptr, &payload);
    probe.broadcast(9, 100);
    // The first broadcast argument arrives as "workmsg" and the second as "retmsg". A field
    // without data carries the text "null" in quotes, not a JSON null.
    const QStringList expected = {
        QStringLiteral(R"({"data1":"null","data2":"null","image":"AAH+","retmsg":0,"workmsg":19})"),
        QStringLiteral(
            R"({"data1":"null","data2":"null","image":"null","retmsg":100,"workmsg":9})"),
    };
    // Comparing whole lists checks the number and order of the messages as well as their content.
    QTRY_COMPARE(a.received, expected);
    QTRY_COMPARE(b.received, expected);

    // A page that joins later goes to the end, behind those still connected.
    a.socket.close();
    QTRY_COMPARE(probe.clients().size(), 1);
    Page c(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(c.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);
    QCOMPARE(probe.clients()[0]->peerPort(), b.socket.localPort());
    QCOMPARE(probe.clients()[1]->peerPort(), c.socket.localPort());
}

void WebSocketServerTest::droppedPageDoesNotStopDelivery() {
    Window window;
    WindowProbe probe(window);
    auto dropping = std::make_unique<Page>(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(dropping->waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    Page staying(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(staying.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);

    // This message becomes received[0] of the staying page, so the loop below can use its counter
    // as the index into that list.
    probe.broadcast(1, 0);
    QTRY_COMPARE(staying.received.size(), 1);
    // The first page vanishes without a closing handshake, while messages
    // keep going out to both sockets the window still holds.
    dropping->socket.abort();
    dropping.reset();
    // One message before the loop and 59 inside it make 60. Odd counters send 2 and even ones 3,
    // so a lost, doubled or swapped message shows up in the check below.
    const int total = 60;
    for (int i = 1; i < total; ++i) {
        probe.broadcast(i % 2 ? 2 : 3, 0);
        // Runs the event loop between sends, so the dropped connection can be noticed in the
        // middle of the series and not just after it.
        QTest::qWait(2);
    }
    QTRY_COMPARE(staying.received.size(), total);
    QTRY_COMPARE(probe.clients().size(), 1);
    QCOMPARE(probe.clients()[0]->peerPort(), staying.socket.localPort());
    QCOMPARE(probe.logLines().filter(QStringLiteral(" disconnected!")).size(), 1);
    // Matching the end of the text is enough to identify a message, because "workmsg" is the last
    // key in it.
    for (int i = 1; i < total; ++i)
        QVERIFY(staying.received[i].endsWith(QStringLiteral("\"workmsg\":%1}").arg(i % 2 ? 2 : 3)));

    // A socket whose every send fails, first in the list, must not keep the
    // message from the pages behind it.
    auto *broken = new WebSocketPage(new QTcpSocket, QStringLiteral("/"), QString(),
                                     kMaxIncomingMessageBytes, &window);
    // Confirms the precondition: the underlying QTcpSocket was never connected, so sending reports
    // 0 bytes. If it did send, the broadcast below would prove nothing.
    QCOMPARE(broken->sendTextMessage(QStringLiteral("x")), qint64(0));
    probe.prependClient(broken);
    probe.broadcast(8, 0);
    QTRY_COMPARE(staying.received.size(), total + 1);
    QVERIFY(staying.received.last().endsWith(QStringLiteral("\"workmsg\":8}")));
}

// The frame carries a JSON command, so a server that handled binary data like text would have
// something to act on. Page, log and client list must all stay as they were.
void WebSocketServerTest::binaryFramesAreIgnored() {
    Window window;
    WindowProbe probe(window);
    Page page(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    const QStringList before = probe.logLines();

    QSignalSpy pong(&page.socket, &WebSocketClient::pong);
    page.socket.sendBinaryMessage(QByteArray("{\"cmd\":\"wsqimage\"}"));
    // Sent after the binary frame on the same connection. Frames are read in order, so the pong
    // shows that the server has already passed the binary one.
    page.socket.ping("x");
    QTRY_COMPARE(pong.count(), 1); // the library answers pings by itself
    // Nothing signals that no reply will come, so this leaves a late one some time to arrive
    // before the list is checked.
    QTest::qWait(100);
    QVERIFY(page.received.isEmpty());
    QCOMPARE(probe.logLines(), before);
    QCOMPARE(probe.clients().size(), 1);
}

void WebSocketServerTest::portInUseLogsFailAndWindowWorks() {
    QTcpServer squatter;
    // Must happen before the window is built, so that the window finds the port taken. It occupies
    // the IPv4 address alone and leaves ::1 free.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, kPort));

    Window window;
    WindowProbe probe(window);
    // The system names this test as the program in the way (wine does not).
    QString who = QStringLiteral("another program");
#ifndef Q_OS_WIN
    QCOMPARE(findPortHolder(kPort).pid, QCoreApplication::applicationPid());
#endif
    // The expected text follows what the lookup can find out: file name and process number, as in
    // "name (process 4242)", or the general wording if the holder is unknown.
    if (findPortHolder(kPort).known())
        who = QStringLiteral("%1 (process %2)")
                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                  .arg(QCoreApplication::applicationPid());
    const QString problem =
        QStringLiteral("Port %1 on 127.0.0.1 is taken by %2, so web pages cannot reach the "
                       "fingerprint reader. Close that program (or ask your administrator to "
                       "move it to another port); quenlith takes the port as soon as it is free.")
            .arg(kPort)
            .arg(who);
    // The fingerprint device comes up even though the server failed, so its line follows the two
    // about the port.
    QCOMPARE(probe.logLines(),
             QStringList({QStringLiteral("Service star ..."), QStringLiteral("Server Fail"),
                          problem, QStringLiteral("Fingerprint Ready!")}));
    QVERIFY(!probe.listener()->isListening());
    QVERIFY(!probe.listenerIPv6());

    // A page reaching ::1 must not find a half-started service either.
    WebSocketClient page;
    QSignalSpy failed(&page, &WebSocketClient::error);
    page.open(QUrl(QStringLiteral("ws://[::1]:%1/").arg(kPort)));
    QTRY_VERIFY(failed.count() > 0);

    // Relinking the device works without the server and adds exactly one line, which takes the log
    // from four to five.
    probe.relinkAction()->trigger();
    QCOMPARE(probe.logLines().last(), QStringLiteral("Fingerprint Ready!"));
    QCOMPARE(probe.logLines().size(), 5);
    QVERIFY(probe.trayIcon()->isVisible());
    // Emits the tray icon's signal directly, in place of a user's double click.
    emit probe.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
    probe.broadcast(10, 0); // nobody to deliver to

    // Retries cost the log nothing; once the program in the way goes, the
    // service takes the port without a restart.
    QTest::qWait(2500);
    QCOMPARE(probe.logLines().size(), 5);
    squatter.close();
    // The default wait of a QTRY macro is five seconds. The longer limit leaves room for the
    // window's next retry after the port is released.
    QTRY_VERIFY_WITH_TIMEOUT(probe.listener()->isListening(), 10000);
    QVERIFY(probe.listenerIPv6() && probe.listenerIPv6()->isListening());
    // Skips the five lines already checked. Just two new ones may follow: the server's start and
    // the notice that the port is free.
    QCOMPARE(probe.logLines().mid(5),
             QStringList({QStringLiteral("Server Ready"),
                          QStringLiteral("Port %1 is free now: web pages can reach the "
                                         "fingerprint reader.")
                              .arg(kPort)}));
    // A listening socket alone does not show a working service, so a page must also connect and
    // appear in the list.
    Page late(QStringLiteral("127.0.0.1"), kAnyPath);
    QVERIFY(late.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
}

void WebSocketServerTest::loopbackPeerTest_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("local");
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv4 loopback mapped to IPv6") << "::ffff:127.0.0.1" << true;
    QTest::newRow("private IPv4") << "192.168.1.20" << false;
    QTest::newRow("private IPv4 mapped") << "::ffff:10.0.0.7" << false;
    QTest::newRow("link-local IPv6") << "fe80::1" << false;
    QTest::newRow("unspecified") << "0.0.0.0" << false;
    QTest::newRow("null") << "" << false;
}

void WebSocketServerTest::loopbackPeerTest() {
    QFETCH(QString, address);
    QFETCH(bool, local);
    QCOMPARE(isLoopbackPeer(QHostAddress(address)), local);
}

QTEST_MAIN(WebSocketServerTest)
#include "tst_websocket_server.moc"
