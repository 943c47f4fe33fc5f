/*
 * Runs tables of messages through the functions that carry a page's JSON protocol and compares
 * exact results. One group builds outgoing messages, whose binary payloads travel as Base64 text;
 * another parses requests, turns a command name into a Command and reads option and template
 * arguments. A separate group feeds raw bytes to replacesFilledContainer, which spots JSON where a
 * repeated key meets a filled object or array. Rows come from the _data slots, and
 * templateRoundTrip joins both directions. The locale codec is shared state: init sets it before
 * each run and cleanupTestCase resets it.
 */
#include "json_repeats.h"
#include "message_codes.h"
#include "protocol_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QtTest>

// QTest keeps table cells in QVariants, so Command must be a known metatype before
// addColumn<Command> and QFETCH can use it.
Q_DECLARE_METATYPE(Command)

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();
    void outgoingMessage_data();
    void outgoingMessage();
    void payloadIsBoundedByCount();
    void readRequest_data();
    void readRequest();
    void guardOnBytes_data();
    void guardOnBytes();
    void commandNames_data();
    void commandNames();
    void jobOptions_data();
    void jobOptions();
    void storedTemplateLength_data();
    void storedTemplateLength();
    void decodeTemplate_data();
    void decodeTemplate();
    void templateRoundTrip();
    void clampScore_data();
    void clampScore();
};

// Every test runs under each codec: a page's text is UTF-8 whatever the
// system's code page is (Windows desktops in the West have an 8-bit one).
void TestProtocol::initTestCase_data() {
    // Global data: QTest repeats each test slot, with its whole table, once per row here, so a new
    // row adds a full pass over the suite.
    QTest::addColumn<QByteArray>("localeCodec");
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
    QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1");
    QTest::newRow("windows-1252") << QByteArray("windows-1252");
}

void TestProtocol::init() {
    // QFETCH_GLOBAL reads the codec row of the current pass. codecForName gives null for a codec
    // this Qt build lacks, and the failed check then keeps the test slot from running under the
    // wrong codec.
    QFETCH_GLOBAL(QByteArray, localeCodec);
    QTextCodec *codec = QTextCodec::codecForName(localeCodec);
    QVERIFY(codec != nullptr);
    QTextCodec::setCodecForLocale(codec);
}

void TestProtocol::cleanupTestCase() {
    QTextCodec::setCodecForLocale(nullptr);
}

void TestProtocol::outgoingMessage_data() {
    // Null and empty differ here: QByteArray() leaves the payload unset and expects the text
    // "null", while QByteArray("") is a payload of no bytes and expects "". Expected texts are
    // compared byte for byte, so the sorted keys and compact form count too.
    QTest::addColumn<int>("workmsg");
    QTest::addColumn<int>("retmsg");
    QTest::addColumn<QByteArray>("data1"); // null QByteArray = no payload
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("wsqimage") << MessageCode::WsqImage << 0 << QByteArray() << QByteArray()
                              << QByteArray(R"({"data1":"null","data2":"null","image":"null",)"
                                            R"("retmsg":0,"workmsg":10})");
    QTest::newRow("zero bytes give the empty string")
        << MessageCode::Image << 0 << QByteArray() << QByteArray("")
        << QByteArray(R"({"data1":"null","data2":"null","image":"","retmsg":0,"workmsg":7})");
    // The bytes 00 ff fb 10 regroup into the six-bit values 0, 15, 63, 59, 4 and 0, which spell
    // AP/7EA and need two padding signs. The length is given because the first byte is NUL and
    // would otherwise end the array.
    QTest::newRow("binary template with padding")
        << MessageCode::CaptureEnd << 1 << QByteArray("\x00\xff\xfb\x10", 4) << QByteArray()
        << QByteArray(
               R"({"data1":"AP/7EA==","data2":"null","image":"null","retmsg":1,"workmsg":5})");
    QTest::newRow("the text null as bytes is not the marker")
        << MessageCode::GetSn << 0 << QByteArray() << QByteArray("null")
        << QByteArray(
               R"({"data1":"null","data2":"null","image":"bnVsbA==","retmsg":0,"workmsg":19})");
    QTest::newRow("negative score")
        << MessageCode::Match << -1 << QByteArray() << QByteArray()
        << QByteArray(R"({"data1":"null","data2":"null","image":"null","retmsg":-1,"workmsg":9})");
    QTest::newRow("eight zero bytes")
        << MessageCode::GetSn << 0 << QByteArray() << QByteArray(8, '\0')
        << QByteArray(
               R"({"data1":"null","data2":"null","image":"AAAAAAAAAAA=","retmsg":0,"workmsg":19})");
}

