/*
 * Checks the second protocol, in which a request carries an id and a command and is refused with
 * an error code and message unless well formed. Request texts go through readRequest, which fills
 * the command, its job options or two decoded templates; the replies, events and progress names
 * sent back are compared as exact text. The last tests compare the palette picture made for this
 * protocol with the one fingerprintImage makes from the same grey bytes, after a trip through PNG,
 * and try its size checks. The tests share no state of their own.
 */
#include "fingerprint_image.h"
#include "protocol2/indexed_picture.h"
#include "protocol2/messages.h"

#include <QJsonDocument>
#include <QtTest>

using namespace protocol2;

Q_DECLARE_METATYPE(protocol2::Command)

namespace {

QByteArray base64Of(int bytes) {
    return QByteArray(bytes, '\x5a').toBase64();
}

} // namespace

class TestProtocol2 : public QObject {
    Q_OBJECT

private slots:
    void readRequest_data();
    void readRequest();
    void jobOptions_data();
    void jobOptions();
    void matchTemplates_data();
    void matchTemplates();
    void replies_data();
    void replies();
    void progressNames();
    void pictureHasProtocol1Pixels_data();
    void pictureHasProtocol1Pixels();
    void pictureBounds();
};

// What every request must have before its command is read.
void TestProtocol2::readRequest_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<Command>("command");

    // Undefined means no usable id, which differs from a JSON null; even a request that sends null
    // is expected to give undefined.
    const QJsonValue none(QJsonValue::Undefined);
    const QString bad = QLatin1String(Error::BadRequest);
    QTest::newRow("number id") << QByteArray(R"({"id":7,"cmd":"hello"})") << QString()
                               << QJsonValue(7) << Command::Hello;
    QTest::newRow("string id") << QByteArray(R"({"id":"a-1","cmd":"serial"})") << QString()
                               << QJsonValue("a-1") << Command::Serial;
    QTest::newRow("extra members are ignored")
        << QByteArray(R"({"id":0,"cmd":"reopen","later":[1,2]})") << QString() << QJsonValue(0)
        << Command::Reopen;
    QTest::newRow("not JSON") << QByteArray("{\"id\":1,") << bad << none << Command::Unknown;
    QTest::newRow("an array") << QByteArray(R"([{"id":1,"cmd":"hello"}])") << bad << none
                              << Command::Unknown;
    QTest::newRow("no id") << QByteArray(R"({"cmd":"hello"})") << bad << none << Command::Unknown;
    QTest::newRow("null id") << QByteArray(R"({"id":null,"cmd":"hello"})") << bad << none
                             << Command::Unknown;
    QTest::newRow("object id") << QByteArray(R"({"id":{},"cmd":"hello"})") << bad << none
                               << Command::Unknown;
    // Names are case sensitive. The id survives a bad command, so an error reply can still name
    // the request it answers.
    QTest::newRow("unknown command keeps its id")
        << QByteArray(R"({"id":3,"cmd":"Hello"})") << bad << QJsonValue(3) << Command::Unknown;
    QTest::newRow("no command keeps its id")
        << QByteArray(R"({"id":"x"})") << bad << QJsonValue("x") << Command::Unknown;
    QTest::newRow("protocol 1 command")
        << QByteArray(R"({"id":4,"cmd":"getsn"})") << bad << QJsonValue(4) << Command::Unknown;
}

void TestProtocol2::readRequest() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QJsonValue, id);
    QFETCH(Command, command);
    const Request request = protocol2::readRequest(text);
    QCOMPARE(request.error, error);
    QCOMPARE(request.id, id);
    QCOMPARE(request.command, command);
    // An error must come with a message, and an accepted request must have none.
    QCOMPARE(request.message.isEmpty(), error.isEmpty());
}

