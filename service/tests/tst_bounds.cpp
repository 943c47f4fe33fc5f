// What one page can cost the service, and who reaches it at all: a page that
// does not read, the page cap, descriptors running out, the Host of the
// handshake, the log's history and the template count handed to the library.
// Real sockets on port 21187 against a running Window with the simulated
// reader in-process.
#include "connection_limits.h"
#include "page_support.h"
#include "protocol_message.h"
#include "service_test_case.h"
#include "window.h"
#include "websocket/frames.h"
#include "window_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTranslator>

#include <algorithm>
#include <memory>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace protocol_test;

namespace {

// A client that writes its handshake by hand, so a test picks every header.
class RawClient {
public:
    explicit RawClient(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost)) {
        socket.connectToHost(address, kPort);
    }

    // The status line of the answer; hosts are the Host headers to send.
    QByteArray handshake(const QList<QByteArray> &hosts = {"127.0.0.1:21187"}) {
        if (!QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return "not connected";
        QByteArray request = "GET / HTTP/1.1\r\n";
        for (const QByteArray &host : hosts)
            request += "Host: " + host + "\r\n";
        request += "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n";
        return handshakeStatusLine(socket, request);
    }

    QTcpSocket socket;
};

// The server's end of a client, found by the client's port.
WebSocketPage *serverSideOf(WindowProbe &probe, quint16 clientPort) {
    for (WebSocketPage *socket : probe.clients())
        if (socket->peerPort() == clientPort)
            return socket;
    return nullptr;
}

#ifndef Q_OS_WIN
// Lowers the descriptor limit of this process so that no descriptor is free,
// and puts it back when it goes.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved);
        int highest = 0;
        const QStringList open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
        for (const QString &name : open)
            highest = qMax(highest, name.toInt());
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(highest + 1);
        setrlimit(RLIMIT_NOFILE, &lowered);
        // Holes below the highest descriptor would still be handed out.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(fd);
    }
    ~NoFreeDescriptors() {
        for (int fd : fillers)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }

private:
    rlimit saved{};
    std::vector<int> fillers;
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
#endif

} // namespace

class BoundsTest : public ServiceTestCase {
    Q_OBJECT

private slots:
    void pageThatDoesNotReadIsClosedAndItsQueueGoes();
    void pingsOfAPageThatDoesNotReadWaitOutsideTheService();
    void pagesThatDoNotReadAreHeldToABoundTogether();
    void captureAtFullPictureRateKeepsItsReader();
    void pageCapRefusesTheNextPageAtTheHandshake();
    void connectionsThatHoldASlotGiveWayToAPage();
    void silentConnectionGoesBeforeAHeadThatHasBegun();
    void runningOutOfDescriptorsPausesAccepting();
    void hostIsCheckedOnBothListeners_data();
    void hostIsCheckedOnBothListeners();
    void logKeepsItsLastLines();
    void matchGivesTheLibraryAtMostOneTemplateBuffer_data();
    void matchGivesTheLibraryAtMostOneTemplateBuffer();
    void newLinesAreInBothCatalogues_data();
    void newLinesAreInBothCatalogues();
};

void BoundsTest::pageThatDoesNotReadIsClosedAndItsQueueGoes() {
    Window window;
    WindowProbe probe(window);
    Page reader;
    QVERIFY(reader.waitConnected());
    RawClient stalled;
    QVERIFY(stalled.handshake().startsWith("HTTP/1.1 101"));
    QTRY_COMPARE(probe.clients().size(), 2);
    // This end takes no more than this from the kernel, and nothing reads it.
    stalled.socket.setReadBufferSize(1024);
    QPointer<WebSocketPage> stalledOnServer = serverSideOf(probe, stalled.socket.localPort());
    QVERIFY(stalledOnServer);
    const QString peer = QStringLiteral("%1:%2")
                             .arg(stalledOnServer->peerAddress().toString())
                             .arg(stalledOnServer->peerPort());

    // Picture-sized messages, one per turn of the event loop, as a capture
    // sends them; far more than the bound in all.
    const QByteArray picture(1024 * 1024, 'p');
    int sent = 0;
    while (probe.clients().size() == 2 && sent < 200) {
        probe.broadcast(7, 0, nullptr, &picture);
        ++sent;
        QTest::qWait(1);
    }
    QCOMPARE(probe.clients().size(), 1);
    QCOMPARE(probe.clients().first()->peerPort(), reader.socket.localPort());
    // Over the bound, but not by many messages.
    QVERIFY2(sent > int(kMaxQueuedBytesPerPage / picture.size()),
             qPrintable(QString::number(sent)));
    QCOMPARE(probe.logLines().filter(QStringLiteral(" closed: ")),
             QStringList{peer + QStringLiteral(" closed: more than 4 MiB waited unread for it")});

    // The connection and everything queued for it are released.
    QTRY_VERIFY(stalledOnServer.isNull());
    QVERIFY(probe.logLines().contains(peer + QStringLiteral(" disconnected!")));
    QVERIFY(reader.waitFor(sent));
    QCOMPARE(reader.received.size(), sent);
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    probe.broadcast(10, 0);
    QVERIFY(reader.waitFor(sent + 1));
}

