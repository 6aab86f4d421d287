#!/bin/sh
# Fuzzing with libFuzzer (clang):
#   scripts/fuzz.sh --list             names the targets
#   scripts/fuzz.sh --seeds            rewrites tests/fuzz/corpus from the tests' builders (needs build/)
#   scripts/fuzz.sh TARGET SECONDS     builds build-fuzz/ (once) and runs TARGET for SECONDS
#                                      (first libdwarf and libbfd, once per version: scripts/fuzz-deps.sh)
#   scripts/fuzz.sh --all SECONDS      every target in turn, SECONDS each
# A run starts from the committed seeds and the run's own corpus (build-fuzz/corpus/TARGET, kept
# between runs), one process at a time. It prints executions, exec/s, coverage (cov, ft) and
# findings; a crash-, leak-, timeout- or oom- input is copied to tests/fuzz/regressions/TARGET/,
# where ctest replays it. Exit status 1 when something was found.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
targets="dump_walk ascii_dump formatted_entries image_loader dumpstruct target_printf phytxlog merge stream_list stream_decode"

usage() {
    echo "usage: $0 --list | --seeds | TARGET SECONDS | --all SECONDS" >&2
    exit 2
}

build() {
    # libdwarf and libbfd from Debian's sources with the same instrumentation, built once per
    # version (build-fuzz/deps/); their source packages need the deb-src entries of --fuzz.
    scripts/setup.sh --fuzz >/dev/null
    deps="$(scripts/fuzz-deps.sh build-fuzz/deps)"
    dwarf="$(echo "$deps" | sed -n 's/^dwarf //p')"
    bfd="$(echo "$deps" | sed -n 's/^bfd //p')"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUARNEL_FUZZ=ON -DQUARNEL_TESTS=OFF -DQUARNEL_BENCH=OFF \
        -DQUARNEL_FUZZ_DWARF="$dwarf" -DQUARNEL_FUZZ_BFD="$bfd" >/dev/null
    cmake --build build-fuzz -j2 >/dev/null
    # The instrumented libraries are linked statically: a shared one here is the system's.
    if ldd build-fuzz/fuzz_dumpstruct | grep -Eq 'libdwarf|libbfd'; then
        echo "build-fuzz/fuzz_dumpstruct loads a shared libdwarf or libbfd, not the instrumented ones" >&2
        exit 1
    fi
}

run() {
    t="$1"
    secs="$2"
    case " $targets " in *" $t "*) ;; *) echo "unknown target: $t" >&2; usage ;; esac
    corpus="$root/build-fuzz/corpus/$t"
    artifacts="$root/build-fuzz/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    log="$root/build-fuzz/$t.log"
    # Paths are absolute: the targets work inside their own temporary folder. libFuzzer writes
    # its job log (fuzz-0.log) into the working directory, so that is build-fuzz/.
    # -close_fd_mask=2: the targets' own standard error is closed (libbfd warns there about every
    # other mutated image, megabytes a minute); libFuzzer's and the sanitizers' reports still come.
    set +e
    cd "$root/build-fuzz"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$root/build-fuzz/fuzz_$t" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2560 -workers=1 -jobs=1 \
        -close_fd_mask=2 -print_final_stats=1 -dict="$root/tests/fuzz/$t.dict" -artifact_prefix="$artifacts/" \
        "$corpus" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1
    status=$?
    cd "$root"
    set -e
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    line=$(grep -E '^#[0-9]+.*(cov|DONE)' "$log" | tail -1)
    cov=$(echo "$line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    found=""
    for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
        [ -f "$f" ] || continue
        mkdir -p "$root/tests/fuzz/regressions/$t"
        cp "$f" "$root/tests/fuzz/regressions/$t/"
        found="$found $(basename "$f")"
        rm -f "$f"
    done
    echo "$t: seconds $secs, executions ${execs:-?}, exec/s ${rate:-?}, cov ${cov:-?}, ft ${ft:-?}, status $status"
    if [ -n "$found" ]; then
        echo "$t: FOUND$found (copied to tests/fuzz/regressions/$t/; log $log)"
        grep -m3 -E 'ERROR: |runtime error|SUMMARY' "$log" || true
        return 1
    fi
    if [ "$status" -ne 0 ]; then
        echo "$t: fuzzer exited with status $status without an input (log $log)"
        tail -5 "$log"
        return 1
    fi
    return 0
}

[ $# -ge 1 ] || usage
case "$1" in
--list)
    for t in $targets; do echo "$t"; done
    ;;
--seeds)
    [ -x build/tests/fuzz/fuzz_make_seeds ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
    # From the build tree: the tests' helpers run no tool inside the source tree.
    (cd build && tests/fuzz/fuzz_make_seeds "$root/tests/fuzz/corpus")
    ;;
--all)
    [ $# -eq 2 ] || usage
    build
    rc=0
    for t in $targets; do run "$t" "$2" || rc=1; done
    exit $rc
    ;;
*)
    [ $# -eq 2 ] || usage
    build
    run "$1" "$2"
    ;;
esac
