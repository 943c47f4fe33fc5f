// The WebSocket layer's pure parts, without sockets: RFC 6455 framing as a
// page's bytes arrive, the frames the service sends, the UTF-8 check against
// Qt's own decoder, and the opening handshake.
#include "request_head.h"
#include "websocket/frames.h"
#include "websocket/handshake.h"
#include "websocket/utf8_check.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>
#include <vector>

using namespace websocket;
using Events = std::vector<Event>;

// Runs byte streams through FrameReader and compares the events that come out, rendered as
// strings, with those a data row expects. Small helpers build frames by hand and turn expected
// results into Event values; checkReads feeds the same bytes to several readers that differ in
// where the reads fall. Further tests read the output of encodeFrame and closePayload back, hold
// Utf8Check against Qt's codec, and pass request heads through readRequestHead and
// readUpgradeRequest. A reader or a check keeps its state between feeds, so a new stream needs a
// new object.
Q_DECLARE_METATYPE(Events)
Q_DECLARE_METATYPE(websocket::UpgradeRequest::Verdict)

namespace {

// 1,048,576 bytes, the message limit given to most readers here. It is inclusive: a message of
// exactly this size is read, one byte more is refused with CloseTooMuchData.
constexpr qint64 kBound = 1 << 20;
// The top bit of a frame's first byte. Rows that leave it out send a fragment that a later frame
// has to finish.
constexpr quint8 kFin = 0x80;
// The masking key of the examples in RFC 6455 section 5.7.
const quint8 kMask[4] = {0x37, 0xfa, 0x21, 0x3d};
// Goes into the heads handshakeHead builds; the accept value that belongs to it is spelled out in
// two tests, so changing one means changing the others.
const QByteArray kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Shortest lets header() pick the length field. The other two force a 16-bit or 64-bit field even
// where fewer bytes would do, which the reader has to refuse.
enum LengthForm { Shortest, TwoBytes, EightBytes };

// Built here rather than with encodeFrame, so the reader is not checked
// against the writer alone, and so frames can break the rules.
QByteArray header(quint8 b0, quint64 length, bool masked = true, LengthForm form = Shortest) {
    // A length of 126 or more can't go in the seven bits, where 126 and 127 announce a longer
    // field. So 126 and 65535 take two bytes and 65536 takes eight, while form stays Shortest
    // below 126.
    if (form == Shortest && length >= 126)
        form = length < 65536 ? TwoBytes : EightBytes;
    QByteArray bytes(1, char(b0));
    const char maskBit = masked ? char(0x80) : char(0);
    if (form == Shortest) {
        // The mask flag shares this byte with the length: a masked length of 5 gives 0x85.
        bytes.append(char(maskBit | char(length)));
    } else {
        bytes.append(char(maskBit | (form == TwoBytes ? 126 : 127)));
        // Highest byte first, as the network order asks: 126 in two bytes goes out as 00 7E. The
        // cast to char keeps the low eight bits of the shifted value.
        for (int shift = form == TwoBytes ? 8 : 56; shift >= 0; shift -= 8)
            bytes.append(char(length >> shift));
    }
    // The key is the last part of the header, so a header without payload still holds everything
    // the reader needs to judge the length.
    if (masked)
        bytes.append(reinterpret_cast<const char *>(kMask), 4);
    return bytes;
}

// A client's frame; b0 is FIN, RSV and opcode as sent.
QByteArray frame(quint8 b0, const QByteArray &payload, LengthForm form = Shortest) {
    QByteArray bytes = header(b0, quint64(payload.size()), true, form);
    // Payload byte i is XORed with key byte i modulo 4. For "Hello" the first is 0x48 ^ 0x37 =
    // 0x7F, the same byte as in the RFC row of serverReads_data.
    for (int i = 0; i < payload.size(); ++i)
        bytes.append(char(payload[i] ^ kMask[i & 3]));
    return bytes;
}

// Unmasked, so the payload follows as it is. A client must accept this and a server must refuse
// it; both directions are tested with it.
QByteArray serverFrame(quint8 b0, const QByteArray &payload) {
    return header(b0, quint64(payload.size()), false) + payload;
}

// The status that opens a close frame's payload, high byte first: 1000 becomes 03 E8.
QByteArray code(quint16 value) {
    return QByteArray(1, char(value >> 8)) + char(value);
}

// Builds an expected event. The code stays 0 unless the caller gives one, which the rows do for
// Close and Failed.
Event eventOf(Event::Kind kind, const QByteArray &payload, quint16 code = 0) {
    Event e;
    e.kind = kind;
    e.payload = payload;
    // Only a Text carries decoded text. The size is passed along so that a NUL byte in the payload
    // would not end the text early.
    if (kind == Event::Text)
        e.text = QString::fromUtf8(payload.constData(), payload.size());
    e.code = code;
    return e;
}

// The reason travels as the payload, so describe compares the exact wording of an error as well as
// its code.
Event failed(quint16 code, const char *reason) {
    return eventOf(Event::Failed, reason, code);
}

// Turns kind, code and payload into one line, such as Close 1000 "bye", so events can be compared
// as strings and a failure can be read.
QString describe(const Event &e) {
    // Indexed by e.kind, so the order here must follow the enumerators of Event::Kind.
    static const char *const kinds[] = {"Text", "Binary", "Ping", "Pong", "Close", "Failed"};
    QString payload;
    // Long payloads are shown by size and the first 16 hex digits of their SHA-1, which keeps a
    // failing row with a megabyte of data to one short line.
    if (e.payload.size() > 64) {
        payload = QString("%1 bytes, sha1 %2")
                      .arg(e.payload.size())
                      .arg(QString(QCryptographicHash::hash(e.payload, QCryptographicHash::Sha1)
                                       .toHex()
                                       .left(16)));
    } else if (std::all_of(e.payload.begin(), e.payload.end(),
                           [](char c) { return c >= 0x20 && c < 0x7f; })) {
        // An empty payload lands here too, since all_of is true for an empty range, and shows as
        // two quotes.
        payload = '"' + QString::fromLatin1(e.payload) + '"';
    } else {
        // One byte outside printable ASCII turns the whole payload to hex: "caf\xC3\xA9" shows as
        // 0x636166c3a9.
        payload = "0x" + QString(e.payload.toHex());
    }
    // A text's bytes and its text must say the same.
    if (e.kind == Event::Text &&
        e.text != QString::fromUtf8(e.payload.constData(), e.payload.size()))
        payload += " with another text";
    // The payload goes in last, because a "%1" inside it would be taken for a place marker by any
    // arg that followed.
    return QString("%1 %2 %3").arg(kinds[e.kind]).arg(e.code).arg(payload);
}

// What the service's reader gives: texts without their bytes.
QStringList describeTexts(const Events &events) {
    // For a Text only the decoded text counts and its payload is left out, so one list of expected
    // events serves both readers that keep the bytes and readers that drop them.
    QStringList lines;
    for (const Event &e : events)
        lines << (e.kind == Event::Text ? "Text " + e.text : describe(e));
    return lines;
}

// One line per event, in order; a missing, extra or swapped event makes the lists differ.
QStringList describe(const Events &events) {
    QStringList lines;
    for (const Event &e : events)
        lines << describe(e);
    return lines;
}

// One reader gets all the pieces, so whatever it holds of an unfinished frame has to carry over.
// piece must be positive, or the loop would not advance.
Events feedInPieces(FrameReader &reader, const QByteArray &bytes, int piece) {
    Events events;
    // The last piece may be shorter: 11 bytes in pieces of 7 are fed as 7 and 4. With no bytes
    // feed is not called at all.
    for (int at = 0; at < bytes.size(); at += piece)
        reader.feed(bytes.constData() + at, qMin(piece, bytes.size() - at), events);
    return events;
}

// Reads the row whole, byte by byte and, when short, cut in two at every
// place: where the reads fall must not change what is read.
void checkReads(Role role) {
    // QFETCH reads the row of the test function that is running, so the calling slot's data
    // function must provide the columns bytes and events. A failed check returns from this
    // function only, which is enough because both callers do nothing after it.
    QFETCH(QByteArray, bytes);
    QFETCH(Events, events);
    const QStringList expected = describe(events);

    FrameReader whole(role, kBound);
    QCOMPARE(describe(feedInPieces(whole, bytes, qMax(1, bytes.size()))), expected);
    // One byte per feed splits the length field, the mask key and multi-byte characters wherever
    // they occur.
    FrameReader bytewise(role, kBound);
    QCOMPARE(describe(feedInPieces(bytewise, bytes, 1)), expected);
    // With a 6-byte header, pieces of 7 start at payload offsets 1, 8, 15 and 22, which covers all
    // four places in the mask. This reader gives no bytes with its texts, hence the comparison
    // through describeTexts.
    FrameReader textsOnly(role, kBound, FrameReader::TextBytes::Dropped);
    QCOMPARE(describeTexts(feedInPieces(textsOnly, bytes, 7)), describeTexts(events));
    // The work grows with the square of the length, so rows over 400 bytes skip this. Cuts run
    // from 1 to size - 1, so neither part is empty.
    for (int cut = 1; bytes.size() <= 400 && cut < bytes.size(); ++cut) {
        // A new reader for each cut, since the one before holds the state of a stream already
        // read.
        FrameReader reader(role, kBound);
        Events got;
        reader.feed(bytes.constData(), cut, got);
        reader.feed(bytes.constData() + cut, bytes.size() - cut, got);
        QVERIFY2(describe(got) == expected, qPrintable(QString("cut at %1").arg(cut)));
    }

    // Close and Failed are the two events that end a stream. After anything else the reader must
    // still be willing to read.
    const bool ends = !events.empty() &&
                      (events.back().kind == Event::Close || events.back().kind == Event::Failed);
    QCOMPARE(whole.finished(), ends);
    QCOMPARE(bytewise.finished(), ends);
    if (ends) {
        // A frame that would be valid for this role, masked for a server and plain for a client.
        // Were the reader not finished, it would come out as a Text and show up in after.
        const QByteArray more = role == Role::Server ? frame(kFin | OpText, "more")
                                                     : serverFrame(kFin | OpText, "more");
        Events after;
        whole.feed(more.constData(), more.size(), after);
        QCOMPARE(describe(after), QStringList());
    }
}

// Decoded by Qt with IgnoreHeader: by default both QTextCodec and
// QString::fromUtf8 drop a leading EF BB BF, which RFC 3629 makes the
// character U+FEFF like any other.
bool qtSaysValid(const QByteArray &bytes) {
    // The reference that Utf8Check is held against.
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &in);
    // The flag is needed on the way out as well: it keeps the encoder from writing a byte-order
    // mark of its own, which would make the bytes differ.
    QTextCodec::ConverterState out(QTextCodec::IgnoreHeader);
    // invalidChars catches broken sequences, remainingChars one that is cut off at the end, such
    // as "a\xC3". Encoding the text again must then give back the same bytes.
    return in.invalidChars == 0 && in.remainingChars == 0 &&
           codec->fromUnicode(text.constData(), text.size(), &out) == bytes;
}

