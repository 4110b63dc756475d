#!/usr/bin/env python3
"""Builds ZARN.HLP from the readable help source (help/zarn-help.txt).

The help file is a series of 128-byte records. Records 0 to 3 hold the topic
index: 256 little-endian 16-bit record numbers, entry t naming the record
where topic t begins. Each topic's text starts on a record of its own, carries
its own CR LF line ends and is ended by a 1Ah byte; the rest of its last
record is filled with 1Ah.

The source is plain text. A line "@@ topic N[,M...] title" starts a topic
(several numbers may share one text); the lines after it, up to the next
"@@" line, are its text. "@@ default" starts the text shown for every index
entry that no topic names. Lines starting with "@@ #" are comments. Trailing
blank lines of a topic are dropped.

usage: build_help.py SOURCE OUTPUT
"""

import sys

RECORD_SIZE = 128
TOPIC_COUNT = 256
INDEX_RECORDS = TOPIC_COUNT * 2 // RECORD_SIZE
TOPIC_END = 0x1A
MAX_COLUMNS = 79  # the cursor stays on the line of an 80-column screen
MAX_LINES = 22    # a topic and its continue prompt fit a 25-line screen


class HelpSourceError(Exception):
    pass


def parse(text, source_name="help source"):
    """Returns ({topic: [lines]}, default_lines)."""
    topics = {}
    default = None
    current = None
    for number, raw in enumerate(text.split("\n"), start=1):
        line = raw.rstrip("\r")
        where = f"{source_name}:{number}"
        if line.startswith("@@"):
            directive = line[2:].strip()
            if directive.startswith("#"):
                continue
            if directive == "default":
                if default is not None:
                    raise HelpSourceError(f"{where}: a second default text")
                default = []
                current = default
                continue
            words = directive.split(None, 2)
            if len(words) < 2 or words[0] != "topic":
                raise HelpSourceError(f"{where}: expected '@@ topic N title' or '@@ default'")
            current = []
            for field in words[1].split(","):
                if not field.isdigit() or int(field) >= TOPIC_COUNT:
                    raise HelpSourceError(f"{where}: topic number {field!r} is not 0 to {TOPIC_COUNT - 1}")
                if int(field) in topics:
                    raise HelpSourceError(f"{where}: topic {field} is defined twice")
                topics[int(field)] = current
            continue
        if current is None:
            if line.strip():
                raise HelpSourceError(f"{where}: text before the first topic")
            continue
        if any(ord(c) < 0x20 or ord(c) > 0x7E for c in line):
            raise HelpSourceError(f"{where}: only printable ASCII belongs in a help text")
        if len(line) > MAX_COLUMNS:
            raise HelpSourceError(f"{where}: {len(line)} columns, at most {MAX_COLUMNS}")
        current.append(line)
    if default is None:
        raise HelpSourceError(f"{source_name}: no '@@ default' text")
    for lines in list(topics.values()) + [default]:
        while lines and not lines[-1].strip():
            lines.pop()
    for topic, lines in topics.items():
        if len(lines) > MAX_LINES:
            raise HelpSourceError(f"{source_name}: topic {topic} has {len(lines)} lines, at most {MAX_LINES}")
    return topics, default


def encode(lines):
    return b"".join(line.encode("ascii") + b"\r\n" for line in lines) + bytes([TOPIC_END])


def build(topics, default):
    """Lays the texts out after the index and returns the file's bytes."""
    body = bytearray()
    starts = {}

    def place(lines):
        record = INDEX_RECORDS + len(body) // RECORD_SIZE
        body.extend(encode(lines))
        if len(body) % RECORD_SIZE:
            body.extend(bytes([TOPIC_END]) * (RECORD_SIZE - len(body) % RECORD_SIZE))
        return record

    default_record = place(default)
    placed = {}
    for topic in sorted(topics):
        lines = topics[topic]
        key = id(lines)  # topics sharing one text share its records
        if key not in placed:
            placed[key] = place(lines)
        starts[topic] = placed[key]
    index = bytearray()
    for topic in range(TOPIC_COUNT):
        record = starts.get(topic, default_record)
        if record > 0xFFFF:
            raise HelpSourceError("the help file has grown past 65,535 records")
        index += record.to_bytes(2, "little")
    return bytes(index) + bytes(body)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    try:
        with open(source, encoding="ascii", newline="") as f:
            topics, default = parse(f.read(), source)
        data = build(topics, default)
    except (HelpSourceError, UnicodeDecodeError) as error:
        print(f"build_help: {error}", file=sys.stderr)
        return 1
    with open(output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