void TestProtocol::outgoingMessage() {
    QFETCH(int, workmsg);
    QFETCH(int, retmsg);
    QFETCH(QByteArray, data1);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, expected);
    OutgoingMessage message{workmsg, retmsg, {}, {}};
    if (!data1.isNull())
        message.data1 = data1;
    if (!image.isNull())
        message.image = image;
    QCOMPARE(::outgoingMessage(message), expected);
}

void TestProtocol::payloadIsBoundedByCount() {
    // Only the counted bytes go out; a negative count sends none.
    const char buffer[] = "ABCDEFGH";
    // Three bytes of the buffer, ABC, become QUJD. The count of -1 yields an empty payload, not a
    // missing one, so image is "" while the unset data2 stays "null".
    const QByteArray text =
        ::outgoingMessage({7, 0, payloadBytes(buffer, 3), payloadBytes(buffer, -1)});
    QCOMPARE(text,
             QByteArray(R"({"data1":"QUJD","data2":"null","image":"","retmsg":0,"workmsg":7})"));
}

void TestProtocol::readRequest_data() {
    // valid says that the text was accepted as a JSON object or array, not that it holds a usable
    // command. Members that are absent or not strings read as empty, and a refused message must
    // leave all three texts empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("data1");
    QTest::addColumn<QString>("data2");

    QTest::newRow("capture") << R"({"cmd":"capture","data1":"2","data2":"1"})" << true << "capture"
                             << "2"
                             << "1";
    QTest::newRow("extra members ignored")
        << R"({"x":[1,2],"cmd":"match","data2":"b","data1":"a"})" << true << "match"
        << "a"
        << "b";
    QTest::newRow("numeric data1") << R"({"cmd":"enrol","data1":2,"data2":1})" << true << "enrol"
                                   << ""
                                   << "";
    // Only top-level members count, so the enrol inside the nested object is not found and cmd is
    // empty although the message is valid.
    QTest::newRow("nested and literal members")
        << R"({"cmd":{"cmd":"enrol"},"data1":null,"data2":true})" << true << ""
        << ""
        << "";
    QTest::newRow("array cmd") << R"({"cmd":["wsqimage"]})" << true << ""
                               << ""
                               << "";
    QTest::newRow("top-level array") << R"(["wsqimage","1","2"])" << true << ""
                                     << ""
                                     << "";
    QTest::newRow("array of objects") << R"([{"cmd":"wsqimage"}])" << true << ""
                                      << ""
                                      << "";
    QTest::newRow("empty object") << "{}" << true << ""
                                  << ""
                                  << "";
    QTest::newRow("whitespace around") << " \n{\"cmd\" : \"getsn\"}\t" << true << "getsn"
                                       << ""
                                       << "";
    QTest::newRow("escaped text") << R"({"cmd":"wsq\u0069mage","data1":"a\"b"})" << true
                                  << "wsqimage"
                                  << "a\"b"
                                  << "";
    QTest::newRow("not JSON") << "cmd=wsqimage" << false << ""
                              << ""
                              << "";
    QTest::newRow("empty text") << "" << false << ""
                                << ""
                                << "";
    QTest::newRow("trailing garbage") << R"({"cmd":"wsqimage"}x)" << false << ""
                                      << ""
                                      << "";
    QTest::newRow("unterminated") << R"({"cmd":"wsqimage")" << false << ""
                                  << ""
                                  << "";
    QTest::newRow("bare string") << R"("wsqimage")" << false << ""
                                 << ""
                                 << "";
    QTest::newRow("two objects") << R"({"cmd":"a"}{"cmd":"b"})" << false << ""
                                 << ""
                                 << "";
    // A repeated key: the last value counts, unless the one it replaces is an
    // object or array with members, which Qt's parser would never free.
    QTest::newRow("repeated key") << R"({"cmd":"enrol","cmd":"capture","data1":"2"})" << true
                                  << "capture"
                                  << "2"
                                  << "";
    QTest::newRow("repeated key after an empty object")
        << R"({"cmd":{},"cmd":"wsqimage","data1":[],"data1":"1"})" << true << "wsqimage"
        << "1"
        << "";
    // The discarded {"a":1} has a member, so the whole message is refused, even though the last
    // cmd is a plain string.
    QTest::newRow("repeated key after an object")
        << R"({"cmd":{"a":1},"cmd":"wsqimage"})" << false << ""
        << ""
        << "";
    // The guard covers nested levels and members that a request does not use: x is no part of one,
    // yet the repeated y inside it, first [0] and then 1, refuses the message.
    QTest::newRow("repeated key after an array, deeper down")
        << R"({"cmd":"wsqimage","x":[{"y":[0],"y":1}]})" << false << ""
        << ""
        << "";
    // Of many members Qt does not always keep the last value of a repeated
    // key, so a filled one after the repeat may be the one it loses.
    QTest::newRow("repeated key before an object")
        << R"({"cmd":"getsn","a":1,"a":{"b":1}})" << false << ""
        << ""
        << "";
    // In text order {"":2} is the last value of the key "", so keeping the last would lose nothing
    // here. It is refused because the same key came earlier. The "" inside it belongs to its own
    // object and is no repeat.
    QTest::newRow("repeated key among many members, last an object")
        << R"({"":2,"":2,"}":{},"q":2,"":2,"q":2,"":{},"":2,"o:":{},"":{"":2},"q":2,"o":2,)"
           R"("q":2,"q":2,"=":2,"q":2,"cmd":"getsn"})"
        << false << ""
        << ""
        << "";
    // Qt's parser takes raw control characters in strings; the guard reads
    // past them as Qt does, and keys that differ only there stay apart.
    QTest::newRow("repeated key after a raw control character")
        << QString::fromLatin1("{\"n\x01\":1,\"cmd\":{\"a\":1},\"cmd\":\"getsn\"}") << false << ""
        << ""
        << "";
    QTest::newRow("keys apart by a raw control character")
        << QString::fromLatin1("{\"cmd\":\"getsn\",\"k\x01\":[1],\"k\x02\":[1]}") << true << "getsn"
        << ""
        << "";
    // Qt's parser also takes escapes of lone surrogates.
    QTest::newRow("repeated key after lone surrogates")
        << R"({"\ud800":1,"\udc00":2,"cmd":{"a":1},"cmd":"getsn"})" << false << ""
        << ""
        << "";
    // Qt compares a key with escapes and one without as UTF-8, where a lone
    // surrogate is U+FFFD.
    QTest::newRow("lone surrogate against the replacement character")
        << QString::fromUtf8("{\"\uFFFD\":{\"a\":1},\"\\ud800\":0,\"cmd\":\"getsn\"}") << false
        << ""
        << ""
        << "";
    QTest::newRow("lone surrogates apart from other keys")
        << R"({"cmd":"getsn","\ud800":[1],"\ud800\ud800":[1],"\ud83d\ude00":[1],"x":[1]})" << true
        << "getsn"
        << ""
        << "";
    // The escaped pair joins as 0x10000 + (0x3ff << 10) + 0x3ff = 0x10ffff, the same character as
    // the key written out, so the two filled arrays share one key.
    QTest::newRow("one key escaped as a pair and written out")
        << QString::fromUtf8("{\"cmd\":\"getsn\",\"\U0010ffff\":[1],\"\\udbff\\udfff\":[1]}")
        << false << ""
        << ""
        << "";
    QTest::newRow("lone surrogate, then a pair")
        << QString::fromUtf8("{\"cmd\":\"getsn\",\"\\ud800\\ud83d\\ude00\":[1],"
                             "\"\\ud800\U0001f600\":[1]}")
        << false << ""
        << ""
        << "";
    // It also takes any character after a backslash as itself, and
    // fractions without digits.
    QTest::newRow("repeated key after escapes strict JSON lacks")
        << R"({"\q\'\0":1,"cmd":{"a":1},"cmd":"getsn"})" << false << ""
        << ""
        << "";
    QTest::newRow("repeated key after fractions without digits")
        << R"({"a":[1.,-.5,2.e3],"cmd":{"a":1},"cmd":"getsn"})" << false << ""
        << ""
        << "";
    QTest::newRow("a needless escape is the character itself")
        << R"({"cmd":"getsn","\k":[1],"k":[1]})" << false << ""
        << ""
        << "";
    QTest::newRow("needless escapes keep keys apart")
        << R"({"cmd":"g\etsn","\q":[1],"\r":[1],"\u0071x":[1]})" << true << "getsn"
        << ""
        << "";
    QTest::newRow("same key in two objects")
        << R"({"cmd":"getsn","a":{"k":[1]},"b":{"k":[1]}})" << true << "getsn"
        << ""
        << "";
    // The text must come back unchanged under the 8-bit codecs as well; a detour through the
    // locale codec would lose the euro sign in ISO-8859-1 and the emoji in both.
    QTest::newRow("non-ASCII text")
        << QString::fromUtf8(
               "{\"cmd\":\"getsn\",\"data1\":\"\u00e9\u20ac\",\"data2\":\"\U0001f600\"}")
        << true << "getsn" << QString::fromUtf8("\u00e9\u20ac") << QString::fromUtf8("\U0001f600");
    // Qt refuses a non-ASCII character after a backslash in UTF-8; in an
    // 8-bit code page it is one byte, which Qt takes as the same key as
    // "\ud7bf\udfe9" (see guardOnBytes).
    QTest::newRow("non-ASCII character after a backslash")
        << QString::fromUtf8("{\"\\\u00e9\":1,\"cmd\":\"getsn\"}") << false << ""
        << ""
        << "";
    QTest::newRow("non-ASCII character after a backslash, then the key Qt would make of it")
        << QString::fromUtf8("{\"\\\u00e9\":[1],\"\\ud7bf\\udfe9\":1,\"cmd\":\"getsn\"}") << false
        << ""
        << ""
        << "";
}

