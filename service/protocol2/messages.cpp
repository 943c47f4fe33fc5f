/*
 * Turns a page's JSON text into a checked Request and builds the JSON of replies and events.
 * readRequest settles the id first, then the command, then that command's own members, and stops
 * at the first fault. A fault does not throw: it comes back in the Request's error and message,
 * which the caller must look at before serving the command. Nothing here keeps state between
 * calls.
 */
#include "protocol2/messages.h"

#include "message_codes.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <iterator>
#include <utility>

namespace protocol2 {

namespace {

// The index of a name is cast straight to Command, so this list must keep the enum's order, and a
// new command needs its entry at the same place in both.
const char *const kCommandNames[] = {"hello", "enrol",  "capture", "cancel",
                                     "match", "serial", "sample",  "reopen"};

// Matching is exact and case-sensitive. A missing or non-string "cmd" arrives here as an empty
// string, which matches no name and so gives Unknown.
Command commandFromName(const QString &name) {
    for (int i = 0; i < int(std::size(kCommandNames)); ++i) {
        if (name == QLatin1String(kCommandNames[i])) {
            return static_cast<Command>(i);
        }
    }
    return Command::Unknown;
}

// Takes the request by value and hands it back with what was read so far, so the error reply can
// still carry the page's id.
Request refused(Request request, const char *code, const QString &message) {
    request.error = QLatin1String(code);
    request.message = message;
    return request;
}

// An optional whole number within [lo, hi]; false when present and not one.
bool readWholeNumber(const QJsonObject &object, const char *key, int lo, int hi, int *out) {
    // An absent key leaves *out untouched, which is how the defaults in JobOptions survive.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        return true;
    }
    const double number = value.toDouble(-1.0);
    // The range is tested before the cast, since casting a double too large for int is undefined:
    // 1e10 stops at hi. A fraction such as 2.5 is in range but differs from its cast, 2.
    if (!value.isDouble() || number < lo || number > hi || number != static_cast<int>(number)) {
        return false;
    }
    *out = static_cast<int>(number);
    return true;
}

// Standard Base64 of 1..kMaxTemplateBytes bytes; returns the error code.
const char *readTemplate(const QJsonObject &object, const char *key, QByteArray *out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        return Error::BadRequest;
    }
    // With this option a stray character fails the whole text; by default the decoder would skip
    // it and return a different template.
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        return Error::BadRequest;
    }
    if (decoded.decoded.size() > kMaxTemplateBytes) {
        return Error::TooLarge;
    }
    *out = decoded.decoded;
    return nullptr;
}

Request readJob(Request request, const QJsonObject &object) {
    if (!readWholeNumber(object, "colour", 0, 3, &request.job.colour)) {
        return refused(request, Error::BadRequest, QStringLiteral("colour must be 0, 1, 2 or 3"));
    }
    const QJsonValue transparent = object.value(QLatin1String("transparent"));
    if (!transparent.isUndefined() && !transparent.isBool()) {
        return refused(request, Error::BadRequest,
                       QStringLiteral("transparent must be true or false"));
    }
    // Undefined turns into false here; the check above has already refused other non-boolean
    // values.
    request.job.transparent = transparent.toBool(false);
    if (!readWholeNumber(object, "timeout", kMinJobTimeoutMs, kMaxJobTimeoutMs,
                         &request.job.timeoutMs)) {
        return refused(
            request, Error::BadRequest,
            QStringLiteral("timeout must be a whole number of milliseconds from %1 to %2")
                .arg(kMinJobTimeoutMs)
                .arg(kMaxJobTimeoutMs));
    }
    return request;
}

Request readMatch(Request request, const QJsonObject &object) {
    // The pointers lead into this function's own copy of request, the one returned, so template1
    // is already filled when template2 is refused.
    for (const auto &[key, out] :
         {std::pair{"template1", &request.template1}, std::pair{"template2", &request.template2}}) {
        if (const char *code = readTemplate(object, key, out)) {
            // The codes are compared by address, not by text. That holds because readTemplate
            // returns the very array named here, so it must go on returning the Error constants
            // themselves.
            return refused(request, code,
                           code == Error::TooLarge
                               ? QStringLiteral("%1 is longer than %2 bytes")
                                     .arg(QLatin1String(key))
                                     .arg(kMaxTemplateBytes)
                               : QStringLiteral("%1 must be a template in standard Base64")
                                     .arg(QLatin1String(key)));
        }
    }
    return request;
}

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QStringList commandNames() {
    QStringList names;
    for (const char *name : kCommandNames) {
        names << QLatin1String(name);
    }
    return names;
}

Request readRequest(const QByteArray &text) {
    Request request;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return refused(request, Error::BadRequest,
                       QStringLiteral("a request is one JSON object: {\"id\": ..., \"cmd\": ...}"));
    }
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("id"));
    // Stored before the command is looked at, so each later refusal names the request it answers.
    // Null, true or an object is no id, and that refusal goes out without one.
    if (id.isDouble() || id.isString()) {
        request.id = id;
    } else {
        return refused(request, Error::BadRequest,
                       QStringLiteral("a request needs an \"id\" that is a number or a string"));
    }
    const QJsonValue cmd = object.value(QLatin1String("cmd"));
    request.command = commandFromName(cmd.toString());
    switch (request.command) {
    case Command::Enrol:
    case Command::Capture:
        return readJob(request, object);
    case Command::Match:
        return readMatch(request, object);
    case Command::Unknown:
        return refused(request, Error::BadRequest,
                       QStringLiteral("unknown \"cmd\"; the commands are: %1")
                           .arg(commandNames().join(QStringLiteral(", "))));
    // The remaining commands take no arguments, so the request is complete as it stands.
    default:
        return request;
    }
}

QByteArray okReply(const QJsonValue &id, const QJsonObject &result) {
    // The result goes in first, so a member of it called "id" or "ok" cannot displace the real
    // ones.
    QJsonObject object = result;
    if (!id.isUndefined()) {
        object.insert(QStringLiteral("id"), id);
    }
    object.insert(QStringLiteral("ok"), true);
    return compact(object);
}

QByteArray errorReply(const QJsonValue &id, const QString &code, const QString &message) {
    QJsonObject object;
    if (!id.isUndefined()) {
        object.insert(QStringLiteral("id"), id);
    }
    object.insert(QStringLiteral("ok"), false);
    object.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                       {QStringLiteral("message"), message}});
    return compact(object);
}

QByteArray eventMessage(const QString &name, const QJsonObject &fields) {
    QJsonObject object = fields;
    object.insert(QStringLiteral("event"), name);
    return compact(object);
}

QString progressName(int workmsg) {
    // Codes without a name of their own become "other", so a page still gets an event for them.
    switch (workmsg) {
    case MessageCode::Progress1:
        return QStringLiteral("place-finger");
    case MessageCode::Progress2:
        return QStringLiteral("lift-finger");
    case MessageCode::Progress3:
        return QStringLiteral("place-again");
    case MessageCode::Progress8:
        return QStringLiteral("poor-quality");
    case MessageCode::Progress255:
        return QStringLiteral("reader-timeout");
    default:
        return QStringLiteral("other");
    }
}

} // namespace protocol2
