#include "single_instance.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {

// The running start's whole answer. A later start only compares what it
// reads with this; the running one reads nothing from its peers.
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");

// Between two looks at a lock whose holder is still starting up.
constexpr int kRetryMs = 50;

} // namespace

SingleInstance::SingleInstance(const Place &where, QObject *parent)
    : QObject(parent), place(where), lock(where.lockFile) {
    // The service holds the lock for months: only a dead holder makes it stale.
    lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so that a start that wins the lock
    // never meets a socket that still answers.
    delete server;
    server = nullptr;
    if (lock.isLocked())
        lock.unlock();
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs) {
    lastProblem.clear();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // A lock left by a holder that died is taken over here.
        if (lock.tryLock(0)) {
            listen();
            return Outcome::First;
        }
        if (lock.error() != QLockFile::LockFailedError) {
            lastProblem = QStringLiteral("cannot create the lock file %1").arg(place.lockFile);
            return Outcome::First;
        }
        const int left = int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
        if (askHolderToShow(left))
            return Outcome::HandedOver;
        if (clock.elapsed() >= timeoutMs) {
            lastProblem = QStringLiteral("the running instance (process %1) did not answer on %2")
                              .arg(holderPid())
                              .arg(place.serverName);
            return Outcome::NoAnswer;
        }
        // The holder may not listen yet; it may also just have died.
        QThread::msleep(kRetryMs);
    }
}

qint64 SingleInstance::holderPid() const {
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}

void SingleInstance::listen() {
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a start that crashed.
    QLocalServer::removeServer(place.serverName);
    if (!server->listen(place.serverName)) {
        lastProblem =
            QStringLiteral("cannot listen on %1: %2").arg(place.serverName, server->errorString());
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::answerNextStart);
}

void SingleInstance::answerNextStart() {
    while (QLocalSocket *peer = server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // A connection is the request: there is nothing in it to read.
        emit showRequested();
        peer->write(kShownAnswer);
        peer->disconnectFromServer();
    }
}

bool SingleInstance::askHolderToShow(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(place.serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    while (socket.bytesAvailable() < kShownAnswer.size()) {
        const int left = int(timeoutMs - clock.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            break;
    }
    return socket.read(kShownAnswer.size()) == kShownAnswer;
}
