// Load for a running quenlith: up to 50 pages connect and leave at random and
// send valid and invalid commands, while one page that stays for the whole run
// keeps capture and enrolment jobs going back to back. Afterwards every
// page's messages must be one unbroken stretch of what the staying page got,
// in the same order: every broadcast reached every page that was there.
//
//   soak_client SECONDS [URL]      exit 0 when every check held
#include "websocket/websocket_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPages = 50;
constexpr int kTickMs = 10;
// A job that has not ended in this time is started again: opendevice from a
// random page may have cut it short without an end message reaching us yet.
constexpr qint64 kJobStallMs = 15000;

quint64 fingerprintOf(const QString &text) {
    return quint64(qHash(text, 0x9e3779b9u)) << 32 | qHash(text, 0x85ebca6bu);
}

struct Session {
    std::vector<quint64> messages;
    bool open = true; // still connected when the run ended
};

struct Page {
    std::unique_ptr<WebSocketClient> socket;
    std::shared_ptr<Session> session;
};

// Where needle starts in haystack as one unbroken stretch, or -1 (KMP).
long long findStretch(const std::vector<quint64> &haystack, const std::vector<quint64> &needle) {
    if (needle.empty())
        return 0;
    std::vector<size_t> border(needle.size(), 0);
    for (size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k])
            ++k;
        border[i] = k;
    }
    for (size_t i = 0, k = 0; i < haystack.size(); ++i) {
        while (k > 0 && haystack[i] != needle[k])
            k = border[k - 1];
        if (haystack[i] == needle[k])
            ++k;
        if (k == needle.size())
            return (long long)(i + 1 - needle.size());
    }
    return -1;
}

class Soak : public QObject {
public:
    Soak(int seconds, QUrl url) : seconds(seconds), url(std::move(url)) {}
    ~Soak() override {
        // Closing sockets emit disconnected; nothing may react while we tear down.
        for (Page &page : pages)
            if (page.socket)
                page.socket->disconnect(this);
        if (driver)
            driver->disconnect(this);
    }

    void start() {
        driver = std::make_unique<WebSocketClient>();
        connect(driver.get(), &WebSocketClient::textMessageReceived, this,
                [this](const QString &text) { onDriverMessage(text); });
        connect(driver.get(), &WebSocketClient::connected, this, [this] {
            clock.start();
            nextJob();
            connect(&ticker, &QTimer::timeout, this, [this] { tick(); });
            ticker.start(kTickMs);
        });
        connect(driver.get(), &WebSocketClient::disconnected, this, [this] {
            std::fprintf(stderr, "soak: the staying page lost its connection\n");
            failures++;
            QCoreApplication::exit(1);
        });
        driver->open(url);
        pages.resize(kPages - 1);
    }

    int failures = 0;

private:
    void onDriverMessage(const QString &text) {
        reference.push_back(fingerprintOf(text));
        const QJsonObject message = QJsonDocument::fromJson(text.toLatin1()).object();
        const int code = message.value(QStringLiteral("workmsg")).toInt();
        if (code == 5 || code == 6) {
            jobsEnded++;
            if (message.value(QStringLiteral("retmsg")).toInt() == 1)
                jobsSucceeded++;
            if (!winding)
                nextJob();
            else
                jobRunning = false;
        } else if (code == 7) {
            pictures++;
        }
        if (winding && code == 10)
            markerSeen = true;
    }

    void nextJob() {
        const bool capture = (jobsStarted % 2) == 0;
        jobsStarted++;
        jobRunning = true;
        jobClock.start();
        driver->sendTextMessage(capture
                                    ? QStringLiteral(R"({"cmd":"capture","data1":"2","data2":"1"})")
                                    : QStringLiteral(R"({"cmd":"enrol","data1":"1"})"));
    }

    void tick() {
        if (clock.elapsed() >= seconds * 1000LL) {
            windDown();
            return;
        }
        if (jobRunning && jobClock.elapsed() > kJobStallMs) {
            stalls++;
            nextJob();
        }
        for (int i = 0; i < 3; ++i)
            act(pages[rng.bounded(int(pages.size()))]);
    }

