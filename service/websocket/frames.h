// WebSocket framing (RFC 6455) without I/O: bytes in, messages and control
// events out, and the bytes of each frame to send. The Qt glue on either end
// of a connection only moves bytes between this and a socket.
#pragma once

#include "utf8_check.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace websocket {

// The close codes this service sends or checks.
enum CloseCode : quint16 {
    CloseNormal = 1000,
    CloseGoingAway = 1001,
    CloseProtocolError = 1002,
    CloseNoStatus = 1005,    // never sent: a close frame without a code
    CloseAbnormal = 1006,    // never sent: the connection ended without one
    CloseInvalidText = 1007, // a text message that is not UTF-8
    ClosePolicyViolated = 1008,
    CloseTooMuchData = 1009,
};

enum Opcode : quint8 {
    OpContinuation = 0x0,
    OpText = 0x1,
    OpBinary = 0x2,
    OpClose = 0x8,
    OpPing = 0x9,
    OpPong = 0xA,
};

// Control frames carry at most this much (a close: the code and 123 bytes).
constexpr int kMaxControlPayload = 125;

// Whose frames are read: a server reads a client's, which must be masked,
// and a client a server's, which must not be.
enum class Role { Server, Client };

struct Event {
    enum Kind {
        Text,   // a whole text message, valid UTF-8
        Binary, // a whole binary message
        Ping,
        Pong,
        Close,  // the peer's close frame: code (CloseNoStatus when it had none) and reason
        Failed, // the peer broke the protocol: close with code and reason, read no more
    };
    Kind kind = Text;
    // Binary message, ping or pong data, or the close reason in UTF-8; a text
    // message's UTF-8 only when the reader keeps it.
    QByteArray payload;
    QString text; // a text message
    quint16 code = 0;
};

// Reads frames from a stream of bytes. Holds at most one frame's header and
// the message being put together, which is never more than maxMessageBytes:
// a frame is refused on its announced length, before its payload arrives.
class FrameReader {
public:
    // Whether a Text event also carries the message's bytes (a copy), as the
    // tests want; the service takes the text alone.
    enum class TextBytes { Kept, Dropped };

    FrameReader(Role role, qint64 maxMessageBytes, TextBytes textBytes = TextBytes::Kept);

    // Takes size bytes and appends what they complete to events. After a
    // Close or Failed event the rest is not read; finished() turns true.
    void feed(const char *data, qint64 size, std::vector<Event> &events);
    bool finished() const { return done; }

private:
    bool readHeader(const char *data, qint64 size, qint64 &used, std::vector<Event> &events);
    void payloadComplete(std::vector<Event> &events);
    void fail(quint16 code, const char *reason, std::vector<Event> &events);
    void unmask(char *bytes, qint64 size, qint64 offset) const;

    Role role;
    qint64 maxMessageBytes;
    bool textBytesKept;
    bool done = false;

    // The frame being read.
    QByteArray header;
    bool inPayload = false;
    bool fin = false;
    quint8 opcode = 0;
    bool masked = false;
    quint8 mask[4] = {};
    qint64 payloadLength = 0;
    qint64 payloadRead = 0;
    QByteArray control; // a control frame's payload

    // The data message being put together from its frames.
    bool inMessage = false;
    quint8 messageOpcode = 0;
    QByteArray message;
    Utf8Check utf8;
};

// One whole frame. A client masks with maskKey; a server sends maskless.
QByteArray encodeFrame(Opcode opcode, const QByteArray &payload, bool fin = true,
                       const quint8 *maskKey = nullptr);

// A close frame's payload: the code and the reason, cut to fit a control frame.
QByteArray closePayload(quint16 code, const QString &reason);

// A code a peer may put in a close frame.
bool closeCodeValid(quint16 code);

} // namespace websocket
