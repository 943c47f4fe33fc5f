/*
 * Splits origin text into scheme, host and port and decides on those parts, not on the raw
 * strings, whether a page may connect. The page's origin and the configured entries go through the
 * same parser, so letter case or a written-out default port cannot make equal origins differ.
 * originAllowed first settles the cases that need no parsing, then pages of this machine, then
 * searches the list. canonicalOrigin turns the same parts back into text that can serve as a key.
 * No state is kept between calls.
 */
#include "sites/origin_policy.h"

#include <QStringList>

namespace {

struct Origin {
    QString scheme; // lower case
    QString host;   // lower case; IPv6 with its brackets
    int port = -1;  // -1: none given and no default known
};

bool isAlpha(ushort c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(ushort c) {
    return c >= '0' && c <= '9';
}

bool validScheme(const QString &scheme) {
    if (scheme.isEmpty() || !isAlpha(scheme.at(0).unicode())) {
        return false;
    }
    for (QChar c : scheme) {
        const ushort u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != '+' && u != '-' && u != '.') {
            return false;
        }
    }
    return true;
}

// Only what a browser puts in a serialised origin: no userinfo, no path, no
// percent-encoding, no spaces; international names arrive in their ASCII form.
bool validHost(const QString &host) {
    if (host.isEmpty()) {
        return false;
    }
    // Checks the characters between the brackets, not the structure of the address. Hosts are
    // compared as text, so "[::1]" and "[0:0:0:0:0:0:0:1]" count as different hosts.
    if (host.startsWith(QLatin1Char('['))) {
        if (host.size() < 3 || !host.endsWith(QLatin1Char(']'))) {
            return false;
        }
        for (int i = 1; i + 1 < host.size(); ++i) {
            const ushort u = host.at(i).unicode();
            if (!isDigit(u) && !(u >= 'a' && u <= 'f') && !(u >= 'A' && u <= 'F') && u != ':' &&
                u != '.') {
                return false;
            }
        }
        return true;
    }
    for (QChar c : host) {
        const ushort u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != '-' && u != '.' && u != '_') {
            return false;
        }
    }
    return true;
}

bool parsePort(const QString &text, int *port) {
    // At most five digits keeps toInt far from overflow, and since no sign gets past the digit
    // test only the upper bound is left to check: "00080" gives 80, "65536" fails.
    if (text.isEmpty() || text.size() > 5) {
        return false;
    }
    for (QChar c : text) {
        if (!isDigit(c.unicode())) {
            return false;
        }
    }
    const int value = text.toInt();
    if (value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

// On false, origin may already hold the scheme and host, because the port is checked last; use it
// only after true.
bool parseOrigin(const QString &text, Origin *origin) {
    const int separator = text.indexOf(QLatin1String("://"));
    if (separator <= 0) {
        return false;
    }
    const QString scheme = text.left(separator);
    QString rest = text.mid(separator + 3);
    if (!validScheme(scheme)) {
        return false;
    }
    // The port follows the last colon, unless that colon is inside [::1].
    QString host = rest;
    QString portText;
    bool hasPort = false;
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    // In "[::1]" the last colon is at 2 and the bracket at 4, so there is no port; in "[::1]:8080"
    // the colon at 5 comes after it. Without a bracket the right side is -1 and any colon counts.
    if (colon >= 0 && colon > rest.lastIndexOf(QLatin1Char(']'))) {
        host = rest.left(colon);
        portText = rest.mid(colon + 1);
        hasPort = true;
    }
    if (!validHost(host)) {
        return false;
    }
    origin->scheme = scheme.toLower();
    origin->host = host.toLower();
    // Stays -1 for other schemes without a port, so such an origin equals only one that names no
    // port either.
    origin->port = -1;
    if (hasPort) {
        if (!parsePort(portText, &origin->port)) {
            return false;
        }
    } else if (origin->scheme == QLatin1String("http")) {
        origin->port = 80;
    } else if (origin->scheme == QLatin1String("https")) {
        origin->port = 443;
    }
    return true;
}

bool servedByThisMachine(const Origin &origin) {
    if (origin.scheme != QLatin1String("http") && origin.scheme != QLatin1String("https")) {
        return false;
    }
    return origin.host == QLatin1String("localhost") || origin.host == QLatin1String("127.0.0.1") ||
           origin.host == QLatin1String("[::1]");
}

bool sameOrigin(const Origin &a, const Origin &b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

bool originAllowed(const QString &origin, const QString &allowedSetting) {
    if (origin.isEmpty()) {
        return true;
    }
    QStringList entries = allowedSetting.split(QLatin1Char(','));
    // Trims the entries in place for the steps below: a leading space would make validScheme
    // refuse an entry. It runs before the origin is looked at, so "*" also covers "null".
    for (QString &entry : entries) {
        entry = entry.trimmed();
        // "*" brings back the old behaviour: no check at all.
        if (entry == QLatin1String("*")) {
            return true;
        }
    }
    // "null" has no "://" and would fail in parseOrigin, so it is answered here, by the list
    // alone.
    if (origin == QLatin1String("null")) {
        return entries.contains(QLatin1String("null"), Qt::CaseInsensitive);
    }
    Origin page;
    if (!parseOrigin(origin, &page)) {
        return false;
    }
    if (servedByThisMachine(page)) {
        return true;
    }
    for (QString entry : qAsConst(entries)) {
        // Origins copied from an address bar often keep their final slash.
        if (entry.endsWith(QLatin1Char('/')) && !entry.endsWith(QLatin1String("//"))) {
            entry.chop(1);
        }
        Origin listed;
        // An entry that does not parse, such as the empty one after a trailing comma, is passed
        // over and the search goes on.
        if (parseOrigin(entry, &listed) && sameOrigin(listed, page)) {
            return true;
        }
    }
    return false;
}

QString canonicalOrigin(const QString &origin) {
    Origin parsed;
    if (!parseOrigin(origin, &parsed)) {
        return QString();
    }
    QString text = parsed.scheme + QLatin1String("://") + parsed.host;
    const bool defaultPort = (parsed.scheme == QLatin1String("http") && parsed.port == 80) ||
                             (parsed.scheme == QLatin1String("https") && parsed.port == 443);
    if (parsed.port >= 0 && !defaultPort) {
        text += QLatin1Char(':') + QString::number(parsed.port);
    }
    return text;
}

QString originListFromSetting(const QVariant &value) {
    if (value.type() == QVariant::StringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}
