#include "window.h"

#include "help_dialog.h"
#include "log/service_log.h"
#include "sites/site_policy.h"
#include "page_listener.h"
#include "startup_settings.h"
#include "device/palvex.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kFingerprintPicture[] = ":/images/fingerprint.png";

// The label text is used as rich text on purpose: quenlith.dat may carry markup.
QString linkLabelRichText(const QString &link, const QString &text) {
    return QStringLiteral("<style> a {text-decoration: none} </style><a href=") + QLatin1Char('"') +
           link + QLatin1Char('"') + QLatin1Char('>') + text;
}

} // namespace

Window::Window() : QDialog(nullptr), log(new ServiceLog(this)) {
    // The parts first, then the face; the service starts once both stand.
    // The store of the person's sites is named by what initAutoRun sets.
    initAutoRun();
    sites = new SitePolicy(*log, allowedOrigins(), this);
    createIconGroupBox();
    createMessageGroupBox();
    createSitesGroupBox();
    createActions();
    createTrayIcon();
    createMenuBar();

    auto *mainLayout = new QVBoxLayout;
    mainLayout->setContentsMargins(4, 8, 4, 8);
    mainLayout->setMenuBar(menuBar);
    mainLayout->addWidget(iconGroupBox);
    mainLayout->addWidget(messageGroupBox);
    mainLayout->addWidget(sitesGroupBox);
    mainLayout->addWidget(createLinkLabel());
    setLayout(mainLayout);

    trayIcon->setVisible(true);
    setWindowTitle(tr("Marrowind"));
    resize(400, 520);

    // The port, then the reader, then hot-plug, which reopens it.
    startServing();

    registerDeviceNotification();
}

Window::~Window() {
    if (deviceOpen) {
        CloseDevice();
        deviceOpen = false;
    }
    // Pages go with the listeners before the reader state they use.
    delete listener;
    delete listenerIPv6;
    listener = nullptr;
    listenerIPv6 = nullptr;
}

void Window::createIconGroupBox() {
    // An empty title through the translator, kept as it always was.
    iconGroupBox = new QGroupBox(tr(""));
    iconLabel = new QLabel;
    iconLabel->setMaximumHeight(128);
    iconLabel->setPixmap(QPixmap::fromImage(QImage(QString::fromLatin1(kFingerprintPicture))));

    auto *iconLayout = new QHBoxLayout;
    iconLayout->addWidget(iconLabel, 0, Qt::AlignHCenter);
    iconGroupBox->setLayout(iconLayout);
}

void Window::createMessageGroupBox() {
    messageGroupBox = new QGroupBox(tr("Service Message"));
    // Left editable on purpose, as the toolkit makes it; "star" is the catalogues' source text.
    logView = new QTextEdit;
    logView->setPlainText(tr("Service star ..."));
    connect(log, &ServiceLog::lineAdded, logView, &QTextEdit::append);
    // Also turns off the undo history, which would otherwise keep every line.
    logView->document()->setMaximumBlockCount(kMaxLogLines);
    logView->setUndoRedoEnabled(false);

    auto *messageLayout = new QGridLayout;
    messageLayout->setContentsMargins(4, 4, 4, 4);
    messageLayout->addWidget(logView, 0, 0, 2, 4);
    messageLayout->setColumnStretch(3, 1);
    messageLayout->setRowStretch(0, 1);
    messageGroupBox->setLayout(messageLayout);
}

void Window::startServing() {
    createServer();

    // By signature text on purpose, unlike every other connection: these slots must stay slots.
    workTimer = new QTimer(this);
    connect(workTimer, SIGNAL(timeout()), this, SLOT(handleTimerWork()));
    reopenTimer = new QTimer(this);
    connect(reopenTimer, SIGNAL(timeout()), this, SLOT(handleTimerReopen()));

    reopenDevice();
}

void Window::createActions() {
    hideAction = new QAction(tr("&Hide Window"), this);
    connect(hideAction, &QAction::triggered, this, &QWidget::hide);

    showAction = new QAction(tr("&Show Window"), this);
    connect(showAction, &QAction::triggered, this, &QWidget::showNormal);

    quitAction = new QAction(QIcon(QStringLiteral(":/images/bad.png")),
                             tr("&Quit Fingerprint Service"), this);
    connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    relinkAction = new QAction(tr("&Relink Device"), this);
    connect(relinkAction, &QAction::triggered, this, &Window::reopenDevice);

    helpAction = new QAction(tr("&Help"), this);
    connect(helpAction, &QAction::triggered, this, &Window::showHelpDialog);

    // The two trailing spaces are part of the catalogues' source text.
    autoRunAction = new QAction(tr("Auto Run  "), this);
    autoRunAction->setCheckable(true);
    connect(autoRunAction, &QAction::triggered, this, &Window::setAutoRun);
    autoRunAction->setChecked(isAutoRunRegistered());
}

void Window::createTrayIcon() {
    fingerprintIcon = QIcon(QString::fromLatin1(kFingerprintPicture));

    trayMenu = new QMenu(this);
    trayMenu->addAction(hideAction);
    trayMenu->addAction(showAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(fingerprintIcon);
    trayIcon->setToolTip(tr("Marrowind"));
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &Window::iconActivated);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &Window::trayMessageClicked);

    setWindowIcon(fingerprintIcon);
}

void Window::createMenuBar() {
    menuBar = new QMenuBar(this);
    QMenu *fileMenu = menuBar->addMenu(tr("File"));
    fileMenu->addAction(helpAction);
    fileMenu->addSeparator();
    fileMenu->addAction(autoRunAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);
    menuBar->addAction(hideAction);
    menuBar->addAction(relinkAction);
}

QLabel *Window::createLinkLabel() {
    const QString link = copyrightLink();
    QString text;
    QFile dat(settingsFile(QStringLiteral("quenlith.dat")));
    if (dat.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(dat.readAll());
    else
        text = tr("Copyright (c) 2005-2020 ORVEN. All rights reserved.");

    auto *linkLabel = new QLabel(linkLabelRichText(link, text));
    linkLabel->setOpenExternalLinks(true);
    return linkLabel;
}

void Window::appendLog(const QString &line) {
    log->append(line);
}

void Window::closeEvent(QCloseEvent *event) {
    if (trayIcon->isVisible()) {
        hide();
        event->ignore();
    }
}

void Window::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        show();
        activateWindow();
    }
}

void Window::showHelpDialog() {
    HelpDialog dialog;
    dialog.exec();
}
