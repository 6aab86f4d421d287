#!/usr/bin/env python3
"""Checks timeline files (Trace Event Format JSON) against the rules of the export.

  timeline_check.py TIMELINE.json [DECODED.txt]     one timeline, and the text decoded with it
  timeline_check.py --each TIMELINE.json...          several; each with its X.txt beside X.json

Rules: the file is UTF-8 and strict JSON (no NaN or Infinity, no duplicate keys); every event has
a phase, pid and tid, and every timed one a number as ts; per track (pid, tid) the times of the
slice, instant and flow events never go backwards in file order, and neither do those of the
global markers and of the counters; per track every E closes a B of the same name, the slice's
args on one of them (viewers merge the E's into the slice), and none stays open; every flow end has a flow start of the same id before it,
and every flow start an end after it. Every ts is written with three decimals, below 2^43 us in
magnitude, where a double still holds the nanosecond, and reads back as written; otherData's
time_origins name where each origin sits, its base, its time in ns as a decimal string and for UTC
the same time as a date (Python's datetime as the oracle), and the first sits at 0; without an
origin (a run that met no entry) every ts is 0. With
DECODED.txt, every entry line of the text (a line that starts with a timestamp) is in the text of some event, its
bytes outside valid UTF-8 read as the code points of the same numbers, as the export writes them.

Prints one line per problem and exits 1; without problems prints every event as one line of JSON
(ASCII, sorted keys) after "EVENT ", each time origin the same way after "ORIGIN ", then
"OK <events> events, <tracks> task tracks", and exits 0.
"""
import codecs
import datetime
import json
import os
import re
import sys

MAX_TS_US = 2 ** 43  # below it a double's steps are finer than 0.001 us
TS_TEXT = re.compile(r"-?(0|[1-9][0-9]*)\.[0-9]{3}$")


class Number(float):
    """A JSON number that remembers how it was written."""

    def __new__(cls, text):
        n = super().__new__(cls, text)
        n.text = text
        return n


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
    return json.loads(text, object_pairs_hook=strict_pairs, parse_constant=reject_constant, parse_float=Number)


def ts_problem(ts):
    """Why a ts does not hold its nanoseconds, or None."""
    text = getattr(ts, "text", str(ts))
    if not TS_TEXT.match(text):
        return "ts %s is not written with three decimals" % text
    if abs(ts) >= MAX_TS_US:
        return "ts %s is too far from the origin to hold the nanosecond" % text
    if "%.3f" % ts != text:
        return "ts %s does not read back as written" % text
    return None


def check_origins(doc, problems, timed):
    origins = doc.get("otherData", {}).get("time_origins")
    if not isinstance(origins, list):
        problems.append("no otherData.time_origins")
        return
    if timed and not origins:
        problems.append("events after the origin, and no origin")
    for n, o in enumerate(origins):
        where = "origin %d" % n
        ns = o.get("ns")
        if not isinstance(ns, str) or not re.match(r"-?[0-9]+$", ns):
            problems.append(where + ": ns is not a decimal string")
            continue
        why = ts_problem(o.get("ts"))
        if why:
            problems.append(where + ": " + why)
        if n == 0 and o.get("ts") != 0:
            problems.append(where + ": the first origin is not at 0")
        if o.get("time_base") == "UTC":
            whole, sub = divmod(int(ns), 10 ** 9)
            day = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=whole)
            want = day.strftime("%Y-%m-%d %H:%M:%S") + ".%09d UTC" % sub
            if o.get("utc") != want:
                problems.append("%s: utc %r is not %r" % (where, o.get("utc"), want))


def check(doc, problems):
    events = doc.get("traceEvents")
    if not isinstance(events, list):
        problems.append("no traceEvents array")
        return []
    last = {}        # lane -> last ts
    stacks = {}      # track -> open B events
    flows = set()
    ended = set()
    timed = 0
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
        timed += ts != 0
        why = ts_problem(ts)
        if why:
            problems.append(where + ": " + why)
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
                if b.get("name") != e.get("name"):
                    problems.append(where + ": E does not match its B (%r)" % b.get("name"))
                if "args" in e and "args" in b:
                    problems.append(where + ": args on both the B and the E of %r" % b.get("name"))
        elif ph == "s":
            flows.add(e.get("id"))
        elif ph == "f":
            if e.get("id") not in flows:
                problems.append(where + ": flow end without start")
            ended.add(e.get("id"))
    for track, stack in stacks.items():
        if stack:
            problems.append("%d slices left open on %s" % (len(stack), track))
    for flow in sorted(flows - ended, key=str):
        problems.append("flow %r starts and never ends" % (flow,))
    check_origins(doc, problems, timed)
    return events


def entry_lines(text):
    for line in text.split("\n"):
        if line.startswith("<") or line.startswith("ticks: "):
            yield line


def check_file(path, text_path, problems):
    """Checks one timeline (and the text decoded with it); returns the document."""
    try:
        doc = load(path)
    except (ValueError, UnicodeDecodeError) as err:
        problems.append("not valid: %s" % err)
        return {}
    events = check(doc, problems)
    if text_path:
        with open(text_path, "rb") as f:
            decoded = f.read().decode("utf-8", errors="byte_as_code_point")
        texts = "\n".join(e.get("args", {}).get("text", "") for e in events if isinstance(e, dict))
        for line in entry_lines(decoded):
            if line not in texts:
                problems.append("entry line not in the timeline: %r" % line)
    return doc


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

    doc = check_file(argv[0], argv[1] if len(argv) > 1 else None, problems)
    for p in problems:
        print(p)
    if problems:
        return 1
    events = doc["traceEvents"]
    tracks = sum(1 for e in events if e.get("ph") == "M" and e.get("name") == "thread_name") - 1
    for e in events:
        print("EVENT " + json.dumps(e, sort_keys=True, ensure_ascii=True))
    for o in doc["otherData"]["time_origins"]:
        print("ORIGIN " + json.dumps(o, sort_keys=True, ensure_ascii=True))
    print("OK %d events, %d task tracks" % (len(events), tracks))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
