#!/usr/bin/env python3
"""Golden-output corpus: proves that a change meant to keep behaviour keeps every byte.

  scripts/golden.py record REF   builds REF (a commit) beside the work tree, runs its test suite with
                                 every program run captured as a case, adds generated and mutated
                                 dumps, and stores what REF's program prints for each case
  scripts/golden.py compare [BIN [DIR]]
                                 runs every case with BIN (default build/quarnel) and reports each
                                 case whose standard output, standard error, status or written files
                                 differ from the recorded ones; results go to DIR (default
                                 build-golden/actual), so that several work trees can compare at once

Everything lives in build-golden/ (not committed): cases/ (inputs and arguments), expected/ and
actual/ (results), ref/ (REF's sources and build). Cases are generated from fixed seeds, so a
recording is reproducible from REF alone.
"""
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(TOP, "build-golden")
CASES = os.path.join(WORK, "cases")

MARKER, VALIDITY, MAGIC = 0xBADEAFFE, 0x004DA300, 0xDEADAFFE
BUILD_STAMP = re.compile(rb"(build date and time: )[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9:]{8}")


# ------------------------------------------------------------------------------------------------
# Running one case

def run_case(binary, case):
    """Runs a case in a fresh copy of its tree; returns a bytes record of everything it left."""
    with open(os.path.join(case, "args"), "rb") as f:
        args = [a.decode() for a in f.read().split(b"\0")[:-1]]
    with open(os.path.join(case, "cwd")) as f:
        cwd = f.read()
    tmp = tempfile.mkdtemp(prefix="golden-")
    try:
        root = os.path.join(tmp, "root")
        subprocess.run(["cp", "-a", "--sparse=always", os.path.join(case, "root"), root], check=True)
        args = [a.replace("@ROOT@", root) for a in args]
        cwd = cwd.replace("@ROOT@", root)
        before = tree_digest(root)
        with open(os.path.join(tmp, "out"), "w+b") as fo, open(os.path.join(tmp, "err"), "w+b") as fe:
            try:
                status = subprocess.run(["quarnel"] + args, executable=binary, cwd=cwd, stdout=fo, stderr=fe, timeout=120).returncode
            except subprocess.TimeoutExpired:
                status = "timeout"
            out, err = read_capped(fo), read_capped(fe)
        after = tree_digest(root)
        written = sorted((k, v) for k, v in after.items() if before.get(k) != v)

        def clean(b):
            return BUILD_STAMP.sub(rb"\1<BUILD>", b.replace(root.encode(), b"@ROOT@"))
        rec = b"status: %s\n" % str(status).encode()
        for name, digest in written:
            rec += b"written: %s %s\n" % (name.encode(), digest.encode())
        rec += b"--- stdout\n" + clean(out) + b"\n--- stderr\n" + clean(err)
        return rec
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def read_capped(f):
    """The whole output, or for outputs beyond 64 MB their size and digest."""
    size = f.seek(0, os.SEEK_END)
    f.seek(0)
    if size <= 64 << 20:
        return f.read()
    h = hashlib.sha256()
    while True:
        chunk = f.read(1 << 20)
        if not chunk:
            break
        h.update(chunk)
    return b"<%d bytes, sha256 %s>" % (size, h.hexdigest().encode())


def tree_digest(root):
    out = {}
    for d, _, files in os.walk(root):
        for n in files:
            p = os.path.join(d, n)
            try:
                if os.path.islink(p) or not os.path.isfile(p):
                    out[os.path.relpath(p, root)] = "link %s" % os.readlink(p) if os.path.islink(p) else "special"
                    continue
                size = os.path.getsize(p)
                # Huge (sparse) inputs of the size-limit tests are never written: their size stands for them.
                if size > 64 << 20:
                    out[os.path.relpath(p, root)] = "size %d" % size
                    continue
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()[:16]
            except OSError:
                out[os.path.relpath(p, root)] = "unreadable"
    return out


def all_cases():
    out = []
    for group in sorted(os.listdir(CASES)):
        for c in sorted(os.listdir(os.path.join(CASES, group))):
            out.append(os.path.join(group, c))
    return out


def run_all(binary, dest):
    shutil.rmtree(dest, ignore_errors=True)
    cases = all_cases()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for name, rec in zip(cases, pool.map(lambda c: run_case(binary, os.path.join(CASES, c)), cases)):
            path = os.path.join(dest, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(rec)
    return cases


# ------------------------------------------------------------------------------------------------
# Generated cases

def words(ws):
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in ws)


