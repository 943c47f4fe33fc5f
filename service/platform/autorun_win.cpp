// Windows: the per-user Run key, through QSettings in native format; the
// entry text is the value data.
#include "autorun.h"
#include "autorun_entry.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

const char runKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char valueName[] = "Tessaport";

} // namespace

namespace AutoRun {

QString executableEntry() {
    return quotedNativePath(QCoreApplication::applicationFilePath());
}

QString readEntry() {
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    return run.value(QString::fromLatin1(valueName)).toString();
}

void writeEntry(const QString &entry) {
    // One registry value: written whole or not at all.
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    run.setValue(QString::fromLatin1(valueName), entry);
}

void removeEntry() {
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    run.remove(QString::fromLatin1(valueName));
}

} // namespace AutoRun