    void act(Page &page) {
        if (!page.socket) {
            if (rng.bounded(2) == 0)
                openPage(page);
            return;
        }
        if (page.socket->state() == QAbstractSocket::UnconnectedState) {
            // Never got through; nothing to check for it.
            page.session->open = false;
            page.socket.release()->deleteLater();
            page.session.reset();
            return;
        }
        if (page.socket->state() != QAbstractSocket::ConnectedState)
            return;
        const int roll = rng.bounded(100);
        if (roll < 4) {
            page.socket->close();
        } else if (roll < 6) {
            page.socket->abort();
        } else if (roll < 40) {
            sendRandom(*page.socket);
        }
    }

    void openPage(Page &page) {
        auto session = std::make_shared<Session>();
        sessions.push_back(session);
        page.session = session;
        page.socket = std::make_unique<WebSocketClient>();
        WebSocketClient *socket = page.socket.get();
        connect(
            socket, &WebSocketClient::textMessageReceived, this,
            [session](const QString &text) { session->messages.push_back(fingerprintOf(text)); });
        connect(socket, &WebSocketClient::disconnected, this, [this, &page, session, socket] {
            session->open = false;
            if (page.socket.get() == socket) {
                page.socket.release()->deleteLater();
                page.session.reset();
            }
        });
        socket->open(url);
        opened++;
    }

    QString randomBase64(int bytes) {
        QByteArray data(bytes, Qt::Uninitialized);
        for (char &c : data)
            c = char(rng.bounded(256));
        if (bytes > 0)
            data[0] = 3; // the matcher's format byte, so some get decoded
        return QString::fromLatin1(data.toBase64());
    }

