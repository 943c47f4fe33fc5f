#include "log/service_log.h"
#include "single_instance.h"
#include "startup_settings.h"
#include "termination.h"
#include "window.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <cstring>

namespace {

bool asksToQuit(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quit") == 0)
            return true;
    return false;
}

// quenlith --quit, as the uninstaller runs it: the running instance quits as
// its menu's Quit makes it. Nothing here needs a display or a tray.
int quitRunningInstance(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QTranslator translator;
    installCatalogue(translator, readStartupSettings().language);
    SingleInstance instance(SingleInstance::placeForThisUser());
    // Read first: the lock file goes with the instance.
    const qint64 holder = instance.holderPid();
    switch (instance.askToQuit()) {
    case SingleInstance::QuitOutcome::Quit:
        printOnStandardError(
            SingleInstance::tr("quenlith: the instance running for this user (process %1) "
                               "has quit.")
                .arg(holder));
        return 0;
    case SingleInstance::QuitOutcome::NoneRunning:
        printOnStandardError(SingleInstance::tr("quenlith: no instance runs for this user."));
        return 0;
    case SingleInstance::QuitOutcome::StillRunning:
        printOnStandardError(
            SingleInstance::tr("quenlith: the instance running for this user (process %1) "
                               "agreed to quit but still runs (%2).")
                .arg(holder)
                .arg(instance.problem()));
        return 1;
    case SingleInstance::QuitOutcome::NotAgreed:
        printOnStandardError(
            SingleInstance::tr("quenlith: an instance runs for this user (process %1) but "
                               "did not agree to quit (%2).")
                .arg(holder)
                .arg(instance.problem()));
        return 1;
    case SingleInstance::QuitOutcome::Refused:
        printOnStandardError(instance.problem());
        return 1;
    case SingleInstance::QuitOutcome::Unknown:
        printOnStandardError(
            SingleInstance::tr("quenlith: cannot tell whether an instance runs for this "
                               "user (%1).")
                .arg(instance.problem()));
        return 1;
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    initServiceResources();
    if (asksToQuit(argc, argv))
        return quitRunningInstance(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);

    const StartupSettings settings = readStartupSettings();
    QTranslator translator;
    installCatalogue(translator, settings.language);
    applyStyle(settings.style);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QObject::tr("QLX"),
                              QObject::tr("I couldn't detect any system tray On this system."),
                              QMessageBox::Ok);
        return 1;
    }
    QApplication::setQuitOnLastWindowClosed(false);

    // Before the Window: building it opens the reader and the port.
    SingleInstance instance(SingleInstance::placeForThisUser());
    switch (instance.claim()) {
    case SingleInstance::Outcome::HandedOver:
        printOnStandardError(
            SingleInstance::tr("quenlith: handed over to the instance already running for this "
                               "user (process %1), which shows its window.")
                .arg(instance.holderPid()));
        return 0;
    case SingleInstance::Outcome::NoAnswer:
        printOnStandardError(
            SingleInstance::tr("quenlith: an instance already runs for this user but did not "
                               "answer (%1).")
                .arg(instance.problem()));
        return 1;
    case SingleInstance::Outcome::Refused:
        printOnStandardError(instance.problem());
        return 1;
    case SingleInstance::Outcome::First:
        if (!instance.problem().isEmpty())
            printOnStandardError(
                SingleInstance::tr(
                    "quenlith: starting, but a second start will not be caught (%1).")
                    .arg(instance.problem()));
        break;
    }

    // Only now: a start that hands over or refuses has nothing to let go.
    quitOnTerminationRequest();
    Window window;
    // What the tray's Show Window does, and to the front: the user just asked for it.
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    // What the tray's Quit does.
    QObject::connect(&instance, &SingleInstance::quitRequested, &app, &QCoreApplication::quit);
    return app.exec();
}
