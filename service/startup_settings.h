#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QTranslator;
QT_END_NAMESPACE

// The folder of quenlith.ini and quenlith.dat: /etc/quenlith (the install
// prefix's sysconfdir) when the program runs from the folder it was installed
// to, else the executable's own folder. The working directory is never
// consulted.
QString settingsFolder();

// Absolute path of a fixed file name in settingsFolder().
QString settingsFile(const QString &name);

struct StartupSettings {
    int language = 0;
    int style = 0;
};

// Lang/Val and Style/Val from quenlith.ini in settingsFolder(); a missing
// file or key, or a value that is not a number, gives 0.
StartupSettings readStartupSettings();

// ":/English.qm" for 0, ":/Chinese.qm" for any other value.
QString catalogueForLanguage(int language);

// "Windows" for 1, "Fusion" for 2, "windowsvista" otherwise.
QString styleNameForChoice(int style);

// Loads the catalogue for the language and installs the translator whether or
// not loading worked, so a broken catalogue only leaves the source texts.
bool installCatalogue(QTranslator &translator, int language);

// Switches the application style; an unknown style leaves the current one.
bool applyStyle(int style);

// Copyright/Link from quenlith.ini, or the built-in address.
QString copyrightLink();

// Security/AllowedOrigins from quenlith.ini as one comma-separated text;
// empty when the key is missing, which leaves only pages of this machine.
QString allowedOrigins();

// Registers the compiled-in catalogues and pictures (they live in a static
// library, so the linker would otherwise drop them).
void initServiceResources();
