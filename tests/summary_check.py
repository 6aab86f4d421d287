#!/usr/bin/env python3
"""Checks crash summaries written by `quarnel --summary` against doc/quarnel-summary.schema.json.

  summary_check.py SCHEMA FILE...

Every file must hold one line, one JSON object valid under the schema (draft 2020-12,
python3-jsonschema), and its signature must be the FNV-1a hash of its signature_basis lines as the
README defines it, computed here independently of the program.

Prints one line per problem and exits 1; else prints "OK <files> files" and exits 0.
"""
import json
import sys

import jsonschema


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    problems = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        lines = data.split(b"\n")
        if len(lines) != 2 or lines[1] != b"":
            problems.append("%s: not one line ended by a line feed" % path)
            continue
        obj = json.loads(lines[0].decode("utf-8"))
        for e in validator.iter_errors(obj):
            problems.append("%s: at /%s: %s" % (path, "/".join(map(str, e.absolute_path)), e.message[-200:]))
        basis = obj.get("signature_basis", [])
        want = fnv1a("".join(b + "\n" for b in basis).encode("utf-8"))
        if obj.get("signature") != want:
            problems.append("%s: signature %r, its basis hashes to %r" % (path, obj.get("signature"), want))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("OK %d files" % (len(sys.argv) - 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
