// Protocol 2 as pages see it: real WebSocket clients on /v2 and on the old
// path against a running Window with the simulated reader in-process.
#include "device_notifications.h"
#include "page_support.h"
#include "protocol2/protocol2_pages.h"
#include "service_test_case.h"
#include "window.h"
#include "window_probe.h"

#include <QJsonArray>
#include <QTranslator>

#include <memory>

using namespace protocol_test;

namespace {

// A Page built without arguments connects on the old path instead, so the constructor call alone
// shows which protocol a page speaks.
const QString kV2 = QStringLiteral("/v2");
const QString kHost = QStringLiteral("127.0.0.1");

// Jobs a hundred times faster than a person: a capture takes 15 ms.
const char kFast[] = R"({"speed": 100})";
// A capture that never ends: a finger is asked for and never arrives.
const char kEndless[] = R"({"capture": [{"msg": 1, "delay": 10}], "enrol": [{"msg": 1}]})";
// The same, a hundred times faster.
const char kFastEndless[] = R"({"speed": 100, "capture": [{"msg": 1, "delay": 10}]})";

// A device interface path in the Windows form. The cases hand it to the arrival and removal
// signals they emit themselves, so no USB event is needed.
const QString readerPath =
    QStringLiteral("\\\\?\\USB#VID_0483&PID_5720#6&1a2b3c4&0&1#{a5dcbf10-6530-11d2-901f-"
                   "00c04fb951ed}");

// Text that is not a JSON object gives an empty object, so a look-up in it yields an undefined
// value and the comparison fails instead of crashing.
QJsonObject json(const QString &text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString text(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The first message to `page` from index `from` on that satisfies `match`.
template <typename Match>
QJsonObject waitForMessage(Page &page, Match match, int from = 0, int ms = 10000) {
    // The index counts from the start of page.received, not from `from`, which is why it can be
    // used directly below.
    const int index =
        page.waitForText([&](const QString &message) { return match(json(message)); }, from, ms);
    // An empty object stands for a wait that ran out. Callers test isEmpty() or let the missing
    // fields fail their comparison.
    return index < 0 ? QJsonObject() : json(page.received[index]);
}

// The reply to the request with this id.
QJsonObject replyTo(Page &page, const QJsonValue &id, int ms = 10000, int from = 0) {
    return waitForMessage(
        page,
        [&](const QJsonObject &o) {
            // Progress and picture events carry the job's id too, so the id alone would match
            // them. Only a message with "ok" counts as the reply.
            return o.contains(QStringLiteral("ok")) && o[QStringLiteral("id")] == id;
        },
        from, ms);
}

// Starts a job and waits until the reader asks for the finger.
bool startJob(Page &page, const QJsonValue &id, const char *cmd) {
    // The wait below searches from the page's first message. A page that has already seen a
    // progress event must have its received list cleared first, or the old event passes for the
    // new job's.
    page.send(text({{"id", id}, {"cmd", cmd}}));
    return !waitForMessage(page, [](const QJsonObject &o) {
                return o[QStringLiteral("event")] == QJsonValue("progress");
            }).isEmpty();
}

// A reply without an error, or the empty object of a wait that ran out, gives an empty string,
// which equals none of the codes compared here.
QString errorCode(const QJsonObject &reply) {
    return reply[QStringLiteral("error")].toObject()[QStringLiteral("code")].toString();
}

// The reply to this request: a loop that asks again with the same id must not
// meet the answer to an earlier round.
QJsonObject ask(Page &page, const QJsonObject &request) {
    // Read before sending: with three messages received the search starts at index 3, the first
    // place where the new answer can land.
    const int from = page.received.size();
    page.send(text(request));
    return replyTo(page, request[QStringLiteral("id")], 10000, from);
}

// The page has received nothing, and a request sent now is answered first:
// anything sent to it before would have come before the answer.
void checkNothingReceived(Page &page, bool protocol2) {
    // QCOMPARE returns from this helper only. A failure is recorded, but the calling case runs on,
    // which is why the helper is called at the end of a case.
    QCOMPARE(page.received, QStringList());
    if (protocol2) {
        QCOMPARE(ask(page, {{"id", "last"}, {"cmd", "hello"}})[QStringLiteral("ok")],
                 QJsonValue(true));
    } else {
        // The old path has no hello, so a protocol-1 command with a known answer, workmsg 10,
        // takes its place.
        page.send(QStringLiteral(R"({"cmd":"wsqimage"})"));
        QVERIFY(page.waitFor(1));
        QCOMPARE(parse(page.received[0]).workmsg, 10);
    }
    // The answer is the single message. An event that slipped in between the first check and the
    // answer would make this 2.
    QCOMPARE(page.received.size(), 1);
}

// Searches only the window's own children, by type and without a name. The result is null when
// there is none, so callers have to check it before use.
DeviceNotifications *notificationsOf(Window &window) {
    return window.findChild<DeviceNotifications *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

// Qt Test runs the private slots: init() before each function and each data row, and a slot ending
// in _data to supply rows to its namesake. Each case builds its own Window. A scenario has to be
// loaded before that, so that the reader is opened under it.
class Protocol2Test : public ServiceTestCase {
    Q_OBJECT

private slots:
    void init();

    void helloDescribesTheService();
    void badRequests_data();
    void badRequests();
    void jobDataGoesToItsOwnerAlone();
    void answersGoToTheAskingPageAlone();
    void oneJobAtATime();
    void cancelThenCapture();
    void timeoutLeavesTheReaderReady();
    void ownerLeavingFreesTheReader();
    void protocol1TakesTheReader();
    void noReader();
    void readerEventsReachProtocol2PagesOnly();
    void reopenInterruptsTheJob_data();
    void reopenInterruptsTheJob();
    void idlePageSeesNothingOfAnotherJob_data();
    void idlePageSeesNothingOfAnotherJob();
    void readerEventsOnlyForChanges();
    void reopensPerPageAreBounded();
    void reopenFloodKeepsTheLog();
};

void Protocol2Test::init() {
    // This init() takes the place of the base class's slot, so the common set-up happens only
    // because it is called here.
    ServiceTestCase::init();
    // The default for every case. One that needs another course loads its own scenario over this
    // before it creates the Window.
    QVERIFY(loadScenario(kFast));
}

void Protocol2Test::helloDescribesTheService() {
    Window window;
    Page page(kHost, kV2);
    QVERIFY(page.waitConnected());
    const QJsonObject reply = ask(page, {{"id", 1}, {"cmd", "hello"}});
    QCOMPARE(reply[QStringLiteral("ok")], QJsonValue(true));
    QCOMPARE(reply[QStringLiteral("protocol")], QJsonValue(2));
    QCOMPARE(reply[QStringLiteral("reader")], QJsonValue("ready"));
    QCOMPARE(reply[QStringLiteral("job")], QJsonValue(false));
    // 1,048,576 bytes, the same figure tst_security.cpp uses as its limit: a message of exactly
    // this size is taken and one byte more closes the connection.
    QCOMPARE(reply[QStringLiteral("maxMessageBytes")], QJsonValue(1024 * 1024));
    QVERIFY(!reply[QStringLiteral("version")].toString().isEmpty());
    // Checks the number, not the names, so adding or removing a command means changing this
    // figure.
    QCOMPARE(reply[QStringLiteral("commands")].toArray().size(), 8);
}

void Protocol2Test::badRequests_data() {
    QTest::addColumn<QString>("request");
    // Held as a JSON value, not a string, because an id may be a number or a string and has to
    // come back as the same type.
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("code");
    // Looking up a missing key also gives Undefined, so a row with this value expects a reply that
    // has no id at all.
    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("not JSON") << "capture" << none << "bad-request";
    QTest::newRow("no id") << R"({"cmd":"hello"})" << none << "bad-request";
    // A valid command on the old path, as checkNothingReceived() shows, but unknown here. The
    // reply still carries id 5, so the id is kept even when the command is refused.
    QTest::newRow("unknown command")
        << R"({"id":5,"cmd":"wsqimage"})" << QJsonValue(5) << "bad-request";
    QTest::newRow("colour out of range")
        << R"({"id":"c","cmd":"capture","colour":9})" << QJsonValue("c") << "bad-request";
    // An asterisk is outside the Base64 alphabet. The second template is well formed, so only the
    // first can cause the refusal.
    QTest::newRow("template not Base64")
        << R"({"id":6,"cmd":"match","template1":"*","template2":"AAAA"})" << QJsonValue(6)
        << "bad-request";
    // 513 bytes make 171 groups of three and so 684 Base64 characters without padding. The text is
    // well formed and only its decoded size can be refused, hence a code of its own.
    QTest::newRow("template too large")
        << QStringLiteral(R"({"id":7,"cmd":"match","template1":"%1","template2":"AAAA"})")
               .arg(QString::fromLatin1(QByteArray(513, 'x').toBase64()))
        << QJsonValue(7) << "too-large";
}

void Protocol2Test::badRequests() {
    QFETCH(QString, request);
    QFETCH(QJsonValue, id);
    QFETCH(QString, code);
    Window window;
    Page page(kHost, kV2);
    QVERIFY(page.waitConnected());
    // Sent as raw text and not through ask(), since some rows are not JSON or have no id by which
    // a reply could be found.
    page.send(request);
    QVERIFY(page.waitFor(1));
    // Nothing else has been asked and no event is due, so the first message must be the reply.
    const QJsonObject reply = json(page.received[0]);
    QCOMPARE(reply[QStringLiteral("ok")], QJsonValue(false));
    QCOMPARE(reply[QStringLiteral("id")], id);
    QCOMPARE(errorCode(reply), code);
    QVERIFY(
        !reply[QStringLiteral("error")].toObject()[QStringLiteral("message")].toString().isEmpty());
    // Nothing was started: the page is still served.
    QCOMPARE(ask(page, {{"id", "next"}, {"cmd", "hello"}})[QStringLiteral("job")],
             QJsonValue(false));
}

// An enrolment and a capture: progress with names and placements, pictures,
// and the templates go to the page that started them, and to no other page
// of either protocol.
void Protocol2Test::jobDataGoesToItsOwnerAlone() {
    Window window;
    Page owner(kHost, kV2);
    Page other2(kHost, kV2);
    Page other1;
    for (Page *page : {&owner, &other2, &other1})
        QVERIFY(page->waitConnected());

    // When ask() returns, the job is over and its events are already in owner.received, which the
    // loop below relies on.
    const QJsonObject enrolled = ask(owner, {{"id", "e"}, {"cmd", "enrol"}, {"colour", 2}});
    QCOMPARE(enrolled[QStringLiteral("ok")], QJsonValue(true));
    QVERIFY(
        QByteArray::fromBase64(enrolled[QStringLiteral("template")].toString().toLatin1()).size() >
        60);
    QList<int> codes;
    QList<int> placements;
    int pictures = 0;
    // The list also holds the final reply. It has no "event" and so falls through both branches.
    for (const QString &message : owner.received) {
        const QJsonObject o = json(message);
        if (o[QStringLiteral("event")] == QJsonValue("progress")) {
            QCOMPARE(o[QStringLiteral("id")], QJsonValue("e"));
            codes << o[QStringLiteral("code")].toInt();
            // Zero is a real value here, so a missing field is read as -1 to keep the two apart.
            placements << o[QStringLiteral("placements")].toInt(-1);
        } else if (o[QStringLiteral("event")] == QJsonValue("picture")) {
            QCOMPARE(o[QStringLiteral("id")], QJsonValue("e"));
            // Data that cannot be decoded gives a null image of size 0 by 0, so the size check
            // also catches a broken picture.
            const QImage image = QImage::fromData(
                QByteArray::fromBase64(o[QStringLiteral("image")].toString().toLatin1()), "PNG");
            QCOMPARE(image.size(), QSize(256, 288));
            ++pictures;
        }
    }
    QCOMPARE(codes, QList<int>({1, 2, 3, 2, 3}));
    // Read in step with the codes above: code 1 comes at 0 placements, each code 2 raises the
    // count by one, and the code 3 after it repeats that count. The pairs are 1/0, 2/1, 3/1, 2/2
    // and 3/2.
    QCOMPARE(placements, QList<int>({0, 1, 1, 2, 2}));
    QCOMPARE(pictures, 6);

    const QJsonObject captured = ask(owner, {{"id", 2}, {"cmd", "capture"}});
    QCOMPARE(captured[QStringLiteral("ok")], QJsonValue(true));
    // The search returns the earliest message with id 2, which is the capture's first progress
    // event, since the reply comes last.
    const QJsonObject progress = waitForMessage(
        owner, [](const QJsonObject &o) { return o[QStringLiteral("id")] == QJsonValue(2); });
    QCOMPARE(progress[QStringLiteral("name")], QJsonValue("place-finger"));
    // A capture needs no count of placements, so the field has to be absent, not zero.
    QVERIFY(!progress.contains(QStringLiteral("placements")));

    checkNothingReceived(other2, true);
    checkNothingReceived(other1, false);
}

void Protocol2Test::answersGoToTheAskingPageAlone() {
    Window window;
    Page asking(kHost, kV2);
    Page other2(kHost, kV2);
    Page other1;
    for (Page *page : {&asking, &other2, &other1})
        QVERIFY(page->waitConnected());

    // 156 bytes are 208 Base64 characters, well below the 513 bytes that badRequests() expects to
    // be refused.
    const QString t = QString::fromLatin1(QByteArray(156, '\x03').toBase64());
    QCOMPARE(ask(asking, {{"id", 1},
                          {"cmd", "match"},
                          {"template1", t},
                          {"template2", t}})[QStringLiteral("ok")],
             QJsonValue(true));
    // The scenario loaded by init() names no serial, so this is the simulator's own default.
    QCOMPARE(ask(asking, {{"id", 2}, {"cmd", "serial"}})[QStringLiteral("serial")],
             QJsonValue("SIM00001"));
    const QJsonObject sample = ask(asking, {{"id", 3}, {"cmd", "sample"}});
    // The answer has to be the resource byte for byte. Comparing decoded pictures would miss a
    // file that had been encoded again on the way.
    QFile resource(QStringLiteral(":/images/default.jpg"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QCOMPARE(QByteArray::fromBase64(sample[QStringLiteral("image")].toString().toLatin1()),
             resource.readAll());
    // The reader was ready and is ready again: no news for the other pages.
    QCOMPARE(ask(asking, {{"id", 4}, {"cmd", "reopen"}})[QStringLiteral("ready")],
             QJsonValue(true));

    checkNothingReceived(other2, true);
    checkNothingReceived(other1, false);
}

void Protocol2Test::oneJobAtATime() {
    QVERIFY(loadScenario(kEndless));
    Window window;
    Page first(kHost, kV2);
    Page second(kHost, kV2);
    Page old;
    for (Page *page : {&first, &second, &old})
        QVERIFY(page->waitConnected());

    // The job has to be running before the second page asks. Otherwise its enrol could be the one
    // that starts, and the first page's would be refused.
    QVERIFY(startJob(first, "job", "capture"));
    // The command doubles as the id, which gives each of the three requests an id of its own.
    for (const char *cmd : {"enrol", "capture", "reopen"})
        QCOMPARE(errorCode(ask(second, {{"id", cmd}, {"cmd", cmd}})), QStringLiteral("busy"));
    // The page that owns the job gets no exception: it has to cancel before it can start another.
    QCOMPARE(errorCode(ask(first, {{"id", "again"}, {"cmd", "enrol"}})), QStringLiteral("busy"));
    QCOMPARE(ask(second, {{"id", "h"}, {"cmd", "hello"}})[QStringLiteral("job")], QJsonValue(true));
    // Cancel ends only the sender's own job.
    QCOMPARE(ask(second, {{"id", "c"}, {"cmd", "cancel"}})[QStringLiteral("cancelled")],
             QJsonValue(false));
    // The other page's cancel has been answered by now, so a job still reported here has survived
    // it.
    QCOMPARE(ask(first, {{"id", "h"}, {"cmd", "hello"}})[QStringLiteral("job")], QJsonValue(true));
    QCOMPARE(old.received, QStringList());
}

void Protocol2Test::cancelThenCapture() {
    // Only the enrolment waits for ever. The capture keeps the simulator's normal course, so the
    // one after the cancel can finish.
    QVERIFY(loadScenario(R"({"speed": 100, "enrol": [{"msg": 1, "delay": 10}]})"));
    Window window;
    Page page(kHost, kV2);
    QVERIFY(page.waitConnected());
    QVERIFY(startJob(page, "e", "enrol"));

    // If one progress event has arrived, this is 1. The job's own reply then lands at index 1, the
    // cancel's reply at index 2, and the size becomes 3.
    const int before = page.received.size();
    QCOMPARE(ask(page, {{"id", "c"}, {"cmd", "cancel"}})[QStringLiteral("cancelled")],
             QJsonValue(true));
    // The job's own reply, then the cancel's reply; the reader, opened again
    // for the next job, is as ready as before, which is no news.
    QCOMPARE(page.received.size(), before + 2);
    const QJsonObject ended = json(page.received[before]);
    QCOMPARE(ended[QStringLiteral("id")], QJsonValue("e"));
    QCOMPARE(errorCode(ended), QStringLiteral("cancelled"));

    // Sent straight after the cancel with no pause, so the reader must already be usable when the
    // cancel's reply arrives.
    const QJsonObject captured = ask(page, {{"id", "next"}, {"cmd", "capture"}});
    QCOMPARE(captured[QStringLiteral("ok")], QJsonValue(true));
    QVERIFY(!captured[QStringLiteral("template")].toString().isEmpty());
}

void Protocol2Test::timeoutLeavesTheReaderReady() {
    QVERIFY(loadScenario(R"({"speed": 100, "capture": [{"msg": 1, "delay": 10}]})"));
    Window window;
    Page page(kHost, kV2);
    QVERIFY(page.waitConnected());
    // The 200 ms deadline is the only thing that can end this job: the scenario sends no finger
    // and the page sends no cancel.
    const QJsonObject reply = ask(page, {{"id", 1}, {"cmd", "capture"}, {"timeout", 200}});
    QCOMPARE(errorCode(reply), QStringLiteral("timeout"));
    // The reader was closed and opened again: an enrolment runs whole.
    const QJsonObject enrolled = ask(page, {{"id", 2}, {"cmd", "enrol"}});
    QCOMPARE(enrolled[QStringLiteral("ok")], QJsonValue(true));
}

void Protocol2Test::ownerLeavingFreesTheReader() {
    QVERIFY(loadScenario(R"({"speed": 100, "enrol": [{"msg": 1, "delay": 10}]})"));
    Window window;
    auto leaving = std::make_unique<Page>(kHost, kV2);
    Page next(kHost, kV2);
    QVERIFY(leaving->waitConnected());
    QVERIFY(next.waitConnected());
    // Waits for the first progress event, so the page leaves in the middle of a job and not before
    // it has begun.
    QVERIFY(startJob(*leaving, 1, "enrol"));
    leaving->socket.close();
    // The service hears of the closed socket only when the event loop gets to it, so hello is
    // asked again until the job is gone. ask() skips the answers to earlier rounds, which all bear
    // the same id.
    QTRY_COMPARE(ask(next, {{"id", "h"}, {"cmd", "hello"}})[QStringLiteral("job")],
                 QJsonValue(false));
    next.received.clear();
    const QJsonObject captured = ask(next, {{"id", 2}, {"cmd", "capture"}});
    QCOMPARE(captured[QStringLiteral("ok")], QJsonValue(true));
}

// Protocol 1 restarts the job whoever started it, as it always did; the
// protocol-2 owner is told, and protocol 1's pages get the new job's messages.
void Protocol2Test::protocol1TakesTheReader() {
    // The enrolment hangs and the capture does not, so the job protocol 1 puts in its place can
    // run to its end.
    QVERIFY(loadScenario(R"({"speed": 100, "enrol": [{"msg": 1, "delay": 10}]})"));
    Window window;
    Page owner(kHost, kV2);
    Page old;
    QVERIFY(owner.waitConnected());
    QVERIFY(old.waitConnected());
    QVERIFY(startJob(owner, "e", "enrol"));
    old.send(QStringLiteral(R"({"cmd":"capture"})"));
    // Waited for first: the owner gets its own reply about the lost job and is not left to notice
    // a silence.
    QCOMPARE(errorCode(replyTo(owner, QJsonValue("e"))), QStringLiteral("interrupted"));
    QTRY_VERIFY(codes(old.received).contains(5));
    QCOMPARE(codes(old.received).first(), 1);
    // Message 5 has arrived by now. Taking the last message also demands that nothing follows it.
    const Message end = parse(old.received.last());
    QCOMPARE(end.workmsg, 5);
    QCOMPARE(end.retmsg, 1);
}

void Protocol2Test::noReader() {
    // The reader cannot be opened at all, yet the service starts and answers. The cases below
    // differ in how they say so: an error for jobs, a plain value for the rest.
    QVERIFY(loadScenario(R"({"open": false})"));
    Window window;
    Page page(kHost, kV2);
    QVERIFY(page.waitConnected());
    QCOMPARE(ask(page, {{"id", 0}, {"cmd", "hello"}})[QStringLiteral("reader")],
             QJsonValue("not-ready"));
    for (const char *cmd : {"enrol", "capture"})
        QCOMPARE(errorCode(ask(page, {{"id", cmd}, {"cmd", cmd}})), QStringLiteral("no-reader"));
    // Null, not an error and not a missing key: a look-up of a missing key gives Undefined, which
    // does not equal Null.
    QCOMPARE(ask(page, {{"id", 1}, {"cmd", "serial"}})[QStringLiteral("serial")],
             QJsonValue(QJsonValue::Null));
    // A reopen that fails is still an answered request, with the outcome in "ready".
    QCOMPARE(ask(page, {{"id", 2}, {"cmd", "reopen"}})[QStringLiteral("ready")], QJsonValue(false));
}

void Protocol2Test::readerEventsReachProtocol2PagesOnly() {
    Window window;
    Page page(kHost, kV2);
    Page old;
    QVERIFY(page.waitConnected());
    QVERIFY(old.waitConnected());
    DeviceNotifications *notifications = notificationsOf(window);
    QVERIFY(notifications);

    // The simulator's state and the notification are separate steps. The state is set first, so
    // whatever the signal sets off already finds the reader gone.
    palvexsim_set_attached(0);
    emit notifications->deviceRemoved(readerPath);
    QVERIFY(page.waitFor(1));
    // Whole objects are compared, so an extra field, such as a job's id, would fail here.
    QCOMPARE(json(page.received[0]),
             QJsonObject({{"event", "reader"}, {"change", "removed"}, {"reader", "not-ready"}}));

    palvexsim_set_attached(1);
    emit notifications->deviceArrived(readerPath);
    QVERIFY(page.waitFor(2));
    // Plugging in does not make the reader usable yet: this event goes out before the reader is
    // opened, so it still says not-ready.
    QCOMPARE(json(page.received[1]),
             QJsonObject({{"event", "reader"}, {"change", "arrived"}, {"reader", "not-ready"}}));
    // The service opens an arrived reader after a pause.
    QVERIFY(page.waitFor(3));
    QCOMPARE(json(page.received[2]),
             QJsonObject({{"event", "reader"}, {"change", "ready"}, {"reader", "ready"}}));
    QCOMPARE(old.received, QStringList());
}

void Protocol2Test::reopenInterruptsTheJob_data() {
    QTest::addColumn<QString>("reopen");
    QTest::newRow("Relink Device") << "relink";
    QTest::newRow("protocol-1 opendevice") << "opendevice";
    QTest::newRow("a reader plugged in") << "arrival";
}

// The library forgets a job when the reader is opened again, so the job ends
// then, not at its deadline.
void Protocol2Test::reopenInterruptsTheJob() {
    QFETCH(QString, reopen);
    QVERIFY(loadScenario(kEndless));
    Window window;
    WindowProbe probe(window);
    Page owner(kHost, kV2);
    Page old;
    QVERIFY(owner.waitConnected());
    QVERIFY(old.waitConnected());
    // Ten minutes, far beyond the ten seconds replyTo() waits, so the reply below cannot come from
    // the deadline.
    owner.send(text({{"id", "j"}, {"cmd", "capture"}, {"timeout", 600000}}));
    QVERIFY(!waitForMessage(owner, [](const QJsonObject &o) {
                 return o[QStringLiteral("event")] == QJsonValue("progress");
             }).isEmpty());

    if (reopen == QLatin1String("relink")) {
        probe.relinkAction()->trigger();
    } else if (reopen == QLatin1String("opendevice")) {
        old.send(QStringLiteral(R"({"cmd":"opendevice"})"));
    } else {
        // No removal comes first: an arrival alone has to reopen the reader and end the job.
        emit notificationsOf(window)->deviceArrived(readerPath);
    }
    QCOMPARE(errorCode(replyTo(owner, QJsonValue("j"))), QStringLiteral("interrupted"));
    // Asked once, without retrying: when the interrupted reply is out, the job must be gone and
    // the reader ready again.
    const QJsonObject hello = ask(owner, {{"id", "h"}, {"cmd", "hello"}});
    QCOMPARE(hello[QStringLiteral("job")], QJsonValue(false));
    QCOMPARE(hello[QStringLiteral("reader")], QJsonValue("ready"));
    // startJob() searches from the first message, so the old job's progress event would satisfy it
    // at once if it were left here.
    owner.received.clear();
    QVERIFY(startJob(owner, "next", "enrol"));
}

void Protocol2Test::idlePageSeesNothingOfAnotherJob_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("timed out") << "timeout";
    QTest::newRow("owner closed") << "close";
    QTest::newRow("succeeded") << "success";
}

// However another page's job ends, and though the reader is reopened after
// some endings, an idle page is not told.
void Protocol2Test::idlePageSeesNothingOfAnotherJob() {
    QFETCH(QString, end);
    // Only the "success" row may run to its end. The other three need a capture that still waits
    // when they end it.
    QVERIFY(loadScenario(end == QLatin1String("success") ? kFast : kFastEndless));
    Window window;
    Page idle(kHost, kV2);
    Page third(kHost, kV2);
    auto owner = std::make_unique<Page>(kHost, kV2);
    for (Page *page : {&idle, &third, owner.get()})
        QVERIFY(page->waitConnected());

    // 200 ms ends the job by itself in the "timeout" row. In the others ten minutes keep the
    // deadline out of the way.
    const int timeout = end == QLatin1String("timeout") ? 200 : 600000;
    owner->send(text({{"id", "j"}, {"cmd", "capture"}, {"timeout", timeout}}));
    QVERIFY(!waitForMessage(*owner, [](const QJsonObject &o) {
                 return o[QStringLiteral("event")] == QJsonValue("progress");
             }).isEmpty());
    if (end == QLatin1String("cancel")) {
        QCOMPARE(ask(*owner, {{"id", "c"}, {"cmd", "cancel"}})[QStringLiteral("cancelled")],
                 QJsonValue(true));
    } else if (end == QLatin1String("close")) {
        owner->socket.close();
        // The third page does the polling. If the idle page asked, its list would no longer be
        // empty for the check at the end.
        QTRY_COMPARE(ask(third, {{"id", "h"}, {"cmd", "hello"}})[QStringLiteral("job")],
                     QJsonValue(false));
    } else {
        // Reached by the "timeout" and "success" rows, where the job ends without further help;
        // only the second expects ok to be true.
        const QJsonObject reply = replyTo(*owner, QJsonValue("j"));
        QCOMPARE(reply[QStringLiteral("ok")], QJsonValue(end == QLatin1String("success")));
    }
    checkNothingReceived(idle, true);
}

// Reopens that leave the reader as it was send nothing; a reopen that fails,
// or one that works after a failure, is news to every protocol-2 page.
void Protocol2Test::readerEventsOnlyForChanges() {
    Window window;
    Page page(kHost, kV2);
    Page old;
    QVERIFY(page.waitConnected());
    QVERIFY(old.waitConnected());
    // Each step waits for the old page's answer before the attached state changes again, so every
    // reopen meets the state meant for it.
    const auto openDevice = [&old](bool attached) {
        palvexsim_set_attached(attached ? 1 : 0);
        const int before = old.received.size();
        old.send(QStringLiteral(R"({"cmd":"opendevice"})"));
        return old.waitFor(before + 1);
    };
    // The reader starts ready. The first true changes nothing, the first false sends "failed", the
    // second false nothing, the next true sends "ready" and the last nothing: two events from five
    // reopens.
    for (bool attached : {true, false, false, true, true})
        QVERIFY(openDevice(attached));
    QCOMPARE(ask(page, {{"id", "h"}, {"cmd", "hello"}})[QStringLiteral("reader")],
             QJsonValue("ready"));
    // The two events and the answer to hello. As hello was sent last, a third event would already
    // have been counted.
    QCOMPARE(page.received.size(), 3);
    QCOMPARE(json(page.received[0]),
             QJsonObject({{"event", "reader"}, {"change", "failed"}, {"reader", "not-ready"}}));
    QCOMPARE(json(page.received[1]),
             QJsonObject({{"event", "reader"}, {"change", "ready"}, {"reader", "ready"}}));
}

// At the bound every reopen is served; one past it gets busy, for this page
// alone.
void Protocol2Test::reopensPerPageAreBounded() {
    Window window;
    Page idle(kHost, kV2);
    Page asking(kHost, kV2);
    Page other(kHost, kV2);
    for (Page *page : {&idle, &asking, &other})
        QVERIFY(page->waitConnected());

    // Each request waits for its reply, and all of them, with the one after the loop, have to fall
    // within one window of kReopenWindowMs for the bound to be reached.
    for (int i = 0; i < Protocol2Pages::kReopensPerWindow; ++i)
        QCOMPARE(ask(asking, {{"id", i}, {"cmd", "reopen"}})[QStringLiteral("ready")],
                 QJsonValue(true));
    const QJsonObject refused = ask(asking, {{"id", "past"}, {"cmd", "reopen"}});
    QCOMPARE(errorCode(refused), QStringLiteral("busy"));
    // The count belongs to a page, so this one can still reopen while its neighbour is refused.
    QCOMPARE(ask(other, {{"id", "o"}, {"cmd", "reopen"}})[QStringLiteral("ready")],
             QJsonValue(true));
    // No job is running, so the busy above came from the bound and not from a job.
    QCOMPARE(ask(asking, {{"id", "h"}, {"cmd", "hello"}})[QStringLiteral("job")],
             QJsonValue(false));
    checkNothingReceived(idle, true);
}

// A page of either protocol that reopens the reader again and again adds one
// line for itself, and one for being refused, so earlier refusals stay.
void Protocol2Test::reopenFloodKeepsTheLog() {
    const QString refusal = QStringLiteral("Refused a page from origin https://elsewhere.example");
    Window window;
    WindowProbe probe(window);
    Page refused(kHost, QStringLiteral("/"), QStringLiteral("https://elsewhere.example"));
    // The refusal has to be in the log before the flood begins, as it is the line that must still
    // be there at the end.
    QTRY_VERIFY(probe.logLines().contains(refusal));
    Page asking(kHost, kV2);
    Page old;
    QVERIFY(asking.waitConnected());
    QVERIFY(old.waitConnected());
    // Both pages count here whatever their protocol, and the refused one does not. Waiting for
    // them puts their own log lines before the mark taken next.
    QTRY_COMPARE(probe.pageCount(), 2);
    const int before = probe.logLines().size();

    // As many requests as the log holds lines: one line for each would push out everything that
    // was there before.
    const int flood = WindowProbe::maxLogLines();
    for (int i = 0; i < flood; ++i)
        asking.send(text({{"id", i}, {"cmd", "reopen"}}));
    // Messages from one page are handled in order, so a reply to the last id means the whole flood
    // has been dealt with.
    QVERIFY(!replyTo(asking, flood - 1, 30000).isEmpty());
    for (int i = 0; i < flood; ++i)
        old.send(QStringLiteral(R"({"cmd":"opendevice"})"));
    // Any message at index flood - 1 will do: it means that as many answers as requests have come
    // back.
    QVERIFY(old.waitForText([](const QString &) { return true; }, flood - 1, 30000) >= 0);

    // Kept with its placeholders because the same text is the key looked up in the Chinese
    // catalogue below.
    const QString source =
        QStringLiteral("Refused to reopen the reader for %1: more than %2 reopens in %3 s");
    // The first two lines come from the protocol-2 page, its one reopen line and its one refusal,
    // and the third from the old page. Each arg() fills the lowest placeholder left: the page, the
    // count, then the window in seconds.
    QCOMPARE(probe.logLines().mid(before),
             QStringList({QStringLiteral("Fingerprint Ready!"),
                          source.arg(asking.serverSideName())
                              .arg(Protocol2Pages::kReopensPerWindow)
                              .arg(Protocol2Pages::kReopenWindowMs / 1000),
                          QStringLiteral("Fingerprint Ready!")}));
    QVERIFY(probe.logLines().contains(refusal));

    QTranslator chinese;
    QVERIFY(chinese.load(QStringLiteral(":/Chinese.qm")));
    // The Chinese sentence names the seconds before the count, so %3 stands before %2. The
    // numbers, not the positions, decide which value goes where.
    QCOMPARE(chinese.translate("Window", source.toUtf8().constData()),
             QStringLiteral("已拒绝为 %1 重新打开指纹设备：%3 秒内超过 %2 次"));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so its moc output
// has to be included at the end.
QTEST_MAIN(Protocol2Test)
#include "tst_protocol2.moc"
