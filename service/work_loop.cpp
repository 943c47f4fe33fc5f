#include "window.h"

#include "device/palvex.h"
#include "fingerprint_image.h"
#include "message_codes.h"

#include <QTimer>

namespace {

// A library that reports more template bytes than it was given room for
// must not make us send the memory behind the buffer.
int templateBytes(int reported, int capacity) {
    return reported > capacity ? capacity : reported;
}

} // namespace

void Window::handleTimerWork() {
    const int workMsg = GetWorkMsg();
    const int retMsg = GetRetMsg();

    if (MessageCode::isProgress(workMsg)) {
        broadcastMessage({workMsg, 0, {}, {}});
    } else if (workMsg == MessageCode::CaptureEnd || workMsg == MessageCode::EnrolEnd) {
        workTimer->stop();
        if (retMsg == 0) {
            broadcastMessage({workMsg, 0, {}, {}});
            return;
        }
        // The end message names the job, whichever command started it.
        const bool capture = workMsg == MessageCode::CaptureEnd;
        unsigned char *tp = capture ? capTemplate : enlTemplate;
        qint32 &tplen = capture ? capTemplateSize : enlTemplateSize;
        if (capture)
            GetTemplateByCap(tp, &tplen);
        else
            GetTemplateByEnl(tp, &tplen);
        broadcastMessage({workMsg,
                          1,
                          payloadBytes(reinterpret_cast<const char *>(tp),
                                       templateBytes(tplen, sizeof capTemplate)),
                          {}});
    } else if (workMsg == MessageCode::Image) {
        int width = 0;
        int height = 0;
        GetImageSize(&width, &height);
        // The library writes width x height bytes; a larger picture would not
        // fit rawImage, so it is not fetched and goes out as an empty image.
        // Kept on purpose: a side of 0 or less is still fetched, then sent empty.
        QByteArray png;
        if (rawImageBytesFit(width, height, sizeof rawImage)) {
            // The library's second answer says nothing the picture does not.
            qint32 unused = 0;
            GetRawImage(rawImage, &unused);
            png = pngBytes(fingerprintImage(rawImage, sizeof rawImage, width, height, imageColor,
                                            imageTransparent));
        }
        broadcastMessage({MessageCode::Image, 0, {}, png});
    }
}
