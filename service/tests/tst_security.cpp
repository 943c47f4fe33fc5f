// Which pages may connect, how large their messages may be, and what the log
// may hold: the service's defences, tried over real sockets on port 21187.
#include "page_support.h"
#include "service_test_case.h"
#include "window.h"
#include "window_probe.h"

#include "palvex_sim.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>

using namespace protocol_test;

namespace {

constexpr int kLimit = 1024 * 1024;

// The settings file lies beside the test program, where the service running inside that program
// looks for it.
QString iniPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quenlith.ini");
}

void writeIni(const QByteArray &content) {
    // QSettings caches a file by path, size and time; a comment of growing
    // length makes every rewrite within one second look new.
    static int rewrites = 0;
    QFile file(iniPath());
    ++rewrites;
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A semicolon starts a comment in an INI file. The first file gets one x, the second two, and
    // so on. The file is closed when the function returns, so the content is on disk before a
    // Window is built.
    file.write("; " + QByteArray(rewrites, 'x') + "\n" + content);
}

// A client that speaks the protocol by hand, so a test decides every byte:
// which headers the handshake carries and how frames are cut. The server runs
// in this thread, so every wait keeps the event loop going (QTest::qWaitFor).
class RawClient {
public:
    bool connectToService() {
        socket.connectToHost(QHostAddress::LocalHost, kPort);
        // Gives false when the connection does not come about within the default wait, so the
        // caller's QVERIFY fails instead of hanging.
        return QTest::qWaitFor(
            [this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }

    // The status line of the answer to a handshake; origin null: no header.
    QByteArray handshake(const QByteArray *origin) {
        // The origin is a pointer so that three cases stay apart: no header at all, a header with
        // an address, and a header with the word null.
        QByteArray request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1:21187\r\n"
                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n";
        if (origin)
            request += "Origin: " + *origin + "\r\n";
        // The added empty line ends the headers. Without it the server would go on waiting for
        // more.
        return handshakeStatusLine(socket, request + "\r\n");
    }

    // A masked client frame whose header announces declaredLength bytes, of
    // which only payload is sent.
    void sendFrame(int opcode, bool fin, quint64 declaredLength, const QByteArray &payload) {
        QByteArray frame;
        // The top bit marks the last fragment and the low four bits hold the opcode: a whole text
        // message, opcode 1, starts with 0x81.
        frame.append(char((fin ? 0x80 : 0) | opcode));
        // WebSocket has three length forms: up to 125 in this byte, up to 65535 as 126 plus two
        // bytes, and above that 127 plus eight bytes. The top bit says that a mask follows.
        if (declaredLength < 126) {
            frame.append(char(0x80 | declaredLength));
        } else if (declaredLength <= 0xffff) {
            frame.append(char(0x80 | 126));
            // High byte first: 300, or 0x012c, goes out as 0x01 and then 0x2c.
            frame.append(char(declaredLength >> 8)).append(char(declaredLength & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            // Eight bytes, high byte first. For 2 MiB, 0x200000, they are five zeros, 0x20 and two
            // zeros.
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((declaredLength >> shift) & 0xff));
        }
        // The standard requires client frames to be masked, and a server has to fail the
        // connection otherwise. A fixed key is enough and keeps the bytes the same on each run.
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        QByteArray masked = payload;
        // The four key bytes repeat along the payload, so byte 4 is combined with mask[0] again.
        for (int i = 0; i < masked.size(); ++i)
            masked[i] = char(masked[i] ^ mask[i % 4]);
        socket.write(frame + masked);
    }

    // The close code of the server's close frame, or -1 when none came.
    int closeCodeFromServer() {
        QByteArray data;
        // Four bytes are enough: two of frame header and two of close code. A connection that ends
        // earlier stops the wait too.
        const auto closeOrEnd = [&] {
            data += socket.readAll();
            return data.size() >= 4 || socket.state() != QAbstractSocket::ConnectedState;
        };
        // Nothing within the wait counts as no close frame.
        if (!QTest::qWaitFor(closeOrEnd))
            return -1;
        data += socket.readAll();
        // Opcode 8 is a close frame. Only the first frame is looked at, so any other frame in
        // front of it also gives -1.
        if (data.size() < 4 || (uchar(data[0]) & 0x0f) != 0x8)
            return -1;
        // Server frames carry no mask, so the code follows the two header bytes directly, high
        // byte first: 0x03 0xf1 is 1009.
        return qFromBigEndian<quint16>(data.constData() + 2);
    }

    QTcpSocket socket;
};

// A page of the original protocol that sends this Origin header.
class PageFrom : public Page {
public:
    explicit PageFrom(const QString &origin)
        : Page(QStringLiteral("127.0.0.1"), QStringLiteral("/"), origin) {}
};

} // namespace

class SecurityTest : public ServiceTestCase {
    Q_OBJECT

private slots:
    void cleanup();

    void originIsCheckedAtTheHandshake_data();
    void originIsCheckedAtTheHandshake();
    void refusedPageNeverJoinsTheAudience();
    void oversizedInputClosesOnlyThatClient_data();
    void oversizedInputClosesOnlyThatClient();
    void hugeFrameAndSilentHandshakeAreCut();
    void logHoldsNoTemplatePictureOrSerial();
    void refusedOriginLineIsInBothCatalogues();
};

void SecurityTest::cleanup() {
    // Runs after every row, so one row's list of origins cannot decide the next row's outcome.
    // Removing a file that is not there does no harm.
    QFile::remove(iniPath());
}

void SecurityTest::originIsCheckedAtTheHandshake_data() {
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    // Separate from the origin column, because an empty byte array could not say whether the
    // header is missing or merely empty.
    QTest::addColumn<bool>("hasOrigin");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("loggedOrigin"); // for a refusal

    const QByteArray none;
    // The blank after the comma and the entry null are part of the case: the entries have to match
    // without the blank, and null is accepted only when listed.
    const QByteArray list = "[Security]\nAllowedOrigins=https://app.example, null\n";
    QTest::newRow("local program") << none << false << QByteArray() << true << "";
    QTest::newRow("localhost page")
        << none << true << QByteArray("http://localhost:8000") << true << "";
    QTest::newRow("127.0.0.1 page")
        << none << true << QByteArray("http://127.0.0.1:8000") << true << "";
    QTest::newRow("::1 https page")
        << none << true << QByteArray("https://[::1]:4443") << true << "";
    QTest::newRow("other site") << none << true << QByteArray("https://evil.example") << false
                                << "https://evil.example";
    QTest::newRow("file page or sandbox") << none << true << QByteArray("null") << false << "null";
    // The name begins with localhost but is a different host, so comparing only the beginning
    // would let it in.
    QTest::newRow("look-alike") << none << true << QByteArray("http://localhost.evil.example")
                                << false << "http://localhost.evil.example";
    // The angle brackets have to be percent-encoded in the log line, so text chosen by a page
    // cannot act as markup there.
    QTest::newRow("markup in the header")
        << none << true << QByteArray("<b>x</b>") << false << "%3Cb%3Ex%3C/b%3E";
    // Scheme and host match regardless of letter case: the list has them in small letters.
    QTest::newRow("listed site") << list << true << QByteArray("HTTPS://App.Example") << true << "";
    QTest::newRow("listed null") << list << true << QByteArray("null") << true << "";
    // The listed origin has no port and so means the default one for https. Port 8443 makes a
    // different origin.
    QTest::newRow("unlisted port") << list << true << QByteArray("https://app.example:8443")
                                   << false << "https://app.example:8443";
    QTest::newRow("star") << QByteArray("[Security]\nAllowedOrigins=*\n") << true
                          << QByteArray("https://evil.example") << true << "";
}

void SecurityTest::originIsCheckedAtTheHandshake() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, hasOrigin);
    QFETCH(QByteArray, origin);
    QFETCH(bool, accepted);
    QFETCH(QString, loggedOrigin);
    // The file has to exist before the Window is built, so that the service starts with these
    // settings.
    if (!ini.isEmpty())
        writeIni(ini);

