// One instance per user: the lock and the local socket, in a runtime
// directory of the test's own. Other processes are this program started
// again with SINGLE_INSTANCE_ROLE set, so a crash is a real SIGKILL and a
// race is several processes let go at once.
#include "single_instance.h"
#include "startup_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTranslator>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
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
    case Outcome::Refused:
        return "refused";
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

// Another local user, as root can make one: nobody.
constexpr uint kAnotherUser = 65534;
// Any user, for the folder verdict alone.
constexpr uint kSomeUser = 1000;

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The name the system gives a process, as a lock file would carry it.
QByteArray processName(qint64 pid) {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName().toUtf8();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// A process that has ended and been reaped: its pid names no one.
qint64 deadPid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QByteArray lockNaming(qint64 pid, const QByteArray &program, const QByteArray &host) {
    return QByteArray::number(pid) + '\n' + program + '\n' + host + '\n';
}

// What another user may have set up first: a lock held by a live process and
// a socket that answers as the running instance would.
struct Squatter {
    explicit Squatter(const QString &dir) : held(dir + QStringLiteral("/quenlith.lock")) {
        held.tryLock(0);
        QLocalServer::removeServer(dir + QStringLiteral("/quenlith.socket"));
        server.listen(dir + QStringLiteral("/quenlith.socket"));
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket *peer = server.nextPendingConnection()) {
                ++asked;
                peer->write("shown\n");
                peer->disconnectFromServer();
            }
        });
    }
    bool ready() const { return held.isLocked() && server.isListening(); }
    QLockFile held;
    QLocalServer server;
    int asked = 0;
};

const char *const kRefusal =
    "quenlith: not starting: %1 is to hold this user's lock and socket, but %2, so another user "
    "could pose as the running instance. Remove it (its owner or an administrator can), or set "
    "XDG_RUNTIME_DIR to a folder of your own with mode 0700.";

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void placeIsInTheRuntimeDirectory();
    void placeFallsBackToAFolderOfThisUsersOwn_data();
    void placeFallsBackToAFolderOfThisUsersOwn();
    void aFallbackFolderNotThisUsersAloneIsRefused_data();
    void aFallbackFolderNotThisUsersAloneIsRefused();
    void refusalSaysWhatIsWrongInBothLanguages_data();
    void refusalSaysWhatIsWrongInBothLanguages();
    void firstWinsAndALaterStartHandsOver();
    void aQuitInstanceLeavesTheWayFree();
    void aCrashedInstanceDoesNotBlockTheNextStart();
    void aLockNoLiveProcessHoldsIsTakenOver_data();
    void aLockNoLiveProcessHoldsIsTakenOver();
    void aHeldLockIsNotTakenOverWhateverItSays_data();
    void aHeldLockIsNotTakenOverWhateverItSays();
    void simultaneousStartsMakeOneWinner_data();
    void simultaneousStartsMakeOneWinner();
    void aHolderThatNeverAnswersIsNotTakenOver();
    void noLockAtAllStillStarts();
    void holderPidIsTheFirstLineOnly_data();
    void holderPidIsTheFirstLineOnly();

private:
    std::unique_ptr<QProcess> startChild(const QByteArray &role);
    // The folder a start falls back to in this test's temporary folder.
    QString fallback() const;

    std::unique_ptr<QTemporaryDir> runtime;
    // Stands for the shared temporary folder: everyone may write, sticky.
    std::unique_ptr<QTemporaryDir> shared;
    QByteArray oldTemp;
    bool hadTemp = false;
};

void SingleInstanceTest::initTestCase() {
    initServiceResources();
    hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    oldTemp = qgetenv("TMPDIR");
}

void SingleInstanceTest::init() {
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    QVERIFY(QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadUser |
                                                       QFile::WriteUser | QFile::ExeUser));
    qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
    shared = std::make_unique<QTemporaryDir>();
    QVERIFY(shared->isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared->path()).constData(), 01777), 0);
    qputenv("TMPDIR", shared->path().toLocal8Bit());
}

void SingleInstanceTest::cleanup() {
    if (hadTemp)
        qputenv("TMPDIR", oldTemp);
    else
        qunsetenv("TMPDIR");
}

QString SingleInstanceTest::fallback() const {
    return shared->path() + QStringLiteral("/quenlith-%1").arg(::geteuid());
}

