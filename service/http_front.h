// What the service answers to a request on its port that does not ask for a
// WebSocket: GET /status tells a page whether the service runs and whether
// its origin would be accepted (readable from any page), and every other
// plain request gets a short answer that says what to do instead of silence.
#pragma once

#include "request_head.h"

#include <QByteArray>
#include <QString>

enum class PlainKind {
    Status,          // GET /status
    Preflight,       // OPTIONS /status
    WrongMethod,     // another method on /status
    UpgradeRequired, // / or /v2 without the upgrade
    NotFound,        // any other path
    BadRequest,      // no request line of HTTP/1.x, or more than one Origin
};

struct PlainRequest {
    PlainKind kind = PlainKind::BadRequest;
    bool hasOrigin = false;
    QByteArray origin; // the Origin header's value, when there is one
    // The preflight's Access-Control-Request-Headers, joined; empty when none
    // was asked or when it holds anything but header names.
    QByteArray allowHeaders;
};

// The origin as the origin rule reads it: each byte one Latin-1 character,
// a NUL included, so that what is judged is all that was sent.
QString originText(const PlainRequest &request);

// True when any Upgrade header names websocket. Those requests go to the
// WebSocket library as they are, whatever else they hold; this is wider than
// the library's own test, so nothing it would take is answered here.
bool asksForWebSocket(const RequestHead &head);

// Reads a complete head that does not ask for a WebSocket. The query of the
// target is ignored; methods and paths compare exactly.
PlainRequest readPlainRequest(const RequestHead &head);

// The body of the status answer: one JSON object with the service's name,
// version and protocols, the origin as sent (null when none) and whether it
// is accepted. Only ASCII: other bytes of the origin are escaped.
QByteArray statusBody(const QByteArray &version, const PlainRequest &request, bool originAccepted);

// The whole answer, status line to body; the connection closes after it.
// originAccepted counts only for Status.
QByteArray plainAnswer(const PlainRequest &request, const QByteArray &version, bool originAccepted);
