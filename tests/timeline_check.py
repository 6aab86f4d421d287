#!/usr/bin/env python3
"""Checks timeline files (Trace Event Format JSON) against the rules of the export.

  timeline_check.py TIMELINE.json [DECODED.txt]     one timeline, and the text decoded with it
  timeline_check.py --each TIMELINE.json...          several; each with its X.txt beside X.json

Rules: the file is UTF-8 and strict JSON (no NaN or Infinity, no duplicate keys); every event has
a phase, pid and tid, and every timed one a number as ts; per track (pid, tid) the times of the
slice, instant and flow events never go backwards in file order, and neither do those of the
global markers and of the counters; per track every E closes a B of the same name (and args,
when it has any), and none stays open; every flow end has a flow start of the same id before it. With DECODED.txt, every
entry line of the text (a line that starts with a timestamp) is in the text of some event, its
bytes outside valid UTF-8 read as the code points of the same numbers, as the export writes them.

Prints one line per problem and exits 1; without problems prints every event as one line of JSON
(ASCII, sorted keys) after "EVENT ", then "OK <events> events, <tracks> task tracks", and exits 0.
"""
import codecs
import json
import os
import sys


def byte_as_code_point(err):
    """The export's rule for a byte outside valid UTF-8: the code point of the same number."""
    return chr(err.object[err.start]), err.start + 1


codecs.register_error("byte_as_code_point", byte_as_code_point)


def strict_pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in object: %r" % keys)
    return dict(pairs)


def reject_constant(name):
    raise ValueError("not JSON: %s" % name)


def load(path):
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")  # strict: invalid UTF-8 raises
    return json.loads(text, object_pairs_hook=strict_pairs, parse_constant=reject_constant)


def check(doc, problems):
    events = doc.get("traceEvents")
    if not isinstance(events, list):
        problems.append("no traceEvents array")
        return []
    last = {}        # lane -> last ts
    stacks = {}      # track -> open B events
    flows = set()
    names = {}
    for n, e in enumerate(events):
        where = "event %d" % n
        if not isinstance(e, dict) or "ph" not in e or "pid" not in e or "tid" not in e:
            problems.append(where + ": no ph/pid/tid")
            continue
        ph = e["ph"]
        track = (e["pid"], e["tid"])
        if ph == "M":
            if e.get("name") == "thread_name":
                names[track] = e["args"]["name"]
            continue
        ts = e.get("ts")
        if not isinstance(ts, (int, float)) or isinstance(ts, bool):
            problems.append(where + ": ts is not a number")
            continue
        if ph == "i" and e.get("s") == "g":
            lane = "global"
        elif ph == "C":
            lane = "counters"
        else:
            lane = track
        if ts < last.get(lane, ts):
            problems.append("%s: time goes back on %s: %r after %r" % (where, lane, ts, last[lane]))
        last[lane] = max(ts, last.get(lane, ts))
        if ph == "B":
            stacks.setdefault(track, []).append(e)
        elif ph == "E":
            stack = stacks.get(track, [])
            if not stack:
                problems.append(where + ": E without B on %s" % (track,))
            else:
                b = stack.pop()
                if b.get("name") != e.get("name") or ("args" in e and e["args"] != b.get("args")):
                    problems.append(where + ": E does not match its B (%r)" % b.get("name"))
        elif ph == "s":
            flows.add(e.get("id"))
        elif ph == "f":
            if e.get("id") not in flows:
                problems.append(where + ": flow end without start")
    for track, stack in stacks.items():
        if stack:
            problems.append("%d slices left open on %s" % (len(stack), track))
    return events


def entry_lines(text):
    for line in text.split("\n"):
        if line.startswith("<") or line.startswith("ticks: "):
            yield line


def check_file(path, text_path, problems):
    """Checks one timeline (and the text decoded with it); returns its events."""
    try:
        doc = load(path)
    except (ValueError, UnicodeDecodeError) as err:
        problems.append("not valid: %s" % err)
        return []
    events = check(doc, problems)
    if text_path:
        with open(text_path, "rb") as f:
            decoded = f.read().decode("utf-8", errors="byte_as_code_point")
        texts = "\n".join(e.get("args", {}).get("text", "") for e in events if isinstance(e, dict))
        for line in entry_lines(decoded):
            if line not in texts:
                problems.append("entry line not in the timeline: %r" % line)
    return events


def main(argv):
    problems = []
    if argv[:1] == ["--each"]:
        for path in argv[1:]:
            mine = []
            text = path[:-5] + ".txt" if path.endswith(".json") else None
            check_file(path, text if text and os.path.exists(text) else None, mine)
            problems += ["%s: %s" % (path, p) for p in mine]
        for p in problems:
            print(p)
        if not problems:
            print("OK %d files" % (len(argv) - 1))
        return 1 if problems else 0

    events = check_file(argv[0], argv[1] if len(argv) > 1 else None, problems)
    for p in problems:
        print(p)
    if problems:
        return 1
    tracks = sum(1 for e in events if e.get("ph") == "M" and e.get("name") == "thread_name") - 1
    for e in events:
        print("EVENT " + json.dumps(e, sort_keys=True, ensure_ascii=True))
    print("OK %d events, %d task tracks" % (len(events), tracks))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
