#include "single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Between two looks at a lock whose holder is still starting up, or ending.
constexpr int kRetryMs = 50;

// More than any answer line of the running start.
constexpr qint64 kMaxAnswerBytes = 64;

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
            lastProblem = lockFileProblem(why);
            return Outcome::First;
        }
        const int left = int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
        if (askHolder(kShowRequestLine, left) == kShownAnswer)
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

QString SingleInstance::lockFileProblem(const QString &why) const {
    return QStringLiteral("cannot create the lock file %1: %2").arg(place.lockFile, why);
}

InstanceLock::Take SingleInstance::probeLock() {
    QString why;
    const InstanceLock::Take took = lock.take(&why);
    if (took == InstanceLock::Take::Taken)
        lock.release();
    else if (took == InstanceLock::Take::Failed)
        lastProblem = lockFileProblem(why);
    return took;
}

SingleInstance::QuitOutcome SingleInstance::askToQuit(int answerTimeoutMs, int endTimeoutMs) {
    lastProblem.clear();
    if (!place.refusal.isEmpty()) {
        lastProblem = place.refusal;
        return QuitOutcome::Refused;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    for (;;) {
        const InstanceLock::Take took = probeLock();
        if (took == InstanceLock::Take::Taken)
            return QuitOutcome::NoneRunning;
        if (took == InstanceLock::Take::Failed)
            return QuitOutcome::Unknown;
        const int left = int(qMax<qint64>(0, answerTimeoutMs - clock.elapsed()));
        answer = askHolder(kQuitRequestLine, left);
        if (!answer.isEmpty())
            break;
        if (clock.elapsed() >= answerTimeoutMs) {
            lastProblem = QStringLiteral("no answer on %1").arg(place.serverName);
            return QuitOutcome::NotAgreed;
        }
        QThread::msleep(kRetryMs);
    }
    if (answer != kQuittingAnswer) {
        lastProblem =
            answer == kShownAnswer
                ? QStringLiteral("it is an older version, which showed its window")
                : QStringLiteral("it answered \"%1\"").arg(QString::fromUtf8(answer.trimmed()));
        return QuitOutcome::NotAgreed;
    }
    // It has ended when the lock is free: it lets go last, after its window.
    clock.restart();
    for (;;) {
        const InstanceLock::Take took = probeLock();
        if (took == InstanceLock::Take::Taken)
            return QuitOutcome::Quit;
        // A folder that went with it (a session's runtime directory as the
        // session ends) can hold no lock any more.
        if (took == InstanceLock::Take::Failed) {
            if (QFileInfo(place.lockFile).dir().exists())
                return QuitOutcome::Unknown;
            lastProblem.clear();
            return QuitOutcome::Quit;
        }
        if (clock.elapsed() >= endTimeoutMs) {
            lastProblem = QStringLiteral("still running after %1 ms").arg(endTimeoutMs);
            return QuitOutcome::StillRunning;
        }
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
        // Never more than a request line in memory, whatever a peer sends.
        peer->setReadBufferSize(kMaxStartRequestBytes);
        struct Pending {
            QByteArray received;
            bool answered = false;
        };
        const auto pending = std::make_shared<Pending>();
        const auto take = [this, peer, pending](StartRequest request) {
            if (pending->answered || request == StartRequest::Incomplete)
                return;
            pending->answered = true;
            answer(peer, request);
        };
        const auto read = [peer, pending, take] {
            if (pending->answered || !peer->isReadable())
                return;
            pending->received += peer->read(kMaxStartRequestBytes - pending->received.size());
            take(readStartRequest(pending->received));
        };
        connect(peer, &QLocalSocket::readyRead, this, read);
        // An older start writes nothing, and a peer that goes before its line
        // is whole has asked for nothing else: both are a request to show.
        connect(peer, &QLocalSocket::disconnected, this, [read, take, pending] {
            read();
            take(readStartRequest(pending->received) == StartRequest::Quit ? StartRequest::Quit
                                                                           : StartRequest::Show);
        });
        QTimer::singleShot(kStartRequestWaitMs, peer, [take] { take(StartRequest::Show); });
        read();
    }
}

void SingleInstance::answer(QLocalSocket *peer, StartRequest request) {
    const bool connected = peer->state() == QLocalSocket::ConnectedState;
    if (request == StartRequest::Quit) {
        if (!connected) {
            emit quitRequested();
            return;
        }
        // Once the answer is out: quitting at once could cut it off. A peer
        // that does not read holds it back no longer than this.
        connect(peer, &QLocalSocket::disconnected, this, &SingleInstance::quitRequested);
        QTimer::singleShot(kStartRequestWaitMs, peer, [peer] { peer->abort(); });
        peer->write(kQuittingAnswer);
        peer->disconnectFromServer();
        return;
    }
    emit showRequested();
    if (connected) {
        peer->write(kShownAnswer);
        peer->disconnectFromServer();
    }
}

QByteArray SingleInstance::askHolder(const QByteArray &request, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(place.serverName);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    socket.flush();
    QByteArray answer;
    for (;;) {
        answer += socket.read(kMaxAnswerBytes - answer.size());
        if (answer.contains('\n') || answer.size() >= kMaxAnswerBytes)
            break;
        const int left = int(timeoutMs - clock.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left)) {
            answer += socket.read(kMaxAnswerBytes - answer.size());
            break;
        }
    }
    return answer.left(answer.indexOf('\n') + 1);
}
