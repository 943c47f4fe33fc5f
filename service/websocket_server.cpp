#include "window.h"

#include "loopback_peer.h"

#include <QHostAddress>
#include <QTextEdit>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

constexpr quint16 kServerPort = 21187;
const char kServerName[] = "Fingerprint Server";

} // namespace

void Window::createServer() {
    server = new QWebSocketServer(QString::fromLatin1(kServerName), QWebSocketServer::NonSecureMode,
                                  this);
    if (!server->listen(QHostAddress::LocalHost, kServerPort)) {
        appendLog(tr("Server Fail"));
        return;
    }
    appendLog(tr("Server Ready"));
    connect(server, &QWebSocketServer::newConnection, this, &Window::onNewConnection);

    // A machine without an IPv6 loopback still serves every page over 127.0.0.1.
    serverIPv6 = new QWebSocketServer(QString::fromLatin1(kServerName),
                                      QWebSocketServer::NonSecureMode, this);
    if (serverIPv6->listen(QHostAddress::LocalHostIPv6, kServerPort)) {
        connect(serverIPv6, &QWebSocketServer::newConnection, this, &Window::onNewConnection);
    } else {
        delete serverIPv6;
        serverIPv6 = nullptr;
    }
}

QString Window::peerText(QWebSocket *socket) {
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

void Window::onNewConnection() {
    auto *listener = qobject_cast<QWebSocketServer *>(sender());
    if (!listener)
        return;
    QWebSocket *socket = listener->nextPendingConnection();
    if (!socket)
        return;
    if (!isLoopbackPeer(socket->peerAddress())) {
        socket->abort();
        socket->deleteLater();
        return;
    }

    appendLog(peerText(socket) + tr(" connected!"));
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this, &Window::processMessage);
    connect(socket, &QWebSocket::disconnected, this, &Window::socketDisconnected);
    clients.append(socket);
}

void Window::socketDisconnected() {
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    appendLog(peerText(socket) + tr(" disconnected!"));
    clients.removeAll(socket);
    socket->deleteLater();
}

void Window::deliverToClients(const QString &text) {
    // A snapshot: a send may end in a disconnect that edits the list.
    const QList<QWebSocket *> audience = clients;
    for (QWebSocket *socket : audience)
        socket->sendTextMessage(text);
}
