/*
 * Turns a WebSocket byte stream into events and builds frames for the way back. FrameReader::feed
 * takes chunks cut at any point: readHeader collects and checks a header, the payload is unmasked
 * and gathered, and payloadComplete appends an event once a control frame or a whole message is
 * there. All progress lives in the reader's fields, so chunks must be fed in stream order. After a
 * close or a failure the reader takes no further bytes.
 */
#include "frames.h"

#include <cstring>

namespace websocket {

namespace {

bool isControl(quint8 opcode) {
    return opcode & 0x8;
}

bool isKnown(quint8 opcode) {
    return opcode <= OpBinary || (opcode >= OpClose && opcode <= OpPong);
}

} // namespace

// Eight bytes at a time: payloads of a megabyte are unmasked as they arrive.
void FrameReader::unmask(char *bytes, qint64 size, qint64 offset) const {
    // The mask repeats every four bytes over the whole payload, so it is rotated to where this
    // chunk starts: at offset 5 the first byte uses mask[1]. Eight bytes hold two full turns, so
    // the same key fits each following word.
    quint8 turned[8];
    for (int k = 0; k < 8; ++k)
        turned[k] = mask[(offset + k) & 3];
    quint64 key;
    std::memcpy(&key, turned, 8);
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, 8);
        word ^= key;
        std::memcpy(bytes + i, &word, 8);
    }
    for (; i < size; ++i)
        bytes[i] ^= char(turned[i & 7]);
}

// Tells whether a code may stand in a close frame: 3000 to 4999, or 1000 to 1014 without 1004 and
// the two codes that are kept for reporting and not for sending.
bool closeCodeValid(quint16 code) {
    if (code >= 3000 && code <= 4999)
        return true;
    return code >= 1000 && code <= 1014 && code != 1004 && code != CloseNoStatus &&
           code != CloseAbnormal;
}

FrameReader::FrameReader(Role role, qint64 maxMessageBytes, TextBytes textBytes)
    : role(role), maxMessageBytes(maxMessageBytes), textBytesKept(textBytes == TextBytes::Kept) {}

// Appends the failure as the last event and sets done, which ends the loop in feed and makes later
// calls do nothing.
void FrameReader::fail(quint16 code, const char *reason, std::vector<Event> &events) {
    Event event;
    event.kind = Event::Failed;
    event.code = code;
    event.payload = reason;
    events.push_back(event);
    done = true;
}

void FrameReader::feed(const char *data, qint64 size, std::vector<Event> &events) {
    qint64 at = 0;
    while (!done && at < size) {
        if (!inPayload) {
            qint64 used = 0;
            if (!readHeader(data + at, size - at, used, events))
                return;
            at += used;
            if (!inPayload)
                continue;
            // An empty payload is completed here; otherwise an empty ping at the end of a chunk
            // would go unreported until more bytes came.
            if (payloadLength == 0) {
                inPayload = false;
                payloadComplete(events);
                continue;
            }
        }
        const qint64 take = qMin(size - at, payloadLength - payloadRead);
        // Control frames may arrive between the fragments of a message, so they have a buffer of
        // their own and leave the partial message untouched.
        QByteArray &into = isControl(opcode) ? control : message;
        const int start = into.size();
        into.append(data + at, int(take));
        if (masked)
            unmask(into.data() + start, take, payloadRead);
        // Text is checked as it arrives, so a bad byte fails the connection before the frame ends.
        // The checker carries its state over chunks and fragments, since a character may be split
        // between them.
        if (!isControl(opcode) && messageOpcode == OpText &&
            !utf8.feed(into.constData() + start, std::size_t(take))) {
            fail(CloseInvalidText, "Invalid UTF-8 code encountered.", events);
            return;
        }
        payloadRead += take;
        at += take;
        if (payloadRead == payloadLength) {
            inPayload = false;
            payloadComplete(events);
        }
    }
}

