#include "websocket_page.h"

#include "connection_limits.h"
#include "socket_shutdown.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// What the socket may hold unread in this process: beyond it the kernel's
// buffers, and then TCP, hold a page that sends faster than we read.
constexpr qint64 kReadChunkBytes = 64 * 1024;

// How long a page we closed may go on sending before its connection is cut.
constexpr int kLingerMs = 2000;

} // namespace

WebSocketPage::WebSocketPage(QTcpSocket *socket, const QString &path, const QString &origin,
                             qint64 maxMessageBytes, QObject *parent)
    : QObject(parent), socket(socket),
      reader(websocket::Role::Server, maxMessageBytes, websocket::FrameReader::TextBytes::Dropped),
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
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (lingering)
            endSending();
        readAvailable();
    });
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
    if (lingering) {
        while (socket->read(buffer, sizeof buffer) > 0) {
        }
        return;
    }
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
            emit textMessageReceived(event.text);
            break;
        case websocket::Event::Binary: // protocol messages are text; binary ones are ignored
        case websocket::Event::Pong:
            break;
        case websocket::Event::Ping:
            socket->write(websocket::encodeFrame(websocket::OpPong, event.payload));
            break;
        case websocket::Event::Close:
            // The peer's code back, or 1000 for a close without one; as before.
            sendClose(websocket::closePayload(event.code == websocket::CloseNoStatus
                                                  ? quint16(websocket::CloseNormal)
                                                  : event.code,
                                              QString::fromUtf8(event.payload)),
                      true);
            break;
        case websocket::Event::Failed:
            sendClose(websocket::closePayload(event.code, QString::fromLatin1(event.payload)),
                      false);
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
    sendClose(websocket::closePayload(code, reason), false);
}

void WebSocketPage::sendClose(const QByteArray &payload, bool peerClosed) {
    if (closeSent)
        return;
    closeSent = true;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(websocket::encodeFrame(websocket::OpClose, payload));
    // When the kernel takes it all now, a page that closed is gone before
    // the next message of another page is read, as pages have always seen it.
    socket->flush();
    if (peerClosed) {
        socket->disconnectFromHost();
        return;
    }
    // A page may still be sending (the rest of a message over the bound, say).
    // Cutting the connection now would make its system answer with a reset
    // that can overtake our close frame; so our half ends once the queue is
    // written, and its half when it ends it or the linger time is up.
    lingering = true;
    QTimer::singleShot(kLingerMs, socket, &QTcpSocket::abort);
    endSending();
    readAvailable();
}

void WebSocketPage::endSending() {
    if (sendingEnded || socket->bytesToWrite() > 0)
        return;
    sendingEnded = true;
    if (!shutdownSending(socket->socketDescriptor()))
        socket->disconnectFromHost();
}

void WebSocketPage::abort() {
    socket->abort();
}
