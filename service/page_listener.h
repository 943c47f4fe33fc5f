#pragma once

#include "connection_limits.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QAbstractSocket>
#include <QObject>
#include <QPointer>

#include <functional>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;
QT_END_NAMESPACE

struct RequestHead;
class WebSocketPage;

// One listening address of the service. It accepts connections itself, so
// that running out of descriptors pauses accepting instead of spinning; reads
// each request head and refuses, with an HTTP status, a Host that does not
// name this machine, an origin the service does not accept or a page past
// the cap; answers plain HTTP requests itself (/status and short errors);
// and completes the WebSocket handshake of the rest, each becoming a page.
class PageListener : public QObject {
    Q_OBJECT

public:
    // pageCount says how many pages are connected; originAccepted is the
    // handshake's origin rule, which /status reports. serverName goes in the
    // handshake's answer; a page may send messages of up to maxMessageBytes.
    PageListener(const QByteArray &serverName, qint64 maxMessageBytes,
                 std::function<int()> pageCount,
                 std::function<bool(const QString &)> originAccepted, QObject *parent);

    bool listen(const QHostAddress &address, quint16 port);
    bool isListening() const;
    // Why the last listen failed.
    QAbstractSocket::SocketError serverError() const;
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    // False while accepting pauses: after running out of descriptors, or
    // while the most handshakes are in progress.
    bool isAccepting() const;
    // Accepts that failed for lack of descriptors since the start.
    int failedAccepts() const { return failed; }
    // Calls of accept since the start, failed or not.
    int acceptAttempts() const { return attempts; }
    int handshakesInProgress() const { return handshakes.size(); }
    // Of those, the ones that have not sent a byte yet.
    int silentConnections() const;
    // The next page whose handshake is done, parented to this; null when none.
    WebSocketPage *nextPendingConnection();
    // How long a connection may take to send its request head.
    int handshakeTimeoutMs() const { return handshakeTimeout; }
    void setHandshakeTimeout(int ms) { handshakeTimeout = ms; }
    // How long a connection may stay silent before its first byte.
    void setSilentTimeout(int ms) { silentTimeout = ms; }

signals:
    // A page connected: nextPendingConnection() gives it. Its messages are
    // read once the signal returns, so whoever takes it has connected by then.
    void newConnection();
    void hostRefused(const QByteArray &host);
    void pageCapRefused();
    // A handshake came from an origin that is not accepted.
    void originRefused(const QString &origin);
    // So did a status request: it is only told, so nothing is offered for it.
    void statusOriginRefused(const QString &origin);
    void descriptorsExhausted();

private slots:
    void acceptPending();
    void resumeAccepting();
    void readHead();

private:
    void takeConnection(QTcpSocket *socket);
    void inspect(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, const QByteArray &status);
    void answerPlain(QTcpSocket *socket, const RequestHead &head);
    void upgrade(QTcpSocket *socket, const RequestHead &head);
    void answerAndClose(QTcpSocket *socket, const QByteArray &answer);
    void forget(QTcpSocket *socket);
    // At the cap, drops the connection whose slot a newcomer takes.
    void evictForNewcomer();
    QTcpSocket *evictable() const;
    void pauseAccepting();
    void updateAccepting();

    QByteArray serverName;
    qint64 maxMessageBytes = 0;
    int handshakeTimeout = 10000;
    int silentTimeout = kSilentConnectionMs;
    std::function<int()> pageCount;
    std::function<bool(const QString &)> originAccepted;
    QTcpServer *tcpServer = nullptr;
    QSocketNotifier *acceptNotifier = nullptr;
    QTimer *retryTimer = nullptr;
    // Connections whose request head has not been judged, each with its timeout.
    struct Pending {
        QTimer *timeout = nullptr;
        PendingConnection state;
    };
    QHash<QTcpSocket *, Pending> handshakes;
    QElapsedTimer clock;
    // Wakes accepting when a connection becomes one that may give up its slot.
    QTimer *evictionTimer = nullptr;
    QList<QPointer<WebSocketPage>> pendingPages;
    bool outOfDescriptors = false;
    int failed = 0;
    int attempts = 0;
};
