// Capture and enrolment jobs as pages see them: the work loop of a running
// Window polling the simulated reader, observed through real WebSocket
// clients and the reader's call log.
#include "device_notifications.h"
#include "page_support.h"
#include "service_test_case.h"
#include "window.h"
#include "window_probe.h"

#include "device/palvex.h"

#include <QApplication>
#include <QImage>
#include <vector>

using namespace protocol_test;

namespace {

QByteArray fromBase64(const QString &text) {
    return QByteArray::fromBase64(text.toLatin1());
}

// The picture the page should get for the reader's current raw image,
// worked out here pixel by pixel rather than through the service's code.
QVector<QRgb> expectedPixels(int color, int transparent, QSize *size) {
    int width = 0;
    int height = 0;
    GetImageSize(&width, &height);
    std::vector<unsigned char> raw(PALVEX_IMAGE_BYTES);
    int aux = 0;
    GetRawImage(raw.data(), &aux);
    *size = QSize(width, height);
    QVector<QRgb> pixels;
    for (int i = 0; i < width * height; ++i) {
        const int g = raw[size_t(i)];
        pixels << qRgba(color == 1 ? 255 : g, color == 2 ? 255 : g, color == 3 ? 255 : g,
                        transparent == 1 ? 255 - g : 255);
    }
    return pixels;
}

QVector<QRgb> pixelsOf(const QImage &image) {
    QVector<QRgb> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out << image.pixel(x, y);
    return out;
}

// Checks one image message against the reader's current picture.
void checkPicture(const QString &text, int color, int transparent) {
    const Message m = parse(text);
    QCOMPARE(m.workmsg, 7);
    QCOMPARE(m.retmsg, 0);
    QCOMPARE(m.data1, QStringLiteral("null"));
    QCOMPARE(m.data2, QStringLiteral("null"));
    const QByteArray png = fromBase64(m.image);
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(png, "PNG");
    QSize size;
    const QVector<QRgb> expected = expectedPixels(color, transparent, &size);
    QCOMPARE(image.size(), size);
    QVERIFY(pixelsOf(image) == expected);
}

QString endMessage(int workmsg, int retmsg, const QByteArray *tp) {
    return QStringLiteral(
               R"({"data1":"%1","data2":"null","image":"null","retmsg":%2,"workmsg":%3})")
        .arg(tp ? QString::fromLatin1(tp->toBase64()) : QStringLiteral("null"))
        .arg(retmsg)
        .arg(workmsg);
}

// The call log, one "call=result" per entry.
QStringList callsWithResults() {
    QStringList calls;
    char text[128];
    int result = 0;
    for (int i = 0; palvexsim_log_entry(i, text, sizeof text, &result) == 1; ++i)
        calls << QStringLiteral("%1=%2").arg(QLatin1String(text)).arg(result);
    return calls;
}

QByteArray libraryTemplate(bool enrol) {
    QByteArray tp(PALVEX_TEMPLATE_BYTES, '\0');
    int size = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(tp.data());
    enrol ? GetTemplateByEnl(bytes, &size) : GetTemplateByCap(bytes, &size);
    tp.resize(size);
    return tp;
}

// Simulated time moves only when a step tells it to; each step lets exactly
// the next scripted event fall due and waits for the page to receive it.
bool advanceAndReceive(Page &page, int ms, int count) {
    palvexsim_advance_ms(ms);
    return page.waitFor(count);
}

// Sends a command that starts a job and waits until the library was asked,
// so that simulated time advanced afterwards counts for the new job.
bool startJob(Page &page, const QString &text) {
    const QString call = text.contains(QStringLiteral("\"enrol\""))
                             ? QStringLiteral("EnrollTemplate()")
                             : QStringLiteral("CaptureTemplate()");
    const int before = simLog().count(call);
    page.send(text);
    return QTest::qWaitFor([&] { return simLog().count(call) > before; }, 5000);
}

// The protocol-2 reply to the request with this id.
QJsonObject replyTo(Page &page, const QString &id) {
    const int index = page.waitForText([&](const QString &text) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        return o.contains(QStringLiteral("ok")) && o[QStringLiteral("id")] == QJsonValue(id);
    });
    return index < 0 ? QJsonObject()
                     : QJsonDocument::fromJson(page.received[index].toUtf8()).object();
}