// Both parts go to one check, so a character cut in two must be carried over. Since feed refuses
// only bytes that can't fit, atBoundary is what finds a text that stops inside a character. A cut
// of 0 or of the full size feeds an empty part.
bool utf8Valid(const QByteArray &bytes, int cut) {
    Utf8Check check;
    return check.feed(bytes.constData(), std::size_t(cut)) &&
           check.feed(bytes.constData() + cut, std::size_t(bytes.size() - cut)) &&
           check.atBoundary();
}

// A browser's upgrade request with the text from replaced by to, or with to
// added when from is empty.
QByteArray handshakeHead(const QByteArray &requestLine, const QByteArray &from = QByteArray(),
                         const QByteArray &to = QByteArray()) {
    // The order of these lines matters to callers: a from that covers two headers, like Upgrade
    // with Connection or key with version, must match them as they stand next to each other here.
    QByteArray head = requestLine +
                      "\r\nHost: 127.0.0.1:21187\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: " +
                      kKey + "\r\nSec-WebSocket-Version: 13\r\n";
    // An empty from adds to after the last header; an empty to removes the line given in from. A
    // from that isn't found aborts the run, because the row would otherwise test an unchanged
    // request.
    if (from.isEmpty())
        head += to;
    else if (head.contains(from))
        head.replace(from, to);
    else
        qFatal("no %s in the request", from.constData());
    // The blank line that ends the head is put on last, so that added headers fall before it.
    return head + "\r\n";
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot it is named after.
class TestWebSocketParts : public QObject {
    Q_OBJECT

private slots:
    void serverReads_data();
    // The role is that of the reading side, so these rows hold what a client sends.
    void serverReads() { checkReads(Role::Server); }
    void clientReads_data();
    void clientReads() { checkReads(Role::Client); }
    void encodedFramesReadBack_data();
    void encodedFramesReadBack();
    void encodedFragmentsReadBack();
    void closePayloadCutsBetweenCharacters_data();
    void closePayloadCutsBetweenCharacters();
    void utf8Sequences_data();
    void utf8Sequences();
    void utf8AgreesWithQtOnRandomBytes();
    void acceptValueOfTheRfcExample();
    void upgradeRequests_data();
    void upgradeRequests();
    void handshakeAnswers();
};

void TestWebSocketParts::serverReads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Events>("events");
    const auto text = [](const QByteArray &p) { return eventOf(Event::Text, p); };
    const auto binary = [](const QByteArray &p) { return eventOf(Event::Binary, p); };
    const auto ping = [](const QByteArray &p) { return eventOf(Event::Ping, p); };
    const auto close = [](quint16 c, const QByteArray &reason) {
        return eventOf(Event::Close, reason, c);
    };
    // Invalid text gives the same code and words whether it stands in a message or in the reason
    // of a close frame.
    const Event badText = failed(CloseInvalidText, "Invalid UTF-8 code encountered.");
    const Event rsv = failed(CloseProtocolError, "Rsv field is non-zero");

    // Messages.
    QTest::newRow("RFC 5.7 masked Hello")
        << QByteArray("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58") << Events{text("Hello")};
    // The size has to be given, since the literal starts with a NUL and would otherwise come out
    // empty.
    QTest::newRow("binary") << frame(kFin | OpBinary, QByteArray("\x00\xff\x80", 3))
                            << Events{binary(QByteArray("\x00\xff\x80", 3))};
    // The same two bytes are refused as text further down.
    QTest::newRow("binary need not be UTF-8")
        << frame(kFin | OpBinary, "\xC0\xAF") << Events{binary("\xC0\xAF")};
    // A message without payload still gives an event.
    QTest::newRow("empty text") << frame(kFin | OpText, "") << Events{text("")};
    QTest::newRow("empty binary") << frame(kFin | OpBinary, "") << Events{binary("")};
    QTest::newRow("two messages in one read")
        << frame(kFin | OpText, "a") + frame(kFin | OpBinary, "b")
        << Events{text("a"), binary("b")};
    // 126 is the smallest length that needs the 16-bit field, and 65536 in the next row the
    // smallest that needs the 64-bit one.
    QTest::newRow("16-bit length 126")
        << frame(kFin | OpBinary, QByteArray(126, 'x')) << Events{binary(QByteArray(126, 'x'))};
    QTest::newRow("64-bit length 65536")
        << frame(kFin | OpBinary, QByteArray(65536, 'x')) << Events{binary(QByteArray(65536, 'x'))};
    // U+FFFF and U+10FFFF, which are valid UTF-8 although no character is assigned to them.
    QTest::newRow("noncharacters are text") << frame(kFin | OpText, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF")
                                            << Events{text("\xEF\xBF\xBF\xF4\x8F\xBF\xBF")};

    // Fragments, and control frames between them.
    QTest::newRow("fragmented text")
        << frame(OpText, "Hel") + frame(kFin | OpContinuation, "lo") << Events{text("Hello")};
    // The fragments end inside a two-byte, a three-byte and a four-byte character. The check has
    // to run on across frames, and only the final fragment may demand a whole character.
    QTest::newRow("fragments cut inside characters")
        << frame(OpText, "a\xC3") + frame(OpContinuation, "\xA9\xE2\x82") +
               frame(OpContinuation, "\xAC\xF0\x9D\x84") + frame(kFin | OpContinuation, "\x9E")
        << Events{text("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E")};
    // The empty fragment in the middle lacks FIN, so it adds nothing and ends nothing.
    QTest::newRow("fragmented binary") << frame(OpBinary, "\xFF") + frame(OpContinuation, "") +
                                              frame(kFin | OpContinuation, "\xFE")
                                       << Events{binary("\xFF\xFE")};
    QTest::newRow("empty first fragment")
        << frame(OpText, "") + frame(kFin | OpContinuation, "abc") << Events{text("abc")};
    QTest::newRow("zero-length final continuation")
        << frame(OpText, "abc") + frame(kFin | OpContinuation, "") << Events{text("abc")};
    // The ping comes out first although the text began earlier, since a text is reported only once
    // its last fragment is in.
    QTest::newRow("ping between fragments")
        << frame(OpText, "Hel") + frame(kFin | OpPing, "p") + frame(kFin | OpContinuation, "lo")
        << Events{ping("p"), text("Hello")};
    // A control frame must leave the open message alone, including the half character that waits
    // for its last byte.
    QTest::newRow("pong inside a character")
        << frame(OpText, "\xE2\x82") + frame(kFin | OpPong, "") +
               frame(kFin | OpContinuation, "\xAC")
        << Events{eventOf(Event::Pong, ""), text("\xE2\x82\xAC")};
    // The unfinished "Hel" is dropped without an event.
    QTest::newRow("close between fragments")
        << frame(OpText, "Hel") + frame(kFin | OpClose, code(1000)) << Events{close(1000, "")};
    QTest::newRow("continuation with nothing to continue")
        << frame(kFin | OpContinuation, "x")
        << Events{failed(CloseProtocolError,
                         "Received Continuation frame, while there is nothing to continue.")};
    // FIN on the first frame closed the message, so there is nothing open. The text already read
    // is still reported.
    QTest::newRow("continuation after a whole message")
        << frame(kFin | OpText, "a") + frame(kFin | OpContinuation, "b")
        << Events{text("a"),
                  failed(CloseProtocolError,
                         "Received Continuation frame, while there is nothing to continue.")};
    QTest::newRow("new message while one is open")
        << frame(OpText, "a") + frame(kFin | OpText, "b")
        << Events{failed(CloseProtocolError, "All data frames after the initial data frame must "
                                             "have opcode 0 (continuation).")};

    // Control frames.
    QTest::newRow("ping") << frame(kFin | OpPing, "hi") << Events{ping("hi")};
    QTest::newRow("empty ping") << frame(kFin | OpPing, "") << Events{ping("")};
    QTest::newRow("ping of 125") << frame(kFin | OpPing, QByteArray(125, 'p'))
                                 << Events{ping(QByteArray(125, 'p'))};
    const Event tooLarge = failed(CloseProtocolError, "Control frame is larger than 125 bytes");
    QTest::newRow("ping of 126") << frame(kFin | OpPing, QByteArray(126, 'p')) << Events{tooLarge};
    // The length alone decides, so the refusal must come without waiting for any payload.
    QTest::newRow("close of 126, header alone") << header(kFin | OpClose, 126) << Events{tooLarge};
    QTest::newRow("fragmented ping")
        << frame(OpPing, "a")
        << Events{failed(CloseProtocolError, "Control frames cannot be "
                                             "fragmented")};

    // Close frames.
    QTest::newRow("close with code and reason")
        << frame(kFin | OpClose, code(1000) + "bye") << Events{close(1000, "bye")};
    QTest::newRow("close with code only")
        << frame(kFin | OpClose, code(1001)) << Events{close(1001, "")};
    // There is no code on the wire here; the reader puts in CloseNoStatus itself.
    QTest::newRow("close empty") << frame(kFin | OpClose, "") << Events{close(CloseNoStatus, "")};
    QTest::newRow("close of one byte")
        << frame(kFin | OpClose, "\x03")
        << Events{failed(CloseProtocolError, "Payload of close frame is too small.")};
    // Two bytes of code and 123 of reason make 125, the most a control frame may carry.
    QTest::newRow("close with 123-byte reason")
        << frame(kFin | OpClose, code(1000) + QByteArray(123, 'r'))
        << Events{close(1000, QByteArray(123, 'r'))};
    QTest::newRow("close reason in UTF-8")
        << frame(kFin | OpClose, code(4000) + "caf\xC3\xA9") << Events{close(4000, "caf\xC3\xA9")};
    QTest::newRow("close reason not UTF-8")
        << frame(kFin | OpClose, code(1000) + "\xFF") << Events{badText};
    // A close frame can't be continued, so a character missing its second byte is an error at
    // once.
    QTest::newRow("close reason ends inside a character")
        << frame(kFin | OpClose, code(1000) + "ab\xC3") << Events{badText};
    // These sit at the edges of what is accepted; 1003, 1007, 1014, 3000 and 4999 each have a
    // refused neighbour in the next list.
    for (const quint16 valid : {1000, 1003, 1007, 1011, 1014, 3000, 4999})
        QTest::addRow("close code %d", valid)
            << frame(kFin | OpClose, code(valid)) << Events{close(valid, "")};
    for (const quint16 invalid : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
        const QByteArray reason =
            "Invalid close code " + QByteArray::number(invalid) + " detected.";
        // failed copies the words into the event's payload, so reason may go out of scope after
        // the row is made.
        QTest::addRow("close code %d", invalid)
            << frame(kFin | OpClose, code(invalid) + "x")
            << Events{failed(CloseProtocolError, reason.constData())};
    }
    // Whatever follows a close is ignored, valid or not.
    QTest::newRow("text after close")
        << frame(kFin | OpClose, code(1000)) + frame(kFin | OpText, "late")
        << Events{close(1000, "")};

    // Header rules.
    QTest::newRow("RSV1") << frame(kFin | 0x40 | OpText, "a") << Events{rsv};
    // Each reserved bit is refused on its own. The handshake answer agrees on no extension that
    // could give them a meaning.
    QTest::newRow("RSV2") << frame(kFin | 0x20 | OpText, "a") << Events{rsv};
    QTest::newRow("RSV3") << frame(kFin | 0x10 | OpText, "a") << Events{rsv};
    QTest::newRow("RSV on a ping") << frame(kFin | 0x40 | OpPing, "") << Events{rsv};
    // Both gaps in the opcodes: 3 to 7 among the data frames and 0xB to 0xF among the control
    // frames. FIN is set and the payload is one byte, so no other rule is broken.
    for (const quint8 opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF})
        QTest::addRow("opcode 0x%X", opcode)
            << frame(kFin | opcode, "a")
            << Events{failed(CloseProtocolError, "Used reserved opcode")};
    QTest::newRow("unmasked client frame")
        << serverFrame(kFin | OpText, "Hello")
        << Events{failed(CloseProtocolError, "Frames from a client must be masked.")};
    // The mask rule holds for each frame, not just the first of a connection.
    QTest::newRow("unmasked after a good frame")
        << frame(kFin | OpText, "a") + serverFrame(kFin | OpPing, "")
        << Events{text("a"), failed(CloseProtocolError, "Frames from a client must be masked.")};
    // 2^63 is far past the bound too, but the top bit is reported as a protocol error. 2^62,
    // further down, fails on size instead.
    QTest::newRow("64-bit length with the top bit")
        << header(kFin | OpBinary, quint64(1) << 63)
        << Events{failed(CloseProtocolError, "Highest bit of payload length is not 0.")};
    // 125 sent as FE 00 7D, where the second byte alone could have held it.
    QTest::newRow("16-bit length of 125")
        << frame(kFin | OpBinary, QByteArray(125, 'x'), TwoBytes)
        << Events{failed(CloseProtocolError,
                         "Lengths smaller than 126 must be expressed as one byte.")};
    QTest::newRow("16-bit length of 0")
        << frame(kFin | OpText, "", TwoBytes)
        << Events{failed(CloseProtocolError,
                         "Lengths smaller than 126 must be expressed as one byte.")};
    const Event not64 = failed(CloseProtocolError,
                               "Lengths smaller than 65536 (2^16) must be expressed as 2 bytes.");
    QTest::newRow("64-bit length of 65535")
        << frame(kFin | OpBinary, QByteArray(65535, 'x'), EightBytes) << Events{not64};
    // 5 would even fit in one byte, but with an eight-byte field the reader names the two-byte
    // rule.
    QTest::newRow("64-bit length of 5")
        << frame(kFin | OpBinary, "hello", EightBytes) << Events{not64};

    // Text that is not UTF-8, refused at the first byte that shows it.
    QTest::newRow("0xFF") << frame(kFin | OpText, "a\xFF") << Events{badText};
    // C0 AF would spell "/" in two bytes where one is enough.
    QTest::newRow("overlong C0 AF") << frame(kFin | OpText, "\xC0\xAF") << Events{badText};
    QTest::newRow("overlong E0 80 AF") << frame(kFin | OpText, "\xE0\x80\xAF") << Events{badText};
    QTest::newRow("surrogate ED A0 80") << frame(kFin | OpText, "\xED\xA0\x80") << Events{badText};
    QTest::newRow("above U+10FFFF") << frame(kFin | OpText, "\xF4\x90\x80\x80") << Events{badText};
    // E2 82 is a good start of a three-byte character, so only the end of the message shows the
    // fault.
    QTest::newRow("truncated at message end")
        << frame(kFin | OpText, "ab\xE2\x82") << Events{badText};
    QTest::newRow("truncated across fragments")
        << frame(OpText, "ab\xF0\x9F") + frame(kFin | OpContinuation, "\x98") << Events{badText};
    // There is no FIN: the refusal must not wait for the message to end.
    QTest::newRow("invalid in a non-final fragment") << frame(OpText, "ok\xFF") << Events{badText};
    // Only the header and three bytes of a 100-byte fragment have come.
    QTest::newRow("invalid before the frame ends")
        << frame(OpText, QByteArray("ok\xFF").append(97, 'x')).left(6 + 3) << Events{badText};
    QTest::newRow("ping, then invalid text")
        << frame(kFin | OpPing, "") + frame(kFin | OpText, "\x80") << Events{ping(""), badText};

    // The bound on a message, kBound bytes.
    const QByteArray atBound(int(kBound), 'b');
    QTest::newRow("one frame at the bound")
        << frame(kFin | OpBinary, atBound) << Events{binary(atBound)};
    // The length announced is enough to refuse, before any payload has been taken in.
    QTest::newRow("one frame past the bound, header alone")
        << header(kFin | OpBinary, kBound + 1)
        << Events{failed(CloseTooMuchData, "Maximum framesize exceeded.")};
    // The lower 32 bits of 2^62 are zero, so a length cut down to 32 bits would pass as an empty
    // frame.
    QTest::newRow("64-bit length of 2^62, header alone")
        << header(kFin | OpBinary, quint64(1) << 62)
        << Events{failed(CloseTooMuchData, "Maximum framesize exceeded.")};
    // The data adds up to exactly kBound; the byte in the ping between the fragments must not
    // count towards it.
    QTest::newRow("fragments at the bound")
        << frame(OpBinary, atBound.left(1000)) + frame(kFin | OpPing, "p") +
               frame(kFin | OpContinuation, atBound.mid(1000))
        << Events{ping("p"), binary(atBound)};
    // Neither frame is too long by itself. The sum of 1,048,577 is known once the second header is
    // in, and this case has words of its own.
    QTest::newRow("fragments past the bound, last header alone")
        << frame(OpText, atBound) + header(kFin | OpContinuation, 1)
        << Events{failed(CloseTooMuchData, "Received message is too big.")};
    // The count starts again with each message, or the second one would be refused.
    QTest::newRow("bound counts per message")
        << frame(kFin | OpBinary, atBound) + frame(kFin | OpBinary, atBound)
        << Events{binary(atBound), binary(atBound)};
}

