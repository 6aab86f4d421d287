#!/usr/bin/env python3
"""Checks the Python module against the program: python_check.py QUARNEL WORKDIR RUN...

Each RUN is a dump, its image and its PhyTxLog.csv separated by commas (empty for none). For each,
the records quarnel.decode() gives, dumped compactly, must be the lines of `quarnel --json -` byte
for byte (the header aside, whose command line differs), an Image reused over all runs must give
the same, and quarnel.summary() must be the object of `--summary -` but for its command line.
Prints one line per problem and exits 1; else "OK <runs> runs, <records> records".
"""
import json
import subprocess
import sys

import quarnel


def dumped(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def program(binary, args, output):
    r = subprocess.run([binary] + args + [output, "-"], capture_output=True, check=False)
    return r.returncode, r.stdout.decode("utf-8").splitlines()


def main():
    binary = sys.argv[1]
    runs = [r.split(",") for r in sys.argv[3:]]
    problems = []
    records = 0
    shared = {}
    for dump, image, csv in runs:
        args = ["-b", dump] + (["-o", image] if image else []) + (["-csv", csv] if csv else [])
        status, lines = program(binary, args, "--json")
        got = [dumped(o) for o in quarnel.decode(dump, image or None, csv or None)]
        key = (image, csv)
        if key not in shared:
            shared[key] = quarnel.Image(image or None, csv or None)
        again = [dumped(o) for o in shared[key].decode(dump)]
        for name, objs in (("decode", got), ("Image.decode", again)):
            if objs[1:] != lines[1:]:
                problems.append("%s: %s differs from --json" % (dump, name))
            if json.loads(objs[0])["type"] != "header":
                problems.append("%s: %s does not begin with the header" % (dump, name))
        records += len(got)
        status, lines = program(binary, args, "--summary")
        want = json.loads(lines[0])
        for name, s in (("summary", quarnel.summary(dump, image or None, csv or None)),
                        ("Image.summary", shared[key].summary(dump))):
            want["command"] = s["command"]
            if dumped(s) != dumped(want):
                problems.append("%s: %s differs from --summary" % (dump, name))
    try:
        quarnel.decode("no-such-dump.bin")
        problems.append("a missing dump raised nothing")
    except quarnel.Error as e:
        if e.status != 1 or "no-such-dump.bin" not in str(e):
            problems.append("a missing dump raised %r (status %r)" % (str(e), e.status))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("OK %d runs, %d records" % (len(runs), records))
    return 0


if __name__ == "__main__":
    sys.exit(main())
