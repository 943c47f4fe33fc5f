// The command protocol as pages see it: real WebSocket clients against a
// running Window with the simulated reader loaded in-process.
#include "page_support.h"
#include "service_test_case.h"
#include "window.h"
#include "window_probe.h"

#include <QApplication>
#include <QFile>

using namespace protocol_test;

namespace {

const QString kWsqAnswer =
    QStringLiteral(R"({"data1":"null","data2":"null","image":"null","retmsg":0,"workmsg":10})");

QString matchAnswer(int score) {
    return QStringLiteral(
               R"({"data1":"null","data2":"null","image":"null","retmsg":%1,"workmsg":9})")
        .arg(score);
}

QString request(const char *cmd, const QString &data1 = QString(),
                const QString &data2 = QString()) {
    QJsonObject object{{QStringLiteral("cmd"), QLatin1String(cmd)}};
    if (!data1.isNull())
        object.insert(QStringLiteral("data1"), data1);
    if (!data2.isNull())
        object.insert(QStringLiteral("data2"), data2);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The template of one whole capture job; the simulated reader is sped up so
// the job takes a few milliseconds.
QByteArray captureTemplate(Page &page, int finger) {
    palvexsim_set_finger(finger);
    const int before = page.received.size();
    page.send(request("capture"));
    const int end =
        page.waitForText([](const QString &text) { return parse(text).workmsg == 5; }, before);
    if (end < 0)
        return QByteArray();
    const Message m = parse(page.received[end]);
    return m.retmsg == 1 ? QByteArray::fromBase64(m.data1.toLatin1()) : QByteArray();
}

QString base64(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class ProtocolTest : public ServiceTestCase {
    Q_OBJECT

private slots:
    void wsqimageGoesToEveryPageExactly();
    void ignoredRequests_data();
    void ignoredRequests();
    void badInputStoresNothing();
    void storedTemplateLengthTest();
    void setdataThenMatchWithEmptyArguments();
    void longTemplatesDoNotLetTheLibraryReadPastThem();
    void scoreIsClamped_data();
    void scoreIsClamped();
    void getsn_data();
    void getsn();
    void opendevice_data();
    void opendevice();
    void aboutimageIsTheResourceByteForByte();
};

void ProtocolTest::wsqimageGoesToEveryPageExactly() {
    Window window;
    WindowProbe probe(window);
    Page v4;
    Page v6(QStringLiteral("[::1]"));
    Page silent;
    QVERIFY(v4.waitConnected());
    QVERIFY(v6.waitConnected());
    QVERIFY(silent.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 3);
    const QStringList logBefore = probe.logLines();

    v6.send(QStringLiteral(R"({"cmd":"wsqimage"})"));
    v4.send(QStringLiteral(R"({"data2":7,"cmd":"wsqimage","extra":[1,2]})"));
    for (Page *page : {&v4, &v6, &silent}) {
        QVERIFY(page->waitFor(2));
        QCOMPARE(page->received, QStringList({kWsqAnswer, kWsqAnswer}));
    }
    QCOMPARE(probe.logLines(), logBefore);
}

void ProtocolTest::ignoredRequests_data() {
    QTest::addColumn<QString>("text");
    const QString longTemplate(200, QLatin1Char('A'));
    QTest::newRow("not JSON") << "wsqimage";
    QTest::newRow("empty text") << "";
    QTest::newRow("cut short") << R"({"cmd":"wsqimage")";
    QTest::newRow("trailing garbage") << R"({"cmd":"wsqimage"} x)";
    QTest::newRow("a JSON string") << R"("wsqimage")";
    QTest::newRow("a JSON number") << "10";
    QTest::newRow("array holding a command") << R"([{"cmd":"wsqimage"}])";
    QTest::newRow("array of names") << R"(["wsqimage","capture"])";
    QTest::newRow("empty object") << "{}";
    QTest::newRow("capital letter") << R"({"cmd":"Enrol"})";
    QTest::newRow("upper case") << R"({"cmd":"WSQIMAGE"})";
    QTest::newRow("trailing space") << R"({"cmd":"enrol "})";
    QTest::newRow("leading space") << R"({"cmd":" capture"})";
    QTest::newRow("spelt enroll") << R"({"cmd":"enroll"})";
    QTest::newRow("key in capitals") << R"({"CMD":"wsqimage"})";
    QTest::newRow("command as number") << R"({"cmd":10})";
    QTest::newRow("command as null") << R"({"cmd":null})";
    QTest::newRow("command in an array") << R"({"cmd":["getsn"]})";
    QTest::newRow("command in an object") << R"({"cmd":{"cmd":"getsn"}})";
    QTest::newRow("embedded NUL") << R"({"cmd":"getsn\u0000"})";
    QTest::newRow("setdata misspelt")
        << QStringLiteral(R"({"cmd":"setData","data1":"%1","data2":"%1"})").arg(longTemplate);
    QTest::newRow("deep nesting") << QString(100000, QLatin1Char('[')) +
                                         QString(100000, QLatin1Char(']'));
    QTest::newRow("half a megabyte of garbage") << QString(1 << 19, QLatin1Char('{'));
}

void ProtocolTest::ignoredRequests() {
    QFETCH(QString, text);
    Window window;
    WindowProbe probe(window);
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    const QStringList logBefore = probe.logLines();
    palvexsim_log_clear();

    page.send(text);
    // Requests are handled in order, so once this is answered the one
    // before it has been handled too.
    page.send(QStringLiteral(R"({"cmd":"wsqimage"})"));
    QVERIFY(page.waitFor(1));
    QTest::qWait(20);
    QCOMPARE(page.received, QStringList{kWsqAnswer});
    QCOMPARE(probe.logLines(), logBefore);
    QCOMPARE(simLog(), QString()); // no job started, nothing matched
    QCOMPARE(probe.clients().size(), 1);
}

void ProtocolTest::badInputStoresNothing() {
    Window window;
    WindowProbe probe(window);
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);

    // 150 bytes stored as template 1; every request below would replace it
    // with something of another length if it were taken.
    const QString stored = base64(QByteArray(150, '\x11'));
    const QString other = base64(QByteArray(90, '\x22'));
    page.send(request("setdata", stored, stored));
    const QStringList bad = {
        QStringLiteral(R"({"cmd":"setdata","data1":[%1]})").arg(QString(120, QLatin1Char('1'))),
        QStringLiteral(R"({"cmd":"setdata","data1":%1})").arg(QString(120, QLatin1Char('1'))),
        QStringLiteral(R"({"cmd":"setdata","data1":{"x":"%1"}})").arg(other),
        QStringLiteral(R"([{"cmd":"setdata","data1":"%1"}])").arg(other),
        QStringLiteral(R"({"cmd":"Setdata","data1":"%1"})").arg(other),
        QStringLiteral(R"({"cmd":"match","data1":"%1")").arg(other),
        QStringLiteral(R"({"cmd":"setdata","data1":"%1"})").arg(other.left(100)),
    };
    for (const QString &text : bad)
        page.send(text);
    page.send(request("match"));
    QVERIFY(page.waitFor(1));
    QCOMPARE(parse(page.received[0]).workmsg, 9);
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,150)"));
}

void ProtocolTest::storedTemplateLengthTest() {
    Window window;
    Page page;
    QVERIFY(page.waitConnected());

    // Before anything was stored: two empty templates and a count of 0.
    page.send(request("match"));
    QVERIFY(page.waitFor(1));
    QCOMPARE(parse(page.received.last()).workmsg, 9);
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,0)"));

