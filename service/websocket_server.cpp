#include "window.h"

#include "loopback_peer.h"
#include "origin_policy.h"
#include "protocol2/protocol2_pages.h"
#include "quenlith_version.h"
#include "startup_settings.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSet>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <memory>

namespace {

constexpr quint16 kServerPort = 21187;
const char kServerName[] = "Fingerprint Server";

// Templates are under 1 KiB; without a bound a page could make us buffer
// gigabytes before Qt hands the message over.
constexpr quint64 kMaxIncomingBytes = 1024 * 1024;

constexpr int kMaxLoggedOriginChars = 200;

// The header is the caller's text: a serialised origin stays as it is, but
// markup (the log view takes rich text) and control characters are escaped.
QString originForLog(const QString &origin) {
    const QByteArray escaped = QUrl::toPercentEncoding(origin.left(kMaxLoggedOriginChars), ":/[]");
    return QString::fromLatin1(escaped);
}

// Any web site can knock as often as it likes and nothing clears the log, so
// within a minute each refused origin is logged once and at most 20 in all.
class RefusalLog {
public:
    bool shouldLog(const QString &origin) {
        if (!window.isValid() || window.elapsed() >= 60 * 1000) {
            window.start();
            logged.clear();
        }
        const QString key = origin.left(kMaxLoggedOriginChars);
        if (logged.size() >= 20 || logged.contains(key))
            return false;
        logged.insert(key);
        return true;
    }

private:
    QElapsedTimer window;
    QSet<QString> logged;
};

} // namespace

void Window::createProtocol2Pages() {
    Protocol2Pages::Service service;
    service.readerReady = [this] { return deviceLinked; };
    service.protocol1JobRunning = [this] { return workTimer != nullptr && workTimer->isActive(); };
    service.reopenReader = [this] { return reopenDevice() == 1; };
    service.serial = [this] {
        return deviceLinked ? QByteArray(deviceSn, int(qstrnlen(deviceSn, sizeof deviceSn)))
                            : QByteArray();
    };
    service.send = [this](QWebSocket *socket, const QByteArray &text) { sendToPage(socket, text); };
    service.version = QStringLiteral(QUENLITH_VERSION);
    service.maxMessageBytes = int(kMaxIncomingBytes);
    protocol2 = new Protocol2Pages(std::move(service), this);
}

void Window::createServer() {
    createProtocol2Pages();
    const QString allowed = allowedOrigins();
    // Refused at the handshake (HTTP 403), so such a page never joins clients
    // and never sees another page's templates.
    auto refusals = std::make_shared<RefusalLog>();
    auto checkOrigins = [this, allowed, refusals](QWebSocketServer *listener) {
        connect(listener, &QWebSocketServer::originAuthenticationRequired, this,
                [this, allowed, refusals](QWebSocketCorsAuthenticator *request) {
                    const QString origin = request->origin();
                    if (originAllowed(origin, allowed))
                        return;
                    request->setAllowed(false);
                    if (!refusals->shouldLog(origin))
                        return;
                    appendLog(tr("Refused a page from origin %1").arg(originForLog(origin)));
                });
    };

    server = new QWebSocketServer(QString::fromLatin1(kServerName), QWebSocketServer::NonSecureMode,
                                  this);
    checkOrigins(server);
    if (!server->listen(QHostAddress::LocalHost, kServerPort)) {
        appendLog(tr("Server Fail"));
        return;
    }
    appendLog(tr("Server Ready"));
    connect(server, &QWebSocketServer::newConnection, this, &Window::onNewConnection);

    // A machine without an IPv6 loopback still serves every page over 127.0.0.1.
    serverIPv6 = new QWebSocketServer(QString::fromLatin1(kServerName),
                                      QWebSocketServer::NonSecureMode, this);
    checkOrigins(serverIPv6);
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
    // Set before the event loop reads the first frame; Qt closes a client
    // that goes over with 1009 (too big) and the others carry on.
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    if (!isLoopbackPeer(socket->peerAddress())) {
        socket->abort();
        socket->deleteLater();
        return;
    }

    appendLog(peerText(socket) + tr(" connected!"));
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, this, &Window::socketDisconnected);
    // The path chooses the protocol; every other path is the original one.
    if (socket->requestUrl().path() == QLatin1String("/v2")) {
        protocol2->addPage(socket);
        return;
    }
    connect(socket, &QWebSocket::textMessageReceived, this, &Window::processMessage);
    clients.append(socket);
}

void Window::socketDisconnected() {
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    appendLog(peerText(socket) + tr(" disconnected!"));
    clients.removeAll(socket);
    protocol2->removePage(socket);
    socket->deleteLater();
}

void Window::deliverToClients(const QString &text) {
    // A snapshot: a send may end in a disconnect that edits the list.
    const QList<QWebSocket *> audience = clients;
    for (QWebSocket *socket : audience)
        socket->sendTextMessage(text);
}

void Window::sendToPage(QWebSocket *socket, const QByteArray &text) {
    socket->sendTextMessage(QString::fromUtf8(text));
}
