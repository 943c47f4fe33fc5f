#!/usr/bin/env python3
"""Every name the code gives a page is in the page's documentation.

  names_documented.py protocol SOURCE_DIR   service/ against docs/protocol.md
  names_documented.py client SOURCE_DIR     web/quenlith.js against web/README.md

The names are read from the code's own tables, so a command, code or event
added there and not to the document fails here, naming it. A table the
patterns no longer find fails too, rather than pass with nothing checked.
"""

import pathlib
import re
import sys

problems = []


def fail(text):
    problems.append(text)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def sections(markdown):
    """{heading line: text up to the next heading of the same or a higher level}."""
    lines = markdown.splitlines()
    found = {}
    for i, line in enumerate(lines):
        m = re.match(r"(#+) ", line)
        if not m:
            continue
        level = len(m.group(1))
        end = len(lines)
        for j in range(i + 1, len(lines)):
            n = re.match(r"(#+) ", lines[j])
            if n and len(n.group(1)) <= level:
                end = j
                break
        found[line.strip()] = "\n".join(lines[i + 1 : end])
    return found


def section(markdown, heading, path):
    text = sections(markdown).get(heading)
    if text is None:
        fail(f"{path}: no section '{heading}'")
        return ""
    return text


def table_keys(text, header):
    """Backticked names in the first cell of the rows of tables whose first header cell is `header`."""
    keys = set()
    rows = None
    for line in text.splitlines() + [""]:
        if not line.startswith("|"):
            rows = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if rows is None:
            rows = cells[0] == header
            continue
        if rows and not re.fullmatch(r"[-: ]+", cells[0]):
            keys.update(re.findall(r"`\"?([^`\"]+)\"?`", cells[0]))
    return keys


def need(names, what):
    if not names:
        fail(f"found no {what} in the code: the pattern in {pathlib.Path(__file__).name} no longer fits it")
    return names


