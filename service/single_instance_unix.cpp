#include "single_instance.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

SingleInstance::Place SingleInstance::placeForThisUser() {
    // XDG_RUNTIME_DIR, or Qt's own /tmp/runtime-<user> when it is not set.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString stem = QStringLiteral("quenlith");
    if (dir.isEmpty()) {
        // Qt refused the runtime directory (not ours, not a directory): the
        // shared temporary folder, with the user in the names.
        dir = QDir::tempPath();
        stem += QStringLiteral("-%1").arg(::getuid());
    }
    return {dir + QLatin1Char('/') + stem + QStringLiteral(".lock"),
            dir + QLatin1Char('/') + stem + QStringLiteral(".socket")};
}