void BoundsTest::pagesThatDoNotReadAreHeldToABoundTogether() {
    Window window;
    WindowProbe probe(window);
    Page reader;
    QVERIFY(reader.waitConnected());
    // More pages that do not read than the bound for all of them holds at
    // the bound for each.
    const int stalledPages = int(kMaxQueuedBytesAllPages / kMaxQueuedBytesPerPage) + 4;
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < stalledPages; ++i) {
        stalled.push_back(std::make_unique<RawClient>());
        QVERIFY(stalled.back()->handshake().startsWith("HTTP/1.1 101"));
        stalled.back()->socket.setReadBufferSize(1024);
    }
    QTRY_COMPARE(probe.clients().size(), stalledPages + 1);

    const QByteArray picture(512 * 1024, 'p');
    qint64 mostTogether = 0;
    int sent = 0;
    const QString together =
        QStringLiteral(" closed: more than 64 MiB waited unread for all pages");
    while (probe.logLines().filter(together).size() < 2 && sent < 2000) {
        probe.broadcast(7, 0, nullptr, &picture);
        ++sent;
        qint64 queued = 0;
        for (WebSocketPage *page : probe.clients())
            queued += page->bytesToWrite();
        mostTogether = qMax(mostTogether, queued);
        QTest::qWait(1);
    }
    QVERIFY2(probe.logLines().filter(together).size() >= 2, qPrintable(QString::number(sent)));
    // Each broadcast ends under the bound; no page was closed for its own.
    QVERIFY2(mostTogether <= kMaxQueuedBytesAllPages, qPrintable(QString::number(mostTogether)));
    QVERIFY(probe.logLines().filter(QStringLiteral("waited unread for it")).isEmpty());
    QVERIFY(reader.waitFor(sent));
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
}

void BoundsTest::pingsOfAPageThatDoesNotReadWaitOutsideTheService() {
    Window window;
    WindowProbe probe(window);
    RawClient flooder;
    QVERIFY(flooder.handshake().startsWith("HTTP/1.1 101"));
    QTRY_COMPARE(probe.clients().size(), 1);
    flooder.socket.setReadBufferSize(1024);
    QPointer<WebSocketPage> onServer = serverSideOf(probe, flooder.socket.localPort());
    QVERIFY(onServer);

    // Every ping asks for a pong, and nothing reads them: many times the
    // queue bound in all, more than the kernel's buffers take.
    const quint8 key[4] = {0x12, 0x34, 0x56, 0x78};
    const QByteArray ping = websocket::encodeFrame(
        websocket::OpPing, QByteArray(websocket::kMaxControlPayload, 'p'), true, key);
    const QByteArray pong =
        websocket::encodeFrame(websocket::OpPong, QByteArray(websocket::kMaxControlPayload, 'p'));
    const int pings = int(4 * kMaxQueuedBytesPerPage / pong.size());
    flooder.socket.write(ping.repeated(pings));
    qint64 mostQueued = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        QTest::qWait(5);
        mostQueued = qMax(mostQueued, onServer->bytesToWrite());
    }
    // Reading pauses at the bound, so what waits beyond it is at most the
    // pongs of one read.
    QVERIFY2(mostQueued <= kMaxQueuedBytesPerPage + 64 * 1024,
             qPrintable(QString::number(mostQueued)));
    QVERIFY(mostQueued > 0);
    QCOMPARE(onServer->state(), QAbstractSocket::ConnectedState);

    // Once the page reads, every ping has its pong: nothing was dropped.
    flooder.socket.setReadBufferSize(0);
    qint64 received = 0;
    const qint64 expected = qint64(pings) * pong.size();
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += flooder.socket.readAll().size();
            return received >= expected;
        },
        30000));
    QCOMPARE(received, expected);
    QCOMPARE(probe.clients().size(), 1);
}

