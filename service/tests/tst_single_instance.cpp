// One instance per user: the lock and the local socket, in a runtime
// directory of the test's own. Other processes are this program started
// again with SINGLE_INSTANCE_ROLE set, so a crash is a real SIGKILL and a
// race is several processes let go at once.
#include "single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Outcome = SingleInstance::Outcome;

const char *outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::First:
        return "first";
    case Outcome::HandedOver:
        return "handed-over";
    case Outcome::NoAnswer:
        return "no-answer";
    }
    return "?";
}

// A claim from another thread of this process, as a second start would make
// it: it blocks there while this thread's event loop answers.
Outcome claimFromAnotherThread(const SingleInstance::Place &place) {
    std::atomic<int> result{-1};
    std::thread other([&] {
        SingleInstance later(place);
        result = int(later.claim());
    });
    // The claim gives up on its own after its timeout, so this ends.
    while (result.load() == -1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    other.join();
    return Outcome(result.load());
}

// The other role of this program: waits for "go" on stdin when asked to,
// claims, prints the outcome, and as the first one prints "shown" for every
// request until it is killed.
int childMain() {
    const bool waitForGo = qEnvironmentVariable("SINGLE_INSTANCE_ROLE") == QLatin1String("race");
    if (waitForGo) {
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    SingleInstance instance(SingleInstance::placeForThisUser());
    QObject::connect(&instance, &SingleInstance::showRequested, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    const Outcome outcome = instance.claim();
    std::printf("%s\n", outcomeName(outcome));
    std::fflush(stdout);
    if (outcome != Outcome::First)
        return 0;
    return QCoreApplication::exec();
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void placeIsInTheRuntimeDirectory();
    void placeFallsBackWhenTheRuntimeDirectoryIsRefused();
    void firstWinsAndALaterStartHandsOver();
    void aQuitInstanceLeavesTheWayFree();
    void aCrashedInstanceDoesNotBlockTheNextStart();
    void simultaneousStartsMakeOneWinner();
    void aHolderThatNeverAnswersIsNotTakenOver();
    void noLockAtAllStillStarts();

private:
    std::unique_ptr<QProcess> startChild(const QByteArray &role);

    std::unique_ptr<QTemporaryDir> runtime;
};

void SingleInstanceTest::init() {
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    QVERIFY(QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadUser |
                                                       QFile::WriteUser | QFile::ExeUser));
    qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
}

void SingleInstanceTest::placeIsInTheRuntimeDirectory() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QCOMPARE(place.lockFile, runtime->path() + QStringLiteral("/quenlith.lock"));
    QCOMPARE(place.serverName, runtime->path() + QStringLiteral("/quenlith.socket"));
}

void SingleInstanceTest::placeFallsBackWhenTheRuntimeDirectoryIsRefused() {
    // Qt replaces an unusable XDG_RUNTIME_DIR with <temp>/runtime-<user>; when
    // that is unusable too, the temporary folder itself holds the files, with
    // the user's id in their names.
    const QString temp = runtime->path() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(temp));
    const passwd *user = ::getpwuid(::getuid());
    QVERIFY(user);
    for (const QString &notADirectory :
         {runtime->path() + QStringLiteral("/file"),
          temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name)}) {
        QFile file(notADirectory);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_RUNTIME_DIR", (runtime->path() + QStringLiteral("/file")).toLocal8Bit());
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.toLocal8Bit());
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    if (hadTemp)
        qputenv("TMPDIR", oldTemp);
    else
        qunsetenv("TMPDIR");
    const QString stem = temp + QStringLiteral("/quenlith-%1").arg(::getuid());
    QCOMPARE(place.lockFile, stem + QStringLiteral(".lock"));
    QCOMPARE(place.serverName, stem + QStringLiteral(".socket"));
}

void SingleInstanceTest::firstWinsAndALaterStartHandsOver() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    SingleInstance first(place);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    QCOMPARE(first.claim(), Outcome::First);
    QCOMPARE(first.problem(), QString());
    QVERIFY(QFileInfo::exists(place.lockFile));
    QVERIFY(QFileInfo::exists(place.serverName));
    // Only this user may reach the socket.
    QCOMPARE(QFileInfo(place.serverName).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    QCOMPARE(shown.count(), 2);

    SingleInstance later(place);
    QCOMPARE(later.holderPid(), QCoreApplication::applicationPid());
}

