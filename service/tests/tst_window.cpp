#include "help_dialog.h"
#include "page_support.h"
#include "startup_settings.h"
#include "window.h"
#include "window_probe.h"

#include "palvex_sim.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QTcpServer>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <memory>

namespace {

QString besideExecutable(const char *name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

void writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

using protocol_test::simLog;

QStringList actionTexts(const QList<QAction *> &actions) {
    QStringList texts;
    for (QAction *action : actions)
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

const char kNotice[] = "Copyright (c) 2005-2020 ORVEN. All rights reserved.";
const char kRichPrefix[] = "<style> a {text-decoration: none} </style><a href=\"";

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slotTableMatchesTheMetaObject();
    void startsHiddenWithTrayIconAndLogsInOrder();
    void logsReaderFailureAndRelinkClosesFirst();
    void actionsSitInTheirMenus();
    void menuTextsFollowTheCatalogue_data();
    void menuTextsFollowTheCatalogue();
    void linkLabelRichText_data();
    void linkLabelRichText();
    void closeHidesAndDoubleClickShows();
    void helpDialogIsFreshEachTime();
    void destructorClosesReaderAndFreesPort();

private:
    std::unique_ptr<QTranslator> translator;
};

void WindowTest::initTestCase() {
    initServiceResources();
    QApplication::setQuitOnLastWindowClosed(false);
}

void WindowTest::init() {
    palvexsim_reset();
    translator = std::make_unique<QTranslator>();
    QVERIFY(installCatalogue(*translator, 0));
}

void WindowTest::cleanup() {
    translator.reset();
    QFile::remove(besideExecutable("quenlith.ini"));
    QFile::remove(besideExecutable("quenlith.dat"));
}

void WindowTest::slotTableMatchesTheMetaObject() {
    const QMetaObject *meta = &Window::staticMetaObject;
    QCOMPARE(meta->className(), "Window");
    QCOMPARE(meta->superClass(), &QDialog::staticMetaObject);

    struct Slot {
        const char *signature;
        const char *returnType;
        QList<QByteArray> parameterNames;
    };
    const QList<Slot> expected = {
        {"reopenDevice()", "int", {}},
        {"setAutoRun(bool)", "void", {"bautorun"}},
        {"showHelpDialog()", "void", {}},
        {"iconActivated(QSystemTrayIcon::ActivationReason)", "void", {"reason"}},
        {"handleTimerWork()", "void", {}},
        {"handleTimerReopen()", "void", {}},
        {"onNewConnection()", "void", {}},
        {"processMessage(QString)", "void", {"message"}},
        {"socketDisconnected()", "void", {}},
        {"pageRefused(QString)", "void", {"origin"}},
        {"allowSelectedSite()", "void", {}},
        {"removeSelectedSite()", "void", {}},
        {"trayMessageClicked()", "void", {}},
    };

    QCOMPARE(meta->methodCount() - meta->methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(expected[i].signature));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        QCOMPARE(QByteArray(method.typeName()), QByteArray(expected[i].returnType));
        QCOMPARE(method.parameterNames(), expected[i].parameterNames);
    }
}

void WindowTest::startsHiddenWithTrayIconAndLogsInOrder() {
    Window window;
    WindowProbe probe(window);
    QVERIFY(!window.isVisible());
    QVERIFY(probe.trayIcon()->isVisible());
    QCOMPARE(probe.trayIcon()->toolTip(), QStringLiteral("Marrowind"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Marrowind"));
    QCOMPARE(window.size(), QSize(400, 520));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(probe.logLines(),
             QStringList({QStringLiteral("Service star ..."), QStringLiteral("Server Ready"),
                          QStringLiteral("Fingerprint Ready!")}));
    QCOMPARE(probe.deviceOpen(), 1);
    QVERIFY(simLog().startsWith(QStringLiteral("OpenDevice(0,0,0)\nLinkDevice(0)\n")));
}

void WindowTest::logsReaderFailureAndRelinkClosesFirst() {
    palvexsim_set_attached(0);
    Window window;
    WindowProbe probe(window);
    QCOMPARE(probe.logLines().last(), QStringLiteral("Open Device Fail"));
    QCOMPARE(probe.deviceOpen(), 0);
    QCOMPARE(probe.deviceSn(), QByteArray(32, '\0'));

    palvexsim_set_attached(1);
    palvexsim_log_clear();
    probe.relinkAction()->trigger();
    QCOMPARE(probe.logLines().last(), QStringLiteral("Fingerprint Ready!"));
    QCOMPARE(probe.deviceOpen(), 1);
    QVERIFY(!probe.deviceSn().startsWith(QByteArray(8, '\0')));
    QVERIFY(!simLog().contains(QStringLiteral("CloseDevice")));

    // A second relink closes the open reader before opening it again.
    palvexsim_log_clear();
    probe.relinkAction()->trigger();
    QVERIFY(simLog().startsWith(QStringLiteral("CloseDevice()\nOpenDevice(0,0,0)\n")));
    QCOMPARE(probe.logLines().size(), 5);
}

void WindowTest::actionsSitInTheirMenus() {
    Window window;
    WindowProbe probe(window);

    QList<QAction *> barItems = probe.menuBar()->actions();
    QCOMPARE(barItems.size(), 3);
    QMenu *fileMenu = barItems[0]->menu();
    QVERIFY(fileMenu);
    QCOMPARE(barItems[1], probe.hideAction());
    QCOMPARE(barItems[2], probe.relinkAction());

    const QList<QAction *> fileItems = fileMenu->actions();
    QCOMPARE(fileItems.size(), 5);
    QCOMPARE(fileItems[0], probe.helpAction());
    QVERIFY(fileItems[1]->isSeparator());
    QCOMPARE(fileItems[2], probe.autoRunAction());
    QVERIFY(fileItems[3]->isSeparator());
    QCOMPARE(fileItems[4], probe.quitAction());

    QCOMPARE(probe.trayMenu()->actions(),
             QList<QAction *>({probe.hideAction(), probe.showAction()}));
    QCOMPARE(probe.trayIcon()->contextMenu(), probe.trayMenu());

    QVERIFY(probe.autoRunAction()->isCheckable());
    for (QAction *action : {probe.hideAction(), probe.showAction(), probe.quitAction(),
                            probe.relinkAction(), probe.helpAction()})
        QVERIFY2(!action->isCheckable(), qPrintable(action->text()));
    QVERIFY(!probe.quitAction()->icon().isNull());
    QVERIFY(probe.hideAction()->icon().isNull());
    for (QAction *action : window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        QCOMPARE(action->parent(), &window);
}

void WindowTest::menuTextsFollowTheCatalogue_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("bar");
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QStringList>("tray");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("sites");

    QTest::newRow("English") << 0 << QStringList{"&File", "&Hide Window", "&Relink Device"}
                             << QStringList{"&Help", "|", "&AutoRun", "|",
                                            "&Quit Fingerprint Service"}
                             << QStringList{"&Hide Window", "&Show Window"}
                             << QStringLiteral("Marrowind") << QStringLiteral("Service Message")
                             << QStringLiteral("Sites");
    QTest::newRow("Chinese") << 1 << QStringList{"文件(&F)", "隐藏窗口(&H)", "重连设备(&R)"}
                             << QStringList{"帮助(&H)", "|", "自动运行(&A)", "|",
                                            "退出指纹应用服务(&Q)"}
                             << QStringList{"隐藏窗口(&H)", "显示窗口(&S)"}
                             << QStringLiteral("指纹应用服务") << QStringLiteral("服务状态")
                             << QStringLiteral("网站");
}

void WindowTest::menuTextsFollowTheCatalogue() {
    QFETCH(int, language);
    QFETCH(QStringList, bar);
    QFETCH(QStringList, file);
    QFETCH(QStringList, tray);
    QFETCH(QString, title);
    QFETCH(QString, group);
    QFETCH(QString, sites);

    translator = std::make_unique<QTranslator>();
    QVERIFY(installCatalogue(*translator, language));
    Window window;
    WindowProbe probe(window);
    QCOMPARE(actionTexts(probe.menuBar()->actions()), bar);
    QCOMPARE(actionTexts(probe.menuBar()->actions()[0]->menu()->actions()), file);
    QCOMPARE(actionTexts(probe.trayMenu()->actions()), tray);
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(probe.trayIcon()->toolTip(), title);
    QStringList groups;
    for (QGroupBox *box : window.findChildren<QGroupBox *>())
        groups << box->title();
    QCOMPARE(groups, QStringList({QString(), group, sites}));
    if (language != 0) {
        QCOMPARE(probe.logLines(),
                 QStringList({QStringLiteral("启动服务..."), QStringLiteral("指纹服务就绪"),
                              QStringLiteral("指纹设备就绪!")}));
    }
}

void WindowTest::linkLabelRichText_data() {
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<QByteArray>("dat"); // null: no file
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");

    const QString defaultHead = QLatin1String(kRichPrefix) + "https://orven.example/\">";
    QTest::newRow("no files") << QByteArray() << QByteArray() << 0
                              << defaultHead + QLatin1String(kNotice);
    QTest::newRow("no dat, Chinese") << QByteArray() << QByteArray() << 1
                                     << defaultHead + QStringLiteral("版权所有,奥文 2005-2020");
    QTest::newRow("empty dat") << QByteArray() << QByteArray("") << 0 << defaultHead;
    QTest::newRow("dat with markup and lines")
        << QByteArray("[Copyright]\nLink=http://shop.example/a?b=1\n")
        << QByteArray("Desk <b>7</b> \xe6\x9c\x8d\xe5\x8a\xa1\r\nline two\n") << 0
        << QLatin1String(kRichPrefix) + "http://shop.example/a?b=1\">" +
               QStringLiteral("Desk <b>7</b> 服务\r\nline two\n");
}

void WindowTest::linkLabelRichText() {
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, dat);
    QFETCH(int, language);
    QFETCH(QString, expected);
    if (!ini.isEmpty())
        writeFile(besideExecutable("quenlith.ini"), ini);
    if (!dat.isNull())
        writeFile(besideExecutable("quenlith.dat"), dat);
    translator = std::make_unique<QTranslator>();
    QVERIFY(installCatalogue(*translator, language));

    Window window;
    QLabel *link = nullptr;
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (label->text().startsWith(QLatin1String(kRichPrefix)))
            link = label;
    }
    QVERIFY(link);
    QCOMPARE(link->text(), expected);
    QVERIFY(link->openExternalLinks());
    // It is the last widget of the main layout.
    QLayout *main = window.layout();
    QCOMPARE(main->itemAt(main->count() - 1)->widget(), link);
}

void WindowTest::closeHidesAndDoubleClickShows() {
    Window window;
    WindowProbe probe(window);

    emit probe.trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit probe.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    emit probe.trayIcon()->activated(QSystemTrayIcon::Context);
    QVERIFY(!window.isVisible());
    emit probe.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());

    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(probe.trayIcon()->isVisible());

