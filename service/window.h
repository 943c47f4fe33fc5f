#pragma once

#include "device/palvex.h"
#include "device_change_record.h"
#include "protocol_message.h"
#include "refusal_log.h"

#include <QByteArray>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

QT_BEGIN_NAMESPACE
class QAction;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QTextEdit;
class QTimer;
QT_END_NAMESPACE

class DeviceNotifications;
class ServiceLog;
class PageListener;
class Protocol2Pages;
class SitePolicy;
class WebSocketPage;

// The service's one object: log window, tray icon, WebSocket server, reader
// connection and capture loop all live here and run on the GUI thread.
class Window : public QDialog {
    Q_OBJECT

public:
    Window();
    ~Window() override;

    // Whether a page from origin may connect: the one rule for the WebSocket
    // handshake and for /status. An empty origin is a program without one.
    bool originAccepted(const QString &origin) const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private slots:
    int reopenDevice();
    void setAutoRun(bool bautorun);
    void showHelpDialog();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void handleTimerWork();
    void handleTimerReopen();
    void onNewConnection();
    void processMessage(QString message);
    void socketDisconnected();
    // A page from origin was refused at the handshake.
    void pageRefused(const QString &origin);
    void allowSelectedSite();
    void removeSelectedSite();
    void trayMessageClicked();

private:
    // Lines the log window keeps; the oldest go first. At about 60 characters
    // a line this is well under a megabyte, so the service can run for months.
    static constexpr int kMaxLogLines = 5000;

    // window.cpp
    void createIconGroupBox();
    void createMessageGroupBox();
    // The listeners, the protocols, the job timers and the reader.
    void startServing();
    void createActions();
    void createTrayIcon();
    void createMenuBar();
    QLabel *createLinkLabel();
    void appendLog(const QString &line);

    // site_offers.cpp
    void createSitesGroupBox();
    void dismissSelectedSite();
    // A refused page's site became an offer: the tray says so.
    void showOfferInTray(const QString &site);
    void allowSite(const QString &site);
    void showOffers();
    void showAllowedSites();
    void sitesNotStored(const QString &file);
    void updateSiteButtons();
    void closePagesNoLongerAccepted();

    // autorun.cpp
    bool initAutoRun();
    bool isAutoRunRegistered();

    // websocket_server.cpp
    void createServer();
    void createProtocol2Pages();
    // Both listeners on the port; false when 127.0.0.1's could not be had.
    bool listenOnPort();
    // Why the port could not be had, and what to do, in one paragraph.
    QString portProblem() const;
    // While another program holds the port: tries it again.
    void retryPort();
    // What happened to the port, in the log, on standard error and in the tray.
    void sayAboutPort(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon);
    void deliverToClients(const QString &text);
    // Every send to a page goes through here, so no page can hold more than
    // kMaxQueuedBytesPerPage unread.
    void sendBounded(WebSocketPage *socket, const QString &text);
    void closeNotReadingPage(WebSocketPage *socket, bool togetherOverBound = false);
    // Closes the pages with the most waiting while all pages together hold
    // more than kMaxQueuedBytesAllPages.
    void holdPagesTogetherToTheirBound();
    // Pages of both protocols, for the page cap.
    int pageCount() const;
    void sendToPage(WebSocketPage *socket, const QByteArray &text);
    static QString peerText(WebSocketPage *socket);

    // device_connection.cpp
    // Closes the reader and opens and links it again, for page (null: the
    // person, a plugged-in reader or the start).
    int reopenDeviceFor(WebSocketPage *page);
    // Ends the jobs of both protocols, which the library forgets on a reopen.
    void endJobsOfReopenedReader();
    void logReopenOutcome(const QString &line, WebSocketPage *page);
    void registerDeviceNotification();
    // Where udev (Linux) and WM_DEVICECHANGE (Windows) both end up.
    void handleDeviceChange(DeviceChange::Kind kind, const QString &path);

    // command_protocol.cpp
    void broadcastMessage(const OutgoingMessage &message);

    QGroupBox *iconGroupBox = nullptr;
    QLabel *iconLabel = nullptr;
    QGroupBox *messageGroupBox = nullptr;
    QTextEdit *logView = nullptr;
    QGroupBox *sitesGroupBox = nullptr;
    QLabel *offersLabel = nullptr;
    QListWidget *offersList = nullptr;
    QPushButton *allowButton = nullptr;
    QPushButton *dismissButton = nullptr;
    QListWidget *sitesList = nullptr;
    QPushButton *removeButton = nullptr;
    // The sites the person allowed and the ones that asked.
    // First, so that every part built after it can log.
    ServiceLog *log = nullptr;
    SitePolicy *sites = nullptr;
    // The site the tray's last message named.
    QString offeredInTray;

    QAction *hideAction = nullptr;
    QAction *showAction = nullptr;
    QAction *quitAction = nullptr;
    QAction *relinkAction = nullptr;
    QAction *autoRunAction = nullptr;
    QAction *helpAction = nullptr;

    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QMenuBar *menuBar = nullptr;
    QIcon fingerprintIcon;

    QTimer *workTimer = nullptr;
    QTimer *reopenTimer = nullptr;
    // The platform's hot-plug source; set up by registerDeviceNotification.
    DeviceNotifications *deviceNotifications = nullptr;

    // The same reopen outcome again for one page, rate-limited for the log.
    RefusalLog repeatedReopenLines;
    QString lastReopenOutcome;

    // They accept, judge the request head and complete the handshake. Pages
    // that open ws://localhost may reach us over ::1; the second listener is
    // bound to the IPv6 loopback only.
    PageListener *listener = nullptr;
    PageListener *listenerIPv6 = nullptr;
    std::function<PageListener *()> newListener;
    // Runs only while the port could not be had.
    QTimer *portRetryTimer = nullptr;
    // Pages of the original protocol: every message goes to all of them.
    QList<WebSocketPage *> clients;
    // Pages that connected to /v2, each served on its own.
    Protocol2Pages *protocol2 = nullptr;

    bool deviceOpen = false;
    // Opened and linked: deviceOpen alone stays set for a reader that opened
    // but did not link.
    bool deviceLinked = false;
    qint32 capTemplateSize = 0;
    unsigned char capTemplate[PALVEX_TEMPLATE_BYTES] = {};
    qint32 enlTemplateSize = 0;
    unsigned char enlTemplate[PALVEX_TEMPLATE_BYTES] = {};
    unsigned char rawImage[PALVEX_IMAGE_BYTES] = {};
    char deviceSn[PALVEX_SN_BYTES] = {};
    // Which end a protocol-1 job gets when a reopen cuts it off.
    bool protocol1JobEnrols = false;
    qint32 imageColor = 0;
    qint32 imageTransparent = 0;
    QByteArray matchTemplate1;
    QByteArray matchTemplate2;

    // Tests reach the private state through this one class.
    friend class WindowProbe;
};