// A client reads a server's frames, which must not be masked (RFC 6455 5.7).
void TestWebSocketParts::clientReads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Events>("events");
    QTest::newRow("RFC 5.7 unmasked Hello")
        << QByteArray("\x81\x05\x48\x65\x6c\x6c\x6f") << Events{eventOf(Event::Text, "Hello")};
    // 01 is a text without FIN and 80 a final continuation: "Hel" and "lo".
    QTest::newRow("RFC 5.7 fragmented") << QByteArray("\x01\x03\x48\x65\x6c\x80\x02\x6c\x6f")
                                        << Events{eventOf(Event::Text, "Hello")};
    QTest::newRow("RFC 5.7 ping") << QByteArray("\x89\x05\x48\x65\x6c\x6c\x6f")
                                  << Events{eventOf(Event::Ping, "Hello")};
    QTest::newRow("close") << serverFrame(kFin | OpClose, code(1001) + "bye")
                           << Events{eventOf(Event::Close, "bye", 1001)};
    // The mirror of the server's rule: the client refuses a frame that a server would accept.
    QTest::newRow("masked server frame")
        << frame(kFin | OpText, "Hello")
        << Events{failed(CloseProtocolError, "Frames from a server must not be masked.")};
}

void TestWebSocketParts::encodedFramesReadBack_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("masked");
    // The lengths lie on both sides of each change in the length field. The last one, 3,145,731,
    // leaves three bytes over after the last whole group of four, which tests the end of the
    // masking.
    for (const bool masked : {false, true})
        for (const int length : {0, 125, 126, 65535, 65536, 3 * 1024 * 1024 + 3})
            QTest::addRow("%d, %s", length, masked ? "masked" : "maskless") << length << masked;
}

