#include "single_instance.h"
#include "startup_settings.h"
#include "window.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <cstdio>

namespace {

void printLine(const QString &text) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

} // namespace

int main(int argc, char *argv[]) {
    initServiceResources();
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
        printLine(
            SingleInstance::tr("quenlith: handed over to the instance already running for this "
                               "user (process %1), which shows its window.")
                .arg(instance.holderPid()));
        return 0;
    case SingleInstance::Outcome::NoAnswer:
        printLine(SingleInstance::tr("quenlith: an instance already runs for this user but did not "
                                     "answer (%1).")
                      .arg(instance.problem()));
        return 1;
    case SingleInstance::Outcome::Refused:
        printLine(instance.problem());
        return 1;
    case SingleInstance::Outcome::First:
        if (!instance.problem().isEmpty())
            printLine(SingleInstance::tr(
                          "quenlith: starting, but a second start will not be caught (%1).")
                          .arg(instance.problem()));
        break;
    }

    Window window;
    // What the tray's Show Window does, and to the front: the user just asked for it.
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    return app.exec();
}