def check_protocol(root):
    doc_path = "docs/protocol.md"
    doc = (root / doc_path).read_text(encoding="utf-8")
    sources = {}
    for path in sorted((root / "service").rglob("*")):
        rel = path.relative_to(root).as_posix()
        if path.suffix in (".cpp", ".h") and not rel.startswith("service/tests/"):
            sources[rel] = strip_comments(path.read_text(encoding="utf-8"))

    def grep(pattern, flags=0):
        return [(rel, m) for rel, text in sources.items() for m in re.finditer(pattern, text, flags)]

    def enum_beside(rel):
        """The members of enum class Command in the header of the same name as rel, but Unknown."""
        header = re.sub(r"\.cpp$", ".h", rel)
        m = re.search(r"enum class Command\s*\{([^}]*)\}", sources.get(header, ""))
        if not m:
            fail(f"no enum class Command in {header}, beside the command table of {rel}")
            return []
        return [n for n in re.findall(r"\w+", m.group(1)) if n != "Unknown"]

    # Protocol 1: the name table of commandFromName, and the MessageCode constants.
    p1 = grep(r'\{\s*"(\w+)"\s*,\s*Command::(\w+)\s*\}')
    p1_commands = need({m.group(1): rel for rel, m in p1}, "protocol-1 command table")
    for rel in {rel for rel, _ in p1}:
        missing = set(enum_beside(rel)) - {m.group(2) for r, m in p1 if r == rel}
        if missing:
            fail(f"the command table of {rel} has no name for Command::{', Command::'.join(sorted(missing))}")
    codes = {}
    for rel, m in grep(r"namespace MessageCode\s*\{(.*?)\n\}", re.S):
        for name, value in re.findall(r"constexpr int (\w+) = (\d+);", m.group(1)):
            codes[name] = (int(value), rel)
    need(codes, "MessageCode constants")

    p1_text = section(doc, "## Protocol 1", doc_path)
    documented = table_keys(p1_text, "cmd")
    for name, rel in sorted(p1_commands.items()):
        if name not in documented:
            fail(f"{doc_path}: protocol 1 command '{name}' ({rel}) is not in the commands table of '## Protocol 1'")
    said = set()
    for m in re.finditer(r"\b(?:workmsg|codes?)\s+(\d+(?:\s*(?:,|or|and)\s*\d+)*)", p1_text):
        said.update(int(n) for n in re.findall(r"\d+", m.group(1)))
    for name, (value, rel) in sorted(codes.items()):
        if value not in said:
            fail(f"{doc_path}: work message {value} (MessageCode::{name}, {rel}) is not given as "
                 "'workmsg N' in '## Protocol 1'")

    # Protocol 2: its command names, error codes, events, reader changes and progress names.
    p2 = grep(r"kCommandNames\[\]\s*=\s*\{([^}]*)\}")
    p2_commands = need({n: rel for rel, m in p2 for n in re.findall(r'"([^"]+)"', m.group(1))},
                       "protocol-2 command names")
    for rel, m in p2:
        names = re.findall(r'"([^"]+)"', m.group(1))
        members = enum_beside(rel)
        if [n.lower() for n in members] != [n.replace("-", "") for n in names]:
            fail(f"the names of kCommandNames in {rel} are not those of its enum Command, in order: "
                 f"{names} against {members}")
    errors = need({n: rel for rel, m in grep(r"namespace Error\s*\{([^}]*)\}")
                   for n in re.findall(r'constexpr char \w+\[\] = "([^"]+)";', m.group(1))},
                  "protocol-2 error codes")
    events = need({m.group(1): rel for rel, m in grep(r'eventMessage\(\s*QStringLiteral\("([^"]+)"\)')},
                  "protocol-2 events")
    changes = need({m.group(1): rel for rel, m in grep(r'readerChanged\(\s*QStringLiteral\("([^"]+)"\)')},
                   "reader changes")
    progress = need([(codes.get(c, ("?",))[0], n, rel) for rel, m in grep(r"QString progressName\(int \w+\)\s*\{(.*?)\n\}", re.S)
                     for c, n in re.findall(r'case MessageCode::(\w+):\s*return QStringLiteral\("([^"]+)"\)', m.group(1))],
                    "progress names")

    p2_text = section(doc, "## Protocol 2", doc_path)
    for heading, header, names, what in (
        ("### Commands", "cmd", p2_commands, "command"),
        ("### Errors", "code", errors, "error code"),
        ("### Events", "event", events, "event"),
    ):
        documented = table_keys(section(p2_text, heading, doc_path + " '## Protocol 2'"), header)
        for name, rel in sorted(names.items()):
            if name not in documented:
                fail(f"{doc_path}: protocol 2 {what} '{name}' ({rel}) is not in the table of '{heading}'")
    events_text = sections(p2_text).get("### Events", "")
    for name, rel in sorted(changes.items()):
        if f'`"{name}"`' not in events_text:
            fail(f"{doc_path}: reader change '{name}' ({rel}) is not given as `\"{name}\"` in '### Events'")
    for value, name, rel in progress:
        if f"{value} `{name}`" not in events_text:
            fail(f"{doc_path}: progress name '{name}' of code {value} ({rel}) is not given as '{value} `{name}`' "
                 "in '### Events'")
    return (f"{len(p1_commands)} protocol-1 commands, {len(codes)} work messages, {len(p2_commands)} protocol-2 "
            f"commands, {len(errors)} error codes, {len(events)} events, {len(changes)} reader changes, "
            f"{len(progress)} progress names")


def check_client(root):
    doc_path = "web/README.md"
    js_path = "web/quenlith.js"
    js = strip_comments((root / js_path).read_text(encoding="utf-8"))
    codes = set(re.findall(r"(?:new QuenlithError|_failAll)\(\s*'([a-z][a-z0-9-]*)'", js))
    table = re.search(r"const SERVICE_ERRORS = \{(.*?)\n\s*\};", js, re.S)
    if table:
        codes.update(re.findall(r"^\s*'?([a-z][a-z0-9-]*)'?\s*:", table.group(1), re.M))
    else:
        fail(f"found no SERVICE_ERRORS table in {js_path}")
    need(codes, f"QuenlithError codes in {js_path}")

    typings = strip_comments((root / "web/quenlith.d.ts").read_text(encoding="utf-8"))
    union = re.search(r"export type QuenlithErrorCode\s*=([^;]*);", typings)
    typed = set(re.findall(r"'([^']+)'", union.group(1))) if union else set()
    need(typed, "QuenlithErrorCode in web/quenlith.d.ts")

    documented = table_keys((root / doc_path).read_text(encoding="utf-8"), "code")
    for code in sorted(codes):
        if code not in documented:
            fail(f"{doc_path}: the client's error code '{code}' ({js_path}) is not in its table of codes")
        if typed and code not in typed:
            fail(f"web/quenlith.d.ts: the client's error code '{code}' ({js_path}) is not in QuenlithErrorCode")
    return f"{len(codes)} client error codes"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("protocol", "client"):
        sys.exit(__doc__)
    root = pathlib.Path(sys.argv[2])
    summary = (check_protocol if sys.argv[1] == "protocol" else check_client)(root)
    for text in problems:
        print(text, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"documented: {summary}")


if __name__ == "__main__":
    main()
