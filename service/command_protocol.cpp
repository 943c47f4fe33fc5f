#include "window.h"

#include "protocol_message.h"

// TODO(protocol): read the page's command and run it.
void Window::processMessage(QString message) {
    Q_UNUSED(message);
}

void Window::broadcastMessage(int workmsg, int retmsg, const char *data1, int data1Size,
                              const char *data2, int data2Size, const char *image, int imageSize) {
    // Built once; every page gets the same text.
    const QByteArray text =
        outgoingMessage(workmsg, retmsg, data1, data1Size, data2, data2Size, image, imageSize);
    deliverToClients(QString::fromLatin1(text));
}