void TestProtocol::readRequest() {
    QFETCH(QString, message);
    QFETCH(bool, valid);
    QFETCH(QString, cmd);
    QFETCH(QString, data1);
    QFETCH(QString, data2);
    // The :: is needed because the slot hides the free function of the same name. For refused
    // messages the three texts are compared too, so partial results left behind would fail.
    const Request request = ::readRequest(message);
    QCOMPARE(request.valid, valid);
    QCOMPARE(request.cmd, cmd);
    QCOMPARE(request.data1, data1);
    QCOMPARE(request.data2, data2);
}

// The guard on bytes that are not UTF-8, as no page's text is: Qt reads the
// byte after a backslash as a signed char, so one of 0x80 or more becomes
// U+D7BF and a lone low surrogate.
void TestProtocol::guardOnBytes_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("refused");
    // As a signed char the byte e9 is -23. The low ten bits of that value, 0x3e9, added to 0xdc00
    // give the low surrogate dfe9, which is why the escaped key counts as the same one.
    QTest::newRow("high byte after a backslash, then its units escaped")
        << QByteArray("{\"\\\xe9\":[1],\"\\ud7bf\\udfe9\":1}") << true;
    QTest::newRow("high byte after a backslash, then its units written out")
        << QByteArray("{\"\\\xe9\":[1],\"\xed\x9e\xbf\xef\xbf\xbd\":1}") << true;
    // Read as ISO-8859-1 the byte e9 would be U+00E9 and equal to the escaped key. The guard must
    // not read it so: the keys stay apart and the text passes.
    QTest::newRow("high byte after a backslash is not that character")
        << QByteArray("{\"\\\xe9\":[1],\"\\u00e9\":[1]}") << false;
}

