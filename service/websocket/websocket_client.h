// A client's end of a WebSocket, for the tests and benchmarks that play the
// part of a page: opens ws:// URLs, masks what it sends, checks the
// server's handshake answer and frames.
#pragma once

#include "frames.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QUrl>

class WebSocketClient : public QObject {
    Q_OBJECT

public:
    // An empty origin sends no Origin header, as a local program would.
    explicit WebSocketClient(const QString &origin = QString(), QObject *parent = nullptr);

    void open(const QUrl &url);
    // Returns the message's bytes, 0 when not connected.
    qint64 sendTextMessage(const QString &text);
    qint64 sendBinaryMessage(const QByteArray &bytes);
    void ping(const QByteArray &payload = QByteArray());
    void close(quint16 code = websocket::CloseNormal, const QString &reason = QString());
    void abort();

    QAbstractSocket::SocketState state() const;
    // The server's close frame; CloseAbnormal while none came.
    quint16 closeCode() const { return serverCloseCode; }
    QString closeReason() const { return serverCloseReason; }
    QHostAddress localAddress() const { return socket.localAddress(); }
    quint16 localPort() const { return socket.localPort(); }
    // Messages longer than this go out in several frames; 0: one frame each.
    void setOutgoingFrameSize(qint64 bytes) { frameSize = bytes; }
    // The TCP socket, to hold back what is read or to write raw bytes.
    QTcpSocket &tcp() { return socket; }

signals:
    void connected();
    void disconnected();
    void textMessageReceived(const QString &text);
    void binaryMessageReceived(const QByteArray &bytes);
    void pong(const QByteArray &payload);
    // The connection failed or the handshake was refused.
    void error(QAbstractSocket::SocketError error);

private slots:
    void sendHandshake();
    void readAvailable();

private:
    qint64 sendMessage(websocket::Opcode opcode, const QByteArray &payload);
    void writeFrame(websocket::Opcode opcode, const QByteArray &payload, bool fin = true);
    bool readHandshakeAnswer();
    void process(const QByteArray &bytes);

    QTcpSocket socket;
    QString origin;
    QUrl url;
    QByteArray key;
    QByteArray answer;
    bool open_ = false;
    bool closeSent = false;
    qint64 frameSize = 0;
    websocket::FrameReader reader;
    quint16 serverCloseCode = websocket::CloseAbnormal;
    QString serverCloseReason;
};
