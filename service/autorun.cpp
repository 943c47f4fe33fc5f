#include "window.h"

#include "autorun.h"

#include <QAction>
#include <QCoreApplication>
#include <QSettings>

bool Window::initAutoRun() {
    QCoreApplication::setOrganizationName(QStringLiteral("ORVEN"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaport"));

    // The marker is never cleared, so an entry the user removed stays removed.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QCoreApplication::organizationName(), QCoreApplication::applicationName());
    if (settings.value(QStringLiteral("AutoRun"), 0).toInt() != 0) {
        return false;
    }
    settings.setValue(QStringLiteral("AutoRun"), 1);

    const QString entry = AutoRun::executableEntry();
    if (!entry.isEmpty()) {
        AutoRun::writeEntry(entry);
    }
    return true;
}

bool Window::isAutoRunRegistered() {
    return AutoRun::isRegistered();
}

// The stored entry decides which way to switch, not the new check state: a
// stale entry (program moved) shows unchecked, and choosing the action must
// then register this executable.
void Window::setAutoRun(bool bautorun) {
    Q_UNUSED(bautorun);
    const QString entry = AutoRun::executableEntry();
    if (AutoRun::readEntry() != entry) {
        AutoRun::writeEntry(entry);
        autoRunAction->setChecked(true);
    } else {
        AutoRun::removeEntry();
        autoRunAction->setChecked(false);
    }
}
