#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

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
    return {lockFile, QStringLiteral("quenlith-") + QString::fromLatin1(key)};
}
