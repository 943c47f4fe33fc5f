// What a job costs the service under each protocol: its CPU while it waits
// for a finger that never comes, and the CPU and bytes of each picture. One
// process: the service (a Window on the simulated reader) and one page of
// each protocol on loopback. Listens on 127.0.0.1:21187, so run it where that
// port is free (a private network namespace, see README.md here).
#include "device/palvex.h"
#include "fingerprint_image.h"
#include "palvex_sim.h"
#include "protocol2/indexed_picture.h"
#include "startup_settings.h"
#include "websocket/websocket_client.h"
#include "window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>
#include <QTranslator>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <vector>

namespace {

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool connectPage(WebSocketClient &page, const char *path) {
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:21187%1").arg(QLatin1String(path))));
    QElapsedTimer clock;
    clock.start();
    while (page.state() != QAbstractSocket::ConnectedState && clock.elapsed() < 5000)
        QTest::qWait(5);
    return page.state() == QAbstractSocket::ConnectedState;
}

// Share of one core the process used while a job waited for `seconds`.
double waitingCpu(WebSocketClient &page, const char *request, double seconds) {
    page.sendTextMessage(QLatin1String(request));
    QTest::qWait(300); // the job has started and asked for a finger
    const double cpu = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(int(seconds * 1000));
    return (processCpuMs() - cpu) / double(wall.elapsed());
}

struct PictureCost {
    double ms = 0;
    qint64 bytes = 0;
};

// Thread CPU and PNG bytes of one picture, over many, from the reader's last.
template <typename Make> PictureCost pictureCost(Make make) {
    const int frames = 100;
    qint64 bytes = 0;
    const double start = threadCpuMs();
    for (int i = 0; i < frames; ++i)
        bytes += make().size();
    return {(threadCpuMs() - start) / frames, bytes / frames};
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    initServiceResources();
    QTranslator translator;
    installCatalogue(translator, 0);

    char error[256] = {};
    // A capture that asks for a finger and then waits for ever.
    if (palvexsim_load_scenario(R"({"capture": [{"msg": 1, "delay": 10}]})", error, sizeof error) !=
        1) {
        std::fprintf(stderr, "scenario refused: %s\n", error);
        return 1;
    }
    Window window;
    WebSocketClient page1;
    WebSocketClient page2;
    if (!connectPage(page1, "/") || !connectPage(page2, "/v2")) {
        std::fprintf(stderr, "cannot reach the service on 127.0.0.1:21187 (is the port free?)\n");
        return 1;
    }

    const double idle = waitingCpu(page2, R"({"id":0,"cmd":"hello"})", seconds);
    const double v2 = waitingCpu(page2, R"({"id":1,"cmd":"capture","timeout":600000})", seconds);
    page2.sendTextMessage(QStringLiteral(R"({"id":2,"cmd":"cancel"})"));
    QTest::qWait(200);
    const double v1 = waitingCpu(page1, R"({"cmd":"capture"})", seconds);
    std::printf("service CPU while a job waits for a finger (%.0f s each), share of one core:\n",
                seconds);
    std::printf("  no job                %5.1f %%\n", idle * 100);
    std::printf("  protocol 2 job        %5.1f %%\n", v2 * 100);
    std::printf("  protocol 1 job        %5.1f %%\n", v1 * 100);

    // A picture of the simulated finger, as the reader hands it over.
    palvexsim_reset();
    palvexsim_load_scenario(R"({"capture": [{"msg": 7}]})", error, sizeof error);
    OpenDevice(0, 0, 0);
    LinkDevice(0);
    CaptureTemplate();
    while (GetWorkMsg() != 7)
        QTest::qWait(1);
    int width = 0;
    int height = 0;
    GetImageSize(&width, &height);
    std::vector<unsigned char> raw(PALVEX_IMAGE_BYTES);
    int size = 0;
    GetRawImage(raw.data(), &size);
    std::printf("one %dx%d picture of the simulated finger (mean of 100):\n", width, height);
    for (const auto &[colour, transparent] : {std::pair{2, 1}, std::pair{0, 0}}) {
        const PictureCost old = pictureCost([&] {
            return pngBytes(
                fingerprintImage(raw.data(), int(raw.size()), width, height, colour, transparent));
        });
        const PictureCost indexed = pictureCost([&] {
            return pngBytes(indexedFingerprintImage(raw.data(), int(raw.size()), width, height,
                                                    colour, transparent));
        });
        std::printf("  colour %d, transparent %d: protocol 1 %6.2f ms %7lld bytes; "
                    "protocol 2 %6.2f ms %7lld bytes (%.0f %% of the bytes)\n",
                    colour, transparent, old.ms, (long long)old.bytes, indexed.ms,
                    (long long)indexed.bytes, 100.0 * indexed.bytes / old.bytes);
    }
    return 0;
}
