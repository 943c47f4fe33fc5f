#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

// Qt's lock file: a handle kept open that shares reading only. Windows closes
// it when the process ends, however it ends.
struct InstanceLock::Os {
    explicit Os(const QString &path) : file(path) {
        // Age says nothing here: the service holds the lock for months.
        file.setStaleLockTime(0);
    }
    QLockFile file;
};

InstanceLock::InstanceLock(const QString &where) : path(where), os(std::make_unique<Os>(where)) {}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::isTaken() const {
    return os->file.isLocked();
}

InstanceLock::Take InstanceLock::take(QString *why) {
    if (isTaken())
        return Take::Taken;
    for (int round = 0; round < 3; ++round) {
        if (os->file.tryLock(0))
            return Take::Taken;
        if (os->file.error() != QLockFile::LockFailedError) {
            *why = os->file.error() == QLockFile::PermissionError
                       ? QStringLiteral("permission denied")
                       : QStringLiteral("the file cannot be written");
            return Take::Failed;
        }
        // Windows deletes no file that a live process holds open without
        // sharing deletion, as the holder does: the removal succeeds just when
        // the holder has ended, whatever the file says about it.
        if (!os->file.removeStaleLockFile())
            return Take::Held;
    }
    return Take::Held;
}

void InstanceLock::release() {
    if (os->file.isLocked())
        os->file.unlock();
}

SingleInstance::Place SingleInstance::placeForThisUser() {
    // %TEMP% is the user's own (under the profile), so the lock there is per
    // user, and a test that sets TEMP gets an instance of its own.
    const QString dir =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    const QString lockFile = dir + QStringLiteral("/quenlith.lock");
    // Named pipes share one namespace across the machine: the pipe's name is
    // taken from the lock's place, which is the user's.
    const QByteArray key =
        QCryptographicHash::hash(lockFile.toLower().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return {lockFile, QStringLiteral("quenlith-") + QString::fromLatin1(key), {}};
}