void TestProtocol2::jobOptions_data() {
    // members starts with its own comma and is spliced in after cmd. For refused rows the last
    // three columns are not compared.
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("colour");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<int>("timeoutMs");

    const int dflt = kDefaultJobTimeoutMs;
    QTest::newRow("defaults") << QByteArray() << true << 0 << false << dflt;
    QTest::newRow("all given") << QByteArray(R"(,"colour":3,"transparent":true,"timeout":5000)")
                               << true << 3 << true << 5000;
    QTest::newRow("colour past 3") << QByteArray(R"(,"colour":4)") << false << 0 << false << dflt;
    QTest::newRow("colour below 0") << QByteArray(R"(,"colour":-1)") << false << 0 << false << dflt;
    // Types are strict: "1" is not the number 1, and 1 is not true; nothing is converted.
    QTest::newRow("colour as text")
        << QByteArray(R"(,"colour":"1")") << false << 0 << false << dflt;
    QTest::newRow("transparent as 1")
        << QByteArray(R"(,"transparent":1)") << false << 0 << false << dflt;
    QTest::newRow("shortest timeout")
        << QByteArray(",\"timeout\":" + QByteArray::number(kMinJobTimeoutMs)) << true << 0 << false
        << kMinJobTimeoutMs;
    QTest::newRow("timeout 0") << QByteArray(R"(,"timeout":0)") << false << 0 << false << dflt;
    QTest::newRow("longest timeout")
        << QByteArray(",\"timeout\":" + QByteArray::number(kMaxJobTimeoutMs)) << true << 0 << false
        << kMaxJobTimeoutMs;
    QTest::newRow("timeout past the longest")
        << QByteArray(",\"timeout\":" + QByteArray::number(kMaxJobTimeoutMs + 1)) << false << 0
        << false << dflt;
    QTest::newRow("fractional timeout")
        << QByteArray(R"(,"timeout":1500.5)") << false << 0 << false << dflt;
    // 1e300 does not fit an int, and converting such a double is undefined in C++, so it has to be
    // refused while still a double.
    QTest::newRow("huge timeout") << QByteArray(R"(,"timeout":1e300)") << false << 0 << false
                                  << dflt;
}

void TestProtocol2::jobOptions() {
    QFETCH(QByteArray, members);
    QFETCH(bool, accepted);
    QFETCH(int, colour);
    QFETCH(bool, transparent);
    QFETCH(int, timeoutMs);
    // enrol and capture must take the same options. With colour 4 the first text is
    // {"id":1,"cmd":"enrol","colour":4}, which is refused whole, yet keeps id 1.
    for (const char *cmd : {"enrol", "capture"}) {
        const Request request = protocol2::readRequest(QByteArray(R"({"id":1,"cmd":")") + cmd +
                                                       QByteArray("\"") + members + "}");
        QCOMPARE(request.error.isEmpty(), accepted);
        if (accepted) {
            QCOMPARE(request.job.colour, colour);
            QCOMPARE(request.job.transparent, transparent);
            QCOMPARE(request.job.timeoutMs, timeoutMs);
        } else {
            QCOMPARE(request.error, QLatin1String(Error::BadRequest));
            QCOMPARE(request.id, QJsonValue(1));
        }
    }
}

void TestProtocol2::matchTemplates_data() {
    // The cells hold raw JSON, quotes included, so a row can pass a number; an empty template2
    // leaves the member out.
    QTest::addColumn<QByteArray>("template1");
    QTest::addColumn<QByteArray>("template2");
    QTest::addColumn<QString>("error");

    const QString bad = QLatin1String(Error::BadRequest);
    // The limit counts decoded bytes, not Base64 characters, and a template of exactly that size
    // is accepted.
    const QByteArray full = base64Of(kMaxTemplateBytes);
    QTest::newRow("two templates") << QByteArray("\"AP/7EA==\"") << "\"" + full + "\"" << QString();
    QTest::newRow("one past the buffer")
        << "\"" + base64Of(kMaxTemplateBytes + 1) + "\"" << QByteArray("\"AAAA\"")
        << QString(QLatin1String(Error::TooLarge));
    QTest::newRow("second past the buffer")
        << QByteArray("\"AAAA\"") << "\"" + base64Of(kMaxTemplateBytes + 1) + "\""
        << QString(QLatin1String(Error::TooLarge));
    QTest::newRow("missing") << QByteArray("\"AAAA\"") << QByteArray() << bad;
    QTest::newRow("empty") << QByteArray("\"\"") << QByteArray("\"AAAA\"") << bad;
    // Unlike the first protocol's decodeTemplateArgument, which skips foreign characters, this
    // protocol refuses them, so damaged text is not decoded into other bytes.
    QTest::newRow("not Base64") << QByteArray("\"AA*A\"") << QByteArray("\"AAAA\"") << bad;
    QTest::newRow("URL alphabet") << QByteArray("\"AP_7EA==\"") << QByteArray("\"AAAA\"") << bad;
    QTest::newRow("a number") << QByteArray("12") << QByteArray("\"AAAA\"") << bad;
}

void TestProtocol2::matchTemplates() {
    QFETCH(QByteArray, template1);
    QFETCH(QByteArray, template2);
    QFETCH(QString, error);
    QByteArray text = R"({"id":9,"cmd":"match","template1":)" + template1;
    if (!template2.isEmpty()) {
        text += R"(,"template2":)" + template2;
    }
    const Request request = protocol2::readRequest(text + "}");
    QCOMPARE(request.error, error);
    QCOMPARE(request.id, QJsonValue(9));
    if (error.isEmpty()) {
        // These values belong to the one accepted row; another accepted row would need its own
        // expected columns. The length 4 keeps the leading NUL byte.
        QCOMPARE(request.template1, QByteArray("\x00\xff\xfb\x10", 4));
        QCOMPARE(request.template2, QByteArray(kMaxTemplateBytes, '\x5a'));
    }
}

