"""The service's WebSocket layer against the Python library websockets, which
checks the handshake, the framing and the UTF-8 of what the service sends by
itself. Run by interop_check.sh while the service listens on port 21187.

    websockets_client.py SAMPLE_JPEG

Prints one line per scenario; exit code 1 when any failed. Written for the
asyncio client, since Debian's websockets 10 has no websockets.sync.
"""

import asyncio
import base64
import json
import struct
import sys
import zlib

import websockets
import websockets.client
import websockets.exceptions

from page_checks import COMMANDS, WSQ_ANSWER, Failure, expect, show

PORT = 21187
MAX_MESSAGE = 1048576
# A scenario that hangs fails instead of stopping the run; nothing is timed.
DEADLINE = 30
# A close that comes only in some runs is a fault too, so it is tried more than once.
OVERSIZE_ROUNDS = 5


class Protocol(websockets.client.WebSocketClientProtocol):
    # EOF from the service: it closed the connection, not our close timeout.
    server_eof = False

    def eof_received(self):
        self.server_eof = True
        return super().eof_received()


def url(host, path="/"):
    return f"ws://{host}:{PORT}{path}"


def connect(address, **options):
    # No keepalive pings of the library's own: every ping here is the test's.
    return websockets.client.connect(
        address, create_protocol=Protocol, ping_interval=None, open_timeout=DEADLINE,
        close_timeout=DEADLINE, **options)


async def recv(page, what):
    try:
        message = await asyncio.wait_for(page.recv(), DEADLINE)
    except asyncio.TimeoutError:
        raise Failure(f"nothing after {DEADLINE} s: {what}") from None
    except websockets.exceptions.ConnectionClosed as closed:
        raise Failure(f"{closed} while waiting for {what}") from None
    expect(isinstance(message, str), f"a binary message where {what} was due")
    return message


async def reply(page, what):
    # Reader events may come at any time on protocol 2.
    while True:
        message = json.loads(await recv(page, what))
        if "event" not in message:
            return message


async def ping(page, payload):
    # The library completes the waiter only for a pong with this payload.
    waiter = await page.ping(payload)
    try:
        await asyncio.wait_for(waiter, DEADLINE)
    except asyncio.TimeoutError:
        raise Failure(f"no pong with the payload {payload.hex()}") from None


async def wsqimage(page):
    await page.send('{"cmd":"wsqimage"}')
    answer = await recv(page, "the wsqimage answer")
    expect(answer == WSQ_ANSWER, f"wsqimage answered {show(answer)}")


def check_png(png):
    # Every chunk's CRC and the inflated pixel rows must fit: one byte lost or
    # changed on the way shows.
    expect(png[:8] == b"\x89PNG\r\n\x1a\n", "the picture is not a PNG")
    at, header, idat = 8, None, []
    while True:
        expect(at + 12 <= len(png), "the PNG ends inside a chunk")
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        expect(at + 12 + length <= len(png), f"the PNG's {kind} chunk is cut off")
        (crc,) = struct.unpack(">I", png[at + 8 + length:at + 12 + length])
        expect(zlib.crc32(png[at + 4:at + 8 + length]) == crc, f"the PNG's {kind} chunk has a bad CRC")
        data = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = data
        elif kind == b"IDAT":
            idat.append(data)
        at += 12 + length
        if kind == b"IEND":
            break
    expect(at == len(png), f"{len(png) - at} bytes after the PNG's IEND")
    expect(header is not None, "the PNG has no IHDR")
    width, height, depth, colour = struct.unpack(">IIBB", header[:10])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    expect(channels is not None, f"PNG colour type {colour}")
    row = 1 + (width * channels * depth + 7) // 8
    pixels = zlib.decompress(b"".join(idat))
    expect(len(pixels) == height * row,
           f"the PNG's pixel data is {len(pixels)} bytes, {width} x {height} needs {height * row}")
    return width, height


