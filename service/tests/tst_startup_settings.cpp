#include "startup_settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStyle>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// Needs a live application object, because applicationDirPath() depends on it. QTEST_MAIN creates
// one before the first test calls this.
QString besideExecutable(const char *name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// The QVERIFY in here returns from this helper alone. If the file cannot be opened, the test is
// marked as failed but the calling test function still runs on.
void writeFile(const QString &path, const QByteArray &content) {
    // QSettings caches a file by path, size and time; a comment of growing
    // length makes every rewrite within one second look new.
    static int rewrites = 0;
    QFile file(path);
    // Counted before use, so the first file starts with "; x" and the third with "; xxx". The
    // comment line comes first, ahead of any section, and changes no key.
    ++rewrites;
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("; " + QByteArray(rewrites, 'x') + "\n" + content);
}

} // namespace

// QtTest runs the private slots in the order declared here and pairs a slot with the one of the
// same name plus "_data". Renaming one of a pair without the other leaves the test without its
// rows.
class StartupSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initServiceResources(); }
    // QtTest calls this after each test function and, for data-driven ones, after each row. The
    // result of remove() is ignored because many tests never create the file.
    void cleanup() { QFile::remove(besideExecutable("quenlith.ini")); }

    void settingsChooseCatalogueAndStyle_data();
    void settingsChooseCatalogueAndStyle();
    void settingsInWorkingDirectoryAreNotRead();
    void copyrightLinkDefaultsAndReadsTheFile();
    void cataloguesHoldEveryEntry_data();
    void cataloguesHoldEveryEntry();
    void installedCatalogueTranslatesAndMissingTextStays();
    void styleFallsBackWhenUnknown();
    void picturesAreCompiledIn_data();
    void picturesAreCompiledIn();
};

// Pins down how odd values are treated. For the language, 0, a missing value and text that is no
// number give English, while the other numbers tried (1, 2 and -1) give Chinese. For the style,
// just 1 and 2 select something else; 0, 3 and -1 end at "windowsvista".
void StartupSettingsTest::settingsChooseCatalogueAndStyle_data() {
    QTest::addColumn<QByteArray>("ini"); // empty: no file at all
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("style");

    const QString en = QStringLiteral(":/English.qm");
    const QString zh = QStringLiteral(":/Chinese.qm");
    const QString vista = QStringLiteral("windowsvista");
    QTest::newRow("no file") << QByteArray() << en << vista;
    // A lone newline rather than an empty array, because an empty array means that no file is
    // written. This row therefore has a file that holds no keys.
    QTest::newRow("empty file") << QByteArray("\n") << en << vista;
    QTest::newRow("lang 0") << QByteArray("[Lang]\nVal=0\n") << en << vista;
    QTest::newRow("lang 1") << QByteArray("[Lang]\nVal=1\n") << zh << vista;
    QTest::newRow("lang 2") << QByteArray("[Lang]\nVal=2\n") << zh << vista;
    QTest::newRow("lang -1") << QByteArray("[Lang]\nVal=-1\n") << zh << vista;
    QTest::newRow("lang abc") << QByteArray("[Lang]\nVal=abc\n") << en << vista;
    QTest::newRow("style 0") << QByteArray("[Style]\nVal=0\n") << en << vista;
    QTest::newRow("style 1") << QByteArray("[Style]\nVal=1\n") << en << QStringLiteral("Windows");
    QTest::newRow("style 2") << QByteArray("[Style]\nVal=2\n") << en << QStringLiteral("Fusion");
    QTest::newRow("style 3") << QByteArray("[Style]\nVal=3\n") << en << vista;
    QTest::newRow("style -1") << QByteArray("[Style]\nVal=-1\n") << en << vista;
    // Sets both keys, with the sections in the opposite order to the struct checks elsewhere, so
    // neither choice may depend on the other or on its place in the file.
    QTest::newRow("both") << QByteArray("[Style]\nVal=2\n[Lang]\nVal=1\n") << zh
                          << QStringLiteral("Fusion");
}

void StartupSettingsTest::settingsChooseCatalogueAndStyle() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, catalogue);
    QFETCH(QString, style);
    if (!ini.isEmpty())
        writeFile(besideExecutable("quenlith.ini"), ini);

    // Compares the mapped results, not the raw numbers. For "lang 2" the language must lead to
    // ":/Chinese.qm", while the absent style key must lead to "windowsvista".
    const StartupSettings settings = readStartupSettings();
    QCOMPARE(catalogueForLanguage(settings.language), catalogue);
    QCOMPARE(styleNameForChoice(settings.style), style);
}