    Window window;
    WindowProbe probe(window);
    // The Window may write lines of its own while starting, so only those after this mark count as
    // the handshake's.
    const int linesBefore = probe.logLines().size();
    RawClient client;
    QVERIFY(client.connectToService());
    const QByteArray status = client.handshake(hasOrigin ? &origin : nullptr);

    if (accepted) {
        QVERIFY2(status.startsWith("HTTP/1.1 101"), status.constData());
        // The status line can reach the client before the window has counted it, hence the waiting
        // comparison.
        QTRY_COMPARE(probe.clients().size(), 1);
        QVERIFY(probe.logLines().last().endsWith(QStringLiteral(" connected!")));
        return;
    }
    QVERIFY2(status.startsWith("HTTP/1.1 403"), status.constData());
    // The count is already zero, so a waiting comparison would pass at once. The pause gives a
    // client wrongly let in time to show up.
    QTest::qWait(50);
    QCOMPARE(probe.clients().size(), 0);
    const QStringList added = probe.logLines().mid(linesBefore);
    QCOMPARE(added, QStringList{QStringLiteral("Refused a page from origin ") + loggedOrigin});
}

void SecurityTest::refusedPageNeverJoinsTheAudience() {
    Window window;
    WindowProbe probe(window);
    PageFrom local(QStringLiteral("http://localhost:8000"));
    QVERIFY(local.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);

    PageFrom foreign(QStringLiteral("https://evil.example"));
    QSignalSpy failed(&foreign.socket, &WebSocketClient::error);
    QTRY_VERIFY(failed.count() > 0);
    QVERIFY(foreign.socket.state() != QAbstractSocket::ConnectedState);

    // Knocking again and again adds no more lines; another origin gets its own.
    for (const char *origin : {"https://evil.example", "https://evil.example", "null"}) {
        // Each page is destroyed at the end of its round, so every round makes a new connection
        // and a new handshake.
        PageFrom again(QString::fromLatin1(origin));
        QSignalSpy refused(&again.socket, &WebSocketClient::error);
        QTRY_VERIFY(refused.count() > 0);
    }
    QCOMPARE(probe.logLines().filter(QStringLiteral("Refused a page from origin null")).size(), 1);

    probe.broadcast(9, 42);
    QTRY_COMPARE(local.received.size(), 1);
    // Waits a little longer than the accepted page needed, so a message wrongly sent to the
    // refused page would have arrived.
    QTest::qWait(50);
    QVERIFY(foreign.received.isEmpty());
    QCOMPARE(probe.clients().size(), 1);
    // This origin has knocked three times, once as foreign and twice in the loop, and still has
    // one line.
    QCOMPARE(probe.logLines().filter(QStringLiteral("evil.example")).size(), 1);
}