QJsonObject askProtocol2(Page &page, const QString &id, const QString &cmd) {
    page.send(QStringLiteral(R"({"id":"%1","cmd":"%2"})").arg(id, cmd));
    return replyTo(page, id);
}

const QString readerPath =
    QStringLiteral("\\\\?\\USB#VID_0483&PID_5720#6&1a2b3c4&0&1#{a5dcbf10-6530-11d2-901f-"
                   "00c04fb951ed}");

struct Connected {
    Window window;
    WindowProbe probe{window};
    Page page;
    bool ready() {
        return page.waitConnected() &&
               QTest::qWaitFor([this] { return probe.clients().size() == 1; }, 5000);
    }
};

} // namespace

class WorkLoopTest : public ServiceTestCase {
    Q_OBJECT

private slots:
    void wholeCaptureAsAPageSeesIt();
    void pictureFollowsJobOptions_data();
    void pictureFollowsJobOptions();
    void wholeEnrolmentAsAPageSeesIt();
    void failedJobs_data();
    void failedJobs();
    void onlyKnownCodesAreForwarded();
    void endMessageChoosesTheTemplate();
    void secondCaptureWhileOneRuns();
    void pageJoiningMidJobReceivesTheRest();
    void pictureSizes_data();
    void pictureSizes();
    void sameFingerMatchesHighOthersLow_data();
    void sameFingerMatchesHighOthersLow();
    void reopenEndsTheForgottenJob_data();
    void reopenEndsTheForgottenJob();
};