// A server's frames read by a client, a client's by a server, with the
// length in the fewest bytes, read in pieces that fall across the mask.
void TestWebSocketParts::encodedFramesReadBack() {
    QFETCH(int, length);
    QFETCH(bool, masked);
    QByteArray payload(length, Qt::Uninitialized);
    // Seeded with the length, so a row has the same bytes in each run and a failure can be
    // repeated.
    QRandomGenerator(length).generate(payload.begin(), payload.end());
    const QByteArray bytes = encodeFrame(OpBinary, payload, true, masked ? kMask : nullptr);
    const int lengthBytes = length < 126 ? 0 : length < 65536 ? 2 : 8;
    // For example, 126 masked bytes take 2 + 2 + 4 + 126 = 134.
    QCOMPARE(bytes.size(), 2 + lengthBytes + (masked ? 4 : 0) + length);

    // Masked frames need a reader in the server's role and plain ones a client's. The bound is 4
    // MiB because the longest payload is larger than kBound.
    FrameReader reader(masked ? Role::Server : Role::Client, 4 * 1024 * 1024);
    // 4093 is one more than a multiple of four, so from piece to piece the reads start one place
    // further in the mask.
    const Events events = feedInPieces(reader, bytes, 4093);
    // Checked first, as events[0] below needs an event to be there.
    QCOMPARE(int(events.size()), 1);
    QCOMPARE(int(events[0].kind), int(Event::Binary));
    QVERIFY(events[0].payload == payload);
}

