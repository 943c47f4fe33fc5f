#include "window.h"

#include "device/palvex.h"
#include "message_codes.h"
#include "protocol2/protocol2_pages.h"
#include "protocol_message.h"
#include "websocket/websocket_page.h"

#include <QFile>
#include <QTimer>

namespace {

const char kAboutImage[] = ":/images/default.jpg";
constexpr int kSerialBytesSent = 8;
static_assert(kMaxTemplateBytes == PALVEX_TEMPLATE_BYTES, "a template fills one buffer");

unsigned char *bytesOf(QByteArray &array) {
    return reinterpret_cast<unsigned char *>(array.data());
}

// Short arguments leave a stored template alone, so a page can store both
// once and then match with empty arguments, or replace only one of them.
void storeTemplates(const Request &request, QByteArray &first, QByteArray &second) {
    if (isStoredTemplateArgument(request.data1))
        first = decodeTemplateArgument(request.data1);
    if (isStoredTemplateArgument(request.data2))
        second = decodeTemplateArgument(request.data2);
}

} // namespace

void Window::processMessage(QString message) {
    const Request request = readRequest(message);
    if (!request.valid)
        return;

    switch (commandFromName(request.cmd)) {
    // Not refused while a job runs, on purpose: the timer restarts and the library is asked again.
    case Command::Enrol:
        protocol2->protocol1TookReader();
        workTimer->start();
        protocol1JobEnrols = true;
        EnrollTemplate();
        imageColor = imageColorFromArgument(request.data1);
        imageTransparent = transparentFromArgument(request.data2);
        break;
    case Command::Capture:
        protocol2->protocol1TookReader();
        workTimer->start();
        protocol1JobEnrols = false;
        CaptureTemplate();
        imageColor = imageColorFromArgument(request.data1);
        imageTransparent = transparentFromArgument(request.data2);
        break;
    case Command::Match: {
        storeTemplates(request, matchTemplate1, matchTemplate2);
        QByteArray second = templateBufferForLibrary(matchTemplate2);
        QByteArray first = templateBufferForLibrary(matchTemplate1);
        // Kept on purpose: the second template goes first, with the first one's count.
        const int score = MatchTemplateOne(bytesOf(second), bytesOf(first),
                                           templateCountForLibrary(matchTemplate1.size()));
        broadcastMessage({MessageCode::Match, clampScore(score), {}, {}});
        break;
    }
    case Command::SetData:
        storeTemplates(request, matchTemplate1, matchTemplate2);
        break;
    case Command::OpenDevice: {
        protocol2->protocol1TookReader();
        const int opened = reopenDeviceFor(qobject_cast<WebSocketPage *>(sender()));
        broadcastMessage({MessageCode::OpenDevice, opened, {}, {}});
        break;
    }
    case Command::WsqImage:
        broadcastMessage({MessageCode::WsqImage, 0, {}, {}});
        break;
    case Command::AboutImage: {
        QFile file(QString::fromLatin1(kAboutImage));
        if (!file.open(QIODevice::ReadOnly))
            break;
        broadcastMessage({MessageCode::AboutImage, 0, {}, file.readAll()});
        break;
    }
    case Command::GetSn:
        // Open is enough on purpose: a reader that did not link sends eight zero bytes.
        broadcastMessage({MessageCode::GetSn,
                          0,
                          {},
                          deviceOpen
                              ? std::optional<QByteArray>(payloadBytes(deviceSn, kSerialBytesSent))
                              : std::nullopt});
        break;
    case Command::Unknown:
        break;
    }
}

void Window::broadcastMessage(const OutgoingMessage &message) {
    // Built once; every page gets the same text.
    deliverToClients(QString::fromLatin1(outgoingMessage(message)));
}
