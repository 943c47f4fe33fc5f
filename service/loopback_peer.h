#pragma once

#include <QHostAddress>

// Only pages on this machine may talk to the reader. The listeners are bound to
// loopback already; this guards against a wider bind ever creeping in.
inline bool isLoopbackPeer(const QHostAddress &peer) {
    return !peer.isNull() && peer.isLoopback();
}
