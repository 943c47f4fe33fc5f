#include "window.h"

#include "connection_limits.h"
#include "log/service_log.h"
#include "sites/origin_policy.h"
#include "page_listener.h"
#include "port_holder.h"
#include "protocol2/protocol2_pages.h"
#include "quenlith_version.h"
#include "refusal_log.h"
#include "sites/site_policy.h"
#include "startup_settings.h"
#include "websocket/websocket_page.h"

#include <QHostAddress>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

constexpr quint16 kServerPort = 21187;
const char kServerName[] = "Fingerprint Server";

// A page closed for not reading still gets this long to read what it was
// sent and the close frame behind it; then the connection and its queue go.
constexpr int kNotReadingGraceMs = 2000;

// While the port is taken it is tried again this often: a bind that fails
// costs nothing, and a page waits at most this long once the port is free.
constexpr int kPortRetryMs = 2000;
// How long the tray shows what happened to the port.
constexpr int kPortMessageMs = 15000;

} // namespace

void Window::createProtocol2Pages() {
    Protocol2Pages::Service service;
    service.readerReady = [this] { return deviceLinked; };
    service.protocol1JobRunning = [this] { return workTimer != nullptr && workTimer->isActive(); };
    service.reopenReader = [this](WebSocketPage *page) { return reopenDeviceFor(page) == 1; };
    auto reopenRefusals = std::make_shared<RefusalLog>();
    service.reopenRefused = [this, reopenRefusals](WebSocketPage *page) {
        const QString peer = peerText(page);
        if (reopenRefusals->shouldLog(peer))
            appendLog(tr("Refused to reopen the reader for %1: more than %2 reopens in %3 s")
                          .arg(peer)
                          .arg(Protocol2Pages::kReopensPerWindow)
                          .arg(Protocol2Pages::kReopenWindowMs / 1000));
    };
    service.serial = [this] {
        return deviceLinked ? QByteArray(deviceSn, int(qstrnlen(deviceSn, sizeof deviceSn)))
                            : QByteArray();
    };
    service.send = [this](WebSocketPage *socket, const QByteArray &text) {
        sendToPage(socket, text);
    };
    service.version = QStringLiteral(QUENLITH_VERSION);
    service.maxMessageBytes = int(kMaxIncomingMessageBytes);
    protocol2 = new Protocol2Pages(std::move(service), this);
}

bool Window::originAccepted(const QString &origin) const {
    return sites->accepts(origin);
}

void Window::pageRefused(const QString &origin) {
    sites->pageRefused(origin);
}

void Window::createServer() {
    createProtocol2Pages();
    // Each kind of refusal is rate-limited on its own, so one cannot hide another.
    auto hostRefusals = std::make_shared<RefusalLog>();
    auto capRefusals = std::make_shared<RefusalLog>();
    auto exhaustion = std::make_shared<RefusalLog>();
    newListener = [=] {
        auto *made = new PageListener(
            QByteArray(kServerName), kMaxIncomingMessageBytes, [this] { return pageCount(); },
            [this](const QString &origin) { return originAccepted(origin); }, this);
        // Refused at the handshake (HTTP 403), so such a page never joins clients
        // and never sees another page's templates.
        connect(made, &PageListener::originRefused, this, &Window::pageRefused);
        // Any page may read /status; only a page that tried to connect is offered.
        connect(made, &PageListener::statusOriginRefused, this,
                [this](const QString &origin) { sites->statusRefused(origin); });
        connect(made, &PageListener::newConnection, this, &Window::onNewConnection);
        connect(made, &PageListener::hostRefused, this,
                [this, hostRefusals](const QByteArray &host) {
                    const QString text = QString::fromLatin1(host);
                    if (hostRefusals->shouldLog(text))
                        appendLog(tr("Refused a page for host %1").arg(textForLog(text)));
                });
        connect(made, &PageListener::pageCapRefused, this, [this, capRefusals] {
            if (capRefusals->shouldLog(QString()))
                appendLog(tr("Refused a page: %1 pages are connected already").arg(kMaxPages));
        });
        connect(made, &PageListener::descriptorsExhausted, this, [this, exhaustion] {
            if (exhaustion->shouldLog(QString()))
                appendLog(tr("No descriptors left for new pages; accepting again in %1 ms")
                              .arg(kAcceptRetryMs));
        });
        return made;
    };

    if (listenOnPort()) {
        appendLog(tr("Server Ready"));
        return;
    }
    appendLog(tr("Server Fail"));
    sayAboutPort(tr("Web pages cannot reach the fingerprint reader"), portProblem(),
                 QSystemTrayIcon::Warning);
    // Kept running: the program in the way may go (it may be an update's
    // old copy, or the person closes it on reading this), and then the
    // service takes the port without being started again.
    portRetryTimer = new QTimer(this);
    portRetryTimer->setInterval(kPortRetryMs);
    connect(portRetryTimer, &QTimer::timeout, this, &Window::retryPort);
    portRetryTimer->start();
}

bool Window::listenOnPort() {
    if (listener == nullptr)
        listener = newListener();
    if (!listener->listen(QHostAddress::LocalHost, kServerPort))
        return false;
    // A machine without an IPv6 loopback still serves every page over 127.0.0.1.
    listenerIPv6 = newListener();
    if (!listenerIPv6->listen(QHostAddress::LocalHostIPv6, kServerPort)) {
        delete listenerIPv6;
        listenerIPv6 = nullptr;
    }
    return true;
}

