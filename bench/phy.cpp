// Decoding speed of downlink PHY traces and PHY TX log events: builds a PHY dump of mixed trace
// kinds and log events with a PhyTxLog.csv beside it, runs the program on it with standard output
// to /dev/null and reports entries per second.
//   quarnel_bench_phy [entries]   (default 500000)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "support/dump_builder.h"

int main(int argc, char** argv) {
    const long entries = argc > 1 ? std::atol(argv[1]) : 500000;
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

    const bench::RunStats run =
        bench::bestOf(3, [&] { return bench::runQuarnel(dir, {"-b", "hb.bin", "-SC", "PHY"}); });
    const int status = run.status;
    const double secs = run.seconds;

    unlink((dir + "/hb.bin").c_str());
    unlink((dir + "/PhyTxLog.csv").c_str());
    rmdir(dir.c_str());
    if (status != 0) {
        std::fprintf(stderr, "quarnel ended with status %d\n", status);
        return 1;
    }
    std::printf("PHY traces and log events: %ld entries, %.1f MB, %.3f s, %.2f M entries/s\n", entries,
                bin.size() / 1e6, secs, entries / secs / 1e6);
    return 0;
}