// The decoy file holds values that differ from the defaults in every key, so reading it by mistake
// would show up. No file lies beside the executable during this test.
void StartupSettingsTest::settingsInWorkingDirectoryAreNotRead() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    writeFile(work.filePath("quenlith.ini"),
              "[Lang]\nVal=1\n[Style]\nVal=2\n[Copyright]\nLink=http://cwd.example/\n");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));

    // All three calls are made while the working directory is the temporary one, and their results
    // are kept for later. A failing QCOMPARE returns at once, so checking before the directory is
    // restored could leave the following tests running in a directory that is about to be deleted.
    const StartupSettings settings = readStartupSettings();
    const QString link = copyrightLink();
    const QString ini = settingsFile(QStringLiteral("quenlith.ini"));
    QDir::setCurrent(before);

    QCOMPARE(settings.language, 0);
    QCOMPARE(settings.style, 0);
    QVERIFY(link != QStringLiteral("http://cwd.example/"));
    QCOMPARE(ini, besideExecutable("quenlith.ini"));
    QVERIFY(QDir::isAbsolutePath(ini));
}

// The first call runs without a file and gives the built-in link, the second must give the one
// just written. The function therefore may not hold on to its first answer.
void StartupSettingsTest::copyrightLinkDefaultsAndReadsTheFile() {
    const QString builtIn = copyrightLink();
    QVERIFY(builtIn.startsWith(QStringLiteral("https://")));

    writeFile(besideExecutable("quenlith.ini"), "[Copyright]\nLink=http://maker.example/x\n");
    QCOMPARE(copyrightLink(), QStringLiteral("http://maker.example/x"));
}

// Source and English text are separate columns because they can differ: "File" becomes "&File",
// and "Auto Run  " becomes "&AutoRun". The source text is the lookup key, so its two trailing
// spaces count and must not be trimmed.
void StartupSettingsTest::cataloguesHoldEveryEntry_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");

    const QString title = QStringLiteral("指纹应用服务");
    const QString edge = QStringLiteral(
        "CheckNetIsolation LoopbackExempt -a -n=Microsoft.MicrosoftEdge_8wekyb3d8bbwe");
    const QString notice = QStringLiteral("Copyright (c) 2005-2020 ORVEN. All rights reserved.");
    struct Row {
        const char *context;
        QString source, english, chinese;
    };
    const Row rows[] = {
        {"HelpDialog", "Help", "Help", "帮助"},
        {"HelpDialog", "FAQ", "FAQ", "常见问题"},
        {"HelpDialog", "Help Info", "Edge Websocket FAQ.Run CMD as Administrator:" + edge,
         QStringLiteral(
             "Edge浏览器不能使用解决办法，以管理员权限运行命令行，然后输入以下命令执行：") +
             edge},
        {"HelpDialog", "&OK", "&OK", "确定(&O)"},
        {"QObject", "QLX", "QLX", title},
        {"QObject", "I couldn't detect any system tray On this system.",
         "I couldn't detect any system tray On this system.", "系统上没有检查到系统托盘."},
        {"SingleInstance",
         "quenlith: handed over to the instance already running for this user (process %1), "
         "which shows its window.",
         "quenlith: handed over to the instance already running for this user (process %1), "
         "which shows its window.",
         "quenlith：本用户已有实例在运行（进程 %1），已交由它显示窗口。"},
        {"SingleInstance",
         "quenlith: an instance already runs for this user but did not answer (%1).",
         "quenlith: an instance already runs for this user but did not answer (%1).",
         "quenlith：本用户已有实例在运行，但它没有应答（%1）。"},
        {"SingleInstance", "quenlith: starting, but a second start will not be caught (%1).",
         "quenlith: starting, but a second start will not be caught (%1).",
         "quenlith：正在启动，但无法阻止重复启动（%1）。"},
        {"Window", "Marrowind", "Marrowind", title},
        {"Window", notice, notice, "版权所有,奥文 2005-2020"},
        {"Window", "File", "&File", "文件(&F)"},
        {"Window", "&Help", "&Help", "帮助(&H)"},
        {"Window", "Auto Run  ", "&AutoRun", "自动运行(&A)"},
        {"Window", "&Quit Fingerprint Service", "&Quit Fingerprint Service",
         "退出指纹应用服务(&Q)"},
        {"Window", "&Hide Window", "&Hide Window", "隐藏窗口(&H)"},
        {"Window", "&Show Window", "&Show Window", "显示窗口(&S)"},
        {"Window", "&Relink Device", "&Relink Device", "重连设备(&R)"},
        {"Window", "Service Message", "Service Message", "服务状态"},
        {"Window", "Service star ...", "Service star ...", "启动服务..."},
        {"Window", "Server Ready", "Server Ready", "指纹服务就绪"},
        {"Window", "Server Fail", "Server Fail", "指纹服务启动失败"},
        {"Window", " connected!", " connected!", " 连接!"},
        {"Window", " disconnected!", " disconnected!", " 断开!"},
        {"Window", "Fingerprint Ready!", "Fingerprint Ready!", "指纹设备就绪!"},
        {"Window", "Link device fail", "Link device fail", "连接指纹设备失败"},
        {"Window", "Open Device Fail", "Open Device Fail", "打开指纹设备失败"},
        {"Window", "Insert Device", "Insert Device,Linking", "指纹设备插入,正在连接中"},
        {"Window", "Device Remove", "Device Remove,Close Device", "指纹设备拔出,关闭设备"},
    };
    // The array takes its size from its rows, so dropping or adding one stops the build until this
    // number is changed too. It counts the rows here and does not look into the catalogue files.
    static_assert(sizeof rows / sizeof rows[0] == 29, "both catalogues hold 29 entries");
    for (const Row &row : rows) {
        // The context is part of the row's name, which gives for example "Window File". The source
        // is passed as an argument and not as the format, so a "%1" inside it stays as it is.
        QTest::addRow("%s %s", row.context, qPrintable(row.source))
            << QString::fromLatin1(row.context) << row.source << row.english << row.chinese;
    }
}

