// Load figures for the service on loopback: round trips, broadcast delivery,
// picture throughput during a capture, and the cost of one PNG frame.
//
// One binary, three roles. Without arguments it is the client: it starts
// itself twice more, once with --serve (a Window on port 21187 with the
// simulated reader, driven by lines on stdin) and once with --echo (a bare
// PageListener on an ephemeral loopback port whose pages send every text
// back), so that client and servers run on separate event loops. Every
// measurement is bounded by a count and by a deadline. "compare OLD" runs
// the same client against OLD --serve (a build on Qt WebSockets) and this
// binary's --serve in turns.
#include "connection_limits.h"
#include "fingerprint_image.h"
#include "page_listener.h"
#include "startup_settings.h"
#include "websocket/frames.h"
#include "websocket/websocket_client.h"
#include "websocket/websocket_page.h"
#include "window.h"

#include "device/palvex.h"
#include "palvex_sim.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <ctime>
#include <memory>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

// Used by the client side only; serve() passes no port to Window, so this has to agree with the
// port Window listens on.
constexpr quint16 kServicePort = 21187;
// The probe of nearly every measurement. An answer to it goes to all connected pages, which the
// broadcast parts count on.
const QString kWsq = QStringLiteral(R"({"cmd":"wsqimage"})");

// ---------------------------------------------------------------- servers

double threadCpuMs() {
    timespec ts{};
    // Counts the calling thread alone, so waiting and the work of other threads stay out of the
    // figure.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of one picture as the work loop makes it: conversion of the
// simulated reader's latest raw image and PNG encoding, apart from the
// reader's own rendering and from the sockets.
QString pngCost() {
    int width = 0;
    int height = 0;
    GetImageSize(&width, &height);
    std::vector<unsigned char> raw(PALVEX_IMAGE_BYTES);
    int aux = 0;
    // Reads whatever picture the reader holds last, so a capture has to have run before the figure
    // means anything.
    GetRawImage(raw.data(), &aux);
    const int frames = 100;
    qint64 bytes = 0;
    const double start = threadCpuMs();
    // The same raw picture is converted each time; the mean over 100 evens out the clock's noise.
    for (int i = 0; i < frames; ++i)
        bytes +=
            pngBytes(fingerprintImage(raw.data(), int(raw.size()), width, height, 2, 1)).size();
    const double perFrame = (threadCpuMs() - start) / frames;
    // Three fields separated by spaces: milliseconds, PNG bytes, size. runClient splits the line
    // on spaces and picks them by position.
    return QStringLiteral("%1 %2 %3x%4")
        .arg(perFrame, 0, 'f', 3)
        .arg(bytes / frames)
        .arg(width)
        .arg(height);
}

// Lines on stdin: "scenario <json>", "pngcost", "lastmatch", "quit". One answer
// line each.
int serve(QApplication &app) {
    initServiceResources();
    QTranslator translator;
    installCatalogue(translator, 0);
    palvexsim_reset();
    // Built before "ready" is sent, because the client connects as soon as it reads that line.
    Window window;

    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    auto reply = [&out](const QString &line) {
        out.write(line.toUtf8() + '\n');
        // The parent blocks until a whole line arrives, so an answer left in the buffer would
        // stall it until its timeout.
        out.flush();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // End of input means the parent closed the pipe, as Child::stop() does, or has died;
        // either way the server must not outlive it.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, int(n));
        // One read may bring half a line or several. After "png" nothing happens; when
        // "cost\nquit\n" follows, both commands run in this loop. The unfinished rest stays in
        // pending.
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("scenario ")) {
                char error[256] = {};
                // 9 is the length of "scenario " with its space; the JSON after it goes to the
                // reader as it stands.
                const int ok =
                    palvexsim_load_scenario(line.mid(9).constData(), error, sizeof error);
                reply(ok ? QStringLiteral("ok") : QStringLiteral("error ") + error);
            } else if (line == "pngcost") {
                reply(pngCost());
            } else if (line == "lastmatch") {
                // What MatchTemplateOne was last given, from the reader's call log.
                QByteArray log(palvexsim_log_text(nullptr, 0) + 1, '\0');
                // The call above, without a buffer, only asks for the length; the extra byte
                // leaves room for the terminator.
                palvexsim_log_text(log.data(), log.size());
                const QList<QByteArray> calls = log.split('\n');
                QByteArray last;
                for (const QByteArray &call : calls)
                    if (call.startsWith("MatchTemplateOne"))
                        last = call;
                // Still answers, with an empty line, when no match was made, so that the parent's
                // ask() does not wait for its timeout.
                reply(QString::fromLatin1(last));
            } else if (line == "quit") {
                // Sends no answer, so the parent should not use ask() for it.
                app.quit();
            }
        }
    });
    reply(QStringLiteral("ready"));
    return app.exec();
}

// The service's own WebSocket layer with nothing behind it: the baseline.
int echo(QApplication &app) {
    PageListener server(
        QByteArrayLiteral("echo"), kMaxIncomingMessageBytes, [] { return 0; },
        [](const QString &) { return true; }, nullptr);
    // Port 0 lets the system choose a free one; the line printed below tells the parent which.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&server, &PageListener::newConnection, [&server] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // gives null.
        while (WebSocketPage *page = server.nextPendingConnection()) {
            // The page is also the connection's context object, so the lambda cannot run once the
            // page is gone.
            QObject::connect(page, &WebSocketPage::textMessageReceived, page,
                             [page](const QString &text) { page->sendTextMessage(text); });
            QObject::connect(page, &WebSocketPage::disconnected, page, &QObject::deleteLater);
        }
    });
    std::printf("port %d\n", server.serverPort());
    // stdout is a pipe here and would otherwise keep the line in its buffer while the parent waits
    // for it.
    std::fflush(stdout);
    // Ends with its parent: stdin closes.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&app] {
        char c;
        // What arrives is thrown away; only the end of input matters.
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    return app.exec();
}

// ---------------------------------------------------------------- client

struct Stats {
    double median = 0;
    double p99 = 0;
    int count = 0;
};

