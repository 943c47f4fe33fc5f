// The pages that speak protocol 2, and the one job at a time that one of
// them owns. A job's progress, pictures and template go to its owner alone;
// every other answer goes to the page that asked.
#pragma once

#include "device/palvex.h"
#include "protocol2/messages.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

class WebSocketPage;

class Protocol2Pages : public QObject {
    Q_OBJECT

public:
    // What the service around these pages provides.
    struct Service {
        std::function<bool()> readerReady;
        std::function<bool()> protocol1JobRunning;
        // Closes the reader and opens and links it again for the page that
        // asked or whose job ended; true when ready.
        std::function<bool(WebSocketPage *)> reopenReader;
        // A page's reopen was refused for asking too often.
        std::function<void(WebSocketPage *)> reopenRefused;
        // The reader's serial number; empty when no reader is open.
        std::function<QByteArray()> serial;
        // Sends one text message to a page, within the service's bounds.
        std::function<void(WebSocketPage *, const QByteArray &)> send;
        QString version;
        int maxMessageBytes = 0;
    };

    // How often a job asks the reader for news: often enough for a person,
    // seldom enough that waiting for a finger costs next to nothing.
    static constexpr int kPollIntervalMs = 20;
    // Events taken in one poll at most, so a library that never stops
    // reporting cannot hold the event loop.
    static constexpr int kEventsPerPoll = 16;
    // Reopens one page may ask for within kReopenWindowMs; more get busy.
    // Each closes and opens the reader for every page, and a page retrying
    // after a failure needs a few, not thousands.
    static constexpr int kReopensPerWindow = 5;
    static constexpr int kReopenWindowMs = 10 * 1000;

    Protocol2Pages(Service service, QObject *parent);

    void addPage(WebSocketPage *socket);
    // The page is gone or no longer served; its job, if any, is cancelled.
    void removePage(WebSocketPage *socket);
    int pageCount() const { return pages.size(); }
    bool jobRunning() const { return owner != nullptr; }

    // A protocol-1 page started a job or reopened the reader: the job here,
    // if any, has lost the reader.
    void protocol1TookReader();
    // The reader is being opened again, which makes the library forget the
    // job here, if any: no end would ever come.
    void readerReopening();
    // The reader arrived, was removed, opened and linked, or failed to open.
    void readerChanged(const QString &change);

private slots:
    void handleMessage(const QString &text);
    void pollJob();
    void jobTimedOut();

private:
    void reply(WebSocketPage *page, const QByteArray &text);
    // One work message of the job and the outcome read with it; false when
    // it says nothing new.
    bool handleWorkMessage(int workMsg, int retMsg);
    void startJob(WebSocketPage *page, const protocol2::Request &request);
    void sendToOwner(const QByteArray &text);
    // Ends the job with the reply to its request; resetReader leaves the
    // reader ready for the next job, since the library cannot stop one.
    void endJob(const QByteArray &ownerReply, bool resetReader);
    void forwardPicture();
    QByteArray hello(const QJsonValue &id) const;
    // True when page may reopen the reader now; counts the reopen.
    bool reopenAllowed(WebSocketPage *page);

    Service service;
    QList<WebSocketPage *> pages;

    QTimer *pollTimer = nullptr;
    QTimer *deadline = nullptr;
    WebSocketPage *owner = nullptr;
    QJsonValue jobId;
    bool jobEnrols = false;
    protocol2::JobOptions jobOptions;
    int placements = 0;
    bool readerTimedOut = false;
    // The last reader event sent: the same again tells a page nothing new,
    // only that some other page reopened the reader.
    QString lastReaderChange;

    struct ReopenBudget {
        QElapsedTimer window;
        int used = 0;
    };
    QHash<WebSocketPage *, ReopenBudget> reopenBudgets;

    unsigned char rawImage[PALVEX_IMAGE_BYTES] = {};
    unsigned char templateBytes[PALVEX_TEMPLATE_BYTES] = {};
};
