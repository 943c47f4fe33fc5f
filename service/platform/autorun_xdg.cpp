// Linux: an XDG autostart desktop entry; the entry text is the program path
// that its Exec key runs.
#include "autorun.h"
#include "autorun_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString autostartFile() {
    // Relative values are to be ignored, as the base directory convention says.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        config = QDir::homePath() + QLatin1String("/.config");
    }
    return config + QLatin1String("/autostart/Tessaport.desktop");
}

} // namespace

namespace AutoRun {

QString executableEntry() {
    return QCoreApplication::applicationFilePath();
}

QString readEntry() {
    QFile file(autostartFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return programFromDesktopEntry(file.readAll());
}

void writeEntry(const QString &entry) {
    const QString path = autostartFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes a temporary file beside it and renames it on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(desktopEntryFile(entry));
    file.commit();
}

void removeEntry() {
    QFile::remove(autostartFile());
}

} // namespace AutoRun
