// One instance per user: the lock and the local socket (on Windows a named
// pipe), in a runtime directory (on Windows %TEMP%) of the test's own. Other
// processes are this program started again with SINGLE_INSTANCE_ROLE set, so a
// crash is a real kill and a race is several processes let go at once.
#include "single_instance.h"
#include "start_request.h"
#include "startup_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTranslator>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(StartRequest)

namespace {

using Outcome = SingleInstance::Outcome;
using QuitOutcome = SingleInstance::QuitOutcome;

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

// Asks from another thread of this process, as a later start would: ask
// blocks there while this thread's event loop answers, and after each turn of
// it eachTurn may act on what came in.
template <typename Ask>
auto fromAnotherThread(const Ask &ask, const std::function<void()> &eachTurn = {}) {
    std::atomic<bool> done{false};
    decltype(ask()) result{};
    std::thread other([&] {
        result = ask();
        done = true;
    });
    // The asking gives up on its own after its timeout, so this ends.
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (eachTurn)
            eachTurn();
    }
    other.join();
    return result;
}

Outcome claimFromAnotherThread(const SingleInstance::Place &place) {
    return fromAnotherThread([&place] {
        SingleInstance later(place);
        return later.claim();
    });
}

// The other role of this program: waits for "go" on stdin when asked to,
// claims, prints the outcome, and as the first one prints "shown" for every
// request until it is killed, or "quitting" and ends when asked to quit.
int childMain() {
    const QString role = qEnvironmentVariable("SINGLE_INSTANCE_ROLE");
    if (role == QLatin1String("exit"))
        return 0;
    if (role == QLatin1String("race")) {
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    SingleInstance instance(SingleInstance::placeForThisUser());
    QObject::connect(&instance, &SingleInstance::showRequested, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    // As main does, so the lock goes when the instance does.
    QObject::connect(&instance, &SingleInstance::quitRequested, [] {
        std::printf("quitting\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const Outcome outcome = instance.claim();
    std::printf("%s\n", outcomeName(outcome));
    std::fflush(stdout);
    if (outcome != Outcome::First)
        return 0;
    return QCoreApplication::exec();
}

// Any user, for the folder verdict alone.
constexpr uint kSomeUser = 1000;

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// What differs between the systems, each in one place.
#ifdef Q_OS_WIN

// The variables naming the temporary folder, which init points elsewhere;
// GetTempPath reads TMP first.
const char *const kTempVariables[] = {"TMP", "TEMP"};

// The place of this user's instance is in %TEMP%.
void placeInstancesIn(const QString &dir) {
    for (const char *name : kTempVariables)
        qputenv(name, QDir::toNativeSeparators(dir).toLocal8Bit());
}

// Without connecting to it, which the running instance would take for a start.
bool serverExists(const QString &name) {
    const std::wstring pipe = (QStringLiteral("\\\\.\\pipe\\") + name).toStdWString();
    // One that is there answers at once, or times out while busy.
    return WaitNamedPipeW(pipe.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT;
}

// A pipe ends with the process that listens on it.
constexpr bool kSocketOutlivesItsServer = false;
// What is left in the place beside the lock while an instance runs there.
const QStringList kPlaceEntries = {QStringLiteral("quenlith.lock")};
// Windows lets no one else write a file that is held open as the lock is.
constexpr bool kHeldLockCanBeRewritten = false;

QByteArray processName(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (process == nullptr)
        return QByteArray();
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    return named ? QFileInfo(QString::fromWCharArray(path, int(size))).fileName().toUtf8()
                 : QByteArray();
}

// A process that has ended: this program, started to do nothing.
qint64 deadPid() {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SINGLE_INSTANCE_ROLE"), QStringLiteral("exit"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    const qint64 pid = child.waitForStarted(10000) ? child.processId() : 0;
    child.waitForFinished(10000);
    return pid;
}

// Live processes that are no quenlith; this process has a row of its own.
QVector<QPair<const char *, qint64>> otherLivePrograms() {
    return {};
}

#else

const char *const kTempVariables[] = {"TMPDIR"};

void placeInstancesIn(const QString &dir) {
    qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
}

bool serverExists(const QString &name) {
    return QFileInfo::exists(name);
}

// A socket is a file, left behind by a server that crashed.
constexpr bool kSocketOutlivesItsServer = true;
const QStringList kPlaceEntries = {QStringLiteral("quenlith.lock"),
                                   QStringLiteral("quenlith.socket")};
constexpr bool kHeldLockCanBeRewritten = true;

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

QVector<QPair<const char *, qint64>> otherLivePrograms() {
    return {{"the test's parent", qint64(::getppid())}, {"pid 1", 1}};
}

// Another local user, as root can make one: nobody.
constexpr uint kAnotherUser = 65534;

#endif

QByteArray lockNaming(qint64 pid, const QByteArray &program, const QByteArray &host) {
    return QByteArray::number(pid) + '\n' + program + '\n' + host + '\n';
}

// A lock held by a live process and a socket that answers as the running
// instance did before starts sent a request line: "shown" at once, reading
// nothing. Another user may have set up the same first.
struct OlderInstance {
    explicit OlderInstance(const SingleInstance::Place &place) : held(place.lockFile) {
        held.tryLock(0);
        QLocalServer::removeServer(place.serverName);
        server.listen(place.serverName);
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
#ifdef Q_OS_WIN
    void placeIsInTheUsersTemporaryFolder();
#else
    void placeIsInTheRuntimeDirectory();
    void placeFallsBackToAFolderOfThisUsersOwn_data();
    void placeFallsBackToAFolderOfThisUsersOwn();
    void aFallbackFolderNotThisUsersAloneIsRefused_data();
    void aFallbackFolderNotThisUsersAloneIsRefused();
#endif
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
    void startRequestIsItsFirstLine_data();
    void startRequestIsItsFirstLine();
    void theRunningOneReadsOneRequestLine_data();
    void theRunningOneReadsOneRequestLine();
    void aLaterStartAsksTheRunningOneToQuit();
    void aQuitRequestEndsTheRunningProcess();
    void askingToQuitWhenNoneRunsSaysSo_data();
    void askingToQuitWhenNoneRunsSaysSo();
    void aQuitNotAgreedToIsReported_data();
    void aQuitNotAgreedToIsReported();
    void aQuitAgreedToButNotEndedIsReported();
    void aQuitWhoseFolderGoesWithItIsAQuit();

private:
    std::unique_ptr<QProcess> startChild(const QByteArray &role);
#ifndef Q_OS_WIN
    // The folder a start falls back to in this test's temporary folder.
    QString fallback() const;
#endif

    std::unique_ptr<QTemporaryDir> runtime;
    // Stands for the shared temporary folder: everyone may write, sticky.
    std::unique_ptr<QTemporaryDir> shared;
    // What kTempVariables held before the test: whether set, and the value.
    std::vector<std::pair<bool, QByteArray>> oldTemp;
};

void SingleInstanceTest::initTestCase() {
    initServiceResources();
    for (const char *name : kTempVariables)
        oldTemp.emplace_back(qEnvironmentVariableIsSet(name), qgetenv(name));
}

void SingleInstanceTest::init() {
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    QVERIFY(QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadUser |
                                                       QFile::WriteUser | QFile::ExeUser));
    placeInstancesIn(runtime->path());
#ifndef Q_OS_WIN
    shared = std::make_unique<QTemporaryDir>();
    QVERIFY(shared->isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared->path()).constData(), 01777), 0);
    qputenv("TMPDIR", shared->path().toLocal8Bit());
#endif
}

void SingleInstanceTest::cleanup() {
    for (size_t i = 0; i < oldTemp.size(); ++i) {
        if (oldTemp[i].first)
            qputenv(kTempVariables[i], oldTemp[i].second);
        else
            qunsetenv(kTempVariables[i]);
    }
}

#ifdef Q_OS_WIN

void SingleInstanceTest::placeIsInTheUsersTemporaryFolder() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QCOMPARE(place.lockFile, runtime->path() + QStringLiteral("/quenlith.lock"));
    QCOMPARE(place.refusal, QString());
    // A pipe's name, from the lock's place: Windows paths ignore letter case.
    QVERIFY2(place.serverName.startsWith(QLatin1String("quenlith-")), qPrintable(place.serverName));
    QVERIFY(!place.serverName.contains(QLatin1Char('\\')));
    placeInstancesIn(runtime->path().toUpper());
    QCOMPARE(SingleInstance::placeForThisUser().serverName, place.serverName);
    QTemporaryDir other;
    QVERIFY(other.isValid());
    placeInstancesIn(other.path());
    QVERIFY(SingleInstance::placeForThisUser().serverName != place.serverName);
}

#else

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
    std::unique_ptr<OlderInstance> squatter;
    if (how == QLatin1String("file")) {
        QVERIFY(writeFile(dir, ""));
    } else if (how == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, dir));
    } else {
        QVERIFY(QDir().mkpath(how == QLatin1String("link") ? target : dir));
        if (how == QLatin1String("link"))
            QVERIFY(QFile::link(target, dir));
        squatter = std::make_unique<OlderInstance>(SingleInstance::Place{
            dir + QStringLiteral("/quenlith.lock"), dir + QStringLiteral("/quenlith.socket"), {}});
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

#endif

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
    QVERIFY(serverExists(place.serverName));
#ifndef Q_OS_WIN
    // Only this user may reach the socket. A pipe's access list cannot be read
    // without connecting, which would count as a start.
    QCOMPARE(QFileInfo(place.serverName).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
#endif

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
    QVERIFY(!serverExists(place.serverName));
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
    // What a crash leaves: the lock naming a dead process, and on Unix the socket file.
    QVERIFY(QFileInfo::exists(place.lockFile));
    QCOMPARE(serverExists(place.serverName), kSocketOutlivesItsServer);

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
    // What a power cut can leave: the file made, nothing written yet.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x8f\x00\xffq\x12\nnot a lock\n\x01", 18);
    QTest::newRow("only a newline") << QByteArray("\n");
    QTest::newRow("another host") << lockNaming(deadPid(), "quenlith", "elsewhere.example");
    QTest::newRow("another host, a live pid") << lockNaming(self, "quenlith", "elsewhere.example");
    // Live processes that are no quenlith, each under its own name, as a pid
    // that was reused after a crash would be.
    for (const auto &[name, pid] : otherLivePrograms())
        QTest::newRow(name) << lockNaming(pid, processName(pid), host);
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
        kPlaceEntries);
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
    QCOMPARE(writeFile(place.lockFile, contents), kHeldLockCanBeRewritten);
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
            // It may have ended already, and then waitForFinished() says false.
            QVERIFY(start->state() == QProcess::NotRunning || start->waitForFinished(10000));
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
    QVERIFY(!serverExists(place.serverName));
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

void SingleInstanceTest::startRequestIsItsFirstLine_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<StartRequest>("request");
    const QByteArray spaces(kMaxStartRequestBytes - 5, ' ');
    QTest::newRow("show") << QByteArray("show\n") << StartRequest::Show;
    QTest::newRow("quit") << QByteArray("quit\n") << StartRequest::Quit;
    QTest::newRow("quit, carriage return") << QByteArray("quit\r\n") << StartRequest::Quit;
    QTest::newRow("quit, spaces around") << QByteArray(" quit \n") << StartRequest::Quit;
    QTest::newRow("nothing yet") << QByteArray() << StartRequest::Incomplete;
    QTest::newRow("no newline") << QByteArray("quit") << StartRequest::Incomplete;
    QTest::newRow("no newline, one short of the bound")
        << QByteArray(kMaxStartRequestBytes - 1, 'q') << StartRequest::Incomplete;
    QTest::newRow("no newline, at the bound")
        << QByteArray(kMaxStartRequestBytes, 'q') << StartRequest::Show;
    QTest::newRow("a line at the bound") << "quit" + spaces + '\n' << StartRequest::Quit;
    QTest::newRow("a line one past the bound") << "quit " + spaces + '\n' << StartRequest::Show;
    QTest::newRow("unknown word") << QByteArray("status\n") << StartRequest::Show;
    QTest::newRow("upper case") << QByteArray("QUIT\n") << StartRequest::Show;
    QTest::newRow("a word after quit") << QByteArray("quit now\n") << StartRequest::Show;
    QTest::newRow("NUL inside") << QByteArray("qu\0it\n", 6) << StartRequest::Show;
    QTest::newRow("an empty line") << QByteArray("\n") << StartRequest::Show;
    QTest::newRow("quit, then more") << QByteArray("quit\nshow\n") << StartRequest::Quit;
    QTest::newRow("show, then quit") << QByteArray("show\nquit\n") << StartRequest::Show;
}

void SingleInstanceTest::startRequestIsItsFirstLine() {
    QFETCH(QByteArray, received);
    QFETCH(StartRequest, request);
    QCOMPARE(readStartRequest(received), request);
}

void SingleInstanceTest::theRunningOneReadsOneRequestLine_data() {
    QTest::addColumn<QByteArray>("sent");
    // The peer closes its end at once, before any answer.
    QTest::addColumn<bool>("goes");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("shows");
    QTest::addColumn<int>("quits");
    QTest::newRow("show") << QByteArray("show\n") << false << QByteArray("shown\n") << 1 << 0;
    QTest::newRow("quit") << QByteArray("quit\n") << false << QByteArray("quitting\n") << 0 << 1;
    QTest::newRow("an older start: nothing")
        << QByteArray() << false << QByteArray("shown\n") << 1 << 0;
    QTest::newRow("half a line") << QByteArray("qui") << false << QByteArray("shown\n") << 1 << 0;
    QTest::newRow("far past the bound, no newline")
        << QByteArray(64 * 1024, 'q') << false << QByteArray("shown\n") << 1 << 0;
    QTest::newRow("an unknown word")
        << QByteArray("status\n") << false << QByteArray("shown\n") << 1 << 0;
    QTest::newRow("nothing, then gone") << QByteArray() << true << QByteArray() << 1 << 0;
    QTest::newRow("half a line, then gone") << QByteArray("qui") << true << QByteArray() << 1 << 0;
    QTest::newRow("quit, then gone") << QByteArray("quit\n") << true << QByteArray() << 0 << 1;
}

// A peer that writes by hand, as any start of any version may.
void SingleInstanceTest::theRunningOneReadsOneRequestLine() {
    QFETCH(QByteArray, sent);
    QFETCH(bool, goes);
    QFETCH(QByteArray, answer);
    QFETCH(int, shows);
    QFETCH(int, quits);
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    SingleInstance first(place);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    QSignalSpy quit(&first, &SingleInstance::quitRequested);
    QCOMPARE(first.claim(), Outcome::First);

    QLocalSocket peer;
    peer.connectToServer(place.serverName);
    QVERIFY(peer.waitForConnected(5000));
    peer.write(sent);
    if (goes)
        peer.disconnectFromServer();
    QTRY_COMPARE(shown.count() + quit.count(), 1);
    QByteArray got;
    if (!goes)
        QTRY_VERIFY((got += peer.readAll()).endsWith('\n'));
    QCOMPARE(got, answer);
    QCOMPARE(shown.count(), shows);
    QCOMPARE(quit.count(), quits);
    // One answer per connection, whatever else comes.
    QTest::qWait(kStartRequestWaitMs + 200);
    QCOMPARE(shown.count() + quit.count(), 1);
}

void SingleInstanceTest::aLaterStartAsksTheRunningOneToQuit() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    auto first = std::make_unique<SingleInstance>(place);
    QSignalSpy shown(first.get(), &SingleInstance::showRequested);
    QSignalSpy quit(first.get(), &SingleInstance::quitRequested);
    QCOMPARE(first->claim(), Outcome::First);

    // As in main: the event loop ends on the request, and then the instance goes.
    QString problem;
    const QuitOutcome outcome = fromAnotherThread(
        [&] {
            SingleInstance later(place);
            const QuitOutcome asked = later.askToQuit();
            problem = later.problem();
            return asked;
        },
        [&] {
            if (!quit.isEmpty())
                first.reset();
        });
    QCOMPARE(outcome, QuitOutcome::Quit);
    QCOMPARE(problem, QString());
    QCOMPARE(quit.count(), 1);
    QCOMPARE(shown.count(), 0);
    QVERIFY(!first);

    // The next start runs the service, and a plain start after it still shows.
    SingleInstance next(place);
    QSignalSpy nextShown(&next, &SingleInstance::showRequested);
    QCOMPARE(next.claim(), Outcome::First);
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
    QCOMPARE(nextShown.count(), 1);
}

