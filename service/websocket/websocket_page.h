// One page's WebSocket after its handshake: the service's end of the
// connection over a QTcpSocket, with the framing of frames.h. It answers
// pings and the peer's close by itself and hands text messages on.
#pragma once

#include "frames.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

class WebSocketPage : public QObject {
    Q_OBJECT

public:
    // Takes socket over; path and origin are the handshake's. Nothing is read
    // before start(), so whoever receives the page can connect first.
    WebSocketPage(QTcpSocket *socket, const QString &path, const QString &origin,
                  qint64 maxMessageBytes, QObject *parent = nullptr);

    // Reads what came behind the handshake (leftover) and then the socket.
    void start(const QByteArray &leftover = QByteArray());

    // Connected until a close is sent or received, then closing, then unconnected.
    QAbstractSocket::SocketState state() const;
    QHostAddress peerAddress() const { return peer; }
    quint16 peerPort() const { return port; }
    QString path() const { return requestPath; }
    QString origin() const { return requestOrigin; }

    // One frame per message; returns the message's bytes, 0 when not connected.
    qint64 sendTextMessage(const QString &text);
    // Bytes queued in the service for this page, not yet taken by the kernel.
    qint64 bytesToWrite() const;
    bool flush();
    // Sends a close frame and ends the connection once what is queued is
    // written and the page has answered, or after a short wait.
    void close(quint16 code, const QString &reason = QString());
    void abort();

signals:
    void textMessageReceived(const QString &text);
    void disconnected();

private slots:
    void readAvailable();

private:
    void take(const char *data, qint64 size);
    // peerClosed: the page's own close is answered, and it sends no more.
    void sendClose(const QByteArray &payload, bool peerClosed);
    void endSending();

    QTcpSocket *socket;
    websocket::FrameReader reader;
    QHostAddress peer;
    quint16 port = 0;
    QString requestPath;
    QString requestOrigin;
    bool started = false;
    bool closeSent = false;
    // After a close we started: what the page still sends is read and
    // dropped until it ends the connection or the linger time runs out.
    bool lingering = false;
    bool sendingEnded = false;
};