// Takes a copy because it sorts. With an even count the median is the upper of the two middle
// values: of four samples, v[2]. For 5000 samples p99 is entry 4950, while for a handful it is
// simply the largest. Empty input gives zeros and a count of 0.
Stats stats(std::vector<double> v) {
    Stats s;
    s.count = int(v.size());
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(v.size() * 0.99))];
    return s;
}

// Waits on a fresh event loop until done() holds or the deadline passes.
template <typename Done> bool spinUntil(Done done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true whatever
    // the timeout. Called with a condition that is never true, this serves as a pause during which
    // the client's sockets go on working; a plain sleep would leave their data unread.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One page of the service together with a record of what it has received. The record changes only
// while events are processed, in practice inside spinUntil(), so code between two such calls sees
// steady values.
class Client : public QObject {
public:
    explicit Client(const QUrl &url) {
        connect(&socket, &WebSocketClient::textMessageReceived, this, [this](const QString &text) {
            ++received;
            last = text;
            // Taken from the clock that all clients share, so arrival times at different pages can
            // be compared.
            lastNs = sinceStart.nsecsElapsed();
            // Runs after the counters are updated, so a handler sees received with its own message
            // included.
            if (onText)
                onText(text);
        });
        // Opened only after the handler is connected, so no early message is missed.
        socket.open(url);
    }
    bool waitConnected() {
        return spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                         5000);
    }
    WebSocketClient socket;
    // Counts all texts, including broadcasts that another page caused.
    int received = 0;
    QString last;
    qint64 lastNs = 0;
    // The handlers set here hold references to local counters, so they must not be called after
    // those are gone.
    std::function<void(const QString &)> onText;
    // runClient() and runCompare() start it before they create a Client; an elapsed time read
    // before that would mean nothing.
    static QElapsedTimer sinceStart;
};
QElapsedTimer Client::sinceStart;

// Sequential round trips of text on one client: microseconds each.
std::vector<double> roundTrips(Client &client, const QString &text, int count, int deadlineMs) {
    std::vector<double> out;
    QElapsedTimer total;
    total.start();
    // The deadline is checked between trips only, so the last one can run up to 2 s past it.
    while (int(out.size()) < count && total.elapsed() < deadlineMs) {
        // Any new text ends the trip, so another page that causes broadcasts at the same time
        // would make trips look shorter than they are.
        const int before = client.received;
        QElapsedTimer one;
        one.start();
        client.socket.sendTextMessage(text);
        // A lost answer ends the series. The caller sees it as fewer results than count, not as a
        // slow sample.
        if (!spinUntil([&] { return client.received > before; }, 2000))
            break;
        out.push_back(one.nsecsElapsed() / 1e3);
    }
    return out;
}

class Child {
public:
    bool start(const QString &role, const QString &program = QString()) {
        // Without a program this binary starts itself; runCompare() passes the old build instead.
        process.setProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
        process.setArguments({role});
        // The child's errors go straight to the terminal, which keeps its stdout for answer lines
        // alone.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        return process.waitForStarted(5000);
    }
    // Blocks on the pipe without running the client's event loop, so open pages read nothing
    // meanwhile. Returns an empty string on timeout, which makes comparisons with "ready" or "ok"
    // fail as they should.
    QString line(int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && clock.elapsed() < timeoutMs)
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    // Relies on exactly one answer line per command: an extra or late line would be taken for the
    // answer to the next one.
    QString ask(const QByteArray &command) {
        process.write(command + '\n');
        process.waitForBytesWritten(1000);
        return line();
    }
    // User + system CPU of the child in milliseconds, from /proc.
    double cpuMs() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The program name in the second field may itself hold spaces or brackets, so counting
        // starts after the last ')'. From there the state has index 0, user time 11 and system
        // time 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        // At 100 ticks a second, 250 ticks are 2500 ms and the finest step is 10 ms, too coarse
        // for short measurements.
        return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    long rssKb() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        // The line looks like "VmRSS:   12345 kB"; the number is what stands before the space
        // after trimming. A process that is gone gives 0.
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                return l.mid(6).trimmed().split(' ').value(0).toLong();
        return 0;
    }
    void stop() {
        // End of input is the signal on which both server roles quit; killing is the fallback
        // after 5 s. Waiting for the exit matters because the next server needs the same port.
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    // Open to the callers, which need the process id for /proc and prlimit.
    QProcess process;
};

void printLimits() {
    std::printf("WebSocket layer: the service's own (Qt %s underneath), one frame per outgoing "
                "message, incoming messages of up to %lld bytes\n",
                qVersion(), (long long)kMaxIncomingMessageBytes);
}

void printRtt(const char *what, const Stats &s) {
    std::printf("%-44s n=%5d  median %8.1f us  p99 %8.1f us\n", what, s.count, s.median, s.p99);
}

// A page that completes its handshake and then never reads: Qt on this end
// takes at most a few bytes from the kernel, so the service's queue for it grows.
class StalledPage {
public:
    bool open() {
        // Speaks the handshake by hand on a bare socket, because a WebSocketClient would go on
        // reading.
        socket.connectToHost(QHostAddress::LocalHost, kServicePort);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        spinUntil(
            [&] {
                // Reads single bytes so as to stop exactly at the blank line and consume nothing
                // that follows it.
                while (socket.bytesAvailable() > 0 && !answer.contains("\r\n\r\n"))
                    answer += socket.read(1);
                return answer.contains("\r\n\r\n");
            },
            5000);
        // Set once the handshake is over; from here on the kernel's receive buffer fills and the
        // service can no longer get rid of its data.
        socket.setReadBufferSize(1);
        return answer.startsWith("HTTP/1.1 101");
    }
    // One masked text frame.
    void send(const QByteArray &text) {
        QByteArray frame;
        // 0x81 marks a complete text frame. The second byte carries the mask bit and a 7-bit
        // length, so text may have at most 125 bytes; 126 and 127 would announce a longer length
        // field. The 20 characters of the aboutimage request give 0x94.
        frame.append(char(0x81)).append(char(0x80 | text.size()));
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (int i = 0; i < text.size(); ++i)
            frame.append(char(text[i] ^ mask[i % 4]));
        // Only queues the frame; after a burst the caller has to flush or let events run.
        socket.write(frame);
    }
    QTcpSocket socket;
};

