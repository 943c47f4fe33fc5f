"""What the Python pages of the checks share: the fixed answers they compare
with, the failure of a scenario, and how a long message is shown in one."""

import json

COMMANDS = ["hello", "enrol", "capture", "cancel", "match", "serial", "sample", "reopen"]
WSQ_ANSWER = '{"data1":"null","data2":"null","image":"null","retmsg":0,"workmsg":10}'


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def show(value, limit=300):
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
    return text if len(text) <= limit else f"{text[:limit]}... ({len(text)} characters)"
