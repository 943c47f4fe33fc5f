// Input: the first two bytes are the port, the rest a /proc/net/tcp table;
// the whole input is also read as a descriptor's link. Every socket found is
// listed once with a nonzero inode, and the rows past the line bound change
// nothing.
#include "port_listeners.h"
#include "../fuzz_check.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    socketInodeOfLink(bytes);
    if (size < 2) {
        return 0;
    }
    const quint16 port = quint16(data[0] << 8 | data[1]);
    const QByteArray table = bytes.mid(2);
    const QList<ListeningSocket> found = listeningSocketsOnPort(table, port);
    for (int i = 0; i < found.size(); ++i) {
        check(found.at(i).inode != 0);
        for (int j = 0; j < i; ++j) {
            check(!(found.at(j) == found.at(i)));
        }
    }
    // Another table behind it adds at most what it holds, never takes away.
    const QList<ListeningSocket> more = listeningSocketsOnPort(table + "\n" + table, port);
    check(more.size() >= found.size());
    for (int i = 0; i < found.size(); ++i) {
        check(more.at(i) == found.at(i));
    }
    return 0;
}