    // 100 characters are not enough, 101 are; foreign characters and "="
    // inside the text are skipped, a trailing partial byte is dropped.
    const QString hundred = base64(QByteArray(75, '\x33'));
    QCOMPARE(hundred.size(), 100);
    page.send(request("match", hundred));
    QVERIFY(page.waitFor(2));
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,0)"));

    page.send(request("match", hundred + QLatin1Char('!')));
    QVERIFY(page.waitFor(3));
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,75)"));

    const QString noisy = QStringLiteral("=*") + hundred.left(50) + QStringLiteral(" \n=") +
                          hundred.mid(50) + QStringLiteral("QQ"); // 12 more bits: one byte
    page.send(request("match", noisy));
    QVERIFY(page.waitFor(4));
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,76)"));
    for (const QString &text : page.received)
        QCOMPARE(parse(text).workmsg, 9);
}

void ProtocolTest::setdataThenMatchWithEmptyArguments() {
    QVERIFY(loadScenario(R"({"speed":1000})"));
    Window window;
    Page page;
    QVERIFY(page.waitConnected());
    const QByteArray first = captureTemplate(page, 1);
    const QByteArray again = captureTemplate(page, 1);
    const QByteArray otherFinger = captureTemplate(page, 4);
    QVERIFY(first.size() > 100 && again.size() > 100 && otherFinger.size() > 100);
    page.received.clear();

    // setdata answers nothing; the next answer is the match.
    page.send(request("setdata", base64(first), base64(again)));
    page.send(request("match"));
    QVERIFY(page.waitFor(1));
    const int sameFinger = parse(page.received[0]).retmsg;
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,%1)").arg(first.size()));

    // Short or non-string arguments match the stored pair again.
    page.send(QStringLiteral(R"({"cmd":"match","data1":"","data2":"short"})"));
    page.send(QStringLiteral(R"({"cmd":"match","data1":12,"data2":null})"));
    QVERIFY(page.waitFor(3));
    QCOMPARE(page.received, QStringList({matchAnswer(sameFinger), matchAnswer(sameFinger),
                                         matchAnswer(sameFinger)}));

    // Replacing only the second template changes the comparison.
    page.send(request("setdata", QString(), base64(otherFinger)));
    page.send(request("match"));
    QVERIFY(page.waitFor(4));
    const int differentFingers = parse(page.received[3]).retmsg;
    QVERIFY2(differentFingers < sameFinger,
             qPrintable(QStringLiteral("%1 vs %2").arg(differentFingers).arg(sameFinger)));
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,%1)").arg(first.size()));
}