    void sendRandom(WebSocketClient &socket) {
        commandsSent++;
        switch (rng.bounded(16)) {
        case 0:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":"wsqimage"})"));
            break;
        case 1:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":"getsn"})"));
            break;
        case 2:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":"aboutimage"})"));
            break;
        case 3:
            socket.sendTextMessage(
                QStringLiteral(R"({"cmd":"match","data1":"%1","data2":"%2"})")
                    .arg(randomBase64(56 + rng.bounded(460)), randomBase64(56 + rng.bounded(460))));
            break;
        case 4:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":"setdata","data1":"%1"})")
                                       .arg(randomBase64(rng.bounded(600))));
            break;
        case 5:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":"match"})"));
            break;
        case 6:
            // Rare: the reader is closed and opened again under a running job.
            if (rng.bounded(10) == 0)
                socket.sendTextMessage(QStringLiteral(R"({"cmd":"opendevice"})"));
            break;
        case 7:
            socket.sendTextMessage(QStringLiteral("not json at all"));
            break;
        case 8:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":"Enrol"})"));
            break;
        case 9:
            socket.sendTextMessage(QStringLiteral(R"({"cmd":5,"data1":[1,2],"data2":{}})"));
            break;
        case 10:
            socket.sendTextMessage(QString(2000 + rng.bounded(50000), QLatin1Char('[')));
            break;
        case 11:
            socket.sendBinaryMessage(QByteArray(rng.bounded(4096), '\x01'));
            break;
        case 12:
            socket.sendTextMessage(
                QStringLiteral(R"({"cmd":"match","data1":"%1"})").arg(QString(300, QChar(0x4e2d))));
            break;
        case 13:
            // Over the limit: the service closes this page with 1009.
            if (rng.bounded(20) == 0) {
                socket.sendTextMessage(QString(1024 * 1024 + 1, QLatin1Char(' ')));
                oversized++;
            }
            break;
        case 14:
            socket.sendTextMessage(QStringLiteral("[]"));
            break;
        default:
            socket.ping();
            break;
        }
    }

    void windDown() {
        if (!winding) {
            winding = true;
            windClock.start();
            std::fprintf(stderr, "soak: winding down after %lld ms\n", (long long)clock.elapsed());
        }
        // Let the running job end, then one last answer that every page must get.
        if (jobRunning && windClock.elapsed() < kJobStallMs)
            return;
        if (!markerSent) {
            markerSent = true;
            driver->sendTextMessage(QStringLiteral(R"({"cmd":"wsqimage"})"));
            return;
        }
        if (!markerSeen && windClock.elapsed() < kJobStallMs + 10000)
            return;
        // Slow pages may still be reading their queue.
        if (!allCaughtUp() && windClock.elapsed() < kJobStallMs + 30000)
            return;
        ticker.stop();
        driver->disconnect(this);
        check();
        QCoreApplication::exit(failures == 0 ? 0 : 1);
    }

    bool allCaughtUp() const {
        if (reference.empty())
            return false;
        for (const Page &page : pages) {
            if (page.session && page.socket &&
                page.socket->state() == QAbstractSocket::ConnectedState &&
                (page.session->messages.empty() ||
                 page.session->messages.back() != reference.back()))
                return false;
        }
        return true;
    }

    void check() {
        int stayed = 0;
        int checked = 0;
        quint64 messages = 0;
        for (const auto &session : sessions) {
            if (session->messages.empty())
                continue;
            checked++;
            messages += session->messages.size();
            if (session->open) {
                // Connected to the end: its stretch is the tail of the reference.
                stayed++;
                const size_t n = session->messages.size();
                if (n > reference.size() ||
                    !std::equal(session->messages.begin(), session->messages.end(),
                                reference.end() - long(n))) {
                    failures++;
                    std::fprintf(stderr,
                                 "soak: a page still connected did not get the last %zu "
                                 "broadcasts in order\n",
                                 n);
                }
                continue;
            }
            const long long at = findStretch(reference, session->messages);
            if (at < 0) {
                failures++;
                std::fprintf(stderr,
                             "soak: a page's %zu messages are not one stretch of the "
                             "staying page's, in order\n",
                             session->messages.size());
            }
        }
        if (!markerSeen) {
            failures++;
            std::fprintf(stderr, "soak: the last answer never came back\n");
        }
        if (jobsSucceeded == 0) {
            failures++;
            std::fprintf(stderr, "soak: no job succeeded\n");
        }
        std::printf("soak: %d s, %llu messages to the staying page, %d jobs started, %d ended "
                    "(%d with a template), %d pictures, %d job restarts after a stall\n",
                    seconds, (unsigned long long)reference.size(), jobsStarted, jobsEnded,
                    jobsSucceeded, pictures, stalls);
        std::printf("soak: %d connections opened, %d pages with messages checked (%d still "
                    "connected at the end), %llu messages checked, %d commands sent, %d "
                    "oversized\n",
                    opened, checked, stayed, (unsigned long long)messages, commandsSent, oversized);
        std::printf("soak: %s\n",
                    failures == 0 ? "every page got every broadcast in order" : "FAILED");
    }

    const int seconds;
    const QUrl url;
    QRandomGenerator rng{20251218u};
    QTimer ticker;
    QElapsedTimer clock;
    QElapsedTimer jobClock;
    QElapsedTimer windClock;
    std::unique_ptr<WebSocketClient> driver;
    std::vector<quint64> reference;
    std::vector<Page> pages;
    std::vector<std::shared_ptr<Session>> sessions;
    bool jobRunning = false;
    bool winding = false;
    bool markerSent = false;
    bool markerSeen = false;
    int jobsStarted = 0;
    int jobsEnded = 0;
    int jobsSucceeded = 0;
    int pictures = 0;
    int stalls = 0;
    int opened = 0;
    int commandsSent = 0;
    int oversized = 0;
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 120;
    const QUrl url(args.size() > 2 ? args[2] : QStringLiteral("ws://127.0.0.1:21187/"));
    if (seconds <= 0 || url.host() != QLatin1String("127.0.0.1")) {
        std::fprintf(stderr, "usage: soak_client SECONDS [ws://127.0.0.1:PORT/]\n");
        return 2;
    }
    Soak soak(seconds, url);
    soak.start();
    // Bounded whatever happens: the run, the wind-down, and a margin.
    QTimer::singleShot((seconds + 90) * 1000, &app, [] {
        std::fprintf(stderr, "soak: no end in time\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}
