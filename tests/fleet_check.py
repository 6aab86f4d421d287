#!/usr/bin/python3
"""Checks examples/fleet/fleet.py: fleet_check.py RECIPE IMAGE CSV DIR BROKEN

DIR holds dumps named KIND-N.bin; the dumps of one KIND died the same way, those of different
KINDs did not, and those of the kind BROKEN cannot be decoded. The recipe, run on a local cluster
of two worker processes, must give the groups and the failures of quarnel.summary() called here in
a loop, one group per KIND, ordered by count and then by signature, in its JSON (of DIR) and in
its text (of the dumps listed in DIR/../dumps.list, in the reverse order).
Prints one line per problem and exits 1; else "OK <dumps> dumps, <signatures> signatures, <failed> failed".
"""
import json
import os
import subprocess
import sys

import quarnel


def main():
    recipe, image, csv, folder, broken = sys.argv[1:6]
    dumps = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".bin"))
    kind = {d: os.path.basename(d).split("-")[0] for d in dumps}
    problems = []

    # The serial run: the plain module function, no Image and no cluster.
    serial, failures = {}, {}
    for d in dumps:
        try:
            serial.setdefault(quarnel.summary(d, image, csv)["signature"], []).append(d)
        except quarnel.Error as e:
            failures[d] = e.status
    want_order = sorted(serial, key=lambda s: (-len(serial[s]), s))

    def run(*extra):
        r = subprocess.run([recipe, "--local", "2", "--image", image, "--csv", csv, *extra],
                           capture_output=True, check=False)
        if r.returncode != (1 if failures else 0):
            problems.append("%s: status %d\n%s" % (" ".join(extra), r.returncode, r.stderr.decode()))
        return r.stdout.decode("utf-8")

    got = json.loads(run("--json", folder))
    if got["dumps"] != len(dumps):
        problems.append("%d dumps said, %d given" % (got["dumps"], len(dumps)))
    order = [g["signature"] for g in got["signatures"]]
    if order != want_order:
        problems.append("signatures %s, serially %s" % (order, want_order))
    for g in got["signatures"]:
        if g["dumps"] != serial.get(g["signature"]):
            problems.append("%s: dumps differ from the serial run's" % g["signature"])
        if g["count"] != len(g["dumps"]):
            problems.append("%s: count %d of %d dumps" % (g["signature"], g["count"], len(g["dumps"])))
        if not g["basis"]:
            problems.append("%s: no basis" % g["signature"])
    if {f["dump"]: f["status"] for f in got["failed"]} != failures:
        problems.append("failed %s, serially %s" % (got["failed"], failures))
    if [f["dump"] for f in got["failed"]] != sorted(failures):
        problems.append("failures not in the order of their dumps")

    # Against the kinds generated: each a group of its own, all of its dumps in it.
    groups_of = {}
    for g in got["signatures"]:
        for d in g["dumps"]:
            groups_of.setdefault(kind[d], set()).add(g["signature"])
    for k in sorted(set(kind.values()) - {broken}):
        if len(groups_of.get(k, ())) != 1:
            problems.append("kind %s in %d groups" % (k, len(groups_of.get(k, ()))))
    if len({next(iter(s)) for s in groups_of.values()}) != len(groups_of):
        problems.append("two kinds share a signature")
    if sorted(failures) != [d for d in dumps if kind[d] == broken]:
        problems.append("the failures are not the %s dumps" % broken)

    # The text, of the dumps listed in the reverse order: the same groups in the same order, each
    # followed by its dumps, so that neither the order of the dumps given nor the order they were
    # decoded in shows through.
    listed = os.path.join(os.path.dirname(folder), "dumps.list")
    with open(listed, "w", encoding="utf-8") as f:
        f.write("".join(d + "\n" for d in reversed(dumps)))
    text = run("--list", listed).splitlines()
    heads = [line.split()[0] for line in text if line.endswith(" dumps") and not line.startswith(" ")]
    if heads != order:
        problems.append("text signatures %s, JSON %s" % (heads, order))
    for g in got["signatures"]:
        at = text.index("%s  %d dumps" % (g["signature"], g["count"])) if g["signature"] in heads else -1
        listed = [line.strip() for line in text[at + 1:] if line.startswith("  ") and not line.startswith("  |")]
        if at < 0 or listed[:g["count"]] != g["dumps"]:
            problems.append("text: %s not followed by its dumps" % g["signature"])
    said = [line.split()[0] for line in text[text.index("failed") + 1:]] if "failed" in text else []
    if said != sorted(failures):
        problems.append("text: failures %s, serially %s" % (said, sorted(failures)))

    for p in problems:
        print(p)
    if problems:
        return 1
    print("OK %d dumps, %d signatures, %d failed" % (len(dumps), len(order), len(failures)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
