#include "page_listener.h"

#include "connection_limits.h"
#include "http_front.h"
#include "loopback_peer.h"
#include "quenlith_version.h"
#include "request_head.h"
#include "websocket/handshake.h"
#include "websocket/websocket_page.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

PageListener::PageListener(const QByteArray &serverName, qint64 maxMessageBytes,
                           std::function<int()> pageCount,
                           std::function<bool(const QString &)> originAccepted, QObject *parent)
    : QObject(parent), serverName(serverName), maxMessageBytes(maxMessageBytes),
      pageCount(std::move(pageCount)), originAccepted(std::move(originAccepted)) {
    tcpServer = new QTcpServer(this);
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(kAcceptRetryMs);
    connect(retryTimer, &QTimer::timeout, this, &PageListener::resumeAccepting);
    evictionTimer = new QTimer(this);
    evictionTimer->setSingleShot(true);
    connect(evictionTimer, &QTimer::timeout, this, &PageListener::updateAccepting);
    clock.start();
}

QAbstractSocket::SocketError PageListener::serverError() const {
    return tcpServer->serverError();
}

QString PageListener::errorString() const {
    return tcpServer->errorString();
}

bool PageListener::listen(const QHostAddress &address, quint16 port) {
    if (!tcpServer->listen(address, port))
        return false;
#ifdef Q_OS_UNIX
    // Qt 5.15 takes a failed accept for lack of descriptors as a passing
    // error and polls the listening socket again at once, which spins. So
    // QTcpServer only binds, and the accepting is done here.
    tcpServer->pauseAccepting();
    acceptNotifier =
        new QSocketNotifier(tcpServer->socketDescriptor(), QSocketNotifier::Read, this);
    connect(acceptNotifier, &QSocketNotifier::activated, this, &PageListener::acceptPending);
#else
    connect(tcpServer, &QTcpServer::newConnection, this, &PageListener::acceptPending);
    // Here QTcpServer pauses by itself on such a failure; it is resumed later.
    connect(tcpServer, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketResourceError)
            pauseAccepting();
        else
            tcpServer->resumeAccepting();
    });
#endif
    return true;
}

bool PageListener::isAccepting() const {
    return !outOfDescriptors && (!handshakeCapReached(handshakes.size()) || evictable());
}

int PageListener::silentConnections() const {
    int silent = 0;
    for (const Pending &pending : handshakes)
        silent += pending.state.heard ? 0 : 1;
    return silent;
}

QTcpSocket *PageListener::evictable() const {
    QVector<PendingConnection> states;
    QVector<QTcpSocket *> sockets;
    for (auto it = handshakes.cbegin(); it != handshakes.cend(); ++it) {
        sockets.append(it.key());
        states.append(it.value().state);
    }
    const int chosen = connectionToEvict(states, clock.elapsed());
    return chosen < 0 ? nullptr : sockets[chosen];
}

void PageListener::evictForNewcomer() {
    if (!handshakeCapReached(handshakes.size()))
        return;
    if (QTcpSocket *victim = evictable()) {
        forget(victim);
        victim->abort();
        victim->deleteLater();
    }
}

bool PageListener::isListening() const {
    return tcpServer->isListening();
}

QHostAddress PageListener::serverAddress() const {
    return tcpServer->serverAddress();
}

quint16 PageListener::serverPort() const {
    return tcpServer->serverPort();
}

void PageListener::acceptPending() {
#ifdef Q_OS_UNIX
    const int listening = int(tcpServer->socketDescriptor());
    for (;;) {
        ++attempts;
#ifdef Q_OS_LINUX
        const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
#else
        const int descriptor = ::accept(listening, nullptr, nullptr);
        if (descriptor >= 0)
            ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
#endif
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            return;
        }
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            delete socket;
            continue;
        }
        evictForNewcomer();
        takeConnection(socket);
        if (!isAccepting())
            return;
    }
#else
    while (isAccepting()) {
        QTcpSocket *socket = tcpServer->nextPendingConnection();
        if (!socket)
            break;
        ++attempts;
        socket->setParent(this);
        evictForNewcomer();
        takeConnection(socket);
    }
#endif
}

void PageListener::pauseAccepting() {
    ++failed;
    outOfDescriptors = true;
    updateAccepting();
    retryTimer->start();
    emit descriptorsExhausted();
}

void PageListener::resumeAccepting() {
    outOfDescriptors = false;
    updateAccepting();
}

// Connections that cannot be taken now wait in the kernel's backlog.
void PageListener::updateAccepting() {
    // Full of connections still young enough to finish their heads: look
    // again when the oldest of them no longer is.
    if (!outOfDescriptors && handshakeCapReached(handshakes.size()) && !evictable()) {
        qint64 oldest = clock.elapsed();
        for (const Pending &pending : qAsConst(handshakes))
            if (!pending.state.answering)
                oldest = qMin(oldest, pending.state.acceptedAtMs);
        evictionTimer->start(int(qMax<qint64>(1, oldest + kEvictableHeadMs - clock.elapsed())));
    }
    if (acceptNotifier)
        acceptNotifier->setEnabled(isAccepting());
    else if (isAccepting())
        tcpServer->resumeAccepting();
    else
        tcpServer->pauseAccepting();
}

