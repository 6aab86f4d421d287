// Cost of the second outputs: the 16 MB benchmark dumps of quarnel_bench_decode decoded to
// /dev/null with and without --timeline, and with and without --json (each to /dev/null too), in
// paired rounds, reporting the median CPU time of each and their ratio to the text alone.
//   quarnel_bench_timeline [megabytes]   (default 16; QUARNEL_BENCH_ROUNDS rounds, default 9)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mixed_dump.h"

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    bench::startSpawner();
    const int rounds = bench::rounds(9);
    const std::string dir = bench::makeTempDir("timeline");
    std::printf("Text with a second output beside the text alone, medians of %d paired rounds of CPU time\n", rounds);
    std::printf("%-44s %-10s %6s %9s %10s %10s %7s %9s\n", "dump", "output", "MB", "entries", "text CPU s", "+output",
                "ratio", "output MB");
    int rc = 0;
    const struct {
        const char* name;
        const char* option;
    } outputs[] = {{"timeline", "--timeline"}, {"JSON Lines", "--json"}};
    for (bool withKinds : {false, true}) {
        const bench::Built b = bench::buildMixed(mb * 1000000, withKinds ? bench::Mix::Kinds : bench::Mix::Plain);
        bench::writeFile(dir + "/hb.bin", b.bytes);
        const std::vector<std::string> text = {"-b", "hb.bin"};
        for (const auto& o : outputs) {
            const std::vector<std::string> both = {"-b", "hb.bin", o.option, "/dev/null"};
            // The figures count only for a dump that decodes to its normal end, with the output.
            const bool clean =
                bench::decodesCleanly(dir, {"-b", "hb.bin", o.option, "out.json"}, [](const std::string&) { return true; });
            struct stat st {};
            const double outMb = stat((dir + "/out.json").c_str(), &st) == 0 ? st.st_size / 1e6 : 0;
            unlink((dir + "/out.json").c_str());
            const bench::Paired p = bench::paired(
                rounds, [&] { return bench::runQuarnel(dir, both); }, [&] { return bench::runQuarnel(dir, text); });
            if (!clean || p.a.status != 0 || p.b.status != 0) {
                std::fprintf(stderr, "quarnel ended with status %d / %d\n", p.a.status, p.b.status);
                rc = 1;
                continue;
            }
            std::printf("%-44s %-10s %6.1f %9ld %10.3f %10.3f %7.2f %9.1f\n",
                        withKinds ? "mixed kinds (+messages, PHY traces, events)" : "task switches, strings, tick syncs",
                        o.name, b.bytes.size() / 1e6, b.entries, p.b.cpu, p.a.cpu, p.cpuRatio(), outMb);
        }
        unlink((dir + "/hb.bin").c_str());
    }
    rmdir(dir.c_str());
    return rc;
}
