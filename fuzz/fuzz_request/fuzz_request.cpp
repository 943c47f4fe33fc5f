// Input: the text of one client message (UTF-8). Everything the protocol
// does with it short of the device: reading the request, the argument rules,
// decoding templates, and sending the decoded bytes back out, which must
// give exactly those bytes again. The request is read under UTF-8 and under
// Latin-1 as the system's code page, and must be the same under both.
#include "message_codes.h"
#include "protocol_message.h"
#include "../fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

#include <cstdint>
#include <cstdlib>

namespace {

void roundTrip(const QByteArray &bytes) {
    const QByteArray text = outgoingMessage({MessageCode::CaptureEnd, 1, bytes, {}});
    for (char c : text) {
        check(static_cast<unsigned char>(c) < 0x80);
    }
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    check(object.size() == 5);
    check(object.value(QStringLiteral("data2")).toString() == QLatin1String("null"));
    check(decodeTemplateArgument(object.value(QStringLiteral("data1")).toString()) == bytes);
}

Request readUnder(const char *localeCodec, const QString &message) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(localeCodec));
    return readRequest(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString message =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const Request latin1 = readUnder("ISO-8859-1", message);
    const Request request = readUnder("UTF-8", message);
    check(latin1.valid == request.valid && latin1.cmd == request.cmd &&
          latin1.data1 == request.data1 && latin1.data2 == request.data2);
    if (!request.valid) {
        check(request.cmd.isEmpty() && request.data1.isEmpty() && request.data2.isEmpty());
        return 0;
    }
    commandFromName(request.cmd);
    const int color = imageColorFromArgument(request.data1);
    check(color >= 0 && color <= 3);
    const int transparent = transparentFromArgument(request.data2);
    check(transparent == 0 || transparent == 1);
    for (const QString &argument : {request.data1, request.data2}) {
        isStoredTemplateArgument(argument);
        const QByteArray decoded = decodeTemplateArgument(argument);
        // Four characters give at most three bytes.
        check(decoded.size() <= argument.toUtf8().size() * 3 / 4);
        roundTrip(decoded);
    }
    return 0;
}