void ProtocolTest::longTemplatesDoNotLetTheLibraryReadPastThem() {
    Window window;
    Page page;
    QVERIFY(page.waitConnected());
    // A template header that claims 50 minutiae in a 76-byte template: the
    // library reads the first template as far as its header says, which the
    // sanitizer build would report if we handed it the bare bytes.
    QByteArray claimsMore(76, '\x01');
    claimsMore[0] = 3;
    claimsMore[3] = 50;
    page.send(request("match", base64(claimsMore), base64(claimsMore)));
    QVERIFY(page.waitFor(1));
    QCOMPARE(parse(page.received[0]).workmsg, 9);
    QCOMPARE(lastMatchCall(), QStringLiteral("MatchTemplateOne(ptr,ptr,76)"));
}

void ProtocolTest::scoreIsClamped_data() {
    QTest::addColumn<int>("library");
    QTest::addColumn<int>("sent");
    QTest::newRow("250") << 250 << 100;
    QTest::newRow("101") << 101 << 100;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("most negative")
        << std::numeric_limits<int>::min() << std::numeric_limits<int>::min();
}

void ProtocolTest::scoreIsClamped() {
    QFETCH(int, library);
    QFETCH(int, sent);
    const QByteArray scenario =
        QByteArrayLiteral(R"({"matchScore":)") + QByteArray::number(library) + '}';
    QVERIFY(loadScenario(scenario.constData()));
    Window window;
    Page page;
    Page other;
    QVERIFY(page.waitConnected());
    QVERIFY(other.waitConnected());
    page.send(request("match"));
    QVERIFY(page.waitFor(1));
    QVERIFY(other.waitFor(1));
    QCOMPARE(page.received, QStringList{matchAnswer(sent)});
    QCOMPARE(other.received, page.received);
}

void ProtocolTest::getsn_data() {
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("image");
    QTest::newRow("open and linked")
        << QByteArray(R"({"serial":"AB12CD34EF"})") << base64("AB12CD34");
    QTest::newRow("short serial") << QByteArray(R"({"serial":"S7"})")
                                  << base64(QByteArray("S7\0\0\0\0\0\0", 8));
    QTest::newRow("link failed") << QByteArray(R"({"link":false})") << base64(QByteArray(8, '\0'));
    QTest::newRow("open failed") << QByteArray(R"({"open":false})") << "null";
    QTest::newRow("no reader") << QByteArray(R"({"attached":false})") << "null";
}

void ProtocolTest::getsn() {
    QFETCH(QByteArray, scenario);
    QFETCH(QString, image);
    QVERIFY(loadScenario(scenario.constData()));
    Window window;
    Page page;
    QVERIFY(page.waitConnected());
    page.send(request("getsn"));
    QVERIFY(page.waitFor(1));
    QCOMPARE(
        page.received[0],
        QStringLiteral(R"({"data1":"null","data2":"null","image":"%1","retmsg":0,"workmsg":19})")
            .arg(image));
}

void ProtocolTest::opendevice_data() {
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("retmsg");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("reader attached") << QByteArray("{}") << 1 << "Fingerprint Ready!";
    QTest::newRow("no reader attached")
        << QByteArray(R"({"attached":false})") << 0 << "Open Device Fail";
    QTest::newRow("link fails") << QByteArray(R"({"link":false})") << 0 << "Link device fail";
}

void ProtocolTest::opendevice() {
    QFETCH(QByteArray, scenario);
    QFETCH(int, retmsg);
    QFETCH(QString, logLine);
    QVERIFY(loadScenario(scenario.constData()));
    Window window;
    WindowProbe probe(window);
    Page page;
    QVERIFY(page.waitConnected());
    QTRY_COMPARE(probe.clients().size(), 1);
    const int linesBefore = probe.logLines().size();
    palvexsim_log_clear();

    page.send(request("opendevice"));
    QVERIFY(page.waitFor(1));
    QCOMPARE(
        page.received[0],
        QStringLiteral(R"({"data1":"null","data2":"null","image":"null","retmsg":%1,"workmsg":15})")
            .arg(retmsg));
    QCOMPARE(probe.logLines().mid(linesBefore), QStringList{logLine});
    QVERIFY(simLog().contains(QStringLiteral("OpenDevice(0,0,0)\n")));
}

void ProtocolTest::aboutimageIsTheResourceByteForByte() {
    QFile resource(QStringLiteral(":/images/default.jpg"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();
    QVERIFY(bytes.startsWith("\xff\xd8")); // a JPEG

    Window window;
    Page page;
    QVERIFY(page.waitConnected());
    page.send(request("aboutimage"));
    QVERIFY(page.waitFor(1));
    QCOMPARE(
        page.received[0],
        QStringLiteral(R"({"data1":"null","data2":"null","image":"%1","retmsg":0,"workmsg":18})")
            .arg(base64(bytes)));
    QCOMPARE(QByteArray::fromBase64(parse(page.received[0]).image.toLatin1()), bytes);
}

QTEST_MAIN(ProtocolTest)
#include "tst_protocol.moc"