def text_words(s, n):
    b = s.encode()[: 4 * n].ljust(4 * n, b"\0")
    return list(struct.unpack("<%dI" % n, b))


def state_info(rng, size_words, curr, wrap, version="LTE_PHY_DL_GOLDEN", so_name="", freq=None):
    dsp = rng.choice([15, 16, 16, 17, 17, 17, 18, 19, 3])
    if freq is None:
        freq = {16: rng.choice([1044480000, 1228800000, 5]), 17: 1228800000,
                18: rng.choice([1000000000, 983040000, 0]), 19: 1228800000}.get(dsp, 1228800000)
    year = rng.choice([2012, 2013, 2016, 2024, 2100, 2026])
    month = rng.choice([1, 2, 2, 3, 4, 12, 0, 13])
    day = rng.choice([1, 28, 29, 30, 31, 0, 15, 40])
    si = [dsp, freq, rng.choice([200, 200, 200, 210]), rng.choice([256, 64, 1000]), MAGIC]
    si += text_words(version, 20)
    si += [rng.choice([0, 1]), rng.getrandbits(32), rng.getrandbits(32)]
    si += [year, month, day, rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.randrange(1000)]
    si += [rng.choice([0, 0, 1, 0x20]), rng.getrandbits(32)]
    si += text_words(so_name, 20)
    si += [0x1000, 0, curr, wrap]
    assert len(si) == 61
    return si


def random_entry(rng, ticks):
    kind = rng.choice([1, 2, 10, 3, 4, 5, 5, 6, 8, 9, 9, 13, 15, 25, 26, 27, 0, 7, 11, 12, 14, 16, 20, 33, 34, 99])
    param = rng.choice([0, 1, 2, 4101, 4102, 0x2101, 0x5, 0xF001, rng.getrandbits(32), rng.randrange(64)])
    if kind == 9:
        param = rng.getrandbits(32)
    data = []
    has = rng.random() < 0.7
    if kind == 8:
        # event: word 5 eventLength | valueCount << 16 | severity << 24, word 6 fileNameWords << 24
        name = text_words("sched.c", 2)
        vals = [rng.getrandbits(32) for _ in range(rng.randrange(3))]
        body = name + vals + text_words("late %d" % rng.randrange(100), 3)
        return [MARKER, kind | (1 << 16), ticks & 0xFFFFFFFF, ticks >> 32, rng.randrange(1000),
                (2 + len(body)) | (len(vals) << 16) | (rng.randrange(6) << 24), len(name) << 24] + body
    if kind == 6:
        data = text_words(rng.choice(["rlc: pdu queued", "x" * 30, ""]), rng.randrange(1, 9))
    elif has:
        data = [rng.getrandbits(32) if rng.random() < 0.5 else rng.randrange(256) for _ in range(rng.randrange(0, 8))]
    e = [MARKER, kind | ((1 if has or kind == 6 else 0) << 16), ticks & 0xFFFFFFFF, ticks >> 32, param]
    if has or kind == 6:
        e += [len(data) + 1] + data
    return e


def random_dump(rng):
    ticks = rng.getrandbits(40)
    body = []
    for _ in range(rng.randrange(1, 60)):
        ticks += rng.choice([1, 100, 12288, 1228800, 1228800 * 86400, 10 ** 12, rng.getrandbits(36)])
        ticks &= (1 << 64) - 1
        body += random_entry(rng, ticks)
    wrap = 0
    if rng.random() < 0.3 and len(body) > 20:
        # A wrapped ring: newest entries at the front, the flag after them, older ones behind.
        cut = rng.randrange(5, len(body) - 5)
        while cut < len(body) and body[cut] != MARKER:
            cut += 1
        ring = body[cut:] + [VALIDITY] + body[:cut]
        curr = len(body) - cut
        body, wrap = ring, len(ring)
    else:
        curr = len(body)
        body += [VALIDITY]
    body += [0] * rng.randrange(3)
    size = len(body) + 61
    return body + state_info(rng, size, curr, wrap)


