/*
 * Parses the text of the kernel's socket tables and descriptor links without opening anything
 * itself. A caller passes table text to listeningSocketsOnPort for the inodes and users behind a
 * port, and can match those inodes against what socketInodeOfLink reads from a link. Malformed
 * text yields no entry or 0, not an error.
 */
#include "port_listeners.h"

namespace {

constexpr char kListenState[] = "0A";

bool isHex(const QByteArray &text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool isDecimal(const QByteArray &text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "0100007F:52C3" (IPv4) or 32 hex digits and a port (IPv6).
bool portOfAddress(const QByteArray &address, quint16 *port) {
    // The colon's place tells the family: 8 hex digits are IPv4, 32 are IPv6. At most four port
    // digits keep the value within quint16; 52C3 gives 21187.
    const int colon = address.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    const QByteArray host = address.left(colon);
    const QByteArray portText = address.mid(colon + 1);
    if (!isHex(host) || !isHex(portText) || portText.size() > 4)
        return false;
    *port = quint16(portText.toUInt(nullptr, 16));
    return true;
}

} // namespace

QList<ListeningSocket> listeningSocketsOnPort(const QByteArray &table, quint16 port) {
    QList<ListeningSocket> found;
    const QList<QByteArray> lines = table.split('\n');
    // One more than the cap, because the header takes a line too.
    const int count = qMin(int(lines.size()), kMaxSocketTableLines + 1);
    // Line 0 is the header.
    for (int i = 1; i < count; ++i) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10 || !fields.at(0).endsWith(':'))
            continue;
        quint16 local = 0;
        if (!portOfAddress(fields.at(1), &local) || local != port || fields.at(3) != kListenState)
            continue;
        // toUInt alone would also accept a leading plus sign, so the digits are checked first.
        if (!isDecimal(fields.at(7)) || !isDecimal(fields.at(9)))
            continue;
        bool uidOk = false;
        bool inodeOk = false;
        ListeningSocket socket;
        socket.uid = fields.at(7).toUInt(&uidOk);
        socket.inode = fields.at(9).toULongLong(&inodeOk);
        // Inode 0 is left out because socketInodeOfLink returns 0 for no socket, and the two must
        // not match.
        if (!uidOk || !inodeOk || socket.inode == 0 || found.contains(socket))
            continue;
        found.append(socket);
    }
    return found;
}

quint64 socketInodeOfLink(const QByteArray &linkTarget) {
    static const QByteArray prefix("socket:[");
    if (!linkTarget.startsWith(prefix) || !linkTarget.endsWith(']'))
        return 0;
    const QByteArray digits = linkTarget.mid(prefix.size(), linkTarget.size() - prefix.size() - 1);
    if (!isDecimal(digits))
        return 0;
    bool ok = false;
    const quint64 inode = digits.toULongLong(&ok);
    return ok ? inode : 0;
}