    probe.showAction()->trigger();
    QVERIFY(window.isVisible());
    probe.hideAction()->trigger();
    QVERIFY(!window.isVisible());

    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    QCOMPARE(probe.logLines().size(), 3);
}

void WindowTest::helpDialogIsFreshEachTime() {
    Window window;
    WindowProbe probe(window);
    const QString english = QStringLiteral(
        "Edge Websocket FAQ.Run CMD as Administrator:CheckNetIsolation LoopbackExempt -a "
        "-n=Microsoft.MicrosoftEdge_8wekyb3d8bbwe");

    QList<HelpDialog *> seen;
    for (int round = 0; round < 2; ++round) {
        QString text, title, button, heading;
        QSize size;
        bool blocksWindow = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<HelpDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen << dialog;
            auto *edit = dialog->findChild<QTextEdit *>();
            text = edit->toPlainText();
            title = dialog->windowTitle();
            size = dialog->size();
            heading = dialog->findChild<QLabel *>()->text();
            blocksWindow = dialog->isModal();
            edit->setPlainText(QStringLiteral("typed by the user"));
            QPushButton *ok = dialog->findChild<QPushButton *>();
            button = ok->text();
            ok->click();
        });
        probe.helpAction()->trigger();
        QCOMPARE(text, english);
        QCOMPARE(title, QStringLiteral("Help"));
        QCOMPARE(heading, QStringLiteral("FAQ"));
        QCOMPARE(button, QStringLiteral("&OK"));
        QCOMPARE(size, QSize(500, 400));
        QVERIFY(blocksWindow);
        QVERIFY(!QApplication::activeModalWidget());
    }
    QCOMPARE(seen.size(), 2);
    QVERIFY(window.findChildren<HelpDialog *>().isEmpty());

    translator = std::make_unique<QTranslator>();
    QVERIFY(installCatalogue(*translator, 1));
    HelpDialog chinese;
    QVERIFY(chinese.findChild<QTextEdit *>()->toPlainText().startsWith(
        QStringLiteral("Edge浏览器不能使用解决办法")));
    QCOMPARE(chinese.windowTitle(), QStringLiteral("帮助"));
    QCOMPARE(chinese.findChild<QPushButton *>()->text(), QStringLiteral("确定(&O)"));
}

void WindowTest::destructorClosesReaderAndFreesPort() {
    {
        Window window;
        QCOMPARE(WindowProbe(window).deviceOpen(), 1);
        palvexsim_log_clear();
    }
    QCOMPARE(simLog(), QStringLiteral("CloseDevice()\n"));
    QTcpServer v4, v6;
    QVERIFY(v4.listen(QHostAddress::LocalHost, 21187));
    QVERIFY(v6.listen(QHostAddress::LocalHostIPv6, 21187));

    // Nothing open: nothing to close.
    v4.close();
    v6.close();
    palvexsim_set_attached(0);
    {
        Window window;
        palvexsim_log_clear();
    }
    QCOMPARE(simLog(), QString());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