void TestWebSocketParts::encodedFragmentsReadBack() {
    // The third argument is FIN. The first frame goes without it and ends inside a character,
    // which the continuation completes after the ping.
    const QByteArray bytes = encodeFrame(OpText, "caf\xC3", false, kMask) +
                             encodeFrame(OpPing, "p", true, kMask) +
                             encodeFrame(OpContinuation, "\xA9", true, kMask) +
                             encodeFrame(OpClose, closePayload(CloseGoingAway, "bye"), true, kMask);
    FrameReader reader(Role::Server, kBound);
    QCOMPARE(describe(feedInPieces(reader, bytes, bytes.size())),
             describe(Events{eventOf(Event::Ping, "p"), eventOf(Event::Text, "caf\xC3\xA9"),
                             eventOf(Event::Close, "bye", CloseGoingAway)}));
}

void TestWebSocketParts::closePayloadCutsBetweenCharacters_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("sent");
    // 50 characters of three bytes make 150, and 40 clefs of four bytes make 160, so both exceed
    // the 123 bytes a reason may have.
    const QString euros(50, QChar(0x20AC));
    const QString clefs = QString::fromUtf8("\xF0\x9D\x84\x9E").repeated(40);
    QTest::newRow("short") << QString("bye") << QByteArray("bye");
    QTest::newRow("none") << QString() << QByteArray();
    QTest::newRow("123 ASCII") << QString(123, 'a') << QByteArray(123, 'a');
    QTest::newRow("124 ASCII") << QString(124, 'a') << QByteArray(123, 'a');
    // 61 characters take 122 bytes. The one byte left over stays unused, as half a character would
    // not be valid.
    QTest::newRow("two-byte characters")
        << QString(100, QChar(0xE9)) << QString(61, QChar(0xE9)).toUtf8();
    // 41 times 3 is exactly 123.
    QTest::newRow("three-byte characters, cut falls between") << euros << euros.left(41).toUtf8();
    // 1 + 40 * 3 = 121, and one more character would make 124.
    QTest::newRow("one ASCII, then three-byte") << "a" + euros << ("a" + euros.left(40)).toUtf8();
    // left counts UTF-16 units and a clef takes two, so 60 units are 30 clefs or 120 bytes.
    QTest::newRow("four-byte characters") << clefs << clefs.left(60).toUtf8();
}

