// Decoding speed of downlink PHY traces and PHY TX log events beside xxd's on the same file:
// builds a PHY dump of mixed trace kinds and log events with a PhyTxLog.csv beside it, runs the
// program on it and xxd over it with standard output to /dev/null, in turn (paired rounds,
// medians of CPU time), and reports both CPU times, their ratio and entries per second.
//   quarnel_bench_phy [entries]   (default 500000; QUARNEL_BENCH_ROUNDS rounds, default 11)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "support/dump_builder.h"

int main(int argc, char** argv) {
    const long entries = argc > 1 ? std::atol(argv[1]) : 500000;
    bench::startSpawner();
    const std::string dir = bench::makeTempDir("phy");

    std::string csv = "Log Id;Message Text;\"Output (kind)\";Var 1;Var 2;Var 3\n";
    for (int id = 0; id < 200; ++id)
        csv += std::to_string(id) + ";event " + std::to_string(id) +
               (id % 2 ? ";cell-filtered SysLog;ue;prb;;\n" : ";SysLog;a;b;c\n");
    bench::writeFile(dir + "/PhyTxLog.csv", csv);

    qt::Dump d;
    d.si.targetSwVersion = "BENCH_PHY";
    d.tickSync(100, 0, qt::tcplTime(1, 10, 0, 0));
    uint32_t t = 1000;
    for (long i = 0; i < entries; ++i, t += 1229) {
        switch (i % 6) {
            case 0: d.entryData(5, t, 0, 1, {1, 0xabcd, 100, 3}); break;
            case 1: d.entryData(5, t, 0, 17, {1, 0x10, 0x20, 30, 4, 31, 5}); break;
            case 2: d.entryData(5, t, 0, 80, {1, 2, 3, 4, 5, 6, 7, 8}); break;
            case 3: d.entryData(5, t, 0, 0x1000, {9, 9}); break;
            default:
                d.entry(25, t, 0, static_cast<uint32_t>(i % 200));
                d.words({1, 2, 3});
                break;
        }
    }
    d.validity();
    const std::string bin = d.binary();
    bench::writeFile(dir + "/hb.bin", bin);

    const int rounds = bench::rounds(11);
    const bench::Paired p = bench::paired(
        rounds, [&] { return bench::runQuarnel(dir, {"-b", "hb.bin", "-SC", "PHY"}); },
        [&] { return bench::run(dir, "xxd", {"hb.bin"}); });

    unlink((dir + "/hb.bin").c_str());
    unlink((dir + "/PhyTxLog.csv").c_str());
    rmdir(dir.c_str());
    if (p.a.status != 0 || p.b.status != 0) {
        std::fprintf(stderr, "quarnel ended with status %d, xxd with %d\n", p.a.status, p.b.status);
        return 1;
    }
    std::printf("PHY traces and log events: %ld entries, %.1f MB, medians of %d paired rounds of CPU time\n", entries,
                bin.size() / 1e6, rounds);
    std::printf("  quarnel %.3f s, xxd %.3f s, ratio %.2f; %.2f M entries/s\n", p.a.cpu, p.b.cpu, p.cpuRatio(),
                entries / p.a.cpu / 1e6);
    return 0;
}
