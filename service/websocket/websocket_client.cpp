/*
 * Plays the client's end of a WebSocket, driven by the signals of a QTcpSocket. open() makes the
 * key and connects, the connected signal sends the request, and incoming bytes are gathered until
 * the answer's head is whole and checked against the key. From then on bytes go through the frame
 * reader, whose events become signals or reply frames. open_ separates the handshake from the
 * framing, and closeSent marks that our close frame was written, after which messages and pings
 * are no longer sent.
 */
#include "websocket_client.h"

#include "handshake.h"

#include <QRandomGenerator>

namespace {

// What a server's answer head may take; ours is well under 1 KiB.
constexpr int kMaxAnswerHeadBytes = 16 * 1024;

// Large enough for any message a test or benchmark is sent.
constexpr qint64 kMaxServerMessageBytes = qint64(64) * 1024 * 1024;

} // namespace

WebSocketClient::WebSocketClient(const QString &origin, QObject *parent)
    : QObject(parent), origin(origin), reader(websocket::Role::Client, kMaxServerMessageBytes,
                                              websocket::FrameReader::TextBytes::Dropped) {
    connect(&socket, &QTcpSocket::connected, this, &WebSocketClient::sendHandshake);
    connect(&socket, &QTcpSocket::readyRead, this, &WebSocketClient::readAvailable);
    connect(&socket, &QTcpSocket::disconnected, this, [this] {
        // Kept before the flag is cleared, because it picks the signal: a connection lost after
        // the handshake is a disconnect, one lost before it an error.
        const bool wasOpen = open_;
        open_ = false;
        if (wasOpen)
            emit disconnected();
        else
            emit error(QAbstractSocket::RemoteHostClosedError);
    });
    connect(&socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A remote close during the handshake is reported by the disconnected handler above;
        // passing it on here as well would signal it twice. Once open, socket errors are not
        // passed on.
        if (!open_ && e != QAbstractSocket::RemoteHostClosedError)
            emit error(e);
    });
}

void WebSocketClient::open(const QUrl &target) {
    url = target;
    quint8 nonce[16];
    for (quint8 &byte : nonce)
        byte = quint8(QRandomGenerator::global()->bounded(256));
    // Sixteen bytes make 24 base64 characters. The key is kept because the server's answer is
    // checked against it later.
    key = QByteArray(reinterpret_cast<const char *>(nonce), sizeof nonce).toBase64();
    socket.connectToHost(url.host(), quint16(url.port(80)));
}

void WebSocketClient::sendHandshake() {
    // QUrl gives an IPv6 host without brackets, but the Host line needs them to tell address from
    // port: "::1" becomes "[::1]".
    const QString host =
        url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    // A request line cannot have an empty target, so a URL with only a host and "?x=1" asks for
    // "/?x=1".
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host.toLatin1() + ":" +
                         QByteArray::number(url.port(80)) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: " +
                         key + "\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin.toLatin1() + "\r\n";
    socket.write(request + "\r\n");
}

bool WebSocketClient::readHandshakeAnswer() {
    // The answer may come in pieces, so they add up here across calls. The read is capped so that
    // the total stays within the limit; bytes beyond it wait in the socket.
    answer += socket.read(kMaxAnswerHeadBytes - answer.size());
    const int end = answer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (answer.size() >= kMaxAnswerHeadBytes) {
            socket.abort();
            emit error(QAbstractSocket::ProxyProtocolError);
        }
        return false;
    }
    const QByteArray head = answer.left(end);
    const QByteArray expected = "sec-websocket-accept: " + websocket::acceptValue(key).toLower();
    bool accepted = false;
    // Splitting at the line feed leaves a carriage return on all lines but the last, which
    // trimmed() removes before the comparison.
    for (const QByteArray &line : head.split('\n'))
        accepted = accepted || line.trimmed().toLower() == expected;
    if (!head.startsWith("HTTP/1.1 101 ") || !accepted) {
        socket.abort();
        emit error(QAbstractSocket::ConnectionRefusedError);
        return false;
    }
    // The server's first frames may arrive together with the head, so what follows the blank line
    // is kept for the reader.
    const QByteArray rest = answer.mid(end + 4);
    answer.clear();
    // Set before the signal so that a slot of connected() can send at once. The leftover bytes are
    // processed after it, so no message is announced before the connection is.
    open_ = true;
    emit connected();
    process(rest);
    return true;
}

void WebSocketClient::readAvailable() {
    if (!open_ && !readHandshakeAnswer())
        return;
    // Tested again each round, since process() may abort the connection, or a slot it calls may,
    // and the reader stops for good after a close or a failure.
    while (open_ && socket.bytesAvailable() > 0 && !reader.finished())
        process(socket.read(64 * 1024));
}

