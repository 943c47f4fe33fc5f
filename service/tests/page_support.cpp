#include "page_support.h"

#include <QApplication>
#include <QLabel>

namespace protocol_test {

Page::Page(const QString &host, const QString &path, const QString &origin) : socket(origin) {
    connect(&socket, &WebSocketClient::textMessageReceived, this,
            [this](const QString &text) { received << text; });
    socket.open(QUrl(QStringLiteral("ws://%1:%2%3").arg(host).arg(kPort).arg(path)));
}

bool Page::waitConnected() {
    QSignalSpy connected(&socket, &WebSocketClient::connected);
    return socket.state() == QAbstractSocket::ConnectedState || connected.wait(5000);
}

bool Page::waitFor(int count) {
    return waitForTexts([this, count] { return received.size() >= count; }, 10000);
}

QString Page::serverSideName() const {
    return QStringLiteral("%1:%2").arg(socket.localAddress().toString()).arg(socket.localPort());
}

Message parse(const QString &text) {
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

QList<int> codes(const QStringList &texts) {
    QList<int> out;
    for (const QString &text : texts)
        out << parse(text).workmsg;
    return out;
}

QString simLog() {
    QByteArray text(palvexsim_log_text(nullptr, 0) + 1, '\0');
    palvexsim_log_text(text.data(), text.size());
    return QString::fromLatin1(text.constData());
}

QString lastMatchCall() {
    const QStringList lines = simLog().split(QLatin1Char('\n')).filter(QStringLiteral("Match"));
    return lines.isEmpty() ? QString() : lines.last();
}

bool loadScenario(const char *json) {
    char error[256] = {};
    const bool ok = palvexsim_load_scenario(json, error, sizeof error) == 1;
    if (!ok)
        qWarning("scenario refused: %s", error);
    return ok;
}

bool noPollsFor(int ms) {
    palvexsim_log_idle_polls(1);
    palvexsim_log_clear();
    QTest::qWait(ms);
    const bool quiet = palvexsim_log_count() == 0 && palvexsim_log_dropped() == 0;
    palvexsim_log_idle_polls(0);
    return quiet;
}

QByteArray handshakeStatusLine(QTcpSocket &socket, const QByteArray &request) {
    socket.write(request);
    QByteArray answer;
    const auto headerRead = [&] {
        while (socket.bytesAvailable() > 0 && !answer.contains("\r\n\r\n"))
            answer += socket.read(1);
        return answer.contains("\r\n\r\n");
    };
    // Without a whole header, the failing comparison shows what came.
    if (!QTest::qWaitFor(headerRead))
        return answer;
    return answer.left(answer.indexOf("\r\n"));
}

QWidget *trayMessage() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QBalloonTip") == 0 && widget->isVisible())
            return widget;
    }
    return nullptr;
}

QString trayMessageText(QWidget *message) {
    QStringList texts;
    for (const QLabel *label : message->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

} // namespace protocol_test