void SingleInstanceTest::aQuitRequestEndsTheRunningProcess() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    std::unique_ptr<QProcess> running = startChild("hold");
    QVERIFY(running->waitForReadyRead(10000));
    QCOMPARE(running->readLine().trimmed(), QByteArray("first"));

    SingleInstance later(place);
    QCOMPARE(later.askToQuit(), QuitOutcome::Quit);
    QCOMPARE(later.problem(), QString());
    QVERIFY(running->waitForFinished(10000));
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);
    QCOMPARE(running->readAll().trimmed(), QByteArray("quitting"));
    // Asking left nothing behind that would stop the next start.
    QVERIFY(!QFileInfo::exists(place.lockFile));
    SingleInstance next(place);
    QCOMPARE(next.claim(300), Outcome::First);
}

void SingleInstanceTest::askingToQuitWhenNoneRunsSaysSo_data() {
    // What the lock file holds; "-" for no lock file.
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("no lock") << QByteArray("-");
    QTest::newRow("a lock no live process holds") << lockNaming(deadPid(), "quenlith", "");
}

void SingleInstanceTest::askingToQuitWhenNoneRunsSaysSo() {
    QFETCH(QByteArray, left);
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    if (left != "-")
        QVERIFY(writeFile(place.lockFile, left));
    SingleInstance asking(place);
    QCOMPARE(asking.askToQuit(300, 300), QuitOutcome::NoneRunning);
    QCOMPARE(asking.problem(), QString());
    // It let go of the lock at once, and took no socket.
    QVERIFY(!QFileInfo::exists(place.lockFile));
    QVERIFY(!serverExists(place.serverName));
    SingleInstance next(place);
    QCOMPARE(next.claim(300), Outcome::First);
}