void SecurityTest::oversizedInputClosesOnlyThatClient_data() {
    QTest::addColumn<int>("messageBytes");
    QTest::addColumn<int>("frameBytes"); // 0: one frame
    QTest::addColumn<bool>("closed");
    QTest::newRow("exactly the limit") << kLimit << 0 << false;
    QTest::newRow("one byte over") << kLimit + 1 << 0 << true;
    // Every frame is small, the message they make is not.
    QTest::newRow("over in fragments") << kLimit + 1 << 256 * 1024 << true;
    // 1 MiB in frames of 256 KiB makes four full frames. The row above needs a fifth frame for its
    // one extra byte, and that byte closes the connection.
    QTest::newRow("limit in fragments") << kLimit << 256 * 1024 << false;
}

void SecurityTest::oversizedInputClosesOnlyThatClient() {
    QFETCH(int, messageBytes);
    QFETCH(int, frameBytes);
    QFETCH(bool, closed);

    Window window;
    WindowProbe probe(window);
    // The bystander: it has to stay connected and still be served after the other page has been
    // cut off or kept.
    Page other;
    QVERIFY(other.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    Page big;
    QVERIFY(big.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 2);
    if (frameBytes > 0)
        big.socket.setOutgoingFrameSize(frameBytes);

    QSignalSpy gone(&big.socket, &WebSocketClient::disconnected);
    // The letter a is one byte in UTF-8, so the number of characters is the number of bytes sent.
    big.socket.sendTextMessage(QString(messageBytes, QLatin1Char('a')));
    if (closed) {
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 10000);
        QCOMPARE(big.socket.closeCode(), quint16(websocket::CloseTooMuchData));
        QTRY_COMPARE(probe.clients().size(), 1);
    } else {
        // Not JSON, so no answer; the page stays.
        big.socket.ping();
        // The pong can arrive only when the event loop runs, in the next line, so a spy made after
        // the ping still sees it. The ping follows the big message in the same stream, so its
        // answer shows that the message was taken in.
        QSignalSpy pong(&big.socket, &WebSocketClient::pong);
        QTRY_COMPARE_WITH_TIMEOUT(pong.count(), 1, 10000);
        QCOMPARE(gone.count(), 0);
        QCOMPARE(probe.clients().size(), 2);
    }

    probe.broadcast(10, 0);
    QTRY_COMPARE(other.received.size(), 1);
    QCOMPARE(other.socket.state(), QAbstractSocket::ConnectedState);
}