// Returns false when the bytes end before the header does; used says how
// many were taken either way.
bool FrameReader::readHeader(const char *data, qint64 size, qint64 &used,
                             std::vector<Event> &events) {
    // A header may arrive over several calls.
    const auto needed = [this] {
        // The size becomes known in steps: two bytes first, then the rest by the second byte. A
        // masked frame with length byte 126 needs 2 + 2 + 4 = 8, one with 127 needs 14.
        if (header.size() < 2)
            return 2;
        const quint8 lengthByte = quint8(header[1]) & 0x7F;
        return 2 +
               (lengthByte == 126   ? 2
                : lengthByte == 127 ? 8
                                    : 0) +
               ((quint8(header[1]) & 0x80) ? 4 : 0);
    };
    while (header.size() < needed()) {
        if (used == size)
            return false;
        header.append(data[used++]);
    }
    const quint8 b0 = quint8(header[0]);
    const quint8 b1 = quint8(header[1]);
    fin = b0 & 0x80;
    opcode = b0 & 0x0F;
    masked = b1 & 0x80;
    const quint8 lengthByte = b1 & 0x7F;
    int at = 2;
    quint64 length = lengthByte;
    if (lengthByte == 126) {
        length = (quint64(quint8(header[2])) << 8) | quint8(header[3]);
        at = 4;
    } else if (lengthByte == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | quint8(header[2 + i]);
        at = 10;
    }
    if (masked)
        std::memcpy(mask, header.constData() + at, 4);
    // Emptied once everything is copied out, so the next frame starts with a fresh header.
    header.clear();

    // The texts are the ones pages were closed with before, where they apply.
    if (b0 & 0x70)
        return fail(CloseProtocolError, "Rsv field is non-zero", events), false;
    if (!isKnown(opcode))
        return fail(CloseProtocolError, "Used reserved opcode", events), false;
    if (isControl(opcode) && !fin)
        return fail(CloseProtocolError, "Control frames cannot be fragmented", events), false;
    if (isControl(opcode) && length > quint64(kMaxControlPayload))
        return fail(CloseProtocolError, "Control frame is larger than 125 bytes", events), false;
    if (lengthByte == 127 && (length >> 63))
        return fail(CloseProtocolError, "Highest bit of payload length is not 0.", events), false;
    if (lengthByte == 127 && length < 65536)
        return fail(CloseProtocolError,
                    "Lengths smaller than 65536 (2^16) must be expressed as 2 bytes.", events),
               false;
    // A length must use its shortest form: 100 sent in the two-byte form is refused.
    if (lengthByte == 126 && length < 126)
        return fail(CloseProtocolError, "Lengths smaller than 126 must be expressed as one byte.",
                    events),
               false;
    if (masked != (role == Role::Server))
        return fail(CloseProtocolError,
                    role == Role::Server ? "Frames from a client must be masked."
                                         : "Frames from a server must not be masked.",
                    events),
               false;
    if (!isControl(opcode)) {
        if (opcode == OpContinuation && !inMessage)
            return fail(CloseProtocolError,
                        "Received Continuation frame, while there is nothing to continue.", events),
                   false;
        if (opcode != OpContinuation && inMessage)
            return fail(CloseProtocolError,
                        "All data frames after the initial data frame must have opcode 0 "
                        "(continuation).",
                        events),
                   false;
        // This test comes first because it makes the cast to qint64 below it lossless. The next
        // one counts the fragments already held: with a limit of 1000 and 600 bytes gathered, a
        // frame of 500 passes here and fails there.
        if (length > quint64(maxMessageBytes))
            return fail(CloseTooMuchData, "Maximum framesize exceeded.", events), false;
        if (qint64(length) > maxMessageBytes - message.size())
            return fail(CloseTooMuchData, "Received message is too big.", events), false;
        // Only the first frame of a message names its type; continuations keep messageOpcode and
        // the running UTF-8 check.
        if (opcode != OpContinuation) {
            inMessage = true;
            messageOpcode = opcode;
            utf8.reset();
        }
    }
    control.clear();
    // The announced length is within the bound, so it is taken at once.
    if (!isControl(opcode))
        message.reserve(int(message.size() + qint64(length)));
    payloadLength = qint64(length);
    payloadRead = 0;
    inPayload = true;
    return true;
}