void WorkLoopTest::wholeCaptureAsAPageSeesIt() {
    palvexsim_set_manual_clock(1);
    Connected c;
    QVERIFY(c.ready());
    palvexsim_log_clear();
    QVERIFY(startJob(c.page, QStringLiteral(R"({"cmd":"capture","data1":"2","data2":"1"})")));

    // The default capture: finger placed, three pictures, the template.
    QVERIFY(advanceAndReceive(c.page, 50, 1));
    QCOMPARE(
        c.page.received[0],
        QStringLiteral(R"({"data1":"null","data2":"null","image":"null","retmsg":0,"workmsg":1})"));
    for (int picture = 1; picture <= 3; ++picture) {
        QVERIFY(advanceAndReceive(c.page, picture == 1 ? 450 : 350, 1 + picture));
        checkPicture(c.page.received.last(), 2, 1);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(advanceAndReceive(c.page, 250, 5));
    const QStringList calls = callsWithResults();
    const QByteArray tp = libraryTemplate(false);
    QVERIFY(tp.size() > 0);
    QCOMPARE(c.page.received[4], endMessage(5, 1, &tp));
    QVERIFY(noPollsFor(50));
    QCOMPARE(c.page.received.size(), 5);

    // Every poll asks for the outcome right after the work message; the
    // picture and the template are fetched on their own messages only.
    QStringList afterPolls;
    for (int i = 0; i < calls.size(); ++i) {
        if (!calls[i].startsWith(QStringLiteral("GetWorkMsg()")))
            continue;
        QVERIFY(i + 1 < calls.size());
        QVERIFY(calls[i + 1].startsWith(QStringLiteral("GetRetMsg()")));
        afterPolls << calls[i] + QLatin1Char(' ') + (i + 2 < calls.size() ? calls[i + 2] : "");
    }
    QCOMPARE(afterPolls, QStringList({
                             "GetWorkMsg()=1 GetWorkMsg()=7",
                             "GetWorkMsg()=7 GetImageSize(ptr,ptr)=1",
                             "GetWorkMsg()=7 GetImageSize(ptr,ptr)=1",
                             "GetWorkMsg()=7 GetImageSize(ptr,ptr)=1",
                             "GetWorkMsg()=5 GetTemplateByCap(ptr,ptr)=1",
                         }));
}

void WorkLoopTest::pictureFollowsJobOptions_data() {
    QTest::addColumn<QString>("options"); // members of the command besides "cmd"
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("transparent");
    QTest::newRow("red opaque") << R"("data1":"1","data2":"0")" << 1 << 0;
    QTest::newRow("green transparent") << R"("data1":"2","data2":"1")" << 2 << 1;
    QTest::newRow("blue, data2 absent") << R"("data1":"3")" << 3 << 0;
    QTest::newRow("4 is grey") << R"("data1":"4","data2":"1")" << 0 << 1;
    QTest::newRow("number 2 is grey") << R"("data1":2,"data2":"1")" << 0 << 1;
    QTest::newRow("number 1 is opaque") << R"("data1":"1","data2":1)" << 1 << 0;
    QTest::newRow("text with a space") << R"("data1":"2 ","data2":" 1")" << 0 << 0;
    QTest::newRow("no options") << "" << 0 << 0;
}

void WorkLoopTest::pictureFollowsJobOptions() {
    QFETCH(QString, options);
    QFETCH(int, color);
    QFETCH(int, transparent);
    QVERIFY(loadScenario(R"({"capture":[{"msg":7},{"msg":5}],"enrol":[{"msg":7},{"msg":6}]})"));
    Connected c;
    QVERIFY(c.ready());
    // The options of one job must not leak into the next.
    c.page.send(QStringLiteral(R"({"cmd":"enrol","data1":"3","data2":"1"})"));
    QVERIFY(c.page.waitFor(2));
    c.page.received.clear();

    const QString sep = options.isEmpty() ? QString() : QStringLiteral(",");
    c.page.send(QStringLiteral(R"({"cmd":"capture")") + sep + options + QLatin1Char('}'));
    QVERIFY(c.page.waitFor(2));
    checkPicture(c.page.received[0], color, transparent);
    QCOMPARE(parse(c.page.received[1]).workmsg, 5);
}

void WorkLoopTest::wholeEnrolmentAsAPageSeesIt() {
    QVERIFY(loadScenario(R"({"speed":1000})"));
    Connected c;
    QVERIFY(c.ready());
    c.page.send(QStringLiteral(R"({"cmd":"enrol","data1":"1"})"));
    QVERIFY(c.page.waitFor(12));
    QVERIFY(noPollsFor(50));
    QCOMPARE(codes(c.page.received), QList<int>({1, 7, 7, 2, 3, 7, 7, 2, 3, 7, 7, 6}));
    const QByteArray tp = libraryTemplate(true);
    QVERIFY(tp.size() > 0);
    QCOMPARE(c.page.received.last(), endMessage(6, 1, &tp));
    for (const QString &text : c.page.received) {
        const Message m = parse(text);
        if (m.workmsg == 7) {
            const QImage image = QImage::fromData(fromBase64(m.image), "PNG");
            QCOMPARE(image.size(), QSize(256, 288));
            // Red ridges on an opaque background.
            QCOMPARE(qAlpha(image.pixel(128, 144)), 255);
            QCOMPARE(qRed(image.pixel(128, 144)), 255);
        } else {
            QCOMPARE(m.keys, QStringList({"data1", "data2", "image", "retmsg", "workmsg"}));
            QCOMPARE(m.image, QStringLiteral("null"));
        }
    }
}

void WorkLoopTest::failedJobs_data() {
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QList<int>>("expectedCodes");
    QTest::newRow("capture fails") << QByteArray(R"({"capture":[{"msg":1},{"msg":5,"ok":false}]})")
                                   << "capture" << QList<int>{1, 5};
    QTest::newRow("enrolment fails")
        << QByteArray(R"({"enrol":[{"msg":1},{"msg":7},{"msg":6,"ok":false}]})") << "enrol"
        << QList<int>{1, 7, 6};
    QTest::newRow("no reader, capture")
        << QByteArray(R"({"attached":false})") << "capture" << QList<int>{5};
    QTest::newRow("no reader, enrol")
        << QByteArray(R"({"attached":false})") << "enrol" << QList<int>{6};
}

void WorkLoopTest::failedJobs() {
    QFETCH(QByteArray, scenario);
    QFETCH(QString, cmd);
    QFETCH(QList<int>, expectedCodes);
    QVERIFY(loadScenario(scenario.constData()));
    Connected c;
    QVERIFY(c.ready());
    palvexsim_log_clear();
    c.page.send(QStringLiteral(R"({"cmd":"%1"})").arg(cmd));
    QVERIFY(c.page.waitFor(expectedCodes.size()));
    QVERIFY(noPollsFor(50));
    QCOMPARE(codes(c.page.received), expectedCodes);
    QCOMPARE(c.page.received.last(), endMessage(expectedCodes.last(), 0, nullptr));
    QVERIFY(!simLog().contains(QStringLiteral("GetTemplateBy")));
}

void WorkLoopTest::onlyKnownCodesAreForwarded() {
    QVERIFY(loadScenario(R"({"capture":[{"msg":4},{"msg":0},{"msg":9},{"msg":8},{"msg":10},
        {"msg":255},{"msg":254},{"msg":256},{"msg":-1},{"msg":-255},{"msg":3},{"msg":15},
        {"msg":2},{"msg":19},{"msg":1},{"msg":7},{"msg":5}]})"));
    Connected c;
    QVERIFY(c.ready());
    c.page.send(QStringLiteral(R"({"cmd":"capture"})"));
    QVERIFY(c.page.waitFor(7));
    QVERIFY(noPollsFor(50));
    QCOMPARE(codes(c.page.received), QList<int>({8, 255, 3, 2, 1, 7, 5}));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(c.page.received[i],
                 QStringLiteral(
                     R"({"data1":"null","data2":"null","image":"null","retmsg":0,"workmsg":%1})")
                     .arg(codes(c.page.received)[i]));
    }
}