def mutate(rng, data):
    b = bytearray(data)
    for _ in range(rng.randrange(1, 6)):
        if not b:
            break
        op = rng.randrange(6)
        i = rng.randrange(len(b))
        if op == 0:
            b[i] ^= 1 << rng.randrange(8)
        elif op == 1 and len(b) >= 4:
            i -= i % 4
            b[i:i + 4] = struct.pack("<I", rng.choice([MARKER, VALIDITY, 0, 0xFFFFFFFF, rng.getrandbits(32)]))
        elif op == 2:
            del b[i:i + rng.randrange(1, 64)]
        elif op == 3:
            b[i:i] = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 16)))
        elif op == 4 and len(b) >= 8:
            i -= i % 4
            b[i:i + 4] = struct.pack("<I", rng.choice([0, 1, 5, 6, 9, 25, 0x10009, 0x1000A, 0x7FFFFFFF]))
        else:
            b = b[: rng.randrange(len(b) + 1)]
    return bytes(b)


def write_case(group, n, files, args, cwd="@ROOT@"):
    case = os.path.join(CASES, group, "%05d" % n)
    root = os.path.join(case, "root")
    os.makedirs(root, exist_ok=True)
    for name, content in files.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if isinstance(content, str) and content.startswith("@COPY@"):
            shutil.copy(content[6:], p)
        else:
            with open(p, "wb") as f:
                f.write(content)
    with open(os.path.join(case, "args"), "wb") as f:
        f.write(b"".join(a.encode() + b"\0" for a in args))
    with open(os.path.join(case, "cwd"), "w") as f:
        f.write(cwd)


def option_set(rng):
    opts = []
    for o in ["-s", "-g", "-d"]:
        if rng.random() < 0.25:
            opts.append(o)
    if rng.random() < 0.3:
        opts += ["-SC", rng.choice(["PHY", "TUP", "MAC"])]
    return opts