void TestProtocol::guardOnBytes() {
    QFETCH(QByteArray, json);
    QFETCH(bool, refused);
    QCOMPARE(replacesFilledContainer(json), refused);
}

void TestProtocol::commandNames_data() {
    // A name must match in full and in case; the near misses give Command::Unknown.
    QTest::addColumn<QString>("name");
    QTest::addColumn<Command>("command");
    QTest::newRow("enrol") << "enrol" << Command::Enrol;
    QTest::newRow("capture") << "capture" << Command::Capture;
    QTest::newRow("match") << "match" << Command::Match;
    QTest::newRow("setdata") << "setdata" << Command::SetData;
    QTest::newRow("opendevice") << "opendevice" << Command::OpenDevice;
    QTest::newRow("wsqimage") << "wsqimage" << Command::WsqImage;
    QTest::newRow("aboutimage") << "aboutimage" << Command::AboutImage;
    QTest::newRow("getsn") << "getsn" << Command::GetSn;
    QTest::newRow("capital letter") << "Enrol" << Command::Unknown;
    QTest::newRow("trailing space") << "enrol " << Command::Unknown;
    QTest::newRow("leading space") << " enrol" << Command::Unknown;
    QTest::newRow("upper case") << "GETSN" << Command::Unknown;
    QTest::newRow("prefix") << "enro" << Command::Unknown;
    // The explicit length of 7 carries the NUL and the x into the QString. Without it the text
    // would stop at the NUL and read as enrol, a known command.
    QTest::newRow("embedded NUL") << QString::fromLatin1("enrol\0x", 7) << Command::Unknown;
    QTest::newRow("empty") << "" << Command::Unknown;
    QTest::newRow("enroll") << "enroll" << Command::Unknown;
}