void WorkLoopTest::endMessageChoosesTheTemplate() {
    // A capture job that the library ends as an enrolment sends the
    // enrolment template: the end code decides, not the command.
    QVERIFY(loadScenario(R"({"capture":[{"msg":1},{"msg":6}]})"));
    Connected c;
    QVERIFY(c.ready());
    palvexsim_log_clear();
    c.page.send(QStringLiteral(R"({"cmd":"capture"})"));
    QVERIFY(c.page.waitFor(2));
    QVERIFY(noPollsFor(50));
    const QByteArray tp = libraryTemplate(true);
    QVERIFY(tp.size() > 0);
    QCOMPARE(c.page.received[1], endMessage(6, 1, &tp));
}

void WorkLoopTest::secondCaptureWhileOneRuns() {
    palvexsim_set_manual_clock(1);
    Connected c;
    QVERIFY(c.ready());
    QVERIFY(startJob(c.page, QStringLiteral(R"({"cmd":"capture","data1":"3"})")));
    QVERIFY(advanceAndReceive(c.page, 50, 1));
    QVERIFY(advanceAndReceive(c.page, 450, 2));
    checkPicture(c.page.received[1], 3, 0);

    // Restarted: the library starts over and the new options hold.
    QVERIFY(startJob(c.page, QStringLiteral(R"({"cmd":"capture","data1":"1","data2":"1"})")));
    QVERIFY(advanceAndReceive(c.page, 50, 3));
    QVERIFY(advanceAndReceive(c.page, 450, 4));
    checkPicture(c.page.received[3], 1, 1);
    palvexsim_advance_ms(350);
    palvexsim_advance_ms(350);
    QVERIFY(advanceAndReceive(c.page, 250, 7));
    QVERIFY(noPollsFor(50));
    QCOMPARE(codes(c.page.received), QList<int>({1, 7, 1, 7, 7, 7, 5}));
    QCOMPARE(parse(c.page.received.last()).retmsg, 1);
}

