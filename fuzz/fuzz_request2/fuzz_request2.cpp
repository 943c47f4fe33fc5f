// Input: the text of one protocol-2 message. Reading it must give either a
// request that can be served, with every argument within its bounds, or one
// error with a message; and the reply to it must be one JSON object that
// carries the request's id back.
#include "protocol2/messages.h"
#include "../fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace protocol2;
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const Request request = readRequest(text);
    check(request.error.isEmpty() == request.message.isEmpty());
    if (request.error.isEmpty()) {
        check(request.hasId() && request.command != Command::Unknown);
        check(request.job.colour >= 0 && request.job.colour <= 3);
        check(request.job.timeoutMs >= kMinJobTimeoutMs &&
              request.job.timeoutMs <= kMaxJobTimeoutMs);
        if (request.command == Command::Match) {
            for (const QByteArray &t : {request.template1, request.template2}) {
                check(!t.isEmpty() && t.size() <= kMaxTemplateBytes);
            }
        }
    }
    const QByteArray reply = request.error.isEmpty()
                                 ? okReply(request.id)
                                 : errorReply(request.id, request.error, request.message);
    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    check(object.value(QStringLiteral("ok")).toBool() == request.error.isEmpty());
    // A number id comes back as the same double, which is what a page's
    // JSON.parse sees; Qt may write one above 2^53 in fewer digits.
    const QJsonValue echoed = object.value(QStringLiteral("id"));
    check(echoed.isDouble() ? request.id.isDouble() && echoed.toDouble() == request.id.toDouble()
                            : echoed == request.id);
    return 0;
}