void printRss(const char *what, long before, long peak, long after) {
    std::printf("%-58s RSS %6ld -> peak %6ld -> %6ld kB\n", what, before, peak, after);
}

// Waits ms on the client's event loop, sampling the service's RSS for the peak.
long waitSampling(Child &service, int ms, long peak) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        peak = std::max(peak, service.rssKb());
        // One sample about every 50 ms, so a shorter spike can be missed. Passing in the peak so
        // far carries it over several phases.
        spinUntil([] { return false; }, 50);
    }
    return peak;
}

bool setChildDescriptorLimit(Child &child, rlim_t soft) {
    rlimit limit{};
    // The present limits are read first so that the hard limit is written back unchanged and only
    // the soft one moves.
    if (prlimit(pid_t(child.process.processId()), RLIMIT_NOFILE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = soft;
    return prlimit(pid_t(child.process.processId()), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

int openDescriptorsOf(Child &child) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(child.process.processId()))
        .entryList(QDir::Files)
        .size();
}

// What a page, or a program on this machine, can make the service hold.
// cases: the names of the cases to run (notreading captures cycles held
// template pages), or empty for all of them.
int runBounds(Child &service, const QUrl &serviceUrl, const QStringList &cases) {
    auto want = [&](const char *name) {
        return cases.isEmpty() || cases.contains(QLatin1String(name));
    };
    // 1. A page that never reads sends 3,000 "aboutimage", one reading page beside it.
    if (want("notreading")) {
        Client reader(serviceUrl);
        StalledPage stalled;
        if (!reader.waitConnected() || !stalled.open())
            return 1;
        // Lets both connections settle, so that setting them up does not count as growth.
        waitSampling(service, 300, 0);
        const long before = service.rssKb();
        // At about 64 KB an answer, the service would hold some 190 MB if it queued all of them
        // for the stalled page.
        for (int i = 0; i < 3000; ++i)
            stalled.send(R"({"cmd":"aboutimage"})");
        stalled.socket.flush();
        long peak = waitSampling(service, 4000, before);
        // Read before the abort below, to show what an open but silent page keeps occupied.
        const long whileOpen = service.rssKb();
        stalled.socket.abort();
        peak = waitSampling(service, 1000, peak);
        std::printf("3000 aboutimage from a page that does not read: reader got %d answers\n",
                    reader.received);
        printRss("  while its socket is still held", before, peak, whileOpen);
        printRss("  after it left", before, peak, service.rssKb());
    }

    // 2. A page that never reads while captures run back to back for 60 s.
    if (want("captures")) {
        QByteArray script = R"(scenario {"capture":[)";
        for (int i = 0; i < 100; ++i)
            script += R"({"msg":7,"delay":20},)";
        // Closes the list with a step that has no comma after it, and gives the capture the end
        // message that the handler below waits for.
        script += R"({"msg":5}]})";
        if (service.ask(script) != QLatin1String("ok"))
            return 1;
        Client reader(serviceUrl);
        StalledPage stalled;
        if (!reader.waitConnected() || !stalled.open())
            return 1;
        int pictures = 0;
        int ends = 0;
        bool again = true;
        reader.onText = [&](const QString &text) {
            if (text.contains(QLatin1String("\"workmsg\":7")))
                ++pictures;
            if (text.contains(QLatin1String("\"workmsg\":5"))) {
                ++ends;
                // Asks for the next capture as soon as one ends, which keeps them back to back;
                // clearing again breaks the chain.
                if (again)
                    reader.socket.sendTextMessage(QStringLiteral(R"({"cmd":"capture"})"));
            }
        };
        reader.socket.sendTextMessage(QStringLiteral(R"({"cmd":"opendevice"})"));
        // The device has to be open before the first capture; any text counts as the answer here.
        spinUntil([&] { return reader.received > 0; }, 5000);
        const long before = service.rssKb();
        reader.socket.sendTextMessage(QStringLiteral(R"({"cmd":"capture"})"));
        long peak = before;
        QString trend;
        for (int seconds = 10; seconds <= 60; seconds += 10) {
            peak = waitSampling(service, 10000, peak);
            trend += QStringLiteral(" %1 s: %2").arg(seconds).arg(service.rssKb());
        }
        // The capture that runs ends before anything else is measured: its
        // zero-interval work timer would take a core until then.
        again = false;
        const int endsSoFar = ends;
        // Waits for one more end than counted so far, which is the end of the capture still
        // running.
        spinUntil([&] { return ends > endsSoFar; }, 20000);
        // Late messages must no longer change the counters, which are printed next.
        reader.onText = nullptr;
        stalled.socket.abort();
        peak = waitSampling(service, 3000, peak);
        std::printf("captures for 60 s with a page that does not read: %d pictures, %d "
                    "captures to the reader; RSS (kB) at%s\n",
                    pictures, ends, qPrintable(trend));
        printRss("  after it left", before, peak, service.rssKb());
        // Puts the reader back to an empty scenario, so that later cases do not inherit the 100
        // pictures.
        service.ask(R"(scenario {})");
    }

    // 3. 40,000 connect/disconnect cycles, 100 at a time.
    if (want("cycles")) {
        const long before = service.rssKb();
        long peak = before;
        int cycles = 0;
        QElapsedTimer wall;
        wall.start();
        while (cycles < 40000) {
            std::vector<std::unique_ptr<Client>> batch;
            for (int i = 0; i < 100; ++i)
                batch.push_back(std::make_unique<Client>(serviceUrl));
            // The result is not looked at, so the total counts attempts; a connection that fails
            // still goes through the close below.
            for (auto &c : batch)
                c->waitConnected();
            for (auto &c : batch)
                c->socket.close();
            // Waits until the whole batch is closed, so that batches do not overlap.
            spinUntil(
                [&] {
                    for (auto &c : batch)
                        if (c->socket.state() != QAbstractSocket::UnconnectedState)
                            return false;
                    return true;
                },
                5000);
            cycles += 100;
            // Every 40th batch only, to keep reading /proc from weighing on the measured time.
            if (cycles % 4000 == 0)
                peak = std::max(peak, service.rssKb());
        }
        peak = waitSampling(service, 1000, peak);
        std::printf("40000 connect/disconnect cycles in %.1f s\n", wall.elapsed() / 1000.0);
        printRss("  after", before, peak, service.rssKb());
    }

    // 4. 1,013 connections held open against the usual soft limit of 1,024
    // descriptors; then a limit so low that accepting fails.
    for (const bool exhaust : {false, true}) {
        if (!want("held"))
            break;
        // Connected before the limit drops, because it stands for a page that was there first and
        // should go on being served.
        Client existing(serviceUrl);
        if (!existing.waitConnected())
            return 1;
        // Four descriptors above what is open now, so accepting begins to fail after a few
        // connections.
        const rlim_t limit = exhaust ? rlim_t(openDescriptorsOf(service) + 4) : 1024;
        if (!setChildDescriptorLimit(service, limit))
            std::fprintf(stderr, "could not set the service's descriptor limit\n");
        const long before = service.rssKb();
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 1013; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            // Only starts connecting; the pause after the loop lets the attempts finish. No
            // handshake is ever sent.
            held.back()->connectToHost(QHostAddress::LocalHost, kServicePort);
        }
        spinUntil([] { return false; }, 1000);
        // Nothing is sent during the next 5 s, so the service should be idle. When accept fails,
        // the listening socket stays readable, and a server that retried at once would show up
        // here as a busy core.
        const double cpuBefore = service.cpuMs();
        QElapsedTimer wall;
        wall.start();
        long peak = waitSampling(service, 5000, before);
        const double cpuShare = (service.cpuMs() - cpuBefore) / double(wall.elapsed());
        // The kernel can complete a connection that the service has not accepted yet, so the
        // client's view is not enough; this counts the service's own descriptors.
        const int openWhileHeld = openDescriptorsOf(service);
        const std::vector<double> rtt = roundTrips(existing, kWsq, 100, 5000);
        // Held connections that never send a handshake are dropped after 10 s.
        Client fresh(serviceUrl);
        QElapsedTimer freshWait;
        freshWait.start();
        // 30 s is longer than the 10 s after which silent connections are dropped, so the new page
        // has time to get a place that frees up.
        const bool freshIn = spinUntil(
            [&] { return fresh.socket.state() == QAbstractSocket::ConnectedState; }, 30000);
        const qint64 freshMs = freshWait.elapsed();
        int connected = 0;
        for (auto &h : held)
            connected += h->state() == QAbstractSocket::ConnectedState;
        std::printf("1013 connections held, service limit %llu descriptors (%d open in the "
                    "service): CPU %.1f %% of one core over 5 s, existing page %d/100 round "
                    "trips (median %.0f us), new page %s after %lld ms, %d held ones "
                    "connected\n",
                    (unsigned long long)limit, openWhileHeld, cpuShare * 100, int(rtt.size()),
                    stats(rtt).median, freshIn ? "in" : "not in", (long long)freshMs, connected);
        held.clear();
        // Put back for the second turn and the cases that follow, which open many connections
        // themselves.
        setChildDescriptorLimit(service, 1024);
        peak = waitSampling(service, 2000, peak);
        printRss("  after they closed", before, peak, service.rssKb());
    }

    // 5. setdata with 786 KB of Base64 in data1, then match.
    if (want("template")) {
        Client page(serviceUrl);
        if (!page.waitConnected())
            return 1;
        const long before = service.rssKb();
        // 589,824 is divisible by 3, so the text has exactly 786,432 characters and no padding.
        const QString data1 = QString::fromLatin1(QByteArray(589824, '\x05').toBase64());
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"setdata","data1":"%1"})").arg(data1));
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"match"})"));
        spinUntil([&] { return page.received > 0; }, 5000);
        std::printf("setdata with %d characters of Base64, then match: the library got %s\n",
                    int(data1.size()), qPrintable(service.ask("lastmatch")));
        printRss("  after", before, service.rssKb(), service.rssKb());
    }

    // 6. 1,000 pages try to connect; every page let in gets every broadcast.
    if (want("pages")) {
        const long before = service.rssKb();
        std::vector<std::unique_ptr<Client>> pages;
        for (int i = 0; i < 1000; ++i)
            pages.push_back(std::make_unique<Client>(serviceUrl));
        // Waits for each attempt to be decided, not to succeed: a refused page has left the
        // connecting states as well.
        spinUntil(
            [&] {
                for (auto &c : pages)
                    if (c->socket.state() == QAbstractSocket::ConnectingState ||
                        c->socket.state() == QAbstractSocket::HostLookupState)
                        return false;
                return true;
            },
            30000);
        // Borrowed pointers into pages; not to be used after pages.clear().
        std::vector<Client *> in;
        for (auto &c : pages)
            if (c->socket.state() == QAbstractSocket::ConnectedState)
                in.push_back(c.get());
        spinUntil([] { return false; }, 300);
        const int broadcasts = 1000;
        for (int i = 0; i < broadcasts; ++i)
            in.front()->socket.sendTextMessage(kWsq);
        const bool all = spinUntil(
            [&] {
                for (Client *c : in)
                    if (c->received < broadcasts)
                        return false;
                return true;
            },
            60000);
        // The wait above ends once nobody has too few. Only this comparison notices a page that
        // got a broadcast twice.
        int exact = 0;
        for (Client *c : in)
            exact += c->received == broadcasts;
        std::printf("1000 pages tried: %d let in, %d refused; %d broadcasts reached %s: %d of "
                    "%d pages got exactly %d\n",
                    int(in.size()), int(pages.size() - in.size()), broadcasts,
                    all ? "every page let in" : "NOT every page", exact, int(in.size()),
                    broadcasts);
        pages.clear();
        const long peak = waitSampling(service, 1000, before);
        printRss("  after they left", before, peak, service.rssKb());
    }
    return 0;
}