async def connect_ipv4():
    async with connect(url("127.0.0.1")) as page:
        await wsqimage(page)


async def connect_ipv6():
    async with connect(url("[::1]")) as page:
        await wsqimage(page)


async def hello():
    async with connect(url("127.0.0.1", "/v2")) as page:
        await page.send('{"id":1,"cmd":"hello"}')
        answer = await reply(page, "the hello reply")
        expect(answer.get("id") == 1 and answer.get("ok") is True and answer.get("protocol") == 2,
               f"hello: {show(answer)}")
        expect(answer.get("maxMessageBytes") == MAX_MESSAGE, f"maxMessageBytes: {show(answer)}")
        expect(answer.get("commands") == COMMANDS, f"commands: {show(answer)}")


async def fragmented():
    # The library encodes each str fragment by itself, so fragments end
    # between characters; an empty final frame ends the message.
    identifier = "frag é€😀 end"
    text = json.dumps({"id": identifier, "cmd": "hello"}, ensure_ascii=False)
    cuts = [text.index("é") + 1, text.index("€") + 1, text.index("😀")]
    parts = [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]
    async with connect(url("127.0.0.1", "/v2")) as page:
        await page.send(parts)
        answer = await reply(page, "the reply to the fragmented hello")
        expect(answer.get("id") == identifier and answer.get("ok") is True,
               f"the fragmented hello got {show(answer)}")

        async def with_ping():
            yield parts[0]
            await ping(page, b"between fragments")
            for part in parts[1:]:
                yield part

        await page.send(with_ping())
        answer = await reply(page, "the reply to the hello with a ping inside")
        expect(answer.get("id") == identifier and answer.get("ok") is True,
               f"the hello with a ping inside got {show(answer)}")


async def ping_payload():
    async with connect(url("127.0.0.1")) as page:
        await ping(page, bytes((i * 73 + 255) & 0xFF for i in range(125)))
        await ping(page, b"")


async def close_normal():
    reason = "done ✓ here"
    page = await connect(url("127.0.0.1"))
    await page.close(1000, reason)
    expect(page.close_rcvd is not None, "no close frame from the service")
    expect(page.close_rcvd.code == 1000, f"close code {page.close_rcvd.code}, expected 1000")
    expect(page.close_rcvd.reason == reason,
           f'close reason "{page.close_rcvd.reason}", expected "{reason}"')
    expect(page.server_eof, "the service did not close the TCP connection (no FIN)")


async def exactly_max():
    async with connect(url("127.0.0.1")) as page:
        await page.send("x" * MAX_MESSAGE)
        await ping(page, b"after 1 MiB")
        await wsqimage(page)


async def over_max():
    outcomes = []
    for _ in range(OVERSIZE_ROUNDS):
        page = await connect(url("127.0.0.1"))
        try:
            await page.send("x" * (MAX_MESSAGE + 1))
            await asyncio.wait_for(page.recv(), DEADLINE)
            outcomes.append((False, "a message came back"))
        except websockets.exceptions.ConnectionClosed as closed:
            good = closed.rcvd is not None and closed.rcvd.code == 1009
            outcomes.append((good, f"{type(closed).__name__}: {closed}"))
        except asyncio.TimeoutError:
            outcomes.append((False, f"nothing after {DEADLINE} s"))
        finally:
            page.transport.abort()
            await page.wait_closed()
    said = "; ".join(f"{n} x {text}" for text, n in
                     sorted({t: sum(1 for _, o in outcomes if o == t) for _, t in outcomes}.items()))
    print(f"   websockets reported: {said}")
    bad = sum(1 for good, _ in outcomes if not good)
    expect(bad == 0, f"{bad} of {OVERSIZE_ROUNDS} rounds without a 1009 close frame from the service")