void PageListener::takeConnection(QTcpSocket *socket) {
    // Every connection, whatever it sends, is judged or dropped within the
    // handshake timeout; one that sends nothing, sooner.
    auto *timeout = new QTimer(this);
    timeout->setSingleShot(true);
    timeout->start(qMin(silentTimeout, handshakeTimeout));
    connect(timeout, &QTimer::timeout, socket, [this, socket] {
        if (!handshakes.contains(socket))
            return;
        forget(socket);
        socket->abort();
        socket->deleteLater();
    });
    Pending pending;
    pending.timeout = timeout;
    pending.state.acceptedAtMs = clock.elapsed();
    handshakes.insert(socket, pending);
    // Only the head is read before it is judged, so nothing past the cap is held.
    socket->setReadBufferSize(kMaxRequestHeadBytes);
    updateAccepting();
    connect(socket, &QTcpSocket::readyRead, this, &PageListener::readHead);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        forget(socket);
        socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0)
        inspect(socket);
}

void PageListener::readHead() {
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        inspect(socket);
}

void PageListener::inspect(QTcpSocket *socket) {
    const auto pending = handshakes.find(socket);
    if (pending != handshakes.end() && !pending->state.heard && socket->bytesAvailable() > 0) {
        pending->state.heard = true;
        pending->timeout->start(int(
            qMax<qint64>(1, handshakeTimeout - (clock.elapsed() - pending->state.acceptedAtMs))));
    }
    // Peeked, not read: what follows the head belongs to the page.
    const RequestHead head = readRequestHead(socket->peek(kMaxRequestHeadBytes));
    if (!head.complete && !head.tooLong)
        return;
    if (head.tooLong) {
        refuse(socket, "431 Request Header Fields Too Large");
        return;
    }
    if (!requestHostAllowed(head, tcpServer->serverPort())) {
        emit hostRefused(head.hosts.size() == 1 ? head.hosts.first() : head.hosts.join(", "));
        refuse(socket, "403 Forbidden");
        return;
    }
    if (!asksForWebSocket(head)) {
        answerPlain(socket, head);
        return;
    }
    if (pageCapReached(pageCount())) {
        emit pageCapRefused();
        refuse(socket, "503 Service Unavailable");
        return;
    }
    upgrade(socket, head);
}

void PageListener::upgrade(QTcpSocket *socket, const RequestHead &head) {
    if (!isLoopbackPeer(socket->peerAddress())) {
        forget(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    const websocket::UpgradeRequest request = websocket::readUpgradeRequest(head);
    if (request.verdict != websocket::UpgradeRequest::Valid) {
        answerAndClose(socket, websocket::refusedUpgradeAnswer(request.verdict));
        return;
    }
    // Two Origin headers cannot both be judged; no browser sends them.
    if (request.originRepeated || !originAccepted(request.origin)) {
        emit originRefused(request.origin);
        answerAndClose(socket, websocket::forbiddenAnswer());
        return;
    }
    forget(socket);
    disconnect(socket, nullptr, this, nullptr);
    const QByteArray leftover = socket->read(socket->bytesAvailable()).mid(head.length);
    socket->write(websocket::switchingProtocolsAnswer(request.key, serverName, request.origin,
                                                      QDateTime::currentDateTimeUtc()));
    QPointer<WebSocketPage> page =
        new WebSocketPage(socket, request.path, request.origin, maxMessageBytes, this);
    pendingPages.append(page);
    emit newConnection();
    if (page)
        page->start(leftover);
}

WebSocketPage *PageListener::nextPendingConnection() {
    while (!pendingPages.isEmpty()) {
        if (WebSocketPage *page = pendingPages.takeFirst())
            return page;
    }
    return nullptr;
}

void PageListener::refuse(QTcpSocket *socket, const QByteArray &status) {
    answerAndClose(socket,
                   "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void PageListener::answerPlain(QTcpSocket *socket, const RequestHead &head) {
    // Such a socket never reaches the server's own check, so it is made here.
    if (!isLoopbackPeer(socket->peerAddress())) {
        forget(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    const PlainRequest request = readPlainRequest(head);
    bool accepted = true;
    if (request.kind == PlainKind::Status && request.hasOrigin) {
        const QString origin = originText(request);
        accepted = originAccepted(origin);
        if (!accepted)
            emit statusOriginRefused(origin);
    }
    answerAndClose(socket, plainAnswer(request, QByteArrayLiteral(QUENLITH_VERSION), accepted));
}

void PageListener::answerAndClose(QTcpSocket *socket, const QByteArray &answer) {
    disconnect(socket, &QTcpSocket::readyRead, this, &PageListener::readHead);
    const auto pending = handshakes.find(socket);
    if (pending != handshakes.end())
        pending->state.answering = true;
    socket->write(answer);
    // Closes once the answer is written; the timeout still aborts a peer that stalls.
    socket->disconnectFromHost();
}

void PageListener::forget(QTcpSocket *socket) {
    const auto pending = handshakes.find(socket);
    if (pending == handshakes.end())
        return;
    pending->timeout->stop();
    pending->timeout->deleteLater();
    handshakes.erase(pending);
    updateAccepting();
}
