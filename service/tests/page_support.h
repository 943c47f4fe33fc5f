// What the service's tests share: a page's end of the socket, the parsed form
// of an outgoing message, and the simulated reader's controls. Every test that
// quenlith_service_test declares links this (the quenlith_test_support library).
#pragma once

#include "palvex_sim.h"
#include "websocket/websocket_client.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpSocket>
#include <QtTest>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace protocol_test {

constexpr quint16 kPort = 21187;

// A page: connects to the service and keeps every text it is sent. An empty
// origin sends no Origin header, as a local program would.
class Page : public QObject {
public:
    explicit Page(const QString &host = QStringLiteral("127.0.0.1"),
                  const QString &path = QStringLiteral("/"), const QString &origin = QString());

    // Waits until the handshake is done, at most 5 s.
    bool waitConnected();
    void send(const QString &text) { socket.sendTextMessage(text); }
    // Waits until at least count texts arrived, at most 10 s.
    bool waitFor(int count);
    // Index of the first text from index from on for which match is true,
    // waiting at most ms for it; -1 when none came.
    template <typename Match> int waitForText(Match match, int from = 0, int ms = 10000) {
        int found = -1;
        int next = from;
        const auto scan = [&] {
            for (; next < received.size(); ++next) {
                if (match(received.at(next))) {
                    found = next;
                    return true;
                }
            }
            return false;
        };
        return waitForTexts(scan, ms) ? found : -1;
    }
    // This end as the service's log names it: address, colon, port.
    QString serverSideName() const;

    WebSocketClient socket;
    QStringList received;

private:
    // Waits until done() holds, at most ms. Only a text changes what done()
    // sees, so each wait ends at the next one instead of polling.
    template <typename Done> bool waitForTexts(Done done, int ms) {
        QSignalSpy arrived(&socket, &WebSocketClient::textMessageReceived);
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired() || !arrived.wait(int(deadline.remainingTime())))
                return done();
        }
        return true;
    }
};

// One outgoing message, read back. The raw text is kept for exact comparisons.
struct Message {
    int workmsg = -1;
    int retmsg = -1;
    QString data1;
    QString data2;
    QString image;
    QStringList keys;
};

Message parse(const QString &text);

// The "workmsg" of each text.
QList<int> codes(const QStringList &texts);

// The simulated reader's call log, one call a line.
QString simLog();

// The last MatchTemplateOne call in that log, with its byte count.
QString lastMatchCall();

// Applies a scenario of the simulated reader; a refusal is reported with its reason.
bool loadScenario(const char *json);

// True when nothing polls the library for a while: the work timer is stopped.
bool noPollsFor(int ms);

// Writes a raw handshake request on a connected socket and returns the
// answer's status line, or whatever came when no whole header did. Reads one
// byte at a time, so nothing behind the header is taken.
QByteArray handshakeStatusLine(QTcpSocket &socket, const QByteArray &request);

// The message Qt shows beside an XEmbed tray icon while it is shown, or null.
// Windows shows its own notifications instead, which no widget stands for.
QWidget *trayMessage();
// The title and the text of that message, a line each.
QString trayMessageText(QWidget *message);

} // namespace protocol_test