void SecurityTest::hugeFrameAndSilentHandshakeAreCut() {
    Window window;
    WindowProbe probe(window);

    // The header of a frame far over the limit, straight behind the
    // handshake: refused on the announced length, before any payload.
    RawClient greedy;
    QVERIFY(greedy.connectToService());
    QVERIFY(greedy.handshake(nullptr).startsWith("HTTP/1.1 101"));
    // Announces 2 MiB but sends seven bytes. A server that waited for the whole payload would
    // never answer.
    greedy.sendFrame(0x1, true, quint64(2) * kLimit, QByteArray("{\"cmd\":"));
    QCOMPARE(greedy.closeCodeFromServer(), int(websocket::CloseTooMuchData));

    // Half a handshake, then nothing: the handshake timeout frees the connection.
    RawClient silent;
    QVERIFY(silent.connectToService());
    // No empty line ends the headers, so the server cannot accept or refuse this handshake and can
    // only wait.
    silent.socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    QSignalSpy closed(&silent.socket, &QTcpSocket::disconnected);
    // 30 s is the most this waits, not the length of the server's timeout; the wait ends as soon
    // as the connection closes.
    QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0, 30000);
    QTRY_COMPARE(probe.clients().size(), 0);
}

void SecurityTest::logHoldsNoTemplatePictureOrSerial() {
    char error[256] = {};
    // Loaded before the Window exists, so the reader is opened with this serial. If the text is
    // rejected, the simulator's own message is shown.
    QVERIFY2(
        palvexsim_load_scenario(R"({"serial": "SECRET42", "speed": 40})", error, int(sizeof error)),
        error);
    Window window;
    WindowProbe probe(window);
    QCOMPARE(probe.deviceOpen(), 1);
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);

    auto ended = [&page](int code) { return codes(page.received).contains(code); };
    page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"capture","data1":"2","data2":"1"})"));
    // The capture has to end before the enrolment is sent, because a new protocol-1 job takes the
    // place of a running one.
    QTRY_VERIFY_WITH_TIMEOUT(ended(5), 10000);
    page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"enrol"})"));
    QTRY_VERIFY_WITH_TIMEOUT(ended(6), 10000);

    QString captured;
    QString enrolled;
    for (const QString &text : page.received) {
        const Message message = parse(text);
        if (message.workmsg == 5)
            captured = message.data1;
        if (message.workmsg == 6)
            enrolled = message.data1;
    }
    // Also keeps the search below meaningful: an empty or very short payload could turn up in a
    // log by chance.
    QVERIFY(captured.size() > 100);
    QVERIFY(enrolled.size() > 100);
    page.socket.sendTextMessage(
        QStringLiteral(R"({"cmd":"setdata","data1":"%1","data2":"%2"})").arg(enrolled, captured));
    // This command carries no templates: it works on the two that setdata has just handed over, so
    // the order matters.
    page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"match"})"));
    page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"getsn"})"));
    page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"aboutimage"})"));
    QTRY_VERIFY(ended(9) && ended(19) && ended(18));

    // The serial is looked for as plain text and as Base64, the form that templates and pictures
    // travel in.
    QStringList secrets = {QStringLiteral("SECRET42"),
                           QString::fromLatin1(QByteArray("SECRET42").toBase64())};
    for (const QString &text : page.received) {
        const Message message = parse(text);
        for (const QString &payload : {message.data1, message.image}) {
            // The word null marks a field without data. The first and last 16 characters are
            // searched for as well, so a shortened payload in the log would also be found.
            if (payload != QLatin1String("null"))
                secrets << payload << payload.left(16) << payload.right(16);
        }
    }
    // The serial gives two entries and each payload three, so more than ten takes at least three
    // payloads: 2 + 9 = 11. Without this, an empty list would pass unnoticed.
    QVERIFY(secrets.size() > 10);
    const QString log = probe.logLines().join(QLatin1Char('\n'));
    for (const QString &secret : qAsConst(secrets))
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

void SecurityTest::refusedOriginLineIsInBothCatalogues() {
    const QString source = QStringLiteral("Refused a page from origin %1");
    // The English catalogue maps the text to itself. The entry still has to exist, because
    // translate() gives an empty string for an unknown text and the comparison would fail.
    for (const auto &[catalogue, expected] :
         {std::pair<const char *, QString>{":/English.qm", source},
          {":/Chinese.qm", QStringLiteral("已拒绝来源为 %1 的网页")}}) {
        QTranslator t;
        QVERIFY(t.load(QString::fromLatin1(catalogue)));
        QCOMPARE(t.translate("Window", "Refused a page from origin %1"), expected);
    }
}

QTEST_MAIN(SecurityTest)
#include "tst_security.moc"