void SingleInstanceTest::aQuitNotAgreedToIsReported_data() {
    QTest::addColumn<bool>("older");
    QTest::addColumn<QString>("why");
    // A start that hangs while it builds its window holds the lock so.
    QTest::newRow("a holder that does not listen") << false << "no answer on ";
    QTest::newRow("an older version") << true << "it is an older version, which showed its window";
}

void SingleInstanceTest::aQuitNotAgreedToIsReported() {
    QFETCH(bool, older);
    QFETCH(QString, why);
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    QLockFile held(place.lockFile);
    std::unique_ptr<OlderInstance> olderInstance;
    if (older) {
        olderInstance = std::make_unique<OlderInstance>(place);
        QVERIFY(olderInstance->ready());
    } else {
        QVERIFY(held.tryLock(0));
    }
    QString problem;
    const QuitOutcome outcome = fromAnotherThread([&] {
        SingleInstance later(place);
        const QuitOutcome asked = later.askToQuit(300, 300);
        problem = later.problem();
        return asked;
    });
    QCOMPARE(outcome, QuitOutcome::NotAgreed);
    QVERIFY2(problem.startsWith(why), qPrintable(problem));
    if (older)
        QCOMPARE(olderInstance->asked, 1);
    QVERIFY(older ? olderInstance->held.isLocked() : held.isLocked());
}

