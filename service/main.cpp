#include "startup_settings.h"
#include "window.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTranslator>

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

    Window window;
    return app.exec();
}