void WorkLoopTest::pageJoiningMidJobReceivesTheRest() {
    palvexsim_set_manual_clock(1);
    Connected c;
    QVERIFY(c.ready());
    QVERIFY(startJob(c.page, QStringLiteral(R"({"cmd":"capture"})")));
    QVERIFY(advanceAndReceive(c.page, 50, 1));
    QVERIFY(advanceAndReceive(c.page, 450, 2));

    Page late;
    QVERIFY(late.waitConnected());
    QTRY_COMPARE(c.probe.clients().size(), 2);
    QVERIFY(advanceAndReceive(c.page, 350, 3));
    QVERIFY(advanceAndReceive(c.page, 350, 4));
    QVERIFY(advanceAndReceive(c.page, 250, 5));
    QVERIFY(late.waitFor(3));
    QCOMPARE(codes(late.received), QList<int>({7, 7, 5}));
    QCOMPARE(late.received, c.page.received.mid(2));
}

void WorkLoopTest::pictureSizes_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("fetched");  // GetRawImage called
    QTest::addColumn<QSize>("picture"); // empty size: empty "image"
    QTest::newRow("zero width") << 0 << 288 << true << QSize();
    QTest::newRow("zero height") << 256 << 0 << true << QSize();
    QTest::newRow("negative width") << -5 << 10 << true << QSize();
    QTest::newRow("both negative, large") << -1000 << -1000 << false << QSize();
    QTest::newRow("one row too many") << 256 << 385 << false << QSize();
    QTest::newRow("product wraps to 0 in 32 bits") << 65536 << 65536 << false << QSize();
    QTest::newRow("exactly the buffer") << 256 << 384 << true << QSize(256, 384);
    QTest::newRow("not square") << 100 << 37 << true << QSize(100, 37);
    QTest::newRow("one pixel") << 1 << 1 << true << QSize(1, 1);
}

void WorkLoopTest::pictureSizes() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, fetched);
    QFETCH(QSize, picture);
    const QByteArray scenario =
        QStringLiteral(R"({"capture":[{"msg":7,"width":%1,"height":%2},{"msg":5}]})")
            .arg(width)
            .arg(height)
            .toLatin1();
    QVERIFY(loadScenario(scenario.constData()));
    Connected c;
    QVERIFY(c.ready());
    palvexsim_log_clear();
    c.page.send(QStringLiteral(R"({"cmd":"capture","data1":"1","data2":"1"})"));
    QVERIFY(c.page.waitFor(2));
    const QString log = simLog();
    QVERIFY(log.contains(QStringLiteral("GetImageSize(ptr,ptr)")));
    QCOMPARE(log.contains(QStringLiteral("GetRawImage(ptr,ptr)")), fetched);
    if (picture.isEmpty()) {
        QCOMPARE(
            c.page.received[0],
            QStringLiteral(R"({"data1":"null","data2":"null","image":"","retmsg":0,"workmsg":7})"));
    } else {
        checkPicture(c.page.received[0], 1, 1);
    }
    QCOMPARE(parse(c.page.received[1]).workmsg, 5);
}

void WorkLoopTest::sameFingerMatchesHighOthersLow_data() {
    QTest::addColumn<int>("fingerA");
    QTest::addColumn<int>("fingerB");
    QTest::addColumn<bool>("same");
    QTest::newRow("finger 1 twice") << 1 << 1 << true;
    QTest::newRow("finger 6 twice") << 6 << 6 << true;
    QTest::newRow("fingers 1 and 2") << 1 << 2 << false;
    QTest::newRow("fingers 9 and 4") << 9 << 4 << false;
}