void SingleInstanceTest::aQuitAgreedToButNotEndedIsReported() {
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    SingleInstance first(place);
    QSignalSpy quit(&first, &SingleInstance::quitRequested);
    QCOMPARE(first.claim(), Outcome::First);
    QString problem;
    const QuitOutcome outcome = fromAnotherThread([&] {
        SingleInstance later(place);
        const QuitOutcome asked = later.askToQuit(SingleInstance::kAnswerTimeoutMs, 300);
        problem = later.problem();
        return asked;
    });
    QCOMPARE(outcome, QuitOutcome::StillRunning);
    QVERIFY2(problem.contains(QLatin1String("still running")), qPrintable(problem));
    QCOMPARE(quit.count(), 1);
    // It runs on and still answers.
    QCOMPARE(claimFromAnotherThread(place), Outcome::HandedOver);
}

std::unique_ptr<QProcess> SingleInstanceTest::startChild(const QByteArray &role) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SINGLE_INSTANCE_ROLE"), QString::fromLatin1(role));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Text: its lines end in "\n" on every system.
    child->start(QCoreApplication::applicationFilePath(), QStringList(),
                 QIODevice::ReadWrite | QIODevice::Text);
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

// A runtime directory removed as the instance ends (its session closing, or
// scripts/run cleaning up) leaves nothing that could still hold a lock.
// Windows removes no folder with files held open in it.
void SingleInstanceTest::aQuitWhoseFolderGoesWithItIsAQuit() {
#ifdef Q_OS_WIN
    QSKIP("a folder with open files in it cannot be removed on Windows");
#endif
    const SingleInstance::Place place = SingleInstance::placeForThisUser();
    auto first = std::make_unique<SingleInstance>(place);
    QCOMPARE(first->claim(), Outcome::First);
    // As the application would: it ends once back in its event loop.
    connect(first.get(), &SingleInstance::quitRequested, this, [&] {
        QTimer::singleShot(0, this, [&] {
            // Gone before the lock is let go, so no probe can find it free.
            // The asking thread's probes make files in it meanwhile.
            for (int i = 0; i < 200 && !QDir(runtime->path()).removeRecursively(); ++i)
                QThread::msleep(5);
            QVERIFY(!QFileInfo::exists(runtime->path()));
            first.reset();
        });
    });
    QString problem;
    const QuitOutcome outcome = fromAnotherThread([&] {
        SingleInstance later(place);
        const QuitOutcome asked = later.askToQuit();
        problem = later.problem();
        return asked;
    });
    QCOMPARE(outcome, QuitOutcome::Quit);
    QCOMPARE(problem, QString());
    QVERIFY(!first);
}
