"""A page of this machine against quenlith.exe under wine, over real sockets:
the status endpoint, protocol 1 and protocol 2, byte for byte where the
answer is fixed. Run by protocol_wine_check.sh and devicechange_wine_check.sh
while the service listens on port 21187 with the simulated reader.

    wine_page.py checks VERSION SERIAL SAMPLE_JPEG
        every scenario, one line each; exit code 1 when any failed
    wine_page.py watch FILE
        a protocol-2 page that writes the reader's state from its hello, then
        every reader event, one line each ("hello ready", "reader removed
        not-ready"), until it is stopped

Written for the asyncio client, since Debian's websockets 10 has no
websockets.sync.
"""

import asyncio
import base64
import json
import os
import sys

import websockets
import websockets.client
import websockets.exceptions

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
from page_checks import COMMANDS, WSQ_ANSWER, Failure, expect, show  # noqa: E402

PORT = 21187
# A scenario that hangs fails instead of stopping the run; nothing is timed.
DEADLINE = 60


def connect(path="/", host="127.0.0.1", **options):
    return websockets.client.connect(
        f"ws://{host}:{PORT}{path}", ping_interval=None, open_timeout=DEADLINE,
        close_timeout=DEADLINE, max_size=None, **options)


async def recv(page, what):
    try:
        message = await asyncio.wait_for(page.recv(), DEADLINE)
    except asyncio.TimeoutError:
        raise Failure(f"nothing after {DEADLINE} s: {what}") from None
    except websockets.exceptions.ConnectionClosed as closed:
        raise Failure(f"{closed} while waiting for {what}") from None
    expect(isinstance(message, str), f"a binary message where {what} was due")
    return message


async def http(request, host="127.0.0.1"):
    """One plain HTTP request; the status line, the headers (lower-case names)
    and the body, read until the service closes the connection."""
    reader, writer = await asyncio.wait_for(asyncio.open_connection(host, PORT), DEADLINE)
    writer.write(request.encode())
    await writer.drain()
    data = await asyncio.wait_for(reader.read(), DEADLINE)
    writer.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


def get(path, host="127.0.0.1:21187", extra=""):
    return f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n"


async def status_plain(version):
    line, headers, body = await http(get("/status"))
    expect(line == "HTTP/1.1 200 OK", f"status line {line!r}")
    expect(headers.get("content-type") == "application/json", f"headers {headers}")
    expect(headers.get("access-control-allow-origin") == "*", f"headers {headers}")
    expect(headers.get("cache-control") == "no-store", f"headers {headers}")
    expected = ('{"service":"quenlith","version":"%s","protocols":[1,2],"origin":null,'
                '"originAllowed":true}' % version)
    expect(body.decode() == expected, f"body {body!r}, expected {expected}")


async def status_refused_origin(version):
    line, _, body = await http(get("/status?from=page", extra="Origin: https://evil.example\r\n"))
    expect(line == "HTTP/1.1 200 OK", f"status line {line!r}")
    expected = ('{"service":"quenlith","version":"%s","protocols":[1,2],'
                '"origin":"https://evil.example","originAllowed":false}' % version)
    expect(body.decode() == expected, f"body {body!r}, expected {expected}")


async def status_ipv6(version):
    line, _, body = await http(get("/status", host="[::1]:21187"), host="::1")
    expect(line == "HTTP/1.1 200 OK", f"status line {line!r} over [::1]")
    expect(json.loads(body).get("version") == version, f"body {body!r}")


async def preflight(_):
    line, headers, body = await http(
        "OPTIONS /status HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nOrigin: https://portal.test\r\n"
        "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: content-type\r\n\r\n")
    expect(line == "HTTP/1.1 204 No Content", f"status line {line!r}")
    expect(headers.get("access-control-allow-headers") == "content-type", f"headers {headers}")
    expect(headers.get("access-control-allow-private-network") == "true", f"headers {headers}")
    expect(body == b"", f"a body {body!r}")


async def upgrade_required(_):
    line, headers, _ = await http(get("/"))
    expect(line == "HTTP/1.1 426 Upgrade Required", f"status line {line!r}")
    expect(headers.get("upgrade") == "websocket", f"headers {headers}")


async def protocol1_serial(serial):
    async with connect("/") as page:
        await page.send('{"cmd":"getsn"}')
        answer = await recv(page, "the getsn answer")
        image = base64.b64encode(serial.encode()[:8]).decode()
        expected = ('{"data1":"null","data2":"null","image":"%s","retmsg":0,"workmsg":19}' % image)
        expect(answer == expected, f"getsn answered {show(answer)}, expected {expected}")


async def protocol1_opendevice(_):
    async with connect("/") as page:
        await page.send('{"cmd":"opendevice"}')
        answer = await recv(page, "the opendevice answer")
        expected = '{"data1":"null","data2":"null","image":"null","retmsg":1,"workmsg":15}'
        expect(answer == expected, f"opendevice answered {show(answer)}, expected {expected}")


async def protocol1_beyond_ascii(_):
    # Read as UTF-8 whatever the system's code page: this one used to go unanswered.
    async with connect("/") as page:
        await page.send('{"cmd":"wsqimage","data1":"Grüße € 指纹 😀"}')
        answer = await recv(page, "the wsqimage answer")
        expect(answer == WSQ_ANSWER, f"wsqimage with text beyond ASCII answered {show(answer)}")


