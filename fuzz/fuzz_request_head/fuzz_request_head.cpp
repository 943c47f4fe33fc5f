// Input: the first bytes a connection sends, as the listener peeks them.
// Reading the head never reads past the bound, a head judged complete is
// judged the same with more bytes behind it (every header it kept), and an
// allowed Host is one of the few names of this machine. An upgrade judged
// valid has a finished head and its one key.
#include "connection_limits.h"
#include "request_head.h"
#include "websocket/handshake.h"
#include "../fuzz_check.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool namesThisMachine(const QByteArray &host) {
    const QByteArray name = host.toLower();
    for (const char *allowed : {"127.0.0.1", "localhost", "[::1]"}) {
        if (name == allowed || name == QByteArray(allowed) + ":21187") {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const RequestHead head = readRequestHead(bytes);
    check(!(head.complete && head.tooLong));
    check(!head.tooLong || bytes.size() >= kMaxRequestHeadBytes);
    if (head.complete) {
        const RequestHead longer = readRequestHead(bytes + "\r\nHost: evil.example\r\n\r\n");
        check(longer.complete && longer.hosts == head.hosts &&
              longer.requestLine == head.requestLine && longer.upgrades == head.upgrades &&
              longer.origins == head.origins &&
              longer.corsRequestHeaders == head.corsRequestHeaders);
    }
    check(head.requestLine == head.requestLine.trimmed());
    for (const QList<QByteArray> *values :
         {&head.upgrades, &head.origins, &head.corsRequestHeaders}) {
        for (const QByteArray &value : *values) {
            check(value == value.trimmed());
        }
    }
    for (const QByteArray &host : head.hosts) {
        check(host == host.trimmed());
        check(hostAllowed(host, 21187) == namesThisMachine(host));
    }
    if (requestHostAllowed(head, 21187)) {
        check(head.complete && head.hosts.size() == 1);
    }
    const websocket::UpgradeRequest upgrade = websocket::readUpgradeRequest(head);
    if (upgrade.verdict == websocket::UpgradeRequest::Valid) {
        check(head.complete && head.webSocketKeys.size() == 1 &&
              upgrade.key == head.webSocketKeys.first() && !upgrade.key.isEmpty());
        check(upgrade.originRepeated == (head.origins.size() > 1));
        check(websocket::acceptValue(upgrade.key).size() == 28);
    }
    return 0;
}
