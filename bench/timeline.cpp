// Cost of the timeline export: the 16 MB benchmark dumps of quarnel_bench_decode decoded to
// /dev/null with and without --timeline (the timeline to /dev/null too), in pairs whose order
// alternates, reporting the median CPU time of each and the median ratio of the pairs.
//   quarnel_bench_timeline [megabytes] [pairs]   (default 16 and 9)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mixed_dump.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::string dir = bench::makeTempDir("timeline");
    std::printf("%-44s %6s %9s %10s %10s %7s %12s\n", "dump", "MB", "entries", "text CPU s", "+timeline",
                "ratio", "timeline MB");
    int rc = 0;
    for (bool withKinds : {false, true}) {
        const bench::Built b = bench::buildMixed(mb * 1000000, withKinds);
        bench::writeFile(dir + "/hb.bin", b.bytes);
        const std::vector<std::string> text = {"-b", "hb.bin"};
        const std::vector<std::string> both = {"-b", "hb.bin", "--timeline", "/dev/null"};
        // The figures count only for a dump that decodes to its normal end, with a timeline.
        const bench::RunStats clean =
            bench::timeCleanDecode(dir, {"-b", "hb.bin", "--timeline", "tl.json"}, [](const std::string&) { return true; });
        struct stat st {};
        const double timelineMb = stat((dir + "/tl.json").c_str(), &st) == 0 ? st.st_size / 1e6 : 0;
        unlink((dir + "/tl.json").c_str());
        if (clean.status != 0) {
            rc = 1;
            continue;
        }
        std::vector<double> alone, with, ratio;
        for (int i = 0; i < pairs; ++i) {
            bench::RunStats a, t;
            if (i % 2 == 0) {
                a = bench::runQuarnel(dir, text);
                t = bench::runQuarnel(dir, both);
            } else {
                t = bench::runQuarnel(dir, both);
                a = bench::runQuarnel(dir, text);
            }
            if (a.status != 0 || t.status != 0) {
                std::fprintf(stderr, "quarnel ended with status %d / %d\n", a.status, t.status);
                rc = 1;
                break;
            }
            alone.push_back(a.cpu);
            with.push_back(t.cpu);
            ratio.push_back(t.cpu / a.cpu);
        }
        unlink((dir + "/hb.bin").c_str());
        if (ratio.empty()) continue;
        std::printf("%-44s %6.1f %9ld %10.3f %10.3f %7.2f %12.1f\n",
                    withKinds ? "mixed kinds (+messages, PHY traces, events)" : "task switches, strings, tick syncs",
                    b.bytes.size() / 1e6, b.entries, median(alone), median(with), median(ratio), timelineMb);
    }
    rmdir(dir.c_str());
    return rc;
}