async def aboutimage(sample):
    async with connect(url("127.0.0.1")) as page:
        await page.send('{"cmd":"aboutimage"}')
        text = await recv(page, "the aboutimage answer")
        answer = json.loads(text)
        expect(answer.get("workmsg") == 18 and answer.get("retmsg") == 0 and
               answer.get("data1") == "null" and answer.get("data2") == "null",
               f"aboutimage: {show(text)}")
        jpeg = base64.b64decode(answer["image"], validate=True)
        expect(jpeg == sample, f"the image ({len(jpeg)} bytes) is not the sample JPEG")
        print(f"   aboutimage answer: {len(text.encode())} bytes")


async def capture():
    async with connect(url("127.0.0.1")) as page:
        # Red and transparent: the largest pictures protocol 1 sends.
        await page.send('{"cmd":"capture","data1":"1","data2":"1"}')
        codes, sizes = [], []
        while True:
            text = await recv(page, "the capture")
            message = json.loads(text)
            codes.append(message.get("workmsg"))
            if message.get("workmsg") == 7:
                size = check_png(base64.b64decode(message["image"], validate=True))
                expect(size == (256, 288), f"a picture of {size[0]} x {size[1]}")
                sizes.append(len(text.encode()))
            if message.get("workmsg") == 5:
                expect(message.get("retmsg") == 1 and message.get("data1") != "null",
                       f"the capture ended with {show(text)}")
                break
        expect(codes == [1, 7, 7, 7, 5], f"work messages {codes}")
        expect(any(size > 65536 for size in sizes), f"no picture over 64 KiB: {sizes}")
        print(f"   picture messages: {', '.join(map(str, sizes))} bytes")


async def origin_refused():
    try:
        page = await connect(url("127.0.0.1"), origin="https://evil.example")
    except websockets.exceptions.InvalidStatusCode as refused:
        print(f"   websockets reported: {type(refused).__name__}: {refused}")
        expect(refused.status_code == 403, f"HTTP {refused.status_code}, expected 403")
        return
    page.transport.abort()
    raise Failure("the page was let in")


async def origin_allowed():
    async with connect(url("127.0.0.1"), origin="http://localhost:8000") as page:
        await wsqimage(page)


async def main(sample_path):
    with open(sample_path, "rb") as file:
        sample = file.read()
    scenarios = [
        ("connect to / over 127.0.0.1, protocol 1 wsqimage", connect_ipv4),
        ("connect to / over [::1], protocol 1 wsqimage", connect_ipv6),
        ("protocol 2 hello on /v2", hello),
        ("fragmented text, split between characters, then a ping between fragments", fragmented),
        ("ping with a 125-byte payload gets a pong with the same payload", ping_payload),
        ("close with 1000 and a reason: the service echoes both and closes the connection",
         close_normal),
        ("a text message of exactly 1 MiB is taken; the connection stays", exactly_max),
        (f"a text message of 1 MiB + 1 is closed with 1009 ({OVERSIZE_ROUNDS} times)", over_max),
        ("aboutimage: the sample JPEG whole in one message", lambda: aboutimage(sample)),
        ("capture: pictures over 64 KiB arrive whole", capture),
        ("Origin https://evil.example is refused with HTTP 403", origin_refused),
        ("Origin http://localhost:8000 is let in", origin_allowed),
    ]
    print(f"websockets {websockets.__version__}, Python {sys.version.split()[0]}")
    failed = 0
    for name, run in scenarios:
        try:
            await run()
            print(f"ok   {name}")
        except Failure as failure:
            failed += 1
            print(f"FAIL {name}: {failure}")
        except Exception as error:  # the library's own verdict on the service
            failed += 1
            print(f"FAIL {name}: {type(error).__name__}: {error}")
    print(f"websockets: {failed} of {len(scenarios)} scenarios failed" if failed else
          f"websockets: all {len(scenarios)} scenarios passed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: websockets_client.py SAMPLE_JPEG")
    sys.exit(asyncio.run(main(sys.argv[1])))
