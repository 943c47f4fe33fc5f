// The pure half of protocol 2, the protocol a page chooses by connecting to
// the path /v2: reading a request, and the exact text of replies and events.
// Every request names itself with an "id" that its one reply carries back;
// events carry the id of the job they belong to. No sockets and no device
// calls here, so all of it can be tested and fuzzed on its own.
#pragma once

#include "device/palvex.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace protocol2 {

constexpr int kVersion = 2;

enum class Command {
    Hello,
    Enrol,
    Capture,
    Cancel,
    Match,
    Serial,
    Sample,
    Reopen,
    Unknown,
};

// The names a page sends in "cmd", in the order of the enum.
QStringList commandNames();

// The codes of failed replies.
namespace Error {
constexpr char BadRequest[] = "bad-request";
constexpr char Busy[] = "busy";
constexpr char Cancelled[] = "cancelled";
constexpr char Timeout[] = "timeout";
constexpr char NoReader[] = "no-reader";
constexpr char JobFailed[] = "job-failed";
constexpr char TooLarge[] = "too-large";
constexpr char Interrupted[] = "interrupted";
} // namespace Error

// How long an enrolment or capture may wait for its end. A person takes
// seconds per placement; past the upper bound a page has forgotten the job.
constexpr int kDefaultJobTimeoutMs = 60 * 1000;
constexpr int kMinJobTimeoutMs = 1;
constexpr int kMaxJobTimeoutMs = 10 * 60 * 1000;

// A template argument decodes to at most this many bytes: the service's
// template buffer.
constexpr int kMaxTemplateBytes = PALVEX_TEMPLATE_BYTES;

struct JobOptions {
    int colour = 0; // 0 grey, 1..3 the ridge colours of protocol 1
    bool transparent = false;
    int timeoutMs = kDefaultJobTimeoutMs;
};

struct Request {
    // The page's "id": a number or a string, else undefined (no id).
    QJsonValue id = QJsonValue(QJsonValue::Undefined);
    Command command = Command::Unknown;
    JobOptions job;       // enrol, capture
    QByteArray template1; // match
    QByteArray template2; // match
    QString error;        // empty when the request can be served, else an Error code
    QString message;      // what was wrong, for the page's developer
    bool hasId() const { return id.isDouble() || id.isString(); }
};

// Reads one text message. Members other than those of the command are
// ignored, so a newer page can send more than this service knows.
Request readRequest(const QByteArray &text);

// {"id": ID, "ok": true, ...result}. An undefined id is left out.
QByteArray okReply(const QJsonValue &id, const QJsonObject &result = {});

// {"id": ID, "ok": false, "error": {"code": CODE, "message": TEXT}}.
QByteArray errorReply(const QJsonValue &id, const QString &code, const QString &message);

// {"event": NAME, ...fields}.
QByteArray eventMessage(const QString &name, const QJsonObject &fields = {});

// The name of a device work message in "progress" events: place-finger,
// lift-finger, place-again, poor-quality, reader-timeout, or other.
QString progressName(int workmsg);

} // namespace protocol2