// Runs the named sections, or sections 1 to 5 when none is named, against one service process.
// They share its reader and its device state, so each has to leave both usable for the next.
int runClient(const QStringList &sections) {
    auto want = [&](const char *name) {
        return sections.isEmpty() || sections.contains(QLatin1String(name));
    };
    // Has to run before the first Client exists, since each one stamps its messages with this
    // clock.
    Client::sinceStart.start();
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show as they come, also in a file
    printLimits();

    Child service;
    Child echoServer;
    // Waits for "ready" because only then does the Window exist; if the port is taken, another
    // service may be answering on it.
    if (!service.start(QStringLiteral("--serve")) || service.line() != QLatin1String("ready")) {
        std::fprintf(stderr, "service did not start (is port %d free?)\n", kServicePort);
        return 1;
    }
    if (!echoServer.start(QStringLiteral("--echo")))
        return 1;
    const QString portLine = echoServer.line();
    // The line is "port 40123", say; the number begins at index 5.
    const int echoPort = portLine.mid(5).toInt();
    const QUrl serviceUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(kServicePort));
    const QUrl echoUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(echoPort));

    // 1. Round trip of "wsqimage", one client, against the bare echo server.
    if (want("rtt")) {
        Client page(serviceUrl);
        Client bare(echoUrl);
        if (!page.waitConnected() || !bare.waitConnected())
            return 1;
        // Connections, caches and allocators settle first; these results are thrown away.
        roundTrips(page, kWsq, 200, 2000); // warm-up
        roundTrips(bare, kWsq, 200, 2000);
        const Stats service1 = stats(roundTrips(page, kWsq, 5000, 10000));
        const Stats echo1 = stats(roundTrips(bare, kWsq, 5000, 10000));
        printRtt("wsqimage round trip, service idle", service1);
        printRtt("same text, bare echo server", echo1);
        // Client, loopback and the WebSocket layer are the same on both sides, so the ratio shows
        // what the service adds on top of them.
        std::printf("ratio service/echo: median %.2f, p99 %.2f\n", service1.median / echo1.median,
                    service1.p99 / echo1.p99);

        // The same while a job keeps the zero-interval work timer busy.
        service.ask(R"(scenario {"capture":[{"msg":5,"delay":600000}]})");
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"opendevice"})"));
        // Looks at the newest text only, which works because nothing else is being asked for
        // meanwhile.
        spinUntil([&] { return page.last.contains(QLatin1String("\"workmsg\":15")); }, 5000);
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"capture"})"));
        // Gives the capture time to start polling before the CPU is read.
        spinUntil([] { return false; }, 200);
        const double cpuBefore = service.cpuMs();
        QElapsedTimer wall;
        wall.start();
        const Stats busy = stats(roundTrips(page, kWsq, 5000, 10000));
        // Milliseconds of CPU over milliseconds of wall time: 5000 over 5000 is 1.0, one full
        // core.
        const double cpuShare = (service.cpuMs() - cpuBefore) / double(wall.elapsed());
        printRtt("wsqimage round trip, capture job polling", busy);
        std::printf("service CPU while polling: %.0f %% of one core\n", cpuShare * 100);
        service.ask(R"(scenario {})"); // ends the job: the reader is reset
        // The reset above closed the device as well, so it is opened again for the sections that
        // follow.
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"opendevice"})"));
        spinUntil([&] { return page.last.contains(QLatin1String("\"workmsg\":15")); }, 5000);
    }

    // 2. One broadcast to 1, 10 and 100 pages: time until the last has it.
    for (int pages : {1, 10, 100}) {
        if (!want("broadcast"))
            break;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < pages; ++i)
            clients.push_back(std::make_unique<Client>(serviceUrl));
        bool ok = true;
        for (auto &c : clients)
            ok = ok && c->waitConnected();
        if (!ok)
            return 1;
        spinUntil([] { return false; }, 200); // let the service register them all
        std::vector<double> times;
        QElapsedTimer total;
        total.start();
        while (times.size() < 300 && total.elapsed() < 10000) {
            // Counts are kept per page, since the pages need not have received equally many texts
            // before.
            std::vector<int> before;
            for (auto &c : clients)
                before.push_back(c->received);
            const qint64 sent = Client::sinceStart.nsecsElapsed();
            clients[0]->socket.sendTextMessage(kWsq);
            // Each round waits until all pages have the text before the next is sent, so two
            // broadcasts are never in flight together.
            const bool all = spinUntil(
                [&] {
                    for (size_t i = 0; i < clients.size(); ++i)
                        if (clients[i]->received <= before[i])
                            return false;
                    return true;
                },
                5000);
            if (!all)
                break;
            qint64 lastNs = 0;
            // Uses the arrival stamps, not the moment the wait ended, which can lag behind. Sent
            // at 10.0 ms with arrivals at 10.4 and 10.9 ms, the sample is 900 us.
            for (auto &c : clients)
                lastNs = std::max(lastNs, c->lastNs);
            times.push_back((lastNs - sent) / 1e3);
        }
        char label[64];
        std::snprintf(label, sizeof label, "broadcast to %d page(s), last receives", pages);
        printRtt(label, stats(times));
    }

    // 3. Pictures during a capture: a job that only streams pictures.
    if (want("pictures")) {
        QByteArray script = R"(scenario {"capture":[)";
        const int frames = 250; // the simulated reader takes at most 256 steps
        for (int i = 0; i < frames; ++i)
            script += R"({"msg":7},)";
        script += R"({"msg":5}]})";
        const QString answer = service.ask(script);
        if (answer != QLatin1String("ok")) {
            std::fprintf(stderr, "scenario refused: %s\n", qPrintable(answer));
            return 1;
        }
        Client page(serviceUrl);
        if (!page.waitConnected())
            return 1;
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"opendevice"})"));
        spinUntil([&] { return page.received > 0; }, 5000);
        int pictures = 0;
        qint64 pngBytesTotal = 0;
        bool ended = false;
        page.onText = [&](const QString &text) {
            // Comparing the end is cheap on a long picture text and exact: the closing brace keeps
            // a number that merely starts with 7 from matching.
            if (text.endsWith(QLatin1String("\"workmsg\":7}"))) {
                ++pictures;
                // Counts the characters of the whole message, its JSON included, not the PNG's
                // bytes alone.
                pngBytesTotal += text.size();
            } else if (text.endsWith(QLatin1String("\"workmsg\":5}"))) {
                ended = true;
            }
        };
        // Read after the device is open, so that opening it is not charged to the pictures.
        const double cpuBefore = service.cpuMs();
        QElapsedTimer wall;
        wall.start();
        // The 2 and the 1 are also what pngCost() passes on, which keeps both figures comparable.
        page.socket.sendTextMessage(QStringLiteral(R"({"cmd":"capture","data1":"2","data2":"1"})"));
        spinUntil([&] { return ended; }, 30000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = service.cpuMs() - cpuBefore;
        std::printf("pictures during a capture: %d frames of 256x288 in %.2f s = %.0f frames/s, "
                    "%lld bytes of message per frame\n",
                    pictures, seconds, pictures / seconds,
                    pictures ? (long long)(pngBytesTotal / pictures) : 0LL);
        std::printf("service process CPU per frame (simulated reader's rendering and sockets "
                    "included): %.2f ms\n",
                    pictures ? cpu / pictures : 0.0);
        // Has to follow the capture, whose last picture it converts. A missing answer leaves empty
        // fields, since value() accepts an index past the end.
        const QStringList cost = service.ask("pngcost").split(QLatin1Char(' '));
        std::printf("conversion + PNG encoding alone (%s picture of the reader): %s ms CPU per "
                    "frame, %s PNG bytes\n",
                    qPrintable(cost.value(2)), qPrintable(cost.value(0)),
                    qPrintable(cost.value(1)));
    }

    // 4. Long messages: what a page can make the service hold.
    if (want("long")) {
        Client page(serviceUrl);
        if (!page.waitConnected())
            return 1;
        const long rssBefore = service.rssKb();
        // 524,288 characters, the 512 KiB that the report names.
        const QString garbage(1 << 19, QLatin1Char('x'));
        const QString longMatch = QStringLiteral(R"({"cmd":"match","data1":"%1"})").arg(garbage);
        QElapsedTimer wall;
        wall.start();
        int answered = 0;
        const int count = 40;
        for (int i = 0; i < count; ++i) {
            const int before = page.received;
            page.socket.sendTextMessage(i % 2 ? garbage : longMatch);
            // The short request behind each long one shows that the service got through it, even
            // when the long one gets no answer of its own.
            page.socket.sendTextMessage(kWsq);
            if (spinUntil([&] { return page.received > before; }, 5000))
                ++answered;
        }
        std::printf("%d messages of 512 KiB (half non-JSON, half \"match\" with a 512 KiB "
                    "data1), each followed by wsqimage: %.1f ms per pair, %d answered, "
                    "service RSS %ld -> %ld kB\n",
                    count, wall.elapsed() / double(count), answered, rssBefore, service.rssKb());

        // One message over the service's bound (kMaxIncomingMessageBytes).
        Client big(serviceUrl);
        if (!big.waitConnected())
            return 1;
        // 4,194,304 characters. If the service closes the connection over it, the request behind
        // it goes unanswered, and the close code and reason are printed to tell why.
        big.socket.sendTextMessage(QString(4 << 20, QLatin1Char('x')));
        big.socket.sendTextMessage(kWsq);
        const bool bigAnswered = spinUntil([&] { return big.received > 0; }, 10000);
        std::printf("one 4 MiB message then wsqimage: %s (socket state %d, close code %d \"%s\")\n",
                    bigAnswered ? "answered" : "not answered", int(big.socket.state()),
                    int(big.socket.closeCode()), qPrintable(big.socket.closeReason()));
    }

    // 5. Fairness: one page sends messages of the largest size back to back
    // while another asks and waits; the other's round trips, then and idle.
    if (want("fair")) {
        Client flooder(serviceUrl);
        Client other(serviceUrl);
        if (!flooder.waitConnected() || !other.waitConnected())
            return 1;
        // Measured before the flood starts; afterwards there is no quiet state to compare with.
        const Stats idle = stats(roundTrips(other, kWsq, 200, 5000));
        // The JSON around the filler takes 22 characters, so with 40 taken off the message stays
        // 18 bytes below the limit and is still accepted.
        const QString big = QStringLiteral(R"({"cmd":"x","data1":"%1"})")
                                .arg(QString(int(kMaxIncomingMessageBytes) - 40, QLatin1Char('a')));
        int floods = 0;
        // A few messages ahead, so the service always has more of them to read.
        const auto refill = [&] {
            // Tops the queue up to about four messages. bytesWritten calls this again whenever the
            // kernel has taken some, so the flood keeps going while the other page waits.
            while (flooder.socket.tcp().bytesToWrite() < 4 * kMaxIncomingMessageBytes) {
                flooder.socket.sendTextMessage(big);
                ++floods;
            }
        };
        // The handle is kept so that refilling can be stopped before the locals it refers to go
        // away.
        const QMetaObject::Connection refilling =
            QObject::connect(&flooder.socket.tcp(), &QTcpSocket::bytesWritten, refill);
        refill();
        // Lets the flood reach the service before the first trip is timed.
        spinUntil([] { return false; }, 300);
        std::vector<double> under;
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 10000) {
            // One trip at a time with a pause after it, so the samples fall at different moments
            // of the flood.
            const std::vector<double> one = roundTrips(other, kWsq, 1, 5000);
            // No answer within the 2 s of a trip: gives up and reports the samples there are.
            if (one.empty())
                break;
            under.push_back(one.front());
            spinUntil([] { return false; }, 50);
        }
        QObject::disconnect(refilling);
        const double seconds = wall.elapsed() / 1000.0;
        printRtt("wsqimage round trip, other pages idle", idle);
        printRtt("the same while one page floods 1 MiB texts", stats(under));
        std::printf("%-44s %8.1f us, %d messages of 1 MiB sent in %.1f s\n", "  slowest of them",
                    under.empty() ? 0.0 : *std::max_element(under.begin(), under.end()), floods,
                    seconds);
    }

    // 6. The bounds: only when asked for, it takes a few minutes.
    // "bounds" runs all of its cases; "bounds:captures,pages" only those.
    for (const QString &section : sections) {
        if (section != QLatin1String("bounds") && !section.startsWith(QLatin1String("bounds:")))
            continue;
        // Position 7 is just behind "bounds:". For plain "bounds", with 6 characters, nothing is
        // left, and an empty list means all cases.
        const QStringList cases = section.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (runBounds(service, serviceUrl, cases) != 0)
            return 1;
    }

    service.stop();
    echoServer.stop();
    return 0;
}

