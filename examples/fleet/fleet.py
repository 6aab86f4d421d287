#!/usr/bin/python3
# Debian's python3 by its path: it is the interpreter python3-dask and python3-distributed install
# for, and the one the module is built and packaged for; a python3 found first on PATH may lack them.
"""Groups many dumps by their crash signature, decoded on a Dask cluster.

    fleet.py --local 4 --image fw.elf --csv PhyTxLog.csv dumps/
    fleet.py --scheduler tcp://host:8786 --image /shared/fw.elf --list /shared/dumps.list --json

A folder stands for its files whose names end in .bin, a file given as a dump is one dump, and
--list names a file of dump paths, one a line. Every worker decodes with quarnel.Image, loaded once
per worker and image, the summary of each dump; the signatures are printed with their counts and
their dumps, the signature of the most dumps first (equal counts by signature). Dumps that cannot
be decoded are listed after them with their status, and make the exit status 1.
"""
import argparse
import contextlib
import json
import os
import sys
import threading

import quarnel
from distributed import Client, LocalCluster, WorkerPlugin, get_worker


class Images(WorkerPlugin):
    """The images a worker has loaded, by image, PhyTxLog.csv and thread, kept for the worker's life.

    An Image decodes one dump at a time (its loads report into one place), so a worker of several
    threads keeps one for each thread rather than one behind a lock that would make them wait.
    """

    name = "quarnel-images"

    def setup(self, worker):
        self.loaded = {}

    def get(self, image, csv):
        key = (image, csv, threading.get_ident())
        if key not in self.loaded:
            self.loaded[key] = quarnel.Image(image, csv)
        return self.loaded[key]


def summarise(dump, image, csv):
    """(dump, signature, basis, None) or, when it cannot be decoded, (dump, None, None, (status, text))."""
    try:
        s = get_worker().plugins[Images.name].get(image, csv).summary(dump)
    except quarnel.Error as e:
        return dump, None, None, (e.status, str(e).strip())
    return dump, s["signature"], s["signature_basis"], None


def dumps_of(paths, lists):
    """The dumps as given, in order, each once: folders by their .bin files, lists line by line."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            found += sorted(os.path.join(path, f) for f in os.listdir(path)
                            if f.endswith(".bin") and os.path.isfile(os.path.join(path, f)))
        else:
            found.append(path)
    for name in lists:
        with open(name, encoding="utf-8") as f:
            found += [line.strip() for line in f if line.strip()]
    return list(dict.fromkeys(found))


def grouped(results):
    """The signatures, most dumps first and equal counts by signature, and the failures by dump."""
    groups = {}
    failed = []
    for dump, signature, basis, error in results:
        if error is not None:
            failed.append({"dump": dump, "status": error[0], "error": error[1]})
            continue
        g = groups.setdefault(signature, {"signature": signature, "count": 0, "basis": basis, "dumps": []})
        g["count"] += 1
        g["dumps"].append(dump)
    for g in groups.values():
        g["dumps"].sort()
    return (sorted(groups.values(), key=lambda g: (-g["count"], g["signature"])),
            sorted(failed, key=lambda f: f["dump"]))


def printed(total, signatures, failed, out):
    out.write("%d dumps, %d signatures, %d failed\n" % (total, len(signatures), len(failed)))
    for g in signatures:
        out.write("\n%s  %d dumps\n" % (g["signature"], g["count"]))
        for line in g["basis"]:
            out.write("  | %s\n" % line)
        for dump in g["dumps"]:
            out.write("  %s\n" % dump)
    if failed:
        out.write("\nfailed\n")
        for f in failed:
            first = f["error"].splitlines()[0] if f["error"] else ""
            out.write("  %s  status %d  %s\n" % (f["dump"], f["status"], first))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    where.add_argument("--local", metavar="N", type=int, default=os.cpu_count() or 1,
                       help="else a local cluster of N worker processes (default: one a core)")
    p.add_argument("--image", help="the target image of the dumps")
    p.add_argument("--csv", help="PhyTxLog.csv")
    p.add_argument("--list", action="append", default=[], metavar="FILE", help="a file of dump paths, one a line")
    p.add_argument("--json", action="store_true", help="one JSON object on standard output")
    p.add_argument("dumps", nargs="*", help="dumps and folders of dumps")
    a = p.parse_args()
    if not a.scheduler and a.local < 1:
        p.error("--local needs at least one worker")
    dumps = dumps_of(a.dumps, a.list)
    if not dumps:
        p.error("no dumps")
    # Workers may run elsewhere and in another folder: they are given absolute paths, which on a
    # real cluster must name the same files on every host (shared storage); the output shows the
    # paths as given.
    given = {os.path.abspath(d): d for d in dumps}
    image = os.path.abspath(a.image) if a.image else None
    csv = os.path.abspath(a.csv) if a.csv else None

    # The client closes before the local cluster it runs on, so that it does not try to reconnect.
    with contextlib.ExitStack() as stack:
        if a.scheduler:
            where = a.scheduler
        else:
            where = stack.enter_context(LocalCluster(n_workers=a.local, threads_per_worker=1, processes=True,
                                                     dashboard_address=None))
        client = stack.enter_context(Client(where))
        client.register_worker_plugin(Images())
        futures = client.map(summarise, list(given), image=image, csv=csv, pure=False)
        results = [(given[d], s, b, e) for d, s, b, e in client.gather(futures)]
    signatures, failed = grouped(results)

    if a.json:
        json.dump({"dumps": len(dumps), "signatures": signatures, "failed": failed}, sys.stdout)
        sys.stdout.write("\n")
    else:
        printed(len(dumps), signatures, failed, sys.stdout)
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