def captured_inputs():
    """Dumps, images and tables that the test suite's runs used."""
    dumps, images = [], []
    base = os.path.join(CASES, "tests")
    for d, _, files in os.walk(base):
        for n in files:
            p = os.path.join(d, n)
            if not os.path.isfile(p):
                continue
            if n.endswith(".bin") and os.path.getsize(p) < 1 << 20:
                dumps.append(p)
            elif (n.endswith(".so") or n.endswith(".out")) and os.path.getsize(p) < 4 << 20:
                with open(p, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        images.append(p)
    return sorted(dumps), sorted(images)


def generate(seed=20261213):
    rng = random.Random(seed)
    csv = os.path.join(TOP, "examples", "PhyTxLog.csv")
    dumps, images = captured_inputs()
    n = 0
    for _ in range(1500):  # generated dumps, options at random
        files = {"hb.bin": words(random_dump(rng))}
        args = ["-b", "hb.bin"] + option_set(rng)
        if rng.random() < 0.4:
            files["PhyTxLog.csv"] = "@COPY@" + csv
        if rng.random() < 0.2:
            args += ["-csv", "@ROOT@/PhyTxLog.csv"] if "PhyTxLog.csv" in files else []
        write_case("gen", n, files, args)
        n += 1
    for _ in range(1500):  # the test suite's dumps, mutated
        src = rng.choice(dumps)
        with open(src, "rb") as f:
            data = mutate(rng, f.read())
        files = {"hb.bin": data, "PhyTxLog.csv": "@COPY@" + csv}
        args = ["-b", "hb.bin"] + option_set(rng)
        if images and rng.random() < 0.5:
            img = rng.choice(images)
            files["image.out"] = "@COPY@" + img
            args += ["-o", "image.out"]
        write_case("mut", n, files, args)
        n += 1
    for _ in range(200):  # images with mutated dumps of their own test cases
        if not images:
            break
        img = rng.choice(images)
        case_root = img[: img.index("/root/") + 6]
        own = [d for d in dumps if d.startswith(case_root)] or dumps
        with open(rng.choice(own), "rb") as f:
            data = mutate(rng, f.read()) if rng.random() < 0.7 else f.read()
        files = {"hb.bin": data, "image.out": "@COPY@" + img}
        write_case("img", n, files, ["-b", "hb.bin", "-o", "image.out"] + option_set(rng))
        n += 1
    for _ in range(200):  # stream series
        files = {}
        count = rng.randrange(2, 5)
        first = rng.randrange(1, 8)
        for k in range(count + rng.randrange(0, 2)):
            d = words(random_dump(rng))
            if rng.random() < 0.3:
                d = mutate(rng, d)
            files["logs/hb_STREAM_p%03d.bin" % (first + k)] = d
        args = ["-b", "logs/hb_STREAM_p%03d.bin" % first, "-t"]
        if rng.random() < 0.8:
            args += ["-n", str(count + rng.choice([0, 0, 0, 1]))]
        write_case("stream", n, files, args + option_set(rng))
        n += 1
    for _ in range(150):  # merges of decoded texts
        example = open(os.path.join(TOP, "examples", "hb_example.txt"), "rb").read().split(b"\n")
        files = {}
        for k in range(rng.randrange(1, 5)):
            lines = list(example)
            for _ in range(rng.randrange(0, 8)):
                i = rng.randrange(len(lines))
                op = rng.randrange(4)
                if op == 0:
                    lines[i] = lines[i].replace(b"09:30", b"%02d:%02d" % (rng.randrange(24), rng.randrange(60)))
                elif op == 1:
                    lines.insert(i, b"x" * rng.randrange(0, 1200))
                elif op == 2:
                    del lines[i]
                else:
                    lines[i] = lines[i][: rng.randrange(len(lines[i]) + 1)]
            files["src/dec%d.txt" % k] = b"\n".join(lines)
        files["out/.keep"] = b""
        write_case("merge", n, files, ["-MERGE", "src/", "-o", "out/", "-f", "merged.txt"])
        n += 1


# ------------------------------------------------------------------------------------------------

def record(ref):
    src, build = os.path.join(WORK, "ref", "src"), os.path.join(WORK, "ref", "build")
    commit = subprocess.run(["git", "rev-parse", ref], cwd=TOP, capture_output=True, text=True, check=True).stdout
    have = subprocess.run(["git", "rev-parse", "HEAD"], cwd=src, capture_output=True, text=True).stdout \
        if os.path.isdir(src) else ""
    if have != commit:
        shutil.rmtree(os.path.join(WORK, "ref"), ignore_errors=True)
        subprocess.run(["git", "worktree", "prune"], cwd=TOP, check=True)
        subprocess.run(["git", "worktree", "add", "--detach", src, commit.strip()], cwd=TOP, check=True)
    # The viewer test needs the npm tools that scripts/setup.sh puts in build-viewer/ (not in git).
    viewer = os.path.join(src, "build-viewer")
    if os.path.isdir(os.path.join(TOP, "build-viewer")) and not os.path.lexists(viewer):
        os.symlink(os.path.join(TOP, "build-viewer"), viewer)
    subprocess.run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUARNEL_BENCH=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j%d" % (os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(CASES, ignore_errors=True)
    os.makedirs(os.path.join(CASES, "tests"))
    env = dict(os.environ, QUARNEL_GOLDEN_CAPTURE=os.path.join(CASES, "tests"))
    subprocess.run(["ctest", "--test-dir", build, "-j%d" % (os.cpu_count() or 2)], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    generate()
    binary = os.path.join(WORK, "quarnel-ref")
    shutil.copy(os.path.join(build, "quarnel"), binary)
    cases = run_all(binary, os.path.join(WORK, "expected"))
    with open(os.path.join(WORK, "REF"), "w") as f:
        f.write(commit)
    print("recorded %d cases from %s" % (len(cases), ref))


def compare(binary, actual=os.path.join(WORK, "actual")):
    actual = os.path.abspath(actual)
    cases = run_all(os.path.abspath(binary), actual)
    differ = []
    for c in cases:
        with open(os.path.join(WORK, "expected", c), "rb") as f:
            exp = f.read()
        with open(os.path.join(actual, c), "rb") as f:
            act = f.read()
        if exp != act:
            differ.append(c)
    ref = open(os.path.join(WORK, "REF")).read().strip()
    print("%d cases compared against %s: %d differ" % (len(cases), ref[:12], len(differ)))
    for c in differ:
        print("  differs:", c, " (diff %s %s)" % (os.path.join(WORK, "expected", c), os.path.join(actual, c)))
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "record":
        record(sys.argv[2])
    elif len(sys.argv) >= 2 and sys.argv[1] == "compare":
        sys.exit(compare(*(sys.argv[2:4] or [os.path.join(TOP, "build", "quarnel")])))
    else:
        print(__doc__)
        sys.exit(2)