// ---------------------------------------------------------------- compare

// The figures of one server in one round, in the order of kColumns.
enum Column {
    RttMedian,
    RttP99,
    RttCpu,
    AnswerMBps,
    AnswersPerSecond,
    AnswerCpu,
    UploadMBps,
    UploadCpu,
    // Stays last, so that it equals the number of columns and sizes the arrays below.
    kColumnCount
};

// The heading takes two lines, name and unit; decimals applies to measured values, not to ratios.
struct ColumnInfo {
    const char *head1;
    const char *head2;
    int decimals;
};

// Indexed by Column, so a new or moved column must be changed in both places.
const ColumnInfo kColumns[kColumnCount] = {
    {"rtt med", "us", 1},   {"rtt p99", "us", 1},    {"cpu rtt", "us", 1},
    {"answers", "MB/s", 1}, {"answers", "per s", 0}, {"cpu ans", "ms/MB", 2},
    {"upload", "MB/s", 1},  {"cpu upl", "ms/MB", 2},
};

struct Figures {
    double value[kColumnCount] = {};
    // Each part adds its own note with a leading space, so several can stand in one line.
    QString trouble; // empty when every part completed
};

constexpr int kCompareRoundTrips = 2000;
constexpr int kCompareAnswers = 500;
// 200 x 512 KiB = 104,857,600 bytes, the 104.9 MB by which the upload figures are divided or
// multiplied.
constexpr int kCompareUploads = 200;
constexpr int kUploadBytes = 512 * 1024;

