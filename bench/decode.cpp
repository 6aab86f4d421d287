// Decoding speed of a large dump beside xxd's on the same file: builds dumps of at least 16 MB
// with a tick sync every 10 ms of ticks, decodes each to /dev/null and prints xxd to /dev/null,
// in turn (paired rounds, medians of CPU time), and reports both CPU times, their ratio, MB/s and
// entries/s of the decoding, and its peak memory beside the dump's size.
//   quarnel_bench_decode [megabytes]   (default 16; QUARNEL_BENCH_ROUNDS rounds, default 11)
//   QUARNEL_BENCH_AGAINST=BIN quarnel_bench_decode ...   the yardstick is that build of the program
//                                                         decoding the same dump (a change's cost)
//   quarnel_bench_decode megabytes --write FILE [plain]   writes the mixed (or the plain) dump to
//                                                         FILE for profiling
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mixed_dump.h"

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    if (argc > 3 && std::string(argv[2]) == "--write") {
        const bool plain = argc > 4 && std::string(argv[4]) == "plain";
        bench::writeFile(argv[3], bench::buildMixed(mb * 1000000, plain ? bench::Mix::Plain : bench::Mix::Kinds).bytes);
        return 0;
    }
    bench::startSpawner();
    const int rounds = bench::rounds(11);
    const std::string dir = bench::makeTempDir("decode");
    const char* against = std::getenv("QUARNEL_BENCH_AGAINST");
    const bool twoBuilds = against && *against;
    std::printf("Plain decoding beside %s on the same file, medians of %d paired rounds of CPU time\n",
                twoBuilds ? against : "xxd", rounds);
    std::printf("%-40s %6s %9s %9s %9s %6s %8s %11s %9s\n", "dump", "MB", "entries", "cpu s",
                twoBuilds ? "other s" : "xxd s", "ratio", "MB/s", "entries/s", "peak MB");
    int rc = 0;
    const struct {
        bench::Mix mix;
        const char* name;
    } dumps[] = {
        {bench::Mix::Plain, "task switches, strings, tick syncs"},
        {bench::Mix::FarReference, "the same, UTC reference 300 days away"},
        {bench::Mix::Kinds, "mixed kinds (+messages, PHY, events)"},
    };
    for (const auto& dump : dumps) {
        const bench::Built b = bench::buildMixed(mb * 1000000, dump.mix);
        const std::string file = dir + "/hb.bin";
        bench::writeFile(file, b.bytes);
        const bool clean = bench::decodesCleanly(
            dir, {"-b", "hb.bin"}, [](const std::string& l) { return l.find("could not decode") == std::string::npos; });
        const bench::Paired p = bench::paired(
            rounds, [&] { return bench::runQuarnel(dir, {"-b", "hb.bin"}); },
            [&] { return twoBuilds ? bench::run(dir, against, {"-b", "hb.bin"}) : bench::run(dir, "xxd", {"hb.bin"}); });
        unlink(file.c_str());
        if (!clean || p.a.status != 0 || p.b.status != 0) {
            std::fprintf(stderr, "quarnel ended with status %d, the yardstick with %d\n", p.a.status, p.b.status);
            rc = 1;
            continue;
        }
        const double mbytes = b.bytes.size() / 1e6;
        std::printf("%-40s %6.1f %9ld %9.3f %9.3f %6.2f %8.1f %11.0f %4.1f+%4.1f\n", dump.name, mbytes, b.entries,
                    p.a.cpu, p.b.cpu, p.cpuRatio(), mbytes / p.a.cpu, b.entries / p.a.cpu, b.bytes.size() / 1048576.0,
                    p.a.peakKb / 1024.0 - b.bytes.size() / 1048576.0);
    }
    std::printf("ratio: CPU time of the decoding over the yardstick's; peak: the dump's size + the rest, in MiB\n");
    rmdir(dir.c_str());
    return rc;
}
