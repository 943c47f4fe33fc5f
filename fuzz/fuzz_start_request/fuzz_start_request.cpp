// Input: the bytes a peer of the running instance sends. Only the first
// kMaxStartRequestBytes count, a request once read is the same with any bytes
// behind it, and it is Quit exactly for a first line that is "quit" with
// spaces around it.
#include "start_request.h"
#include "../fuzz_check.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const StartRequest request = readStartRequest(bytes);
    const QByteArray read = bytes.left(kMaxStartRequestBytes);
    check(readStartRequest(read) == request);
    const int end = read.indexOf('\n');
    check((request == StartRequest::Incomplete) ==
          (end < 0 && read.size() < kMaxStartRequestBytes));
    check((request == StartRequest::Quit) == (end >= 0 && read.left(end).trimmed() == "quit"));
    if (request != StartRequest::Incomplete) {
        for (const char *more : {"", "\n", "quit\n", "show\n", "x"}) {
            check(readStartRequest(bytes + more) == request);
        }
    } else {
        // What a peer that goes, or waits past the time, is taken to ask.
        check(readStartRequest(bytes + QByteArray(kMaxStartRequestBytes, ' ')) ==
              StartRequest::Show);
    }
    return 0;
}
