// What the protocol and work-loop tests share: a page's end of the socket, the
// parsed form of an outgoing message, and the simulated reader's controls.
#ifndef QUENLITH_TESTS_TST_PROTOCOL_PAGE_H
#define QUENLITH_TESTS_TST_PROTOCOL_PAGE_H

#include "palvex_sim.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QWebSocket>
#include <QtTest>

namespace protocol_test {

constexpr quint16 kPort = 21187;

// A page: connects to the service and keeps every text it is sent.
class Page : public QObject {
public:
    explicit Page(const QString &host = QStringLiteral("127.0.0.1"),
                  const QString &path = QStringLiteral("/")) {
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { received << text; });
        socket.open(QUrl(QStringLiteral("ws://%1:%2%3").arg(host).arg(kPort).arg(path)));
    }
    bool waitConnected() {
        QElapsedTimer clock;
        clock.start();
        while (socket.state() != QAbstractSocket::ConnectedState && clock.elapsed() < 5000)
            QTest::qWait(2);
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QString &text) { socket.sendTextMessage(text); }
    // Waits until at least count texts arrived, at most 10 s.
    bool waitFor(int count) {
        QElapsedTimer clock;
        clock.start();
        while (received.size() < count && clock.elapsed() < 10000)
            QTest::qWait(1);
        return received.size() >= count;
    }

    QWebSocket socket;
    QStringList received;
};

// One outgoing message, read back. The raw text is kept for exact comparisons.
struct Message {
    int workmsg = -1;
    int retmsg = -1;
    QString data1;
    QString data2;
    QString image;
    QStringList keys;
};

inline Message parse(const QString &text) {
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    Message m;
    m.workmsg = object.value(QStringLiteral("workmsg")).toInt(-1);
    m.retmsg = object.value(QStringLiteral("retmsg")).toInt(-1);
    m.data1 = object.value(QStringLiteral("data1")).toString();
    m.data2 = object.value(QStringLiteral("data2")).toString();
    m.image = object.value(QStringLiteral("image")).toString();
    m.keys = object.keys();
    return m;
}

inline QList<int> codes(const QStringList &texts) {
    QList<int> out;
    for (const QString &text : texts)
        out << parse(text).workmsg;
    return out;
}

inline QString simLog() {
    QByteArray text(palvexsim_log_text(nullptr, 0) + 1, '\0');
    palvexsim_log_text(text.data(), text.size());
    return QString::fromLatin1(text.constData());
}

inline bool loadScenario(const char *json) {
    char error[256] = {};
    const bool ok = palvexsim_load_scenario(json, error, sizeof error) == 1;
    if (!ok)
        qWarning("scenario refused: %s", error);
    return ok;
}

// True when nothing polls the library for a while: the work timer is stopped.
inline bool noPollsFor(int ms) {
    palvexsim_log_idle_polls(1);
    palvexsim_log_clear();
    QTest::qWait(ms);
    const bool quiet = palvexsim_log_count() == 0 && palvexsim_log_dropped() == 0;
    palvexsim_log_idle_polls(0);
    return quiet;
}

} // namespace protocol_test

#endif
