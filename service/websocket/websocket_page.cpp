#include "websocket_page.h"

#include "connection_limits.h"

#include <QTcpSocket>

namespace {

// What the socket may hold unread in this process: beyond it the kernel's
// buffers, and then TCP, hold a page that sends faster than we read.
constexpr qint64 kReadChunkBytes = 64 * 1024;

} // namespace

WebSocketPage::WebSocketPage(QTcpSocket *socket, const QString &path, const QString &origin,
                             qint64 maxMessageBytes, QObject *parent)
    : QObject(parent), socket(socket), reader(websocket::Role::Server, maxMessageBytes),
      peer(socket->peerAddress()), port(socket->peerPort()), requestPath(path),
      requestOrigin(origin) {
    socket->setParent(this);
    socket->setReadBufferSize(kReadChunkBytes);
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketPage::disconnected);
}

void WebSocketPage::start(const QByteArray &leftover) {
    if (started)
        return;
    started = true;
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketPage::readAvailable);
    // A ping answered while the page does not read is held like any message:
    // reading waits until the queue is under the bound again.
    connect(socket, &QTcpSocket::bytesWritten, this, &WebSocketPage::readAvailable);
    if (!leftover.isEmpty())
        take(leftover.constData(), leftover.size());
    readAvailable();
}

QAbstractSocket::SocketState WebSocketPage::state() const {
    const QAbstractSocket::SocketState tcp = socket->state();
    if (tcp == QAbstractSocket::ConnectedState && closeSent)
        return QAbstractSocket::ClosingState;
    return tcp;
}

void WebSocketPage::readAvailable() {
    char buffer[kReadChunkBytes];
    while (!reader.finished() && !pageFellBehind(socket->bytesToWrite())) {
        const qint64 got = socket->read(buffer, sizeof buffer);
        if (got <= 0)
            return;
        take(buffer, got);
    }
}

void WebSocketPage::take(const char *data, qint64 size) {
    std::vector<websocket::Event> events;
    reader.feed(data, size, events);
    for (websocket::Event &event : events) {
        // A slot may have closed the page; what the page sent after that is dropped.
        if (closeSent)
            return;
        switch (event.kind) {
        case websocket::Event::Text:
            emit textMessageReceived(QString::fromUtf8(event.payload));
            break;
        case websocket::Event::Binary: // protocol messages are text; binary ones are ignored
        case websocket::Event::Pong:
            break;
        case websocket::Event::Ping:
            socket->write(websocket::encodeFrame(websocket::OpPong, event.payload));
            break;
        case websocket::Event::Close:
            // The peer's code back, or 1000 for a close without one; as before.
            sendClose(event.code == websocket::CloseNoStatus ? quint16(websocket::CloseNormal)
                                                             : event.code,
                      event.payload);
            break;
        case websocket::Event::Failed:
            sendClose(event.code, event.payload);
            break;
        }
    }
}

qint64 WebSocketPage::sendTextMessage(const QString &text) {
    if (state() != QAbstractSocket::ConnectedState)
        return 0;
    const QByteArray payload = text.toUtf8();
    socket->write(websocket::encodeFrame(websocket::OpText, payload));
    return payload.size();
}

qint64 WebSocketPage::bytesToWrite() const {
    return socket->bytesToWrite();
}

bool WebSocketPage::flush() {
    return socket->flush();
}

void WebSocketPage::close(quint16 code, const QString &reason) {
    const QByteArray payload = websocket::closePayload(code, reason);
    sendClose(code, payload.mid(2));
}

void WebSocketPage::sendClose(quint16 code, const QByteArray &reason) {
    if (closeSent)
        return;
    closeSent = true;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code));
    payload.append(reason.left(websocket::kMaxControlPayload - 2));
    socket->write(websocket::encodeFrame(websocket::OpClose, payload));
    // The server closes the connection first (RFC 6455 7.1.1), once the
    // queue is written; whoever needs the page gone sooner aborts it. When
    // the kernel takes it all now, the page is gone before the next message
    // of another page is read, as pages have always seen it.
    socket->flush();
    socket->disconnectFromHost();
}

void WebSocketPage::abort() {
    socket->abort();
}