void TestProtocol::commandNames() {
    QFETCH(QString, name);
    QFETCH(Command, command);
    QCOMPARE(commandFromName(name), command);
}

void TestProtocol::jobOptions_data() {
    // One argument feeds both functions: colours 1 to 3 pass through and the other texts give 0,
    // while only "1" gives transparent 1. Spelling counts, so "01", " 1" and "1.0" give 0 although
    // they could be read as the number one.
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("transparent");
    QTest::newRow("1") << "1" << 1 << 1;
    QTest::newRow("2") << "2" << 2 << 0;
    QTest::newRow("3") << "3" << 3 << 0;
    QTest::newRow("4") << "4" << 0 << 0;
    QTest::newRow("0") << "0" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("padded") << " 1" << 0 << 0;
    QTest::newRow("leading zero") << "01" << 0 << 0;
    QTest::newRow("decimal") << "1.0" << 0 << 0;
    QTest::newRow("true") << "true" << 0 << 0;
    QTest::newRow("full-width digit") << QString(QChar(0xff11)) << 0 << 0;
}

void TestProtocol::jobOptions() {
    QFETCH(QString, argument);
    QFETCH(int, color);
    QFETCH(int, transparent);
    QCOMPARE(imageColorFromArgument(argument), color);
    QCOMPARE(transparentFromArgument(argument), transparent);
}

void TestProtocol::storedTemplateLength_data() {
    // A template counts as stored from 101 characters on. The rows on both sides of the limit pin
    // it as strictly more than 100.
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("stored");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("100") << QString(100, 'A') << false;
    QTest::newRow("101") << QString(101, 'A') << true;
    QTest::newRow("1000") << QString(1000, 'A') << true;
    // Characters, not bytes: 100 two-byte characters are still too short.
    QTest::newRow("100 non-ASCII") << QString(100, QChar(0xe9)) << false;
}

