#include "protocol_message.h"

#include "json_repeats.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

QString payloadText(const std::optional<QByteArray> &payload) {
    return payload ? QString::fromLatin1(payload->toBase64()) : QStringLiteral("null");
}

QString stringMember(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

QByteArray outgoingMessage(const OutgoingMessage &message) {
    QJsonObject object;
    object.insert(QStringLiteral("workmsg"), message.workmsg);
    object.insert(QStringLiteral("retmsg"), message.retmsg);
    object.insert(QStringLiteral("data1"), payloadText(message.data1));
    object.insert(QStringLiteral("data2"), QStringLiteral("null"));
    object.insert(QStringLiteral("image"), payloadText(message.image));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray payloadBytes(const char *data, int size) {
    return QByteArray::fromRawData(data, size > 0 ? size : 0);
}

Request readRequest(const QString &message) {
    Request request;
    // UTF-8, as the page sent it, whatever the system's code page: an 8-bit
    // one lost characters, and made keys that the guard held apart one for Qt.
    const QByteArray text = message.toUtf8();
    // Such text would leave memory behind in Qt's parser for good; it gets
    // no answer, as text that is not JSON.
    if (replacesFilledContainer(text)) {
        return request;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return request;
    }
    request.valid = true;
    if (document.isObject()) {
        const QJsonObject object = document.object();
        request.cmd = stringMember(object, QStringLiteral("cmd"));
        request.data1 = stringMember(object, QStringLiteral("data1"));
        request.data2 = stringMember(object, QStringLiteral("data2"));
    }
    return request;
}

Command commandFromName(const QString &cmd) {
    static const struct {
        const char *name;
        Command command;
    } table[] = {
        {"enrol", Command::Enrol},           {"capture", Command::Capture},
        {"match", Command::Match},           {"setdata", Command::SetData},
        {"opendevice", Command::OpenDevice}, {"wsqimage", Command::WsqImage},
        {"aboutimage", Command::AboutImage}, {"getsn", Command::GetSn},
    };
    for (const auto &row : table) {
        if (cmd == QLatin1String(row.name)) {
            return row.command;
        }
    }
    return Command::Unknown;
}

int imageColorFromArgument(const QString &data1) {
    if (data1 == QLatin1String("1")) {
        return 1;
    }
    if (data1 == QLatin1String("2")) {
        return 2;
    }
    if (data1 == QLatin1String("3")) {
        return 3;
    }
    return 0;
}

int transparentFromArgument(const QString &data2) {
    return data2 == QLatin1String("1") ? 1 : 0;
}

bool isStoredTemplateArgument(const QString &argument) {
    return argument.size() >= 101;
}

QByteArray decodeTemplateArgument(const QString &argument) {
    // Qt 5.15's decoder without AbortOnBase64DecodingErrors skips every
    // character outside the alphabet ("=" too, wherever it stands) and drops
    // a trailing partial byte; the tests pin that down. In UTF-8, as the
    // request: each byte of a non-ASCII character is outside the alphabet.
    return QByteArray::fromBase64(argument.toUtf8());
}

int clampScore(int score) {
    return score > 100 ? 100 : score;
}

int templateCountForLibrary(int storedBytes) {
    return storedBytes > kMaxTemplateBytes ? kMaxTemplateBytes : storedBytes;
}

QByteArray templateBufferForLibrary(const QByteArray &stored) {
    QByteArray copy = stored.left(kMaxTemplateBytes);
    if (copy.size() < kMaxTemplateBytes)
        copy.append(QByteArray(kMaxTemplateBytes - copy.size(), '\0'));
    return copy;
}
