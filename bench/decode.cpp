// Decoding speed of a large dump: builds dumps of at least 16 MB with a tick sync every 10 ms of
// ticks, decodes each to /dev/null and reports MB/s of dump and entries/s, beside the time `xxd`
// takes to print the same file (a plain output-bound reader of the same bytes).
//   quarnel_bench_decode [megabytes]   (default 16)
//   quarnel_bench_decode megabytes --write FILE   writes the mixed dump to FILE for profiling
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
        bench::writeFile(argv[3], bench::buildMixed(mb * 1000000, true).bytes);
        return 0;
    }
    const std::string dir = bench::makeTempDir("decode");
    std::printf("%-44s %8s %10s %8s %9s %12s %9s\n", "dump", "MB", "entries", "s", "MB/s", "entries/s",
                "xxd MB/s");
    int rc = 0;
    for (bool withKinds : {false, true}) {
        const bench::Built b = bench::buildMixed(mb * 1000000, withKinds);
        const std::string file = dir + "/hb.bin";
        bench::writeFile(file, b.bytes);
        const bench::RunStats q = bench::timeCleanDecode(
            dir, {"-b", "hb.bin"}, [](const std::string& l) { return l.find("could not decode") == std::string::npos; });
        const bench::RunStats x = bench::bestOf(3, [&] { return bench::run(dir, "xxd", {"hb.bin"}); });
        unlink(file.c_str());
        if (q.status != 0) {
            std::fprintf(stderr, "quarnel ended with status %d\n", q.status);
            rc = 1;
            continue;
        }
        const double mbytes = b.bytes.size() / 1e6;
        std::printf("%-44s %8.1f %10ld %8.3f %9.1f %12.0f %9.1f\n",
                    withKinds ? "mixed kinds (+messages, PHY traces, events)" : "task switches, strings, tick syncs",
                    mbytes, b.entries, q.seconds, mbytes / q.seconds, b.entries / q.seconds,
                    x.status == 0 ? mbytes / x.seconds : 0.0);
    }
    rmdir(dir.c_str());
    return rc;
}