void TestWebSocketParts::closePayloadCutsBetweenCharacters() {
    QFETCH(QString, reason);
    QFETCH(QByteArray, sent);
    const QByteArray payload = closePayload(CloseGoingAway, reason);
    // 0x03E9 is 1001, high byte first.
    QCOMPARE(payload.left(2), QByteArray("\x03\xE9"));
    QCOMPARE(payload.mid(2), sent);
    // What a page's browser reads back: a valid close frame.
    FrameReader reader(Role::Client, kBound);
    // Without further arguments encodeFrame makes a final, unmasked frame, as a client expects. A
    // reason cut inside a character would come back as Failed.
    const QByteArray bytes = encodeFrame(OpClose, payload);
    QCOMPARE(describe(feedInPieces(reader, bytes, bytes.size())),
             describe(Events{eventOf(Event::Close, sent, CloseGoingAway)}));
}

// refusedAt is the byte at which the check gives up, -1 when it never does.
void TestWebSocketParts::utf8Sequences_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("refusedAt");
    const auto row = [](const char *name, const QByteArray &bytes, bool valid, int refusedAt) {
        QTest::newRow(name) << bytes << valid << refusedAt;
    };
    row("empty", "", true, -1);
    row("ASCII with NUL", QByteArray("a\0b", 3), true, -1);
    // This and the next rows go to the edges of the forms: U+0080 and U+07FF are the first and
    // last of two bytes, U+0800 the first of three. U+D7FF and U+E000 enclose the surrogates.
    row("U+0080", "\xC2\x80", true, -1);
    row("U+07FF", "\xDF\xBF", true, -1);
    row("U+0800", "\xE0\xA0\x80", true, -1);
    row("U+D7FF", "\xED\x9F\xBF", true, -1);
    row("U+E000", "\xEE\x80\x80", true, -1);
    // The literal is in two parts because the "a" would otherwise be read as another digit of
    // \xBF. The row "lead then ASCII" does the same.
    row("U+FEFF leading",
        "\xEF\xBB\xBF"
        "a",
        true, -1);
    row("U+FDD0 noncharacter", "\xEF\xB7\x90", true, -1);
    row("U+FFFE noncharacter", "\xEF\xBF\xBE", true, -1);
    row("U+FFFF noncharacter", "\xEF\xBF\xBF", true, -1);
    row("U+10000", "\xF0\x90\x80\x80", true, -1);
    row("U+1FFFE noncharacter", "\xF0\x9F\xBF\xBE", true, -1);
    row("U+10FFFF", "\xF4\x8F\xBF\xBF", true, -1);
    row("mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true, -1);
    row("continuation alone", "a\x80", false, 1);
    row("0xFF", "\xFF", false, 0);
    row("0xFE", "\xFE", false, 0);
    row("F5 lead", "\xF5\x80\x80\x80", false, 0);
    row("five-byte form", "\xF8\x88\x80\x80\x80", false, 0);
    // C0 and C1 could only start characters below U+0080, so the lead byte itself is refused.
    row("overlong C0 AF", "\xC0\xAF", false, 0);
    row("overlong C1 BF", "\xC1\xBF", false, 0);
    // E0 is a good lead, but its second byte must be at least A0. So the refusal comes at index 1,
    // as it does for F0, ED and F4 when the second byte is out of their range.
    row("overlong E0 9F BF", "\xE0\x9F\xBF", false, 1);
    row("overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", false, 1);
    row("surrogate ED A0 80", "\xED\xA0\x80", false, 1);
    row("surrogate ED BF BF", "\xED\xBF\xBF", false, 1);
    row("CESU-8 pair", "\xED\xA0\xBD\xED\xB8\x80", false, 1);
    row("above U+10FFFF", "\xF4\x90\x80\x80", false, 1);
    row("lead then ASCII",
        "\xC3"
        "a",
        false, 1);
    // The second E2 comes where a continuation byte is due. The check must refuse there and not
    // start over with a new character.
    row("three-byte cut short by a lead", "\xE2\x82\xE2\x82\xAC", false, 2);
    // No single byte is wrong, so refusedAt is -1 although the text is invalid; atBoundary is what
    // tells.
    row("truncated two-byte", "a\xC3", false, -1);
    row("truncated four-byte", "\xF0\x9F\x98", false, -1);
}