async def reply(page, request, what):
    """Sends a protocol-2 request; its one reply, and the events before it."""
    await page.send(json.dumps(request))
    events = []
    while True:
        message = json.loads(await recv(page, what))
        if "event" in message:
            events.append(message)
            continue
        expect(message.get("id") == request["id"], f"{what}: a reply to another id: {show(message)}")
        return message, events


async def protocol2_hello(version):
    async with connect("/v2") as page:
        answer, _ = await reply(page, {"id": 1, "cmd": "hello"}, "the hello reply")
        expected = {"id": 1, "ok": True, "protocol": 2, "version": version, "reader": "ready",
                    "job": False, "maxMessageBytes": 1048576, "commands": COMMANDS}
        expect(answer == expected, f"hello: {show(answer)}")


async def protocol2_serial(serial):
    async with connect("/v2") as page:
        answer, _ = await reply(page, {"id": "sn", "cmd": "serial"}, "the serial reply")
        expect(answer == {"id": "sn", "ok": True, "serial": serial}, f"serial: {show(answer)}")


async def protocol2_capture_and_match(_):
    async with connect("/v2") as page:
        answer, events = await reply(page, {"id": "c1", "cmd": "capture", "colour": 1},
                                     "the capture reply")
        expect(answer.get("ok") is True and answer.get("template"), f"capture: {show(answer)}")
        kinds = [e["event"] for e in events]
        expect("progress" in kinds and "picture" in kinds, f"capture events: {kinds}")
        expect(all(e.get("id") == "c1" for e in events if e["event"] != "reader"),
               f"events of another job: {show(events)}")
        png = base64.b64decode(next(e for e in events if e["event"] == "picture")["image"])
        expect(png[:8] == b"\x89PNG\r\n\x1a\n", "the picture is not a PNG")
        template = answer["template"]
        # The matcher, trovemark.dll, compares the template with itself.
        answer, _ = await reply(page, {"id": "m1", "cmd": "match", "template1": template,
                                       "template2": template}, "the match reply")
        expect(answer.get("ok") is True and answer.get("score") == 100,
               f"a template matched with itself: {show(answer)}")
        print(f"   capture: {len(events)} events, a template of "
              f"{len(base64.b64decode(template))} bytes; matched with itself: 100")


async def protocol2_sample(sample):
    async with connect("/v2") as page:
        answer, _ = await reply(page, {"id": 5, "cmd": "sample"}, "the sample reply")
        expect(answer.get("ok") is True and answer.get("type") == "image/jpeg", f"sample: {show(answer)}")
        expect(base64.b64decode(answer["image"]) == sample, "the sample is not the program's JPEG")


async def protocol2_unknown(_):
    async with connect("/v2") as page:
        answer, _ = await reply(page, {"id": 7, "cmd": "format-disk"}, "the reply to an unknown cmd")
        expect(answer.get("id") == 7 and answer.get("ok") is False and
               answer.get("error", {}).get("code") == "bad-request", f"unknown cmd: {show(answer)}")


async def checks(version, serial, sample_path):
    with open(sample_path, "rb") as file:
        sample = file.read()
    scenarios = [
        ("GET /status: 200, the JSON byte for byte", status_plain, version),
        ("GET /status with a refused Origin: originAllowed false", status_refused_origin, version),
        ("GET /status over [::1]", status_ipv6, version),
        ("OPTIONS /status: the preflight's 204", preflight, None),
        ("GET / without the upgrade: 426", upgrade_required, None),
        ("protocol 1 getsn: the serial number's eight bytes", protocol1_serial, serial),
        ("protocol 1 opendevice: workmsg 15, retmsg 1", protocol1_opendevice, None),
        ("protocol 1 wsqimage with text beyond ASCII is answered", protocol1_beyond_ascii, None),
        ("protocol 2 hello: every member", protocol2_hello, version),
        ("protocol 2 serial", protocol2_serial, serial),
        ("protocol 2 capture, then match of its template", protocol2_capture_and_match, None),
        ("protocol 2 sample: the program's JPEG", protocol2_sample, sample),
        ("protocol 2 unknown cmd: bad-request with the id", protocol2_unknown, None),
    ]
    failed = 0
    for name, run, argument in scenarios:
        try:
            await run(argument)
            print(f"ok   {name}", flush=True)
        except Failure as failure:
            failed += 1
            print(f"FAIL {name}: {failure}", flush=True)
        except Exception as error:  # the library's own verdict on the service
            failed += 1
            print(f"FAIL {name}: {type(error).__name__}: {error}", flush=True)
    print(f"wine page: {failed} of {len(scenarios)} scenarios failed" if failed else
          f"wine page: all {len(scenarios)} scenarios passed")
    return 1 if failed else 0


async def watch(path):
    async with connect("/v2") as page:
        with open(path, "a", encoding="utf-8") as out:
            answer, _ = await reply(page, {"id": "w", "cmd": "hello"}, "the hello reply")
            out.write(f"hello {answer.get('reader')}\n")
            out.flush()
            while True:
                message = json.loads(await page.recv())
                if message.get("event") == "reader":
                    out.write(f"reader {message.get('change')} {message.get('reader')}\n")
                    out.flush()


def main(argv):
    if len(argv) == 5 and argv[1] == "checks":
        return asyncio.run(checks(argv[2], argv[3], argv[4]))
    if len(argv) == 3 and argv[1] == "watch":
        try:
            asyncio.run(watch(argv[2]))
        except websockets.exceptions.ConnectionClosed as closed:
            print(f"wine page: the service closed the page: {closed}", file=sys.stderr)
            return 1
        return 0
    print("usage: wine_page.py checks VERSION SERIAL SAMPLE_JPEG | watch FILE", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
