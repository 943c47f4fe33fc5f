// Input: one byte that says where to cut, then the bytes a peer sends, read
// as a client's frames by a server and as a server's by a client. Where the
// reads fall never changes the events; text is UTF-8; no message passes the
// bound; control payloads fit 125 bytes; nothing follows a Close or Failed
// event, and nothing is read after it.
#include "websocket/frames.h"
#include "../fuzz_check.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace websocket;

namespace {

// Small, so inputs of a few kilobytes reach it across fragments.
constexpr qint64 kBound = 1024;

// QString::fromUtf8 drops a leading U+FEFF; the 'a' keeps it a character.
// Its QByteArray overload stops at a NUL, so the size is given.
bool isUtf8(const QByteArray &text) {
    const QByteArray prefixed = "a" + text;
    return QString::fromUtf8(prefixed.constData(), prefixed.size()).toUtf8() == prefixed;
}

// b may come from a reader that drops a text's bytes, as the service's does.
bool same(const std::vector<Event> &a, const std::vector<Event> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool bytesDropped = a[i].kind == Event::Text && b[i].payload.isEmpty();
        if (a[i].kind != b[i].kind || a[i].code != b[i].code ||
            (!bytesDropped && a[i].payload != b[i].payload) || a[i].text != b[i].text) {
            return false;
        }
    }
    return true;
}

bool ends(const Event &event) {
    return event.kind == Event::Close || event.kind == Event::Failed;
}

void checkEvents(const FrameReader &reader, const std::vector<Event> &events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event &event = events[i];
        check(!ends(event) || i + 1 == events.size());
        switch (event.kind) {
        case Event::Text:
            check(isUtf8(event.payload));
            check(event.text == QString::fromUtf8(event.payload.constData(), event.payload.size()));
            [[fallthrough]];
        case Event::Binary:
            check(event.payload.size() <= kBound && event.code == 0);
            break;
        case Event::Ping:
        case Event::Pong:
            check(event.payload.size() <= kMaxControlPayload && event.code == 0);
            break;
        case Event::Close:
            check(event.code == CloseNoStatus ? event.payload.isEmpty()
                                              : closeCodeValid(event.code));
            check(event.payload.size() <= kMaxControlPayload - 2 && isUtf8(event.payload));
            break;
        case Event::Failed:
            check(event.code == CloseProtocolError || event.code == CloseInvalidText ||
                  event.code == CloseTooMuchData);
            break;
        }
    }
    check(reader.finished() == (!events.empty() && ends(events.back())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    const qint64 length = qint64(size) - 1;
    const qint64 cut = length * data[0] / 255;
    for (const Role role : {Role::Server, Role::Client}) {
        FrameReader whole(role, kBound);
        std::vector<Event> events;
        whole.feed(bytes, length, events);
        checkEvents(whole, events);

        FrameReader split(role, kBound, FrameReader::TextBytes::Dropped);
        std::vector<Event> inTwo;
        split.feed(bytes, cut, inTwo);
        split.feed(bytes + cut, length - cut, inTwo);
        check(same(events, inTwo) && split.finished() == whole.finished());

        FrameReader bytewise(role, kBound);
        std::vector<Event> oneByOne;
        for (qint64 i = 0; i < length; ++i) {
            bytewise.feed(bytes + i, 1, oneByOne);
        }
        check(same(events, oneByOne));

        if (whole.finished()) {
            std::vector<Event> after;
            whole.feed(bytes, length, after);
            check(after.empty());
        }
    }
    return 0;
}
