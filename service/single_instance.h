#pragma once

#include "start_request.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QLocalServer;
class QLocalSocket;
QT_END_NAMESPACE

// The lock file that decides who runs. The operating system holds it for the
// process that took it and lets go when that process ends, however it ends;
// so a lock file that no live process holds is stale whatever it contains (empty
// after a power cut, garbage, another host's name, a pid now reused), and is
// taken over. One implementation per platform.
class InstanceLock {
public:
    enum class Take {
        Taken,
        // A live process holds it.
        Held,
        // No lock can be made here (reason in why).
        Failed,
    };

    explicit InstanceLock(const QString &path);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    Take take(QString *why);
    void release();
    bool isTaken() const;

    // What a lock file says about its holder, for messages only: pid, program, host.
    static QByteArray contents();
    // The pid on the first line, or 0 for anything else.
    static qint64 pidIn(const QByteArray &contents);

private:
    struct Os;
    QString path;
    std::unique_ptr<Os> os;
};

// One running service per user. The first start holds a lock file and
// listens on a local socket; a later start finds the lock taken, asks the
// holder through the socket to show its window (or, started with --quit, to
// quit), and leaves before it touches the reader or the port. The lock decides
// who runs, so two starts at the same moment cannot both win; the socket only
// carries the request (start_request.h).
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Where this user's lock file and local socket are. On Unix both sit in
    // the user's runtime directory, so a private XDG_RUNTIME_DIR gives a
    // private instance. One implementation file per platform.
    struct Place {
        QString lockFile;
        QString serverName;
        // Set when the folder for both may be another user's: whoever made
        // the lock and socket there first could pose as the running instance,
        // so the start refuses, with this line saying what to do.
        QString refusal;
    };
    static Place placeForThisUser();

    // What a start sees of the folder meant for the lock and the socket.
    struct Folder {
        QString path;
        bool exists = false;
        bool symbolicLink = false;
        bool directory = false;
        uint owner = 0;
        uint mode = 0;
    };
    // Empty when only this user can reach into the folder; otherwise the
    // line, in the installed catalogue's language, that refuses to start.
    static QString refusalFor(const Folder &folder, uint user);

    enum class Outcome {
        // This start runs the service (also when no lock could be made at all:
        // a broken runtime directory must not stop the service).
        First,
        // Another start runs it and has shown its window.
        HandedOver,
        // Another start holds the lock but did not answer in time.
        NoAnswer,
        // The place may be another user's (problem() says why and what to do).
        Refused,
    };

    enum class QuitOutcome {
        // The running instance agreed and has ended: it let go of the lock.
        Quit,
        // None runs for this user.
        NoneRunning,
        // It agreed but still runs after the wait.
        StillRunning,
        // It holds the lock but did not agree: no answer, or an older
        // version's, which shows its window instead (problem() says which).
        NotAgreed,
        // The place may be another user's (problem() says why and what to do).
        Refused,
        // No lock can be made here, so whether one runs is unknown (problem()).
        Unknown,
    };

    // How long a later start waits for the running one: it may still be
    // building its window, whose event loop answers only then.
    static constexpr int kAnswerTimeoutMs = 10000;
    // How long --quit waits for the running one to end once it agreed.
    static constexpr int kQuitTimeoutMs = 5000;

    explicit SingleInstance(const Place &place, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens, or hands over to whoever holds it.
    Outcome claim(int timeoutMs = kAnswerTimeoutMs);

    // Asks whoever holds the lock to quit and waits until it has let go of it.
    // This start never runs the service: a lock it finds free it lets go at once.
    QuitOutcome askToQuit(int answerTimeoutMs = kAnswerTimeoutMs,
                          int endTimeoutMs = kQuitTimeoutMs);

    // The process that holds the lock, as the lock file names it; 0 if unknown.
    qint64 holderPid() const;

    // Why the last claim left this start unguarded (no lock, or no socket for
    // later starts), got no answer or was refused; empty otherwise.
    QString problem() const { return lastProblem; }

signals:
    // A later start asked this one to bring up its window.
    void showRequested();
    // A later start asked this one to quit; emitted once the answer is out.
    void quitRequested();

private:
    void listen();
    void answerNextStart();
    void answer(QLocalSocket *peer, StartRequest request);
    QString lockFileProblem(const QString &why) const;
    // Takes the lock and lets go of it at once: Taken means none holds it.
    // Failed sets problem().
    InstanceLock::Take probeLock();
    // The holder's answer line to request, empty when none came in time.
    QByteArray askHolder(const QByteArray &request, int timeoutMs);

    Place place;
    InstanceLock lock;
    QLocalServer *server = nullptr;
    QString lastProblem;
};