// Asks the two translators directly, without installing them. QTranslator::translate() returns a
// null string for a missing entry, which fails the comparison. QCoreApplication::translate() would
// return the source text and so hide a gap wherever the English equals the source.
void StartupSettingsTest::cataloguesHoldEveryEntry() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, english);
    QFETCH(QString, chinese);

    QTranslator en;
    QTranslator zh;
    QVERIFY(en.load(QStringLiteral(":/English.qm")));
    QVERIFY(zh.load(QStringLiteral(":/Chinese.qm")));
    // Named variables keep the bytes alive for the pointers handed to translate() below.
    const QByteArray ctx = context.toLatin1();
    const QByteArray src = source.toUtf8();
    QCOMPARE(en.translate(ctx.constData(), src.constData()), english);
    QCOMPARE(zh.translate(ctx.constData(), src.constData()), chinese);
}

void StartupSettingsTest::installedCatalogueTranslatesAndMissingTextStays() {
    {
        // The inner scope ends this translator's life before the check that follows the block.
        // Without it the Chinese texts would still be installed there.
        QTranslator translator;
        QVERIFY(installCatalogue(translator, 1));
        QCOMPARE(QCoreApplication::translate("Window", "File"), QStringLiteral("文件(&F)"));
        QCOMPARE(QCoreApplication::translate("QObject", "QLX"), QStringLiteral("指纹应用服务"));
        // Same text, other context: not in the catalogue, so shown as written.
        QCOMPARE(QCoreApplication::translate("HelpDialog", "File"), QStringLiteral("File"));
        QCOMPARE(QCoreApplication::translate("Window", "Not a catalogue text"),
                 QStringLiteral("Not a catalogue text"));
    }
    // The destroyed translator removed itself; the source texts are back.
    QCOMPARE(QCoreApplication::translate("Window", "File"), QStringLiteral("File"));

    // "Auto Run  " is the telling check here, since its English text differs from the source.
    // "Service star ..." reads the same with or without a catalogue.
    QTranslator english;
    QVERIFY(installCatalogue(english, 0));
    QCOMPARE(QCoreApplication::translate("Window", "Auto Run  "), QStringLiteral("&AutoRun"));
    QCOMPARE(QCoreApplication::translate("Window", "Service star ..."),
             QStringLiteral("Service star ..."));
}

// The order matters: choice 1 comes right before choice 0, so "windows" is the style that must
// remain if choice 0 cannot be applied. The names are compared in lower case because that is how
// Qt sets a style's object name.
void StartupSettingsTest::styleFallsBackWhenUnknown() {
    QVERIFY(applyStyle(2));
    QCOMPARE(QApplication::style()->objectName(), QStringLiteral("fusion"));
    QVERIFY(applyStyle(1));
    QCOMPARE(QApplication::style()->objectName(), QStringLiteral("windows"));

    // "windowsvista" exists only on Windows; elsewhere the current style stays.
    const bool vista = applyStyle(0);
    const QString now = QApplication::style()->objectName();
    QVERIFY(vista ? now == QStringLiteral("windowsvista") : now == QStringLiteral("windows"));
}

// The format is the name Qt reports, not the file extension, so the ".jpg" picture is expected as
// "jpeg".
void StartupSettingsTest::picturesAreCompiledIn_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("fingerprint") << ":/images/fingerprint.png" << QByteArray("png")
                                 << QSize(128, 128) << true;
    QTest::newRow("bad") << ":/images/bad.png" << QByteArray("png") << QSize(156, 178) << true;
    QTest::newRow("default") << ":/images/default.jpg" << QByteArray("jpeg") << QSize(512, 512)
                             << false;
}

void StartupSettingsTest::picturesAreCompiledIn() {
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    // A path that is not compiled in gives an empty format and a null image of size 0 x 0, so a
    // missing picture fails at the first comparison.
    QImageReader reader(path);
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
    if (alpha) // transparent corners around the drawing
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

// The style tests need a QApplication, which this macro creates when the widgets module is in use.
// The .moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(StartupSettingsTest)
#include "tst_startup_settings.moc"