void FrameReader::payloadComplete(std::vector<Event> &events) {
    Event event;
    if (isControl(opcode)) {
        if (opcode == OpClose) {
            // A close payload is either empty or starts with a two-byte code, so a single byte is
            // an error.
            if (control.size() == 1)
                return fail(CloseProtocolError, "Payload of close frame is too small.", events);
            event.code = CloseNoStatus;
            if (control.size() >= 2) {
                // High byte first: 0x03 0xE8 gives 1000.
                event.code = quint16((quint8(control[0]) << 8) | quint8(control[1]));
                if (!closeCodeValid(event.code)) {
                    const QByteArray reason =
                        "Invalid close code " + QByteArray::number(event.code) + " detected.";
                    return fail(CloseProtocolError, reason.constData(), events);
                }
                // A separate checker, because utf8 may be in the middle of a fragmented text
                // message.
                Utf8Check reasonCheck;
                if (!reasonCheck.feed(control.constData() + 2, std::size_t(control.size() - 2)) ||
                    !reasonCheck.atBoundary())
                    return fail(CloseInvalidText, "Invalid UTF-8 code encountered.", events);
                event.payload = control.mid(2);
            }
            event.kind = Event::Close;
            events.push_back(event);
            done = true;
            return;
        }
        event.kind = opcode == OpPing ? Event::Ping : Event::Pong;
        event.payload = control;
        events.push_back(event);
        return;
    }
    // More fragments follow: message and inMessage stay as they are and no event is sent.
    if (!fin)
        return;
    if (messageOpcode == OpText && !utf8.atBoundary())
        return fail(CloseInvalidText, "Invalid UTF-8 code encountered.", events);
    event.kind = messageOpcode == OpText ? Event::Text : Event::Binary;
    if (event.kind == Event::Binary) {
        event.payload.swap(message);
    } else {
        // Turned into text here, so the buffer stays ours and the next
        // message fills it again instead of asking the system for new pages.
        event.text = QString::fromUtf8(message.constData(), message.size());
        // A deep copy; a shared one would force message to give up its buffer at the next change.
        if (textBytesKept)
            event.payload = QByteArray(message.constData(), message.size());
        message.resize(0);
    }
    inMessage = false;
    events.push_back(event);
}

QByteArray encodeFrame(Opcode opcode, const QByteArray &payload, bool fin, const quint8 *maskKey) {
    QByteArray frame;
    const quint64 length = quint64(payload.size());
    // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask key.
    frame.reserve(int(14 + length));
    frame.append(char((fin ? 0x80 : 0) | opcode));
    const char maskBit = maskKey ? char(0x80) : 0;
    // Picks the shortest length form, as readHeader demands: 300 becomes 126, 0x01, 0x2C.
    if (length < 126) {
        frame.append(char(maskBit | char(length)));
    } else if (length < 65536) {
        frame.append(char(maskBit | 126));
        frame.append(char(length >> 8));
        frame.append(char(length));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(length >> shift));
    }
    if (!maskKey)
        return frame + payload;
    // The key travels in the clear ahead of the payload; the receiver applies the same XOR to undo
    // it.
    frame.append(reinterpret_cast<const char *>(maskKey), 4);
    const int start = frame.size();
    frame.append(payload);
    char *bytes = frame.data() + start;
    for (quint64 i = 0; i < length; ++i)
        bytes[i] ^= char(maskKey[i & 3]);
    return frame;
}

// Builds code plus reason within the 125 bytes a control frame may hold, which leaves 123 for the
// text.
QByteArray closePayload(quint16 code, const QString &reason) {
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code));
    QByteArray text = reason.toUtf8();
    if (text.size() > kMaxControlPayload - 2) {
        // Cut between characters, so the reason stays valid UTF-8.
        int cut = kMaxControlPayload - 2;
        // Steps back while the first byte to be dropped is a continuation byte. If a three-byte
        // character starts at 122, the cut moves from 123 to 122 and the whole character goes.
        while (cut > 0 && (quint8(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    return payload + text;
}

} // namespace websocket