void SingleInstanceTest::placeIsInTheRuntimeDirectory() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QCOMPARE(place.lockFile, runtime->path() + QStringLiteral("/quenlith.lock"));
    QCOMPARE(place.serverName, runtime->path() + QStringLiteral("/quenlith.socket"));
    QCOMPARE(place.refusal, QString());
}

void SingleInstanceTest::placeFallsBackToAFolderOfThisUsersOwn_data() {
    // How XDG_RUNTIME_DIR is wrong; "-" for not set at all.
    QTest::addColumn<QString>("runtimeDir");
    QTest::addColumn<QString>("how");
    QTest::newRow("not set") << "-"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("relative") << "relative/dir"
                              << "";
    QTest::newRow("missing") << "missing"
                             << "";
    QTest::newRow("a file") << "file"
                            << "file";
    QTest::newRow("open to others") << "open"
                                    << "0777";
    QTest::newRow("another user's") << "theirs"
                                    << "chown";
}

void SingleInstanceTest::placeFallsBackToAFolderOfThisUsersOwn() {
    QFETCH(QString, runtimeDir);
    QFETCH(QString, how);
    const QString given = runtime->path() + QLatin1Char('/') + runtimeDir;
    if (how == QLatin1String("chown") && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    if (how == QLatin1String("file"))
        QVERIFY(writeFile(given, ""));
    else if (!how.isEmpty())
        QVERIFY(QDir().mkpath(given));
    if (how == QLatin1String("0777"))
        QCOMPARE(::chmod(QFile::encodeName(given).constData(), 0777), 0);
    if (how == QLatin1String("chown"))
        QCOMPARE(::chown(QFile::encodeName(given).constData(), kAnotherUser, kAnotherUser), 0);
    if (runtimeDir == QLatin1String("-"))
        qunsetenv("XDG_RUNTIME_DIR");
    else if (runtimeDir.isEmpty() || runtimeDir.startsWith(QLatin1String("relative")))
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
    else
        qputenv("XDG_RUNTIME_DIR", given.toLocal8Bit());

    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QCOMPARE(place.refusal, QString());
    QCOMPARE(place.lockFile, fallback() + QStringLiteral("/quenlith.lock"));
    QCOMPARE(place.serverName, fallback() + QStringLiteral("/quenlith.socket"));
    struct stat made {};
    QCOMPARE(::lstat(QFile::encodeName(fallback()).constData(), &made), 0);
    QVERIFY(S_ISDIR(made.st_mode));
    QCOMPARE(made.st_uid, ::geteuid());
    QCOMPARE(made.st_mode & 07777, mode_t(0700));

    SingleInstance first(place);
    QCOMPARE(first.claim(300), Outcome::First);
    QCOMPARE(first.problem(), QString());
    QCOMPARE(claimFromAnotherThread(SingleInstance::placeForThisUser()), Outcome::HandedOver);
    if (!how.isEmpty() && how != QLatin1String("file"))
        QCOMPARE(QDir(given).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void SingleInstanceTest::aFallbackFolderNotThisUsersAloneIsRefused_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why");
    QTest::newRow("another user's") << "chown"
                                    << "it belongs to user 65534";
    QTest::newRow("open to others") << "0777"
                                    << "its mode 0777 lets other users in";
    QTest::newRow("readable by others") << "0755"
                                        << "its mode 0755 lets other users in";
    QTest::newRow("a symbolic link to a folder of ours") << "link"
                                                         << "it is a symbolic link";
    QTest::newRow("a symbolic link to nowhere") << "dangling"
                                                << "it is a symbolic link";
    QTest::newRow("a file") << "file"
                            << "it is not a folder";
}

void SingleInstanceTest::aFallbackFolderNotThisUsersAloneIsRefused() {
    QFETCH(QString, how);
    QFETCH(QString, why);
    if (how == QLatin1String("chown") && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString dir = fallback();
    const QByteArray name = QFile::encodeName(dir);
    // Where a symbolic link points: a folder that is ours and private.
    const QString target = runtime->path() + QStringLiteral("/elsewhere");
    std::unique_ptr<Squatter> squatter;
    if (how == QLatin1String("file")) {
        QVERIFY(writeFile(dir, ""));
    } else if (how == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, dir));
    } else {
        QVERIFY(QDir().mkpath(how == QLatin1String("link") ? target : dir));
        if (how == QLatin1String("link"))
            QVERIFY(QFile::link(target, dir));
        squatter = std::make_unique<Squatter>(dir);
        QVERIFY(squatter->ready());
        if (how == QLatin1String("chown"))
            QCOMPARE(::chown(name.constData(), kAnotherUser, kAnotherUser), 0);
        else if (how != QLatin1String("link"))
            QCOMPARE(::chmod(name.constData(), how.toUInt(nullptr, 8)), 0);
    }
    struct stat before {};
    QCOMPARE(::lstat(name.constData(), &before), 0);

    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QCOMPARE(place.lockFile, dir + QStringLiteral("/quenlith.lock"));
    const QString expected = QString::fromLatin1(kRefusal).arg(dir, why);
    QCOMPARE(place.refusal, expected);
    SingleInstance start(place);
    QCOMPARE(start.claim(300), Outcome::Refused);
    QCOMPARE(start.problem(), expected);
    // Never asked the squatter, and left its folder as it was.
    QCoreApplication::processEvents();
    if (squatter)
        QCOMPARE(squatter->asked, 0);
    struct stat after {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
}

void SingleInstanceTest::refusalSaysWhatIsWrongInBothLanguages_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    // Empty: the folder will do.
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    const uint me = kSomeUser;
    const QString none;
    QTest::newRow("private") << true << false << true << me << 0700u << none << none;
    QTest::newRow("private, sticky") << true << false << true << me << 01700u << none << none;
    QTest::newRow("not there") << false << false << false << 0u << 0u << none << none;
    QTest::newRow("symbolic link") << true << true << false << me << 0777u
                                   << "it is a symbolic link" << QStringLiteral("它是符号链接");
    QTest::newRow("file") << true << false << false << me << 0600u << "it is not a folder"
                          << QStringLiteral("它不是文件夹");
    QTest::newRow("another user's, private")
        << true << false << true << 0u << 0700u << "it belongs to user 0"
        << QStringLiteral("它属于用户 0");
    for (const uint mode : {0777u, 01777u, 0750u, 0705u, 0701u, 0710u, 0702u})
        QTest::addRow("mode %o", mode)
            << true << false << true << me << mode
            << QStringLiteral("its mode %1 lets other users in").arg(mode, 4, 8, QLatin1Char('0'))
            << QStringLiteral("它的权限 %1 允许其他用户进入").arg(mode, 4, 8, QLatin1Char('0'));
}

void SingleInstanceTest::refusalSaysWhatIsWrongInBothLanguages() {
    QFETCH(bool, exists);
    QFETCH(bool, link);
    QFETCH(bool, directory);
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    SingleInstance::Folder folder;
    folder.path = QStringLiteral("/tmp/quenlith-1000");
    folder.exists = exists;
    folder.symbolicLink = link;
    folder.directory = directory;
    folder.owner = owner;
    folder.mode = mode;
    const QString chineseLine =
        QStringLiteral("quenlith：未启动：%1 本应存放本用户的锁文件和套接字，但%2，其他用户可借此"
                       "冒充正在运行的实例。请删除它（其所有者或管理员可以删除），或将 "
                       "XDG_RUNTIME_DIR 设为您自己的、权限为 0700 的文件夹。");
    const QString none;
    for (const auto &[catalogue, line, why] :
         {std::tuple<const char *, QString, QString>{nullptr, QString::fromLatin1(kRefusal),
                                                     english},
          {":/English.qm", QString::fromLatin1(kRefusal), english},
          {":/Chinese.qm", chineseLine, chinese}}) {
        QTranslator translator;
        if (catalogue) {
            QVERIFY(translator.load(QString::fromLatin1(catalogue)));
            QVERIFY(QCoreApplication::installTranslator(&translator));
        }
        const QString said = SingleInstance::refusalFor(folder, kSomeUser);
        QCOMPARE(said, why.isEmpty() ? none : line.arg(folder.path, why));
    }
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

void SingleInstanceTest::aLockNoLiveProcessHoldsIsTakenOver_data() {
    QTest::addColumn<QByteArray>("contents");
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const qint64 self = QCoreApplication::applicationPid();
    const qint64 parent = ::getppid();
    // What a power cut can leave: the file made, nothing written yet.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x8f\x00\xffq\x12\nnot a lock\n\x01", 18);
    QTest::newRow("only a newline") << QByteArray("\n");
    QTest::newRow("another host") << lockNaming(deadPid(), "quenlith", "elsewhere.example");
    QTest::newRow("another host, a live pid") << lockNaming(self, "quenlith", "elsewhere.example");
    // Live processes that are no quenlith, each under its own name, as a pid
    // that was reused after a crash would be.
    QTest::newRow("the test's parent") << lockNaming(parent, processName(parent), host);
    QTest::newRow("pid 1") << lockNaming(1, processName(1), host);
    QTest::newRow("this process, which holds no lock") << lockNaming(self, processName(self), host);
}

void SingleInstanceTest::aLockNoLiveProcessHoldsIsTakenOver() {
    QFETCH(QByteArray, contents);
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QVERIFY(writeFile(place.lockFile, contents));
    SingleInstance first(place);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    QCOMPARE(first.claim(300), Outcome::First);
    QCOMPARE(first.problem(), QString());
    QCOMPARE(first.holderPid(), QCoreApplication::applicationPid());
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    QCOMPARE(shown.count(), 1);
    // Nothing else left beside the lock and the socket.
    QCOMPARE(
        QDir(runtime->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList({QStringLiteral("quenlith.lock"), QStringLiteral("quenlith.socket")}));
}

void SingleInstanceTest::aHeldLockIsNotTakenOverWhateverItSays_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x8f\x00\xffq", 4);
    QTest::newRow("another host") << lockNaming(deadPid(), "quenlith", "elsewhere.example");
    QTest::newRow("a dead process") << lockNaming(deadPid(), "quenlith", "");
}

void SingleInstanceTest::aHeldLockIsNotTakenOverWhateverItSays() {
    // The running instance's lock, its text changed under it: only whether a
    // live process holds it counts.
    QFETCH(QByteArray, contents);
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    std::unique_ptr<QProcess> running = startChild("hold");
    QVERIFY(running->waitForReadyRead(10000));
    QCOMPARE(running->readLine().trimmed(), QByteArray("first"));
    QVERIFY(writeFile(place.lockFile, contents));
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    // The answer may have come in while the claim ran.
    QTRY_VERIFY_WITH_TIMEOUT(running->canReadLine(), 10000);
    QCOMPARE(running->readLine().trimmed(), QByteArray("shown"));
    QCOMPARE(running->state(), QProcess::Running);
    running->kill();
    running->waitForFinished(10000);
}

void SingleInstanceTest::simultaneousStartsMakeOneWinner_data() {
    // What the lock file holds before they start; "-" for no lock file.
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("no lock") << QByteArray("-");
    // Every start finds it stale and tries to remove it at once.
    QTest::newRow("an empty lock") << QByteArray();
}

void SingleInstanceTest::simultaneousStartsMakeOneWinner() {
    QFETCH(QByteArray, left);
    if (left != "-")
        QVERIFY(writeFile(SingleInstance::placeForThisUser().lockFile, left));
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
                                      runtime->path() + QStringLiteral("/no/such/quenlith.socket"),
                                      {}};
    SingleInstance first(place);
    QCOMPARE(first.claim(300), Outcome::First);
    QVERIFY2(first.problem().contains(place.lockFile), qPrintable(first.problem()));
}

void SingleInstanceTest::holderPidIsTheFirstLineOnly_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<qint64>("pid");
    QTest::newRow("what this program writes") << lockNaming(4242, "quenlith", "host") << 4242ll;
    QTest::newRow("no newline") << QByteArray("4242") << 4242ll;
    QTest::newRow("empty") << QByteArray() << 0ll;
    QTest::newRow("an empty first line") << QByteArray("\n4242\n") << 0ll;
    QTest::newRow("zero") << QByteArray("0\n") << 0ll;
    QTest::newRow("negative") << QByteArray("-4242\n") << 0ll;
    QTest::newRow("signed") << QByteArray("+4242\n") << 0ll;
    QTest::newRow("space before") << QByteArray(" 4242\n") << 0ll;
    QTest::newRow("text after") << QByteArray("4242x\n") << 0ll;
    QTest::newRow("too long") << QByteArray("99999999999999999999\n") << 0ll;
    QTest::newRow("binary") << QByteArray("\x00\xff\n", 3) << 0ll;
}

void SingleInstanceTest::holderPidIsTheFirstLineOnly() {
    QFETCH(QByteArray, contents);
    QFETCH(qint64, pid);
    QCOMPARE(InstanceLock::pidIn(contents), pid);
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QVERIFY(writeFile(place.lockFile, contents));
    QCOMPARE(SingleInstance(place).holderPid(), pid);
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
