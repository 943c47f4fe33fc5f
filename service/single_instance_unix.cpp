#include "single_instance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

SingleInstance::Folder look(const QString &path, bool followLink) {
    SingleInstance::Folder folder;
    folder.path = path;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if ((followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return folder;
    folder.exists = true;
    folder.symbolicLink = S_ISLNK(st.st_mode);
    folder.directory = S_ISDIR(st.st_mode);
    folder.owner = st.st_uid;
    folder.mode = st.st_mode & 07777;
    return folder;
}

SingleInstance::Place placeIn(const QString &dir) {
    return {dir + QStringLiteral("/quenlith.lock"), dir + QStringLiteral("/quenlith.socket"), {}};
}

bool writeAll(int fd, const QByteArray &data) {
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

bool sameFile(int fd, const QByteArray &name) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class Stale { Removed, Gone, Live, Error };

// The lock file at name goes if no live process holds it.
Stale removeIfStale(const QByteArray &name, int *error) {
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        if (errno == ENOENT)
            return Stale::Gone;
        // A symbolic link is no lock of ours, and nobody holds it.
        if (errno == ELOOP && ::unlink(name.constData()) == 0)
            return Stale::Removed;
        *error = errno;
        return Stale::Error;
    }
    Stale verdict = Stale::Gone;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        verdict = errno == EWOULDBLOCK ? Stale::Live : Stale::Error;
    } else if (sameFile(fd, name)) {
        // Only while it still has that name: a start that replaced it
        // meanwhile made a lock of its own, held from the start.
        verdict = ::unlink(name.constData()) == 0 ? Stale::Removed : Stale::Error;
        *error = errno;
    }
    ::close(fd);
    return verdict;
}

} // namespace

// An open file that holds an flock: the kernel drops it when the process ends.
struct InstanceLock::Os {
    int fd = -1;
};

InstanceLock::InstanceLock(const QString &where) : path(where), os(std::make_unique<Os>()) {}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::isTaken() const {
    return os->fd >= 0;
}

InstanceLock::Take InstanceLock::take(QString *why) {
    if (isTaken())
        return Take::Taken;
    const QByteArray name = QFile::encodeName(path);
    // Each round removes at most one stale lock, and another start may put a
    // new one in its place meanwhile.
    for (int round = 0; round < 3; ++round) {
        QByteArray temp = name + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            *why = errorText(errno);
            return Take::Failed;
        }
        // Held and filled before it gets its name, so that no start ever
        // sees the lock before it is held.
        int error = 0;
        const bool ready = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, contents());
        if (!ready)
            error = errno;
        const bool linked = ready && ::link(temp.constData(), name.constData()) == 0;
        if (ready && !linked)
            error = errno;
        ::unlink(temp.constData());
        if (linked) {
            os->fd = fd;
            return Take::Taken;
        }
        ::close(fd);
        if (error != EEXIST) {
            *why = errorText(error);
            return Take::Failed;
        }
        switch (removeIfStale(name, &error)) {
        case Stale::Live:
            return Take::Held;
        case Stale::Error:
            *why = errorText(error);
            return Take::Failed;
        case Stale::Removed:
        case Stale::Gone:
            break;
        }
    }
    return Take::Held;
}

void InstanceLock::release() {
    if (!isTaken())
        return;
    // Unnamed while still held, so a start meanwhile finds it held or gone.
    // Someone may have removed it by hand and another start made its own.
    const QByteArray name = QFile::encodeName(path);
    if (sameFile(os->fd, name))
        ::unlink(name.constData());
    ::close(os->fd);
    os->fd = -1;
}

SingleInstance::Place SingleInstance::placeForThisUser() {
    const uint user = ::geteuid();
    // The session's runtime directory, when only this user can reach into it.
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(runtime)) {
        const Folder folder = look(runtime, true);
        if (folder.exists && refusalFor(folder, user).isEmpty())
            return placeIn(runtime);
    }
    // Else a folder in the shared temporary folder, made for this user alone.
    // Whoever makes it first decides what is in it, so one that anyone else
    // made, or that is open to others, is not used.
    const QString dir = QDir::tempPath() + QStringLiteral("/quenlith-%1").arg(user);
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    Place place = placeIn(dir);
    place.refusal = refusalFor(look(dir, false), user);
    return place;
}
