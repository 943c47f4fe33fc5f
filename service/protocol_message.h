// The pure half of the command protocol: building the one outgoing message
// shape and reading a page's request, with the argument rules the commands
// share. No sockets and no device calls here, so all of it can be tested and
// fuzzed on its own.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One message of the original protocol as it goes out. No message ever
// carried anything in "data2", which is always sent as "null".
struct OutgoingMessage {
    int workmsg = 0;
    int retmsg = 0;
    std::optional<QByteArray> data1;
    std::optional<QByteArray> image;
};

// The exact text of one outgoing message: compact JSON with the members
// "data1", "data2", "image", "retmsg", "workmsg". An absent payload gives the
// string "null"; a present one its bytes as standard Base64 (empty for none).
QByteArray outgoingMessage(const OutgoingMessage &message);

// size bytes at data without a copy, for a payload that is encoded once; a
// negative size counts as none.
QByteArray payloadBytes(const char *data, int size);

// The commands, in the order in which a request's "cmd" is compared.
enum class Command {
    Enrol,
    Capture,
    Match,
    SetData,
    OpenDevice,
    WsqImage,
    AboutImage,
    GetSn,
    Unknown,
};

struct Request {
    bool valid = false; // false: the text was not JSON; the request gets no answer
    QString cmd;
    QString data1;
    QString data2;
};

// Parses one text message. Members that are absent or not JSON strings stay
// empty, and an array leaves all three empty.
Request readRequest(const QString &message);

// Exact, case-sensitive lookup of a command name; Unknown for anything else.
Command commandFromName(const QString &cmd);

// Ridge colour from "data1" of "enrol"/"capture": "1", "2", "3" or 0 (grey).
int imageColorFromArgument(const QString &data1);

// Transparent background only when "data2" is exactly "1".
int transparentFromArgument(const QString &data2);

// Only arguments of at least 101 characters replace a stored template.
bool isStoredTemplateArgument(const QString &argument);

// Base64 decoding that never fails: characters outside the standard alphabet,
// "=" included, are skipped and trailing bits short of a byte are dropped.
QByteArray decodeTemplateArgument(const QString &argument);

// The match score as sent to pages: at most 100, anything lower unchanged.
int clampScore(int score);

// A template is at most this long: the service's template buffer, and what
// the device library reads at most.
constexpr int kMaxTemplateBytes = 512;

// The byte count MatchTemplateOne is given for a stored template: its length,
// cut to kMaxTemplateBytes, so the library never hears of more bytes than a
// template buffer holds.
int templateCountForLibrary(int storedBytes);

// A template as MatchTemplateOne is handed it. The library gets no byte count
// for its first template and reads as far as that template's header says, so
// a short template from a page would let it read past our heap block: a copy
// zero-padded to a whole template buffer keeps every read inside memory we
// own. A longer one is cut to the buffer, as its count is.
QByteArray templateBufferForLibrary(const QByteArray &stored);