void TestProtocol2::replies_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // The calls run while the table is built; replies then only compares. QJsonObject writes its
    // keys sorted, so "error" precedes "id" and "ok" in whatever order they were set.
    QTest::newRow("ok with a result") << okReply(QJsonValue(5), {{QStringLiteral("score"), 87}})
                                      << QByteArray(R"({"id":5,"ok":true,"score":87})");
    QTest::newRow("ok with a string id")
        << okReply(QJsonValue("a"), {}) << QByteArray(R"({"id":"a","ok":true})");
    QTest::newRow("error") << errorReply(QJsonValue(2), QLatin1String(Error::Busy), "another page")
                           << QByteArray(R"({"error":{"code":"busy","message":"another page"},)"
                                         R"("id":2,"ok":false})");
    // An undefined id leaves the member out rather than sending null.
    QTest::newRow("error without an id")
        << errorReply(QJsonValue(QJsonValue::Undefined), QLatin1String(Error::BadRequest), "x")
        << QByteArray(R"({"error":{"code":"bad-request","message":"x"},"ok":false})");
    // The caller's id and the true ok win over members of the same name in the result.
    QTest::newRow("a result cannot take over id or ok")
        << okReply(QJsonValue(1), {{QStringLiteral("id"), 2}, {QStringLiteral("ok"), false}})
        << QByteArray(R"({"id":1,"ok":true})");
    QTest::newRow("event") << eventMessage(QStringLiteral("reader"),
                                           {{QStringLiteral("state"), "open"}})
                           << QByteArray(R"({"event":"reader","state":"open"})");
}

void TestProtocol2::replies() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(text, expected);
}

void TestProtocol2::progressNames() {
    // Five codes have names; 0, 4 and 7 are samples of the unlisted ones, which share "other".
    const QList<QPair<int, QString>> names = {
        {1, "place-finger"},     {2, "lift-finger"}, {3, "place-again"}, {8, "poor-quality"},
        {255, "reader-timeout"}, {4, "other"},       {0, "other"},       {7, "other"}};
    for (const auto &[code, name] : names) {
        QCOMPARE(progressName(code), name);
    }
}

void TestProtocol2::pictureHasProtocol1Pixels_data() {
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("transparent");
    // Goes one past the options a request can give, to colour 4 and transparent 2, so both image
    // functions must also agree on out-of-range values.
    for (int colour = 0; colour <= 4; ++colour) {
        for (int transparent = 0; transparent <= 2; ++transparent) {
            QTest::addRow("colour %d, transparent %d", colour, transparent)
                << colour << transparent;
        }
    }
}

// Every grey value, at an odd width, through the PNG and back.
void TestProtocol2::pictureHasProtocol1Pixels() {
    QFETCH(int, colour);
    QFETCH(int, transparent);
    // QImage pads rows to four bytes, so a 37-pixel indexed row takes 40; code that copies the
    // pixels as one block would show here. 37 by 9 is 333 pixels, enough for 256 grey values, and
    // the odd step of 7 reaches each of them.
    constexpr int kWidth = 37;
    constexpr int kHeight = 9;
    QByteArray raw(kWidth * kHeight, '\0');
    for (int i = 0; i < raw.size(); ++i) {
        raw[i] = char((i * 7) % 256);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    const QImage expected =
        fingerprintImage(bytes, raw.size(), kWidth, kHeight, colour, transparent);
    const QImage indexed =
        indexedFingerprintImage(bytes, raw.size(), kWidth, kHeight, colour, transparent);
    QCOMPARE(indexed.format(), QImage::Format_Indexed8);
    const QImage decoded = QImage::fromData(pngBytes(indexed), "PNG");
    // QImage comparison includes the format, so the palette picture is brought to ARGB32 before it
    // is compared with the reference.
    QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), expected);
}

void TestProtocol2::pictureBounds() {
    const QByteArray raw(12, '\x40');
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    // 4 by 3 needs 12 bytes: 12 pass and 11 don't. A short buffer, zero width or null pointer must
    // give a null image instead of a read out of bounds.
    QVERIFY(!indexedFingerprintImage(bytes, 12, 4, 3, 0, 0).isNull());
    QVERIFY(indexedFingerprintImage(bytes, 11, 4, 3, 0, 0).isNull());
    QVERIFY(indexedFingerprintImage(bytes, 12, 0, 3, 0, 0).isNull());
    QVERIFY(indexedFingerprintImage(nullptr, 12, 4, 3, 0, 0).isNull());
}

QTEST_APPLESS_MAIN(TestProtocol2)
#include "tst_parts_protocol2.moc"
