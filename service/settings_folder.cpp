#include "settings_folder.h"

#include <QDir>

QString settingsFolderFor(const QString &executableFolder, const QString &installedBinFolder,
                          const QString &installedSettingsFolder) {
    if (installedBinFolder.isEmpty() || installedSettingsFolder.isEmpty() ||
        !QDir::isAbsolutePath(installedBinFolder))
        return executableFolder;
    if (QDir::cleanPath(executableFolder) != QDir::cleanPath(installedBinFolder))
        return executableFolder;
    return QDir::cleanPath(installedSettingsFolder);
}
