// Where the administrator's files (quenlith.ini, quenlith.dat) are read from.
#pragma once

#include <QString>

// installedSettingsFolder when executableFolder is the folder the program was
// installed to (installedBinFolder; both compared as cleaned absolute paths),
// else executableFolder itself: a program that runs from its own folder (on
// Windows, in a build tree, as an unpacked copy) keeps its files beside it.
// An empty installedBinFolder means the build installs nowhere fixed.
QString settingsFolderFor(const QString &executableFolder, const QString &installedBinFolder,
                          const QString &installedSettingsFolder);