void SingleInstanceTest::aQuitInstanceLeavesTheWayFree() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    {
        SingleInstance first(place);
        QCOMPARE(first.claim(), Outcome::First);
    }
    QVERIFY(!QFileInfo::exists(place.lockFile));
    QVERIFY(!QFileInfo::exists(place.serverName));
    SingleInstance next(place);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    QCOMPARE(next.claim(), Outcome::First);
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    QCOMPARE(shown.count(), 1);
}

void SingleInstanceTest::aCrashedInstanceDoesNotBlockTheNextStart() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    std::unique_ptr<QProcess> crashing = startChild("hold");
    QVERIFY(crashing->waitForReadyRead(10000));
    QCOMPARE(crashing->readLine().trimmed(), QByteArray("first"));
    crashing->kill();
    QVERIFY(crashing->waitForFinished(10000));
    QCOMPARE(crashing->exitStatus(), QProcess::CrashExit);
    // What a crash leaves: the lock naming a dead process, and the socket file.
    QVERIFY(QFileInfo::exists(place.lockFile));
    QVERIFY(QFileInfo::exists(place.serverName));

    SingleInstance next(place);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    QCOMPARE(next.claim(), Outcome::First);
    QCOMPARE(next.problem(), QString());
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    QCOMPARE(shown.count(), 1);
}

void SingleInstanceTest::simultaneousStartsMakeOneWinner() {
    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(startChild("race"));
        QVERIFY(starts.back()->waitForStarted(10000));
    }
    for (auto &start : starts)
        start->write("go\n");

    QProcess *winner = nullptr;
    int handedOver = 0;
    for (auto &start : starts) {
        QVERIFY(start->waitForReadyRead(SingleInstance::kAnswerTimeoutMs + 10000));
        const QByteArray outcome = start->readLine().trimmed();
        if (outcome == "first") {
            QVERIFY2(!winner, "two starts both won");
            winner = start.get();
        } else {
            QCOMPARE(outcome, QByteArray("handed-over"));
            QVERIFY(start->waitForFinished(10000));
            QCOMPARE(start->exitCode(), 0);
            ++handedOver;
        }
    }
    QVERIFY(winner);
    QCOMPARE(handedOver, kStarts - 1);
    // Each of the others asked the winner once.
    QByteArray shown;
    QTRY_COMPARE_WITH_TIMEOUT((shown += winner->readAll()).count("shown\n"), kStarts - 1, 10000);
    winner->kill();
    winner->waitForFinished(10000);
}

void SingleInstanceTest::aHolderThatNeverAnswersIsNotTakenOver() {
    // The lock held by a live process (this one) that does not listen, as a
    // start that hangs while it builds its window would.
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QLockFile held(place.lockFile);
    QVERIFY(held.tryLock(0));
    SingleInstance later(place);
    QCOMPARE(later.claim(300), Outcome::NoAnswer);
    QVERIFY2(later.problem().contains(place.serverName), qPrintable(later.problem()));
    QVERIFY(held.isLocked());
    QVERIFY(!QFileInfo::exists(place.serverName));
}

void SingleInstanceTest::noLockAtAllStillStarts() {
    // A place where no file can be made: the service runs unguarded rather
    // than not at all, and says why.
    const SingleInstance::Place place{runtime->path() + QStringLiteral("/no/such/quenlith.lock"),
                                      runtime->path() + QStringLiteral("/no/such/quenlith.socket")};
    SingleInstance first(place);
    QCOMPARE(first.claim(300), Outcome::First);
    QVERIFY2(first.problem().contains(place.lockFile), qPrintable(first.problem()));
}

std::unique_ptr<QProcess> SingleInstanceTest::startChild(const QByteArray &role) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SINGLE_INSTANCE_ROLE"), QString::fromLatin1(role));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), QStringList());
    return child;
}

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("SINGLE_INSTANCE_ROLE"))
        return childMain();
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