void TestWebSocketParts::utf8Sequences() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, refusedAt);
    // Tests the row itself: what it expects must agree with Qt before Utf8Check is judged by it.
    QCOMPARE(qtSaysValid(bytes), valid);
    for (int cut = 0; cut <= bytes.size(); ++cut)
        QVERIFY2(utf8Valid(bytes, cut) == valid, qPrintable(QString("cut at %1").arg(cut)));
    // Fed one byte at a time to find the exact index of the refusal, which the cuts above don't
    // show.
    Utf8Check check;
    int refused = -1;
    for (int i = 0; i < bytes.size() && refused < 0; ++i)
        if (!check.feed(bytes.constData() + i, 1))
            refused = i;
    QCOMPARE(refused, refusedAt);
    // "a" would be fine by itself, so this fails if the check forgets an earlier refusal.
    if (refused >= 0)
        QVERIFY2(!check.feed("a", 1), "a refusal stays");
}

// Mostly characters, with stray bytes, lead bytes and broken sequences mixed
// in, so both verdicts come often.
void TestWebSocketParts::utf8AgreesWithQtOnRandomBytes() {
    // A fixed seed gives the same 5000 strings in each run.
    QRandomGenerator random(6455);
    int validCount = 0;
    for (int n = 0; n < 5000; ++n) {
        QByteArray bytes;
        // The upper limit is left out, so a string has one to five pieces.
        const int pieces = random.bounded(1, 6);
        for (int p = 0; p < pieces; ++p) {
            switch (random.bounded(8)) {
            case 0:
            case 1:
            case 2: {
                char32_t c = char32_t(random.bounded(0x110000));
                // Surrogates have no UTF-8 form of their own, so they are swapped for a valid
                // character to keep this case a good one.
                if (c >= 0xD800 && c <= 0xDFFF)
                    c = 0xFFFF;
                bytes += QString::fromUcs4(&c, 1).toUtf8();
                break;
            }
            case 3:
                bytes += char(random.bounded(0x80, 0x100));
                break;
            case 4:
                // The second byte runs from 70 to C7, a little beyond the continuation bytes 80 to
                // BF on both sides. Some pairs are valid, such as C3 A9, and others just miss.
                bytes += char(random.bounded(0xC0, 0x100));
                bytes += char(random.bounded(0x70, 0xC8));
                break;
            case 5:
                bytes += char(random.bounded(0x100));
                break;
            default:
                bytes += char(random.bounded(0x20, 0x7F));
                break;
            }
        }
        const bool valid = qtSaysValid(bytes);
        validCount += valid;
        // The cut may fall at either end as well, hence size + 1. The message gives the bytes in
        // hex, enough to make a row of them in utf8Sequences_data.
        QVERIFY2(utf8Valid(bytes, random.bounded(bytes.size() + 1)) == valid,
                 qPrintable(QString("%1 Qt says %2")
                                .arg(QString(bytes.toHex(' ')), valid ? "valid" : "invalid")));
    }
    // Guards the generator: if a change made nearly all strings valid or nearly all invalid, the
    // agreement above would prove little.
    QVERIFY(validCount > 1000 && validCount < 4000);
}

