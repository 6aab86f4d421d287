#!/usr/bin/env python3
"""Checks JSON Lines files written by `quarnel --json` against doc/quarnel-jsonl.schema.json.

  jsonl_check.py SCHEMA FILE...

Every line must be one JSON object valid under the schema (draft 2020-12, python3-jsonschema), and
the objects must come in the order the schema describes: one header first, then per dump a dump
object, its entries and a dump_end object (a dump cut short by a fatal end has none), and one end
object last. The header's schema version must be the schema file's.

Prints one line per problem and exits 1; else prints "OK <files> files, <objects> objects, <entries>
entries" and exits 0.
"""
import json
import sys

import jsonschema


def strict_object(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate member in %s" % keys)
    return dict(pairs)


def no_constant(name):
    raise ValueError("not JSON: %s" % name)


def check(path, validator, version, problems):
    objects = entries = 0
    state = "start"  # start, run, dump, ended
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        problems.append("%s: the last line has no line feed" % path)
    for n, raw in enumerate(data.split(b"\n")[:-1], 1):
        where = "%s:%d" % (path, n)
        try:
            obj = json.loads(raw.decode("utf-8"), object_pairs_hook=strict_object, parse_constant=no_constant)
        except (UnicodeDecodeError, ValueError) as e:
            problems.append("%s: %s" % (where, e))
            continue
        objects += 1
        for e in validator.iter_errors(obj):
            problems.append("%s: at /%s: %s (schema %s)" % (where, "/".join(map(str, e.absolute_path)),
                                                        e.message[-200:], "/".join(map(str, e.absolute_schema_path))))
        kind = obj.get("type") if isinstance(obj, dict) else None
        if kind == "header":
            if state != "start":
                problems.append("%s: a header after the first line" % where)
            if obj.get("schema") != version:
                problems.append("%s: schema %r, the schema file is version %r" % (where, obj.get("schema"), version))
            state = "run"
        elif state == "start":
            problems.append("%s: the first object is no header" % where)
            state = "run"
        elif kind == "dump":
            if state not in ("run", "dump"):
                problems.append("%s: a dump after the end" % where)
            state = "dump"
        elif kind == "entry":
            entries += 1
            if state != "dump":
                problems.append("%s: an entry outside a dump" % where)
        elif kind == "dump_end":
            if state != "dump":
                problems.append("%s: a dump_end without its dump" % where)
            state = "run"
        elif kind == "end":
            if state == "ended":
                problems.append("%s: a second end" % where)
            state = "ended"
        elif state == "ended":
            problems.append("%s: an object after the end" % where)
    if state != "ended":
        problems.append("%s: no end object last" % path)
    return objects, entries


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    version = schema["$defs"]["header"]["properties"]["schema"]["const"]
    problems = []
    objects = entries = 0
    for path in sys.argv[2:]:
        o, e = check(path, validator, version, problems)
        objects += o
        entries += e
    for p in problems[:200]:
        print(p)
    if problems:
        return 1
    print("OK %d files, %d objects, %d entries" % (len(sys.argv) - 2, objects, entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