// CPU time of the server's main thread, where all of its sockets are served,
// in ns: finer than the clock ticks of cpuMs(), and what the wall time of a
// shared machine does not show.
qint64 mainThreadCpuNs(const Child &server) {
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(server.process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The first number is the time spent running. If the file cannot be read, the result is 0 and
    // the CPU columns mean nothing.
    return stat.readAll().split(' ').value(0).toLongLong();
}

// Runs three parts over a single connection: round trips, many answers, one long upload. A part
// that falls short is noted in trouble and the rest still runs, so the row is complete even when a
// figure is poor.
Figures measure(const Child &server, const QUrl &url) {
    Figures f;
    double *v = f.value;
    Client page(url);
    if (!page.waitConnected()) {
        f.trouble = QStringLiteral(" no connection");
        return f;
    }
    roundTrips(page, kWsq, 200, 2000); // warm-up
    qint64 cpu = mainThreadCpuNs(server);
    const Stats rtt = stats(roundTrips(page, kWsq, kCompareRoundTrips, 30000));
    v[RttMedian] = rtt.median;
    v[RttP99] = rtt.p99;
    // Nanoseconds to microseconds, per trip. The lower bound of 1 avoids dividing by zero when no
    // trip succeeded.
    v[RttCpu] = (mainThreadCpuNs(server) - cpu) / 1e3 / std::max(1, rtt.count);
    if (rtt.count < kCompareRoundTrips)
        f.trouble += QStringLiteral(" round trips %1/%2").arg(rtt.count).arg(kCompareRoundTrips);

    // Answers of about 64 KB each, all asked for at once. The client reads
    // as they come, so the service's queue for it stays under its bound.
    const QString about = QStringLiteral(R"({"cmd":"aboutimage"})");
    int answered = 0;
    int strangers = 0;
    qint64 bytes = 0;
    page.onText = [&](const QString &text) {
        ++answered;
        bytes += text.size(); // the answer is ASCII: characters are bytes
        // Adds 1 for an answer of another kind; such answers still count in answered and are
        // reported at the end.
        strangers += !text.contains(QLatin1String("\"workmsg\":18"));
    };
    cpu = mainThreadCpuNs(server);
    QElapsedTimer wall;
    wall.start();
    // Sent without waiting, so the figure shows how fast answers are made and delivered, not the
    // delay of each request.
    for (int i = 0; i < kCompareAnswers; ++i)
        page.socket.sendTextMessage(about);
    spinUntil([&] { return answered >= kCompareAnswers; }, 30000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    page.onText = nullptr;
    v[AnswerMBps] = bytes / 1e6 / seconds;
    v[AnswersPerSecond] = answered / seconds;
    // CPU milliseconds per 10^6 bytes; with no bytes at all it stays 0 instead of dividing by
    // zero.
    v[AnswerCpu] = bytes ? (mainThreadCpuNs(server) - cpu) / 1e6 / (bytes / 1e6) : 0;
    if (answered != kCompareAnswers || strangers)
        f.trouble += QStringLiteral(" aboutimage %1/%2 answers (%3 not workmsg 18), close code %4")
                         .arg(answered)
                         .arg(kCompareAnswers)
                         .arg(strangers)
                         .arg(page.socket.closeCode());

    // Non-JSON text, which gets no answer, then one wsqimage. The frame is
    // masked once here, so that the client's own cost stays out of the time.
    const quint8 mask[4] = {0x5a, 0xc3, 0x17, 0x8e};
    // Written to the bare socket 200 times as it is, so encodeFrame() runs once, outside the
    // timing.
    const QByteArray frame =
        websocket::encodeFrame(websocket::OpText, QByteArray(kUploadBytes, 'x'), true, mask);
    QTcpSocket &tcp = page.socket.tcp();
    const int before = page.received;
    int written = 0;
    cpu = mainThreadCpuNs(server);
    wall.restart();
    const bool done = spinUntil(
        [&] {
            // Keeps only about two frames queued in the client; each pass of the wait adds more as
            // the kernel takes them.
            while (written < kCompareUploads && tcp.bytesToWrite() < 2 * frame.size()) {
                tcp.write(frame);
                // Goes out right behind the last frame on the same stream, so its answer proves
                // that the service has read the whole upload.
                if (++written == kCompareUploads)
                    page.socket.sendTextMessage(kWsq);
            }
            return page.received > before;
        },
        60000);
    const double uploadMB = double(kCompareUploads) * kUploadBytes / 1e6;
    // An upload that was not confirmed counts as 0 MB/s, since the bytes written say nothing about
    // the bytes read.
    v[UploadMBps] = done ? uploadMB / (wall.nsecsElapsed() / 1e9) : 0;
    v[UploadCpu] = (mainThreadCpuNs(server) - cpu) / 1e6 / uploadMB;
    if (!done)
        f.trouble +=
            QStringLiteral(" upload not answered (close code %1)").arg(page.socket.closeCode());
    return f;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Averages the two middle values when the count is even, unlike stats(), which matters for the
    // few rounds compared here: 1, 2, 4, 9 gives 3.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString cpusAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The client's own mask, which the servers it starts inherit. CPUs 0, 2 and 3 print as "3
    // (0,2,3)".
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QStringLiteral("?");
    QStringList cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cpus << QString::number(i);
    return QStringLiteral("%1 (%2)").arg(cpus.size()).arg(cpus.join(QLatin1Char(',')));
}

void printRow(const char *label, const double *value, bool ratio = false) {
    std::printf("%-15s", label);
    // The star takes the number of decimals from the argument list; ratios get two in all columns.
    for (int c = 0; c < kColumnCount; ++c)
        std::printf(" %9.*f", ratio ? 2 : kColumns[c].decimals, value[c]);
    std::printf("\n");
}

// The old build's --serve and this one's in turns, the first alternating
// from round to round so that neither always runs on a warmer machine.
int runCompare(const QString &oldBinary, int rounds) {
    Client::sinceStart.start();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("compare: old %s --serve against new %s --serve, %d rounds; CPUs allowed: %s\n",
                qPrintable(oldBinary), qPrintable(QCoreApplication::applicationFilePath()), rounds,
                qPrintable(cpusAllowed()));
    std::printf("The client is this binary's WebSocketClient for both. Per server and round: %d "
                "wsqimage round trips (after 200 to warm up); %d aboutimage sent at once; %d "
                "messages of 512 KiB of non-JSON text, then wsqimage. cpu: CPU time of the "
                "server's main thread per round trip, per MB of answers, per MB of upload. "
                "MB = 10^6 bytes.\n\n",
                kCompareRoundTrips, kCompareAnswers, kCompareUploads);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(kServicePort));
    std::vector<Figures> results[2]; // old, new
    std::printf("%-15s", "");
    for (const ColumnInfo &c : kColumns)
        std::printf(" %9s", c.head1);
    std::printf("\n%-15s", "round server");
    for (const ColumnInfo &c : kColumns)
        std::printf(" %9s", c.head2);
    std::printf("\n");
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Round 0 runs old then new, round 1 new then old, and so on.
            const int side = (round + turn) % 2; // 0 old, 1 new
            // A fresh process for each turn, and only one at a time, since both builds want the
            // same port.
            Child server;
            if (!server.start(QStringLiteral("--serve"), side == 0 ? oldBinary : QString()) ||
                server.line() != QLatin1String("ready")) {
                std::fprintf(stderr, "%s service did not start (is port %d free?)\n",
                             side == 0 ? "old" : "new", kServicePort);
                return 1;
            }
            const Figures f = measure(server, url);
            // Stopped before the next turn begins, which frees the port.
            server.stop();
            char label[32];
            std::snprintf(label, sizeof label, "%d %s%s", round + 1, side == 0 ? "old" : "new",
                          turn == 0 ? " first" : "");
            printRow(label, f.value);
            if (!f.trouble.isEmpty())
                std::printf("  %s:%s\n", side == 0 ? "old" : "new", qPrintable(f.trouble));
            // Kept even when trouble was noted, so a failed part also weighs on the medians; the
            // line printed above shows which round it was.
            results[side].push_back(f);
        }
    }
    double medians[2][kColumnCount];
    for (int side = 0; side < 2; ++side)
        for (int c = 0; c < kColumnCount; ++c) {
            // The median is taken column by column, so the values in a median row may come from
            // different rounds.
            std::vector<double> column;
            for (const Figures &f : results[side])
                column.push_back(f.value[c]);
            medians[side][c] = median(column);
        }
    double ratio[kColumnCount];
    // The ratio of the two medians, not the median of the rounds' ratios; 0 stands for an old
    // value of 0.
    for (int c = 0; c < kColumnCount; ++c)
        ratio[c] = medians[0][c] ? medians[1][c] / medians[0][c] : 0;
    printRow("median old", medians[0]);
    printRow("median new", medians[1]);
    printRow("new/old", ratio, true);
    std::printf("(rtt and cpu: below 1 is better; MB/s and per s: above 1 is better)\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const QString role = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (role == QLatin1String("--serve") || role == QLatin1String("--echo")) {
        // Qt reads this while the application object is built, so it must be set first; it lets
        // the window exist without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        // The server must keep running when its window closes; it ends when its input does.
        QApplication::setQuitOnLastWindowClosed(false);
        return role == QLatin1String("--serve") ? serve(app) : echo(app);
    }
    // The client has no window, so the core application with its event loop is enough.
    QCoreApplication app(argc, argv);
    // compare OLD_SERVICE_LOAD [ROUNDS]: OLD's --serve against this one's.
    if (role == QLatin1String("compare")) {
        if (argc < 3 || !QFile::exists(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "usage: %s compare OLD_SERVICE_LOAD_BINARY [ROUNDS]\n", argv[0]);
            return 2;
        }
        // Text that is not a number reads as 0 and becomes one round; without the argument there
        // are five.
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
        // Made absolute because a bare file name would be looked up in the search path and not in
        // the current directory.
        return runCompare(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath(), rounds);
    }
    // Optional section names: rtt broadcast pictures long fair; bounds or
    // bounds:<cases> only when named.
    return runClient(app.arguments().mid(1));
}
