#!/usr/bin/python3
"""Checks marlix-cli --json output read from stdin: every line one JSON object
with an "event" name, exactly one "result" and that one last, its code the
expected exit status. Prints each problem; exit status 1 when there is one.

usage: check_json_lines.py CODE [EVENT...]   (each EVENT must appear at least once)
"""
import json
import sys


def main():
    expected = int(sys.argv[1])
    wanted = set(sys.argv[2:])
    problems = []
    events = []
    lines = sys.stdin.buffer.read().decode("utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    else:
        problems.append("output does not end with a line feed")
    for number, line in enumerate(lines, 1):
        try:
            value = json.loads(line)
        except ValueError as e:
            problems.append("line %d is no JSON (%s): %r" % (number, e, line))
            continue
        if not isinstance(value, dict) or not isinstance(value.get("event"), str):
            problems.append("line %d is no event object: %r" % (number, line))
            continue
        events.append(value)
    results = [e for e in events if e["event"] == "result"]
    if len(results) != 1:
        problems.append("%d result objects instead of one" % len(results))
    if not events or events[-1]["event"] != "result":
        problems.append("the last line is no result")
    elif events[-1].get("code") != expected:
        problems.append("result code %r, exit status %d" % (events[-1].get("code"), expected))
    seen = {e["event"] for e in events}
    for name in sorted(wanted - seen):
        problems.append("no %r event" % name)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