void WebSocketClient::process(const QByteArray &bytes) {
    std::vector<websocket::Event> events;
    reader.feed(bytes.constData(), bytes.size(), events);
    for (const websocket::Event &event : events) {
        switch (event.kind) {
        case websocket::Event::Text:
            emit textMessageReceived(event.text);
            break;
        case websocket::Event::Binary:
            emit binaryMessageReceived(event.payload);
            break;
        case websocket::Event::Ping:
            writeFrame(websocket::OpPong, event.payload);
            break;
        case websocket::Event::Pong:
            emit pong(event.payload);
            break;
        case websocket::Event::Close:
            serverCloseCode = event.code;
            serverCloseReason = QString::fromUtf8(event.payload.constData(), event.payload.size());
            // The server closes the connection once it has this answer.
            if (!closeSent) {
                // If we closed first, this frame is the server's answer and gets none back.
                closeSent = true;
                // CloseNoStatus may not appear in a frame, so a close without a code is answered
                // with an empty payload. Any other code is sent back without the reason.
                writeFrame(websocket::OpClose,
                           event.code == websocket::CloseNoStatus
                               ? QByteArray()
                               : websocket::closePayload(event.code, QString()));
            }
            break;
        case websocket::Event::Failed:
            serverCloseCode = event.code;
            serverCloseReason = QString::fromUtf8(event.payload.constData(), event.payload.size());
            // abort() runs the disconnected handler at once, so the code and reason are stored
            // before it for slots that ask for them.
            socket.abort();
            return;
        }
    }
}

QAbstractSocket::SocketState WebSocketClient::state() const {
    // TCP counts as connected both before the handshake is through and while closing, so the two
    // flags refine its state.
    if (socket.state() == QAbstractSocket::ConnectedState)
        return !open_      ? QAbstractSocket::ConnectingState
               : closeSent ? QAbstractSocket::ClosingState
                           : QAbstractSocket::ConnectedState;
    return socket.state();
}

void WebSocketClient::writeFrame(websocket::Opcode opcode, const QByteArray &payload, bool fin) {
    // Each frame gets a fresh mask, as the protocol asks of clients.
    const quint32 mask = QRandomGenerator::global()->generate();
    const quint8 maskKey[4] = {quint8(mask >> 24), quint8(mask >> 16), quint8(mask >> 8),
                               quint8(mask)};
    socket.write(websocket::encodeFrame(opcode, payload, fin, maskKey));
}

qint64 WebSocketClient::sendMessage(websocket::Opcode opcode, const QByteArray &payload) {
    if (state() != QAbstractSocket::ConnectedState)
        return 0;
    // An empty message has to go out here, as the loop below would send nothing for it.
    if (frameSize <= 0 || payload.size() <= frameSize) {
        writeFrame(opcode, payload);
        return payload.size();
    }
    // With a frameSize of 4, ten bytes go out as 4, 4 and 2: the first frame carries the opcode,
    // the others are continuations, and only the third is final. Eight bytes end with the second
    // frame, with no empty one behind it.
    for (qint64 at = 0; at < payload.size(); at += frameSize) {
        const bool last = at + frameSize >= payload.size();
        writeFrame(at == 0 ? opcode : websocket::OpContinuation,
                   payload.mid(int(at), int(frameSize)), last);
    }
    return payload.size();
}

qint64 WebSocketClient::sendTextMessage(const QString &text) {
    // The count returned is of UTF-8 bytes, not characters.
    return sendMessage(websocket::OpText, text.toUtf8());
}

qint64 WebSocketClient::sendBinaryMessage(const QByteArray &bytes) {
    return sendMessage(websocket::OpBinary, bytes);
}

void WebSocketClient::ping(const QByteArray &payload) {
    // A control frame cannot be split, so a longer payload is cut.
    if (state() == QAbstractSocket::ConnectedState)
        writeFrame(websocket::OpPing, payload.left(websocket::kMaxControlPayload));
}

void WebSocketClient::close(quint16 code, const QString &reason) {
    // This also catches a second close(): the first one set closeSent, so the state is closing and
    // the connection is cut without waiting for the server.
    if (state() != QAbstractSocket::ConnectedState) {
        socket.abort();
        return;
    }
    // The socket stays open here, so messages still on their way are delivered until the server's
    // close frame arrives.
    closeSent = true;
    writeFrame(websocket::OpClose, websocket::closePayload(code, reason));
}

void WebSocketClient::abort() {
    socket.abort();
}
