#ifndef QUENLITH_SINGLE_INSTANCE_H
#define QUENLITH_SINGLE_INSTANCE_H

#include <QLockFile>
#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QLocalServer;
QT_END_NAMESPACE

// One running service per user. The first start holds a lock file and
// listens on a local socket; a later start finds the lock taken, asks the
// holder through the socket to show its window, and leaves before it touches
// the reader or the port. The lock decides who runs, so two starts at the same
// moment cannot both win; the socket only carries the request.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Where this user's lock file and local socket are. On Unix both sit in
    // the user's runtime directory, so a private XDG_RUNTIME_DIR gives a
    // private instance. One implementation file per platform.
    struct Place {
        QString lockFile;
        QString serverName;
    };
    static Place placeForThisUser();

    enum class Outcome {
        // This start runs the service (also when no lock could be made at all:
        // a broken runtime directory must not stop the service).
        First,
        // Another start runs it and has shown its window.
        HandedOver,
        // Another start holds the lock but did not answer in time.
        NoAnswer,
    };

    // How long a later start waits for the running one: it may still be
    // building its window, whose event loop answers only then.
    static constexpr int kAnswerTimeoutMs = 10000;

    explicit SingleInstance(const Place &place, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens, or hands over to whoever holds it.
    Outcome claim(int timeoutMs = kAnswerTimeoutMs);

    // The process that holds the lock, as the lock file names it; 0 if unknown.
    qint64 holderPid() const;

    // Why the last claim left this start unguarded (no lock, or no socket for
    // later starts) or got no answer; empty otherwise.
    QString problem() const { return lastProblem; }

signals:
    // A later start asked this one to bring up its window.
    void showRequested();

private:
    void listen();
    void answerNextStart();
    bool askHolderToShow(int timeoutMs);

    Place place;
    QLockFile lock;
    QLocalServer *server = nullptr;
    QString lastProblem;
};

#endif
