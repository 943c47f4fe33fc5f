// Which web pages may open a connection to the service, judged by the Origin
// header of the WebSocket handshake.
#pragma once

#include <QString>
#include <QVariant>

// allowedSetting is the value of Security/AllowedOrigins: a comma-separated
// list of origins ("scheme://host[:port]"), the word "null" for pages opened
// as files, or "*" for any origin. Always allowed: no Origin header at all
// (local programs, not browsers) and http/https pages served by this machine
// (localhost, 127.0.0.1, [::1], any port). Scheme and host compare without
// regard to case; a missing port is the scheme's default for http (80) and
// https (443). "*" allows everything, even a malformed origin; otherwise a
// malformed origin is refused like any origin that is not listed.
bool originAllowed(const QString &origin, const QString &allowedSetting);

// The origin as "scheme://host[:port]", scheme and host in lower case and the
// port left out where it is the scheme's default; empty when it is malformed.
// Two origins that originAllowed treats as one give the same text.
QString canonicalOrigin(const QString &origin);

// The setting as one text, whatever QSettings made of it: an INI value with
// commas comes back as a string list.
QString originListFromSetting(const QVariant &value);
