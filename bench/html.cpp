// The --html page of the 16 MB benchmark dumps of quarnel_bench_decode (mixed kinds): the decode's
// CPU time with the page beside the text alone, the page's size against the dump's, and the page
// opened in headless Chromium (bench/html_open.mjs, puppeteer-core from build-viewer/): the time to
// the first drawn timeline and the memory of the page and the browser. Targets: 3 s and 1 GB.
//   quarnel_bench_html [megabytes]   (default 16; QUARNEL_BENCH_ROUNDS decode rounds, default 3)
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
    const int rounds = bench::rounds(3);
    const std::string dir = bench::makeTempDir("html");
    const bench::Built b = bench::buildMixed(mb * 1000000, bench::Mix::Kinds);
    bench::writeFile(dir + "/hb.bin", b.bytes);
    const bench::Paired p = bench::paired(
        rounds, [&] { return bench::runQuarnel(dir, {"-b", "hb.bin", "--html", "page.html"}); },
        [&] { return bench::runQuarnel(dir, {"-b", "hb.bin"}); });
    struct stat st {};
    const double pageMb = stat((dir + "/page.html").c_str(), &st) == 0 ? st.st_size / 1e6 : 0;
    if (p.a.status != 0 || p.b.status != 0 || pageMb == 0) {
        std::fprintf(stderr, "quarnel ended with status %d / %d\n", p.a.status, p.b.status);
        return 1;
    }
    std::printf("dump %.1f MB, %ld entries; page %.1f MB (%.2f times the dump)\n", b.bytes.size() / 1e6, b.entries,
                pageMb, pageMb * 1e6 / b.bytes.size());
    std::printf("decode CPU s, medians of %d paired rounds: text %.3f, text and page %.3f (ratio %.2f)\n", rounds,
                p.b.cpu, p.a.cpu, p.cpuRatio());
    std::fflush(stdout);
    const std::string viewer = std::string(QUARNEL_SOURCE_DIR) + "/build-viewer";
    const bench::RunStats open = bench::run(dir, "node", {std::string(QUARNEL_SOURCE_DIR) + "/bench/html_open.mjs",
                                                          dir + "/page.html", viewer}, dir + "/open.json");
    std::FILE* f = std::fopen((dir + "/open.json").c_str(), "r");
    char line[4096] = "";
    if (f) {
        if (!std::fgets(line, sizeof line, f)) line[0] = 0;
        std::fclose(f);
    }
    std::printf("browser (status %d, %.1f s in all): %s", open.status, open.seconds, line);
    for (const char* name : {"hb.bin", "page.html", "open.json"}) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
    return open.status;
}