void TestProtocol::storedTemplateLength() {
    QFETCH(QString, argument);
    QFETCH(bool, stored);
    QCOMPARE(isStoredTemplateArgument(argument), stored);
}

void TestProtocol::decodeTemplate_data() {
    // Decoding is lenient: characters outside the standard alphabet, "=" included, are skipped,
    // the rest add six bits each, and bits short of a whole byte are dropped. In "YQ==YQ==" the
    // kept YQYQ is 011000 010000 011000 010000, which regroups into 61 06 10, not into two
    // separate letters a.
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "QUJD" << QByteArray("ABC");
    QTest::newRow("padded") << "QUJDRA==" << QByteArray("ABCD");
    QTest::newRow("unpadded") << "QUJDRA" << QByteArray("ABCD");
    QTest::newRow("line breaks and spaces") << "QU\r\nJD R\tA" << QByteArray("ABCD");
    QTest::newRow("foreign characters") << "Q!U@J#D$R%A^" << QByteArray("ABCD");
    QTest::newRow("padding in the middle") << "QU=JD" << QByteArray("ABC");
    // "=" is skipped, not an end: the bits run on across it.
    QTest::newRow("two padded groups") << "YQ==YQ==" << QByteArray("\x61\x06\x10", 3);
    QTest::newRow("trailing partial byte dropped") << "QUJDR" << QByteArray("ABC");
    QTest::newRow("single character") << "Q" << QByteArray();
    QTest::newRow("url alphabet skipped") << "-_QUJD" << QByteArray("ABC");
    QTest::newRow("standard alphabet") << "+/+/" << QByteArray("\xfb\xff\xbf");
    QTest::newRow("non-ASCII skipped")
        << QString::fromUtf8("QU\xc3\xa9JD\xe2\x82\xac") << QByteArray("ABC");
    QTest::newRow("only padding") << "====" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
}

void TestProtocol::decodeTemplate() {
    QFETCH(QString, argument);
    QFETCH(QByteArray, bytes);
    QCOMPARE(decodeTemplateArgument(argument), bytes);
}

void TestProtocol::templateRoundTrip() {
    // A page sends a template it received in "data1" back for "match".
    QByteArray templ(512, '\0');
    // 37 is odd, so over 256 steps the low byte takes each value once, and the 512 bytes hold
    // every value twice, NUL among them.
    for (int i = 0; i < templ.size(); ++i) {
        templ[i] = char(i * 37 + 11);
    }
    // The remainders by 3 matter: 1 and 76 leave one byte over (two padding signs), 2, 77 and 512
    // leave two (one sign), 3 and 78 none.
    for (int size : {1, 2, 3, 76, 77, 78, 512}) {
        const QByteArray sent = ::outgoingMessage(
            {MessageCode::CaptureEnd, 1, payloadBytes(templ.constData(), size), {}});
        const QString data1 = QJsonDocument::fromJson(sent).object().value("data1").toString();
        // Base64 text has no quote or backslash, so it can go into the JSON literal unescaped.
        const QString request = QString(R"({"cmd":"match","data1":"%1"})").arg(data1);
        QCOMPARE(decodeTemplateArgument(::readRequest(request).data1), templ.left(size));
    }
}

void TestProtocol::clampScore_data() {
    // The cap works at the top only: scores above 100 go out as 100, while negative ones pass
    // unchanged down to the smallest int, so a negative result stays recognisable.
    QTest::addColumn<int>("score");
    QTest::addColumn<int>("sent");
    QTest::newRow("250") << 250 << 100;
    QTest::newRow("101") << 101 << 100;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("42") << 42 << 42;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("int max") << std::numeric_limits<int>::max() << 100;
    QTest::newRow("int min") << std::numeric_limits<int>::min() << std::numeric_limits<int>::min();
}

void TestProtocol::clampScore() {
    QFETCH(int, score);
    QFETCH(int, sent);
    QCOMPARE(::clampScore(score), sent);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_parts_protocol.moc"