void WorkLoopTest::sameFingerMatchesHighOthersLow() {
    QFETCH(int, fingerA);
    QFETCH(int, fingerB);
    QFETCH(bool, same);
    const QByteArray scenario = QStringLiteral(R"({"speed":1000,"fingers":[%1,%2],"seed":7})")
                                    .arg(fingerA)
                                    .arg(fingerB)
                                    .toLatin1();
    QVERIFY(loadScenario(scenario.constData()));
    Connected c;
    QVERIFY(c.ready());
    QStringList templates;
    for (int job = 1; job <= 2; ++job) {
        c.page.send(QStringLiteral(R"({"cmd":"capture"})"));
        QVERIFY(c.page.waitFor(5 * job));
        const Message end = parse(c.page.received.last());
        QCOMPARE(end.workmsg, 5);
        QCOMPARE(end.retmsg, 1);
        templates << end.data1;
    }
    c.page.send(QStringLiteral(R"({"cmd":"match","data1":"%1","data2":"%2"})")
                    .arg(templates[0], templates[1]));
    QVERIFY(c.page.waitFor(11));
    const Message answer = parse(c.page.received.last());
    QCOMPARE(answer.workmsg, 9);
    qInfo("score %d", answer.retmsg);
    if (same)
        QVERIFY2(answer.retmsg >= 50, qPrintable(QString::number(answer.retmsg)));
    else
        QVERIFY2(answer.retmsg <= 15, qPrintable(QString::number(answer.retmsg)));
}

void WorkLoopTest::reopenEndsTheForgottenJob_data() {
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("reopen"); // what opens the reader again mid-job
    QTest::addColumn<QList<int>>("expectedCodes");
    QTest::newRow("enrol, then opendevice") << "enrol"
                                            << "opendevice" << QList<int>{1, 6, 15};
    QTest::newRow("capture, then opendevice") << "capture"
                                              << "opendevice" << QList<int>{1, 5, 15};
    QTest::newRow("capture, then Relink Device") << "capture"
                                                 << "relink" << QList<int>{1, 5};
    QTest::newRow("enrol, then Relink Device") << "enrol"
                                               << "relink" << QList<int>{1, 6};
    QTest::newRow("capture, then a reader plugged in") << "capture"
                                                       << "arrival" << QList<int>{1, 5};
}

// Opening the reader again makes the library forget its job, so no end would
// come: the job ends as a failed one, the loop stops, and the reader is free
// for protocol 2.
void WorkLoopTest::reopenEndsTheForgottenJob() {
    QFETCH(QString, cmd);
    QFETCH(QString, reopen);
    QFETCH(QList<int>, expectedCodes);
    palvexsim_set_manual_clock(1);
    Connected c;
    QVERIFY(c.ready());
    QVERIFY(startJob(c.page, QStringLiteral(R"({"cmd":"%1"})").arg(cmd)));
    QVERIFY(advanceAndReceive(c.page, 50, 1));

    if (reopen == QLatin1String("opendevice")) {
        c.page.send(QStringLiteral(R"({"cmd":"opendevice"})"));
    } else if (reopen == QLatin1String("relink")) {
        c.probe.relinkAction()->trigger();
    } else {
        auto *notifications =
            c.window.findChild<DeviceNotifications *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(notifications);
        emit notifications->deviceArrived(readerPath);
    }
    QVERIFY(c.page.waitFor(expectedCodes.size()));
    QVERIFY(noPollsFor(50));
    QCOMPARE(codes(c.page.received), expectedCodes);
    QCOMPARE(c.page.received[1], endMessage(expectedCodes[1], 0, nullptr));

    Page v2(QStringLiteral("127.0.0.1"), QStringLiteral("/v2"));
    QVERIFY(v2.waitConnected());
    QCOMPARE(askProtocol2(v2, QStringLiteral("h"), QStringLiteral("hello"))[QStringLiteral("job")],
             QJsonValue(false));
    QCOMPARE(
        askProtocol2(v2, QStringLiteral("r"), QStringLiteral("reopen"))[QStringLiteral("ready")],
        QJsonValue(true));
    const int started = simLog().count(QStringLiteral("CaptureTemplate()"));
    v2.send(QStringLiteral(R"({"id":"c","cmd":"capture"})"));
    QVERIFY(QTest::qWaitFor(
        [&] { return simLog().count(QStringLiteral("CaptureTemplate()")) > started; }, 5000));
    palvexsim_advance_ms(2000);
    QCOMPARE(replyTo(v2, QStringLiteral("c"))[QStringLiteral("ok")], QJsonValue(true));
    QCOMPARE(c.page.received.size(), expectedCodes.size());
}

QTEST_MAIN(WorkLoopTest)
#include "tst_work_loop.moc"