QString Window::portProblem() const {
    if (listener->serverError() != QAbstractSocket::AddressInUseError)
        return tr("Cannot listen on 127.0.0.1:%1 (%2), so web pages cannot reach the fingerprint "
                  "reader. quenlith tries again every %3 s.")
            .arg(kServerPort)
            .arg(listener->errorString())
            .arg(kPortRetryMs / 1000);
    const PortHolder holder = findPortHolder(kServerPort);
    QString who;
    if (!holder.program.isEmpty() && holder.pid != 0)
        who = tr("%1 (process %2)").arg(holder.program).arg(holder.pid);
    else if (holder.pid != 0)
        who = tr("process %1").arg(holder.pid);
    else if (!holder.user.isEmpty())
        who = tr("a program of user %1").arg(holder.user);
    else
        who = tr("another program");
    return tr("Port %1 on 127.0.0.1 is taken by %2, so web pages cannot reach the fingerprint "
              "reader. Close that program (or ask your administrator to move it to another "
              "port); quenlith takes the port as soon as it is free.")
        .arg(kServerPort)
        .arg(who);
}

void Window::retryPort() {
    if (!listenOnPort())
        return;
    portRetryTimer->stop();
    appendLog(tr("Server Ready"));
    sayAboutPort(
        tr("Web pages can reach the fingerprint reader"),
        tr("Port %1 is free now: web pages can reach the fingerprint reader.").arg(kServerPort),
        QSystemTrayIcon::Information);
}

// Started by hand, the person reads the terminal; at logon nobody does, so
// the same words also go to the log and the tray.
void Window::sayAboutPort(const QString &title, const QString &text,
                          QSystemTrayIcon::MessageIcon icon) {
    appendLog(text);
    printOnStandardError(QStringLiteral("quenlith: ") + text);
    // Once the event loop runs: the tray host docks the icon only then.
    QTimer::singleShot(0, this, [this, title, text, icon] {
        trayIcon->showMessage(title, text, icon, kPortMessageMs);
    });
}

QString Window::peerText(WebSocketPage *socket) {
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

void Window::onNewConnection() {
    auto *listener = qobject_cast<PageListener *>(sender());
    WebSocketPage *socket = listener ? listener->nextPendingConnection() : nullptr;
    if (!socket)
        return;
    appendLog(peerText(socket) + tr(" connected!"));
    socket->setParent(this);
    connect(socket, &WebSocketPage::disconnected, this, &Window::socketDisconnected);
    // The path chooses the protocol; every other path is the original one.
    if (socket->path() == QLatin1String("/v2")) {
        protocol2->addPage(socket);
        return;
    }
    connect(socket, &WebSocketPage::textMessageReceived, this, &Window::processMessage);
    clients.append(socket);
}

void Window::socketDisconnected() {
    auto *socket = qobject_cast<WebSocketPage *>(sender());
    if (!socket)
        return;
    appendLog(peerText(socket) + tr(" disconnected!"));
    clients.removeAll(socket);
    protocol2->removePage(socket);
    socket->deleteLater();
}

void Window::deliverToClients(const QString &text) {
    // A snapshot: a send may end in a disconnect that edits the list.
    const QList<WebSocketPage *> audience = clients;
    for (WebSocketPage *socket : audience)
        sendBounded(socket, text);
    holdPagesTogetherToTheirBound();
}

int Window::pageCount() const {
    return clients.size() + protocol2->pageCount();
}

void Window::sendBounded(WebSocketPage *socket, const QString &text) {
    // A page being closed for not reading is sent nothing more.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->sendTextMessage(text);
    if (!pageFellBehind(socket->bytesToWrite()))
        return;
    // What the kernel takes at once is not held against the page.
    socket->flush();
    if (pageFellBehind(socket->bytesToWrite()))
        closeNotReadingPage(socket);
}

void Window::holdPagesTogetherToTheirBound() {
    const QList<WebSocketPage *> pages =
        findChildren<WebSocketPage *>(QString(), Qt::FindDirectChildrenOnly);
    for (;;) {
        qint64 total = 0;
        WebSocketPage *most = nullptr;
        for (WebSocketPage *page : pages) {
            if (page->state() != QAbstractSocket::ConnectedState || page->bytesToWrite() == 0)
                continue;
            // What the kernel takes at once is not held against the pages.
            page->flush();
            total += page->bytesToWrite();
            if (!most || page->bytesToWrite() > most->bytesToWrite())
                most = page;
        }
        if (!most || !pagesFellBehind(total))
            return;
        closeNotReadingPage(most, true);
    }
}

void Window::closeNotReadingPage(WebSocketPage *socket, bool togetherOverBound) {
    if (togetherOverBound)
        appendLog(tr("%1 closed: more than %2 MiB waited unread for all pages, the most for it")
                      .arg(peerText(socket))
                      .arg(kMaxQueuedBytesAllPages / (1024 * 1024)));
    else
        appendLog(tr("%1 closed: more than %2 MiB waited unread for it")
                      .arg(peerText(socket))
                      .arg(kMaxQueuedBytesPerPage / (1024 * 1024)));
    // No more messages are queued for it and its requests are not served.
    clients.removeAll(socket);
    disconnect(socket, &WebSocketPage::textMessageReceived, this, &Window::processMessage);
    // A second-protocol page may be in the middle of being served; it leaves
    // that protocol once the event loop is back.
    QPointer<WebSocketPage> page = socket;
    QTimer::singleShot(0, protocol2, [this, page] {
        if (page)
            protocol2->removePage(page);
    });
    socket->close(kCloseCodeNotReading, QStringLiteral("The page did not read its messages"));
    QTimer::singleShot(kNotReadingGraceMs, socket, &WebSocketPage::abort);
}

void Window::sendToPage(WebSocketPage *socket, const QByteArray &text) {
    sendBounded(socket, QString::fromUtf8(text));
    holdPagesTogetherToTheirBound();
}
