#include "startup_settings.h"

#include "sites/origin_policy.h"
#include "quenlith_install_paths.h"
#include "settings_folder.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTextCodec>
#include <QTranslator>

namespace {

const char kDefaultLink[] = "https://orven.example/";

} // namespace

// Q_INIT_RESOURCE declares its functions in the enclosing namespace, so this
// has to stay at file scope.
void initServiceResources() {
    Q_INIT_RESOURCE(quenlith);
    Q_INIT_RESOURCE(translations);
}

QString settingsFolder() {
    // /usr/bin may be reached through a link (/bin on a merged /usr); the
    // executable's folder is already resolved.
    const QString installed = QStringLiteral(QUENLITH_INSTALLED_BINDIR);
    const QString canonical =
        installed.isEmpty() ? QString() : QFileInfo(installed).canonicalFilePath();
    return settingsFolderFor(QCoreApplication::applicationDirPath(),
                             canonical.isEmpty() ? installed : canonical,
                             QStringLiteral(QUENLITH_INSTALLED_SETTINGS_DIR));
}

QString settingsFile(const QString &name) {
    // Qt takes "/" on every platform; a backslash would be part of the file
    // name outside Windows.
    return settingsFolder() + QLatin1Char('/') + name;
}

// Kept on purpose: text values are read in the system's 8-bit code page, not UTF-8.
static void useSystemCodec(QSettings &settings) {
    settings.setIniCodec(QTextCodec::codecForLocale());
}

StartupSettings readStartupSettings() {
    QSettings settings(settingsFile(QStringLiteral("quenlith.ini")), QSettings::IniFormat);
    useSystemCodec(settings);
    StartupSettings result;
    result.language = settings.value(QStringLiteral("Lang/Val"), 0).toInt();
    result.style = settings.value(QStringLiteral("Style/Val"), 0).toInt();
    return result;
}

QString catalogueForLanguage(int language) {
    return language != 0 ? QStringLiteral(":/Chinese.qm") : QStringLiteral(":/English.qm");
}

QString styleNameForChoice(int style) {
    switch (style) {
    case 1:
        return QStringLiteral("Windows");
    case 2:
        return QStringLiteral("Fusion");
    default:
        return QStringLiteral("windowsvista");
    }
}

bool installCatalogue(QTranslator &translator, int language) {
    const bool loaded = translator.load(catalogueForLanguage(language));
    QCoreApplication::installTranslator(&translator);
    return loaded;
}

bool applyStyle(int style) {
    QStyle *chosen = QStyleFactory::create(styleNameForChoice(style));
    if (!chosen)
        return false;
    QApplication::setStyle(chosen);
    return true;
}

QString copyrightLink() {
    QSettings settings(settingsFile(QStringLiteral("quenlith.ini")), QSettings::IniFormat);
    useSystemCodec(settings);
    return settings.value(QStringLiteral("Copyright/Link"), QString::fromLatin1(kDefaultLink))
        .toString();
}

QString allowedOrigins() {
    QSettings settings(settingsFile(QStringLiteral("quenlith.ini")), QSettings::IniFormat);
    useSystemCodec(settings);
    return originListFromSetting(settings.value(QStringLiteral("Security/AllowedOrigins")));
}
