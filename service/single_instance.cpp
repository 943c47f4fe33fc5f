#include "single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>

namespace {

// The running start's whole answer. A later start only compares what it
// reads with this; the running one reads nothing from its peers.
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");

// Between two looks at a lock whose holder is still starting up.
constexpr int kRetryMs = 50;

// More than any lock file this program writes.
constexpr qint64 kLockBytes = 4096;

} // namespace

QByteArray InstanceLock::contents() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n';
}

qint64 InstanceLock::pidIn(const QByteArray &contents) {
    const int end = contents.indexOf('\n');
    const QByteArray first = end < 0 ? contents : contents.left(end);
    // toLongLong alone would take " 12" and "+12".
    for (const char c : first)
        if (c < '0' || c > '9')
            return 0;
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QString SingleInstance::refusalFor(const Folder &folder, uint user) {
    // Nothing there: the lock cannot be made either, and the start runs unguarded.
    if (!folder.exists)
        return {};
    QString why;
    if (folder.symbolicLink)
        why = tr("it is a symbolic link");
    else if (!folder.directory)
        why = tr("it is not a folder");
    else if (folder.owner != user)
        why = tr("it belongs to user %1").arg(folder.owner);
    else if (folder.mode & 077)
        why =
            tr("its mode %1 lets other users in").arg(folder.mode & 07777, 4, 8, QLatin1Char('0'));
    else
        return {};
    return tr("quenlith: not starting: %1 is to hold this user's lock and socket, but %2, so "
              "another user could pose as the running instance. Remove it (its owner or an "
              "administrator can), or set XDG_RUNTIME_DIR to a folder of your own with mode 0700.")
        .arg(folder.path, why);
}

SingleInstance::SingleInstance(const Place &where, QObject *parent)
    : QObject(parent), place(where), lock(where.lockFile) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so that a start that wins the lock
    // never meets a socket that still answers.
    delete server;
    server = nullptr;
    lock.release();
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs) {
    lastProblem.clear();
    // Before the lock and the socket: either could be another user's.
    if (!place.refusal.isEmpty()) {
        lastProblem = place.refusal;
        return Outcome::Refused;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QString why;
        const InstanceLock::Take took = lock.take(&why);
        if (took == InstanceLock::Take::Taken) {
            listen();
            return Outcome::First;
        }
        if (took == InstanceLock::Take::Failed) {
            lastProblem =
                QStringLiteral("cannot create the lock file %1: %2").arg(place.lockFile, why);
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
    QFile file(place.lockFile);
    return file.open(QIODevice::ReadOnly) ? InstanceLock::pidIn(file.read(kLockBytes)) : 0;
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