void TestWebSocketParts::acceptValueOfTheRfcExample() {
    QCOMPARE(acceptValue(kKey), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

void TestWebSocketParts::upgradeRequests_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<UpgradeRequest::Verdict>("verdict");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("originRepeated");
    const auto valid = [](const char *name, const QByteArray &head, const QString &path,
                          const QString &origin = QString(), bool repeated = false) {
        QTest::newRow(name) << head << UpgradeRequest::Valid << path << origin << repeated;
    };
    // Path and origin stay empty, as upgradeRequests stops after the verdict for these rows.
    const auto refused = [](const char *name, const QByteArray &head,
                            UpgradeRequest::Verdict verdict) {
        QTest::newRow(name) << head << verdict << QString() << QString() << false;
    };
    const QByteArray get = "GET / HTTP/1.1";
    // These four must match the lines in handshakeHead byte for byte, or the replacement there
    // aborts the run.
    const QByteArray version = "Sec-WebSocket-Version: 13\r\n";
    const QByteArray key = "Sec-WebSocket-Key: " + kKey + "\r\n";
    const QByteArray connection = "Connection: Upgrade\r\n";
    const QByteArray upgrade = "Upgrade: websocket\r\n";

    valid("browser", handshakeHead(get), "/");
    valid("/v2", handshakeHead("GET /v2 HTTP/1.1"), "/v2");
    valid("query left out", handshakeHead("GET /v2?x=1 HTTP/1.1"), "/v2");
    // %76%32 is "v2": the path is compared after the escapes are resolved.
    valid("escaped path", handshakeHead("GET /%76%32 HTTP/1.1"), "/v2");
    valid("absolute target", handshakeHead("GET http://127.0.0.1:21187/v2 HTTP/1.1"), "/v2");
    // 13 may stand anywhere in a list of versions, here beside 8.
    valid("versions 13, 8", handshakeHead(get, version, "Sec-WebSocket-Version: 13, 8\r\n"), "/");
    valid("Connection keep-alive, Upgrade",
          handshakeHead(get, connection, "Connection: keep-alive, Upgrade\r\n"), "/");
    // Several lines of the same header count together, so the token may be on the second one.
    valid("Connection on two lines",
          handshakeHead(get, connection, "Connection: keep-alive\r\nConnection: Upgrade\r\n"), "/");
    valid("names and tokens in any case",
          handshakeHead(get, upgrade + connection, "upgrade: WebSocket\r\nCONNECTION: UPGRADE\r\n"),
          "/");
    valid("origin", handshakeHead(get, "", "Origin: https://portal.test\r\n"), "/",
          "https://portal.test");
    // The single byte E9 becomes U+00E9. Read as UTF-8 it would be broken.
    valid("origin bytes are Latin-1", handshakeHead(get, "", "Origin: https://caf\xE9.test\r\n"),
          "/", QString::fromUtf8("https://caf\xC3\xA9.test"));
    // The first origin is the one reported; the flag tells the caller that there were more.
    valid("two origins", handshakeHead(get, "", "Origin: https://a.example\r\nOrigin: null\r\n"),
          "/", "https://a.example", true);

    refused("version 8", handshakeHead(get, version, "Sec-WebSocket-Version: 8\r\n"),
            UpgradeRequest::WrongVersion);
    // 130 begins with 13, so the version must be compared as a whole.
    refused("version 130", handshakeHead(get, version, "Sec-WebSocket-Version: 130\r\n"),
            UpgradeRequest::WrongVersion);
    // A missing version counts as a wrong one and not as a malformed request.
    refused("no version", handshakeHead(get, version, ""), UpgradeRequest::WrongVersion);
    // With two faults, the missing key decides over the version.
    refused("version 8 and no key",
            handshakeHead(get, key + version, "Sec-WebSocket-Version: 8\r\n"),
            UpgradeRequest::Malformed);
    refused("no key", handshakeHead(get, key, ""), UpgradeRequest::Malformed);
    refused("empty key", handshakeHead(get, key, "Sec-WebSocket-Key:\r\n"),
            UpgradeRequest::Malformed);
    // Even two equal keys are refused.
    refused("two keys", handshakeHead(get, key, key + key), UpgradeRequest::Malformed);
    refused("POST", handshakeHead("POST / HTTP/1.1"), UpgradeRequest::Malformed);
    refused("lower-case get", handshakeHead("get / HTTP/1.1"), UpgradeRequest::Malformed);
    refused("HTTP/1.0", handshakeHead("GET / HTTP/1.0"), UpgradeRequest::Malformed);
    refused("HTTP/2.0", handshakeHead("GET / HTTP/2.0"), UpgradeRequest::Malformed);
    refused("no target", handshakeHead("GET HTTP/1.1"), UpgradeRequest::Malformed);
    refused("no Connection", handshakeHead(get, connection, ""), UpgradeRequest::Malformed);
    refused("Connection without upgrade",
            handshakeHead(get, connection, "Connection: keep-alive\r\n"),
            UpgradeRequest::Malformed);
    refused("upgrade only inside a token",
            handshakeHead(get, connection, "Connection: upgraded\r\n"), UpgradeRequest::Malformed);
    refused("no Upgrade", handshakeHead(get, upgrade, ""), UpgradeRequest::Malformed);
    refused("another Upgrade", handshakeHead(get, upgrade, "Upgrade: h2c\r\n"),
            UpgradeRequest::Malformed);
    // Takes off the blank line, so the last header is complete but the head is not.
    refused("head not finished", handshakeHead(get).chopped(2), UpgradeRequest::Malformed);
}

void TestWebSocketParts::upgradeRequests() {
    QFETCH(QByteArray, head);
    QFETCH(UpgradeRequest::Verdict, verdict);
    QFETCH(QString, path);
    QFETCH(QString, origin);
    QFETCH(bool, originRepeated);
    // The test goes through the same two steps in order: the head is split up first, then judged
    // as an upgrade.
    const UpgradeRequest request = readUpgradeRequest(readRequestHead(head));
    QCOMPARE(int(request.verdict), int(verdict));
    if (verdict != UpgradeRequest::Valid)
        return;
    QCOMPARE(request.key, kKey);
    QCOMPARE(request.path, path);
    QCOMPARE(request.origin, origin);
    QCOMPARE(request.originRepeated, originRepeated);
}

void TestWebSocketParts::handshakeAnswers() {
    // The Date is always in GMT, whatever zone the clock is given in.
    const QDateTime now(QDate(1994, 11, 6), QTime(10, 49, 37), Qt::OffsetFromUTC, 2 * 3600);
    // 10:49:37 at two hours ahead of GMT must come out as 08:49:37. An empty origin is answered
    // with "*".
    QCOMPARE(switchingProtocolsAnswer(kKey, "quenlith/1.0", QString(), now),
             QByteArray("HTTP/1.1 101 Switching Protocols\r\n"
                        "Upgrade: websocket\r\n"
                        "Connection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                        "Server: quenlith/1.0\r\n"
                        "Access-Control-Allow-Credentials: false\r\n"
                        "Access-Control-Allow-Methods: GET\r\n"
                        "Access-Control-Allow-Headers: content-type\r\n"
                        "Access-Control-Allow-Origin: *\r\n"
                        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"));
    // The origin is echoed as the page sent it; one that could not stand in
    // a header line as it is (what AllowedOrigins=* lets in) is not.
    const QList<QPair<QString, QByteArray>> echoes = {
        {QStringLiteral("https://portal.test:8443"), "https://portal.test:8443"},
        {QStringLiteral("null"), "null"},
        {QStringLiteral("https://a.test\rSet-Cookie: x=1"), "*"},
        {QStringLiteral("https://a.test\n"), "*"},
        {QStringLiteral("https://a test"), "*"},
        {QString::fromUtf8("https://caf\xC3\xA9.test"), "*"},
    };
    // The match runs from the line break before the header to the Date line after it, so nothing
    // extra can stand between, such as a second header out of the origin with the CR.
    for (const auto &echo : echoes)
        QVERIFY2(switchingProtocolsAnswer(kKey, "q", echo.first, now)
                     .contains("\r\nAccess-Control-Allow-Origin: " + echo.second + "\r\nDate: "),
                 qPrintable(echo.first));
    QCOMPARE(forbiddenAnswer(), QByteArray("HTTP/1.1 403 Access Forbidden\r\n\r\n"));
    // This answer names the version that would be accepted, so a client can try again with it.
    QCOMPARE(refusedUpgradeAnswer(UpgradeRequest::WrongVersion),
             QByteArray("HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    const QByteArray malformed = refusedUpgradeAnswer(UpgradeRequest::Malformed);
    QVERIFY(malformed.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    // The body starts after the four bytes of the blank line. Its real size is compared with
    // Content-Length, so the wording of the body can change without touching the test.
    const int end = malformed.indexOf("\r\n\r\n") + 4;
    QVERIFY(malformed.left(end).contains(
        "\r\nContent-Length: " + QByteArray::number(malformed.size() - end) + "\r\n"));
}

// No application object is created, so a test added here can't rely on an event loop.
QTEST_APPLESS_MAIN(TestWebSocketParts)
#include "tst_parts_websocket.moc"