void BoundsTest::captureAtFullPictureRateKeepsItsReader() {
    // Pictures with no delay between them: as fast as the service makes them.
    QByteArray script = R"({"capture":[)";
    const int frames = 40;
    for (int i = 0; i < frames; ++i)
        script += R"({"msg":7},)";
    script += R"({"msg":5}]})";
    QVERIFY(loadScenario(script.constData()));
    Window window;
    WindowProbe probe(window);
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);

    page.send(QStringLiteral(R"({"cmd":"capture","data1":"2","data2":"1"})"));
    QTRY_VERIFY_WITH_TIMEOUT(codes(page.received).contains(5), 60000);
    QCOMPARE(codes(page.received).count(7), frames);
    QCOMPARE(page.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(probe.clients().size(), 1);
    QVERIFY(probe.logLines().filter(QStringLiteral(" closed: ")).isEmpty());
}

void BoundsTest::pageCapRefusesTheNextPageAtTheHandshake() {
    Window window;
    WindowProbe probe(window);
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < kMaxPages - 1; ++i)
        pages.push_back(
            std::make_unique<Page>(i % 2 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1")));
    // Pages of the second protocol count as well.
    WebSocketClient second;
    second.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v2").arg(kPort)));
    QTRY_COMPARE_WITH_TIMEOUT(probe.pageCount(), kMaxPages, 30000);
    QCOMPARE(probe.clients().size(), kMaxPages - 1);
    const QString line =
        QStringLiteral("Refused a page: %1 pages are connected already").arg(kMaxPages);

    // One past the cap, on either listener, and again: one log line a minute.
    for (const QHostAddress &address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6),
          QHostAddress(QHostAddress::LocalHost)}) {
        RawClient extra(address);
        QCOMPARE(extra.handshake(), QByteArray("HTTP/1.1 503 Service Unavailable"));
    }
    QCOMPARE(probe.pageCount(), kMaxPages);
    QCOMPARE(probe.logLines().filter(line).size(), 1);

    // The pages that are in are served as before.
    probe.broadcast(10, 0);
    for (const auto &page : pages)
        QVERIFY(page->waitFor(1));

    // A page that leaves makes room for the next.
    second.close();
    QTRY_COMPARE(probe.pageCount(), kMaxPages - 1);
    RawClient next;
    QVERIFY(next.handshake().startsWith("HTTP/1.1 101"));
    QTRY_COMPARE(probe.pageCount(), kMaxPages);
}

