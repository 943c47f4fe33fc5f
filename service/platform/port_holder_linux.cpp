// Linux: the kernel's socket tables say which socket inodes listen and whose
// they are; the descriptor links of the processes we may read say whose
// process holds one.
#include "port_holder.h"

#include "port_listeners.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The tables of a busy machine run to a few megabytes at most.
constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;

QByteArray readTable(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // /proc files report no size: read to the end, up to the bound.
    return file.read(kMaxTableBytes);
}

QString userName(quint32 uid) {
    const passwd *entry = getpwuid(uid);
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name)
                                   : QStringLiteral("uid %1").arg(uid);
}

QString programOf(const QString &pidText) {
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pidText)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pidText));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readLine().trimmed());
    return QString();
}

QByteArray linkTarget(const QByteArray &path) {
    char target[64];
    const ssize_t length = readlink(path.constData(), target, sizeof target);
    // Longer targets are paths of files, never "socket:[…]".
    if (length <= 0 || size_t(length) >= sizeof target)
        return QByteArray();
    return QByteArray(target, int(length));
}

// Whether one of the process's descriptors is one of the sockets.
bool holdsOneOf(const QByteArray &pid, const QSet<quint64> &inodes) {
    const QByteArray fdDir = "/proc/" + pid + "/fd/";
    DIR *dir = opendir(fdDir.constData());
    if (!dir)
        return false;
    bool holds = false;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (inodes.contains(socketInodeOfLink(linkTarget(fdDir + entry->d_name)))) {
            holds = true;
            break;
        }
    }
    closedir(dir);
    return holds;
}

} // namespace

PortHolder findPortHolder(quint16 port) {
    QList<ListeningSocket> sockets =
        listeningSocketsOnPort(readTable(QStringLiteral("/proc/net/tcp")), port);
    sockets += listeningSocketsOnPort(readTable(QStringLiteral("/proc/net/tcp6")), port);
    PortHolder holder;
    if (sockets.isEmpty())
        return holder;
    QSet<quint64> inodes;
    for (const ListeningSocket &socket : qAsConst(sockets))
        inodes.insert(socket.inode);

    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isPid = false;
        const qint64 number = pid.toLongLong(&isPid);
        if (isPid && holdsOneOf(pid.toLatin1(), inodes)) {
            holder.pid = number;
            holder.program = programOf(pid);
            return holder;
        }
    }
    // Not ours to look into: the table still says whose it is.
    if (sockets.first().uid != quint32(getuid()))
        holder.user = userName(sockets.first().uid);
    return holder;
}
