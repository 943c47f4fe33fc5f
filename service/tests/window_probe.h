/*
 * Gives tests a window onto one Window object: it hands out the widgets, listeners and log text
 * that Window holds, and passes a few calls through to it. It keeps no state besides a reference,
 * so each getter reads what the Window holds at the moment of the call, and changes made through
 * the returned pointers reach the real objects.
 */
#pragma once

#include "page_listener.h"
#include "websocket/websocket_page.h"
#include "window.h"

#include <QAction>
#include <QStringList>
#include <QTextEdit>

// The tests' view of Window's private state.
class WindowProbe {
public:
    explicit WindowProbe(Window &window) : w(window) {}

    // An empty log still gives a list with one empty string, since split keeps empty parts.
    QStringList logLines() const { return w.logView->toPlainText().split(QLatin1Char('\n')); }
    QAction *hideAction() const { return w.hideAction; }
    QAction *showAction() const { return w.showAction; }
    QAction *quitAction() const { return w.quitAction; }
    QAction *relinkAction() const { return w.relinkAction; }
    QAction *autoRunAction() const { return w.autoRunAction; }
    QAction *helpAction() const { return w.helpAction; }
    QSystemTrayIcon *trayIcon() const { return w.trayIcon; }
    QMenu *trayMenu() const { return w.trayMenu; }
    QMenuBar *menuBar() const { return w.menuBar; }
    PageListener *listener() const { return w.listener; }
    PageListener *listenerIPv6() const { return w.listenerIPv6; }
    QGroupBox *sitesGroupBox() const { return w.sitesGroupBox; }
    QListWidget *offersList() const { return w.offersList; }
    QPushButton *allowButton() const { return w.allowButton; }
    QPushButton *dismissButton() const { return w.dismissButton; }
    QListWidget *sitesList() const { return w.sitesList; }
    QPushButton *removeButton() const { return w.removeButton; }
    void appendLog(const QString &line) { w.appendLog(line); }
    static constexpr int maxLogLines() { return Window::kMaxLogLines; }
    // Pages of both protocols.
    int pageCount() const { return w.pageCount(); }
    const QList<WebSocketPage *> &clients() const { return w.clients; }
    // Puts a socket first in the audience, as if it had connected first.
    void prependClient(WebSocketPage *socket) { w.clients.prepend(socket); }
    int deviceOpen() const { return w.deviceOpen ? 1 : 0; }
    // The length is passed explicitly, so zero bytes don't cut the copy short: the result has the
    // full size of the field.
    QByteArray deviceSn() const { return QByteArray(w.deviceSn, sizeof w.deviceSn); }

    void broadcast(int workmsg, int retmsg, const QByteArray *data1 = nullptr,
                   const QByteArray *image = nullptr) {
        // The two byte fields start empty and stay so for a null pointer.
        OutgoingMessage message{workmsg, retmsg, {}, {}};
        if (data1)
            message.data1 = *data1;
        if (image)
            message.image = *image;
        w.broadcastMessage(message);
    }

private:
    // Held by reference, so the Window must outlive the probe.
    Window &w;
};