void BoundsTest::connectionsThatHoldASlotGiveWayToAPage() {
    Window window;
    WindowProbe probe(window);
    PageListener *listener = probe.listener();
    // Long enough for all of them to get in past the kernel's backlog.
    listener->setSilentTimeout(60000);
    listener->setHandshakeTimeout(60000);
    // Every slot held: half by connections that send nothing, half by heads
    // begun and never ended, as one program holding the door would.
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    // In groups, so that none waits out a dropped SYN in the kernel's backlog.
    while (int(holders.size()) < kMaxHandshakesInProgress) {
        for (int i = 0; i < 32 && int(holders.size()) < kMaxHandshakesInProgress; ++i) {
            holders.push_back(std::make_unique<QTcpSocket>());
            holders.back()->connectToHost(QHostAddress::LocalHost, kPort);
        }
        QTRY_COMPARE(listener->handshakesInProgress(), int(holders.size()));
    }
    for (int i = 0; i < kMaxHandshakesInProgress; i += 2)
        holders[i]->write("GET / HTTP/1.1\r\n");
    QTRY_COMPARE(listener->silentConnections(), kMaxHandshakesInProgress / 2);
    const auto open = [&] {
        return std::count_if(holders.begin(), holders.end(), [](const auto &h) {
            return h->state() == QAbstractSocket::ConnectedState;
        });
    };

    // A page gets in, and then a status request is answered, each taking the
    // slot of one that sent nothing.
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    holders.push_back(std::make_unique<QTcpSocket>());
    holders.back()->connectToHost(QHostAddress::LocalHost, kPort);
    QTRY_COMPARE(listener->handshakesInProgress(), kMaxHandshakesInProgress);
    QTcpSocket status;
    status.connectToHost(QHostAddress::LocalHost, kPort);
    QVERIFY(status.waitForConnected(5000));
    QCOMPARE(handshakeStatusLine(status, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:21187\r\n\r\n"),
             QByteArray("HTTP/1.1 200 OK"));
    // Only silent connections gave way so far: the begun heads are younger
    // than the time one is given before it may lose its slot.
    QTRY_COMPARE(int(open()), kMaxHandshakesInProgress - 1);
    for (int i = 0; i < kMaxHandshakesInProgress; i += 2)
        QCOMPARE(holders[i]->state(), QAbstractSocket::ConnectedState);
}

void BoundsTest::silentConnectionGoesBeforeAHeadThatHasBegun() {
    Window window;
    WindowProbe probe(window);
    PageListener *listener = probe.listener();
    listener->setHandshakeTimeout(kSilentConnectionMs * 3);
    QTcpSocket silent;
    QTcpSocket begun;
    silent.connectToHost(QHostAddress::LocalHost, kPort);
    begun.connectToHost(QHostAddress::LocalHost, kPort);
    QVERIFY(silent.waitForConnected(5000) && begun.waitForConnected(5000));
    begun.write("GET /status HTTP/1.1\r\n");
    QTRY_COMPARE(listener->handshakesInProgress(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState,
                             kSilentConnectionMs * 2);
    QCOMPARE(begun.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(listener->handshakesInProgress(), 1);
    // The rest of the head, in time, is answered.
    QCOMPARE(handshakeStatusLine(begun, "Host: 127.0.0.1:21187\r\n\r\n"),
             QByteArray("HTTP/1.1 200 OK"));
}

void BoundsTest::runningOutOfDescriptorsPausesAccepting() {
#ifdef Q_OS_WIN
    QSKIP("Windows has no descriptor limit that a process could lower to run out");
#else
    Window window;
    WindowProbe probe(window);
    PageListener *listener = probe.listener();
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    const QString line =
        QStringLiteral("No descriptors left for new pages; accepting again in %1 ms")
            .arg(kAcceptRetryMs);

    int acceptsBefore = 0;
    // Connected in the kernel, but not yet accepted: the event loop has not run.
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(QHostAddress::LocalHost, kPort);
    }
    {
        NoFreeDescriptors limit;
        QTRY_VERIFY(listener->failedAccepts() >= 1);
        QVERIFY(!listener->isAccepting());
        QCOMPARE(probe.logLines().filter(line).size(), 1);

        // Paused, the service idles: each failed accept waits for the retry
        // timer, and the process takes little of the time that passes.
        const int failedAtStart = listener->failedAccepts();
        const int attemptsAtStart = listener->acceptAttempts();
        const double cpuAtStart = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTRY_VERIFY_WITH_TIMEOUT(listener->failedAccepts() >= failedAtStart + 3, 20000);
        const double cpu = processCpuSeconds() - cpuAtStart;
        QCOMPARE(listener->acceptAttempts() - attemptsAtStart,
                 listener->failedAccepts() - failedAtStart);
        QVERIFY2(cpu < 0.5 * wall.elapsed() / 1000.0,
                 qPrintable(QStringLiteral("%1 s CPU in %2 ms").arg(cpu).arg(wall.elapsed())));
        QCOMPARE(probe.logLines().filter(line).size(), 1);

        // The page that is in is answered throughout.
        page.send(QStringLiteral(R"({"cmd":"wsqimage"})"));
        QVERIFY(page.waitFor(1));
        QCOMPARE(parse(page.received.first()).workmsg, 10);
        acceptsBefore = listener->failedAccepts();
    }

    // With descriptors back, the waiting connections are taken and pages join.
    QTRY_COMPARE(listener->handshakesInProgress(), 3);
    QVERIFY(listener->isAccepting());
    Page later;
    QVERIFY(later.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);
    QVERIFY(listener->failedAccepts() <= acceptsBefore + 1);
#endif
}

void BoundsTest::hostIsCheckedOnBothListeners_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QList<QByteArray>>("hosts");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("logged"); // empty: no line

    using Hosts = QList<QByteArray>;
    const QByteArray ok = "HTTP/1.1 101 Switching Protocols";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    QTest::newRow("127.0.0.1") << false << Hosts{"127.0.0.1:21187"} << ok << "";
    QTest::newRow("localhost, no port") << false << Hosts{"localhost"} << ok << "";
    QTest::newRow("::1") << true << Hosts{"[::1]:21187"} << ok << "";
    QTest::newRow("localhost over ::1") << true << Hosts{"localhost:21187"} << ok << "";
    QTest::newRow("rebound name") << false << Hosts{"evil.example:21187"} << forbidden
                                  << "evil.example:21187";
    QTest::newRow("rebound name over ::1")
        << true << Hosts{"evil.example:21187"} << forbidden << "evil.example:21187";
    QTest::newRow("other port") << false << Hosts{"127.0.0.1:8080"} << forbidden
                                << "127.0.0.1:8080";
    QTest::newRow("no Host") << true << Hosts{} << forbidden << "";
    QTest::newRow("two Hosts") << false << Hosts{"localhost", "evil.example"} << forbidden
                               << "localhost%2C%20evil.example";
    QTest::newRow("markup") << false << Hosts{"<b>x</b>"} << forbidden << "%3Cb%3Ex%3C/b%3E";
}

void BoundsTest::hostIsCheckedOnBothListeners() {
    QFETCH(bool, ipv6);
    QFETCH(QList<QByteArray>, hosts);
    QFETCH(QByteArray, status);
    QFETCH(QString, logged);

    Window window;
    WindowProbe probe(window);
    const int linesBefore = probe.logLines().size();
    RawClient client(ipv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                          : QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(client.handshake(hosts), status);
    if (status.contains("101")) {
        QTRY_COMPARE(probe.clients().size(), 1);
        return;
    }
    QTRY_VERIFY(client.socket.state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(probe.clients().size(), 0);
    QCOMPARE(probe.logLines().mid(linesBefore),
             QStringList{QStringLiteral("Refused a page for host ") + logged});
}

void BoundsTest::logKeepsItsLastLines() {
    Window window;
    WindowProbe probe(window);
    const int bound = WindowProbe::maxLogLines();
    const QStringList start = probe.logLines();
    for (int i = start.size(); i < bound; ++i)
        probe.appendLog(QStringLiteral("line %1").arg(i));
    QStringList lines = probe.logLines();
    QCOMPARE(lines.size(), bound);
    QCOMPARE(lines.first(), QStringLiteral("Service star ..."));

    // One past the bound: the oldest line goes.
    probe.appendLog(QStringLiteral("one more"));
    lines = probe.logLines();
    QCOMPARE(lines.size(), bound);
    QCOMPARE(lines.first(), start.at(1));
    QCOMPARE(lines.last(), QStringLiteral("one more"));
}

void BoundsTest::matchGivesTheLibraryAtMostOneTemplateBuffer_data() {
    QTest::addColumn<int>("templateBytes");
    QTest::addColumn<int>("count");
    QTest::newRow("one short of the buffer") << kMaxTemplateBytes - 1 << kMaxTemplateBytes - 1;
    QTest::newRow("the buffer") << kMaxTemplateBytes << kMaxTemplateBytes;
    QTest::newRow("one past") << kMaxTemplateBytes + 1 << kMaxTemplateBytes;
    // 786,432 characters of Base64, under the 1 MiB message limit.
    QTest::newRow("786 KB of Base64") << 589824 << kMaxTemplateBytes;
}

void BoundsTest::matchGivesTheLibraryAtMostOneTemplateBuffer() {
    QFETCH(int, templateBytes);
    QFETCH(int, count);
    Window window;
    Page page;
    QVERIFY(page.waitConnected());
    const QString data1 = QString::fromLatin1(QByteArray(templateBytes, '\x05').toBase64());
    page.send(QStringLiteral(R"({"cmd":"setdata","data1":"%1"})").arg(data1));
    page.send(QStringLiteral(R"({"cmd":"match"})"));
    QVERIFY(page.waitFor(1));
    QCOMPARE(parse(page.received.first()).workmsg, 9);
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,%1)").arg(count));
}

void BoundsTest::newLinesAreInBothCatalogues_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("host") << "Refused a page for host %1"
                          << QStringLiteral("已拒绝主机名为 %1 的网页");
    QTest::newRow("cap") << "Refused a page: %1 pages are connected already"
                         << QStringLiteral("已拒绝网页：已有 %1 个网页连接");
    QTest::newRow("descriptors") << "No descriptors left for new pages; accepting again in %1 ms"
                                 << QStringLiteral("文件描述符已用尽，%1 毫秒后再接受新网页");
    QTest::newRow("not reading") << "%1 closed: more than %2 MiB waited unread for it"
                                 << QStringLiteral("%1 已关闭：超过 %2 MiB 的消息未被读取");
    QTest::newRow("not reading, all pages")
        << "%1 closed: more than %2 MiB waited unread for all pages, the most for it"
        << QStringLiteral("%1 已关闭：所有网页共有超过 %2 MiB 的消息未被读取，其中它的最多");
}

void BoundsTest::newLinesAreInBothCatalogues() {
    QFETCH(QString, source);
    QFETCH(QString, chinese);
    const QByteArray text = source.toUtf8();
    for (const auto &[catalogue, expected] :
         {std::pair<const char *, QString>{":/English.qm", source}, {":/Chinese.qm", chinese}}) {
        QTranslator t;
        QVERIFY(t.load(QString::fromLatin1(catalogue)));
        QCOMPARE(t.translate("Window", text.constData()), expected);
    }
}

QTEST_MAIN(BoundsTest)
#include "tst_bounds.moc"
