// Merge speed and memory beside GNU sort's: writes nine decoded files of the size given (trace
// lines with UTC and LTE timestamps, message lines followed by structure dumps, as the decoder
// prints them), merges them with the program, then sorts the same rewritten lines (the catOut.txt
// the merge leaves) with GNU sort, stable, letter case ignored, key from the fourth character, in
// the C locale. Both run as child processes, in turn (paired rounds, medians of wall and CPU time),
// their peak resident sets (wait4) are compared, and the two sorted results must be the same bytes.
//   quarnel_bench_merge [MB per file] [rounds]   (default 100 MB, 1 round)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench_util.h"

namespace {

constexpr int FILES = 9;

// Appends the decoder's timestamp prefix of `micros` after midnight of 30 January.
void putStamp(std::string& s, uint64_t micros, uint64_t ticks) {
    char buf[96];
    uint64_t secs = micros / 1000000, us = micros % 1000000;
    uint64_t frame = micros / 10000, sub = (micros / 1000) % 10;
    std::snprintf(buf, sizeof buf, "<30.01 %02u:%02u:%02u.%03u%03u>(%1u.%4u.%u.%3u-%08x%08x) ",
                  static_cast<unsigned>(secs / 3600 % 24), static_cast<unsigned>(secs / 60 % 60),
                  static_cast<unsigned>(secs % 60), static_cast<unsigned>(us / 1000),
                  static_cast<unsigned>(us % 1000), static_cast<unsigned>(frame / 1024 % 4),
                  static_cast<unsigned>(frame % 1024), static_cast<unsigned>(sub),
                  static_cast<unsigned>(micros % 1000), static_cast<unsigned>(ticks >> 32),
                  static_cast<unsigned>(ticks));
    s += buf;
}

const char* const MESSAGES[] = {"PHY_DL_CONFIG_REQ_MSG", "PHY_UL_CONFIG_REQ_MSG", "Mac_Sched_Ind_msg",
                                "KYFILE_SICFTP_GET_REQ_MSG", "PHY_CCPCH_SEND_REQ_MSG"};
const char* const MEMBERS[] = {"cellId",   "rnti",     "numPdus", "prbStart", "prbLen", "mcs",
                               "tbSize",   "harqId",   "ndi",     "rv",       "tpc",    "cqiReq",
                               "ackNack",  "timingAdv", "sfn",    "subframe"};

// One decoded file of about `bytes` bytes: the decoder's 13 head lines, then entries from time
// `start` on, a few microseconds apart and now and then in the same microsecond.
void writeDecodedFile(const std::string& path, char core, uint64_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    auto rnd = [&rng] { return static_cast<unsigned>(rng()); };
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::string s;
    s += "Quarnel History Buffer decoder\n";
    s += "Actual command line: quarnel -b hb_core.bin -o dsp.out\n";
    s += "History Buffer version: 200\n";
    s += "DSP type: 17 (1228.8 ticks per microsecond)\n";
    s += std::string("DSP SW Version: PHY_SW_12.3.4 ") + core + "@build7\n";
    s += "UTC reference at start: 2026-01-30 00h00m00s.000ms ticks:0x00000000 - 0x00000100\n";
    for (int i = 7; i <= 13; ++i) s += "header line " + std::to_string(i) + "\n";
    uint64_t micros = 1000000, ticks = 0x100;
    uint64_t written = 0;
    while (written < bytes) {
        uint32_t step = rnd() % 10 == 0 ? 0 : 1 + rnd() % 40;
        micros += step;
        ticks += step * 1229;
        char text[160];
        uint32_t kind = rnd() % 20;
        putStamp(s, micros, ticks);
        if (kind < 7) {
            std::snprintf(text, sizeof text, "TaskStart  address: 0x%08x\n", 0x80000000u + rnd() % 4096 * 16);
            s += text;
        } else if (kind < 13) {
            std::snprintf(text, sizeof text, "DlSched: cell %u ue 0x%04x prb %u..%u mcs %u tbs %u Ok\n",
                          rnd() % 3, rnd() % 65536, rnd() % 50, 50 + rnd() % 50, rnd() % 29, rnd() % 75376);
            s += text;
        } else if (kind < 15) {
            std::snprintf(text, sizeof text, "StrTrace: %s sync state %u\n", rnd() % 2 ? "radio" : "Radio",
                          rnd() % 8);
            s += text;
        } else {
            const char* name = MESSAGES[rnd() % 5];
            std::snprintf(text, sizeof text, "%s address: 0x%08x %s data: %08x %08x %08x \n",
                          kind < 18 ? "MsgSent" : "MsgRcvd", 0x90000000u + rnd() % 65536 * 4, name, rnd(), rnd(),
                          rnd());
            s += text;
            // The structure dump: one line per value, braces around the top-level structure.
            s += "{\n  header = \n  {\n";
            std::snprintf(text, sizeof text, "    msgId = 0x%04X = %u\n    length = 0x%04X = %u\n  }\n",
                          rnd() % 4096, rnd() % 4096, rnd() % 512, rnd() % 512);
            s += text;
            uint32_t fields = 3 + rnd() % 10;
            for (uint32_t i = 0; i < fields; ++i) {
                uint32_t v = rnd() % 65536;
                std::snprintf(text, sizeof text, "  pdu[%u].%s = 0x%04X = %u\n", i / 4, MEMBERS[rnd() % 16], v, v);
                s += text;
            }
            s += "}\n";
        }
        if (s.size() >= (1u << 22)) {
            written += std::fwrite(s.data(), 1, s.size(), f);
            s.clear();
        }
    }
    s += "\nHistory Buffer end successfully detected, EXITING!\nProgram finished\n";
    std::fwrite(s.data(), 1, s.size(), f);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

uint64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool sameBytes(const std::string& a, const std::string& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    static char x[1 << 20], y[1 << 20];
    while (same) {
        size_t na = std::fread(x, 1, sizeof x, fa), nb = std::fread(y, 1, sizeof y, fb);
        same = na == nb && std::memcmp(x, y, na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mbPerFile = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 1;
    bench::startSpawner();
    const std::string dir = bench::makeTempDir("merge");
    mkdir((dir + "/decoded").c_str(), 0755);

    uint64_t input = 0;
    std::string names[FILES];
    for (int k = 0; k < FILES; ++k) {
        names[k] = dir + "/decoded/core" + std::to_string(k) + ".txt";
        writeDecodedFile(names[k], static_cast<char>('A' + k), mbPerFile << 20, 1000 + k);
        input += fileSize(names[k]);
    }

    setenv("LC_ALL", "C", 1);
    // Each round merges first: the sort reads the catOut.txt that the merge leaves.
    const bench::Paired p = bench::paired(
        runs, [&] { return bench::runQuarnel(dir, {"-MERGE", "decoded", "-o", "out", "-f", "merged.txt"}); },
        [&] { return bench::run(dir, "sort", {"-s", "-f", "-k1.4", "-o", "sorted.txt", "out/catOut.txt"}); });
    const bench::RunStats& merge = p.a;
    const bench::RunStats& sort = p.b;
    const uint64_t catOut = fileSize(dir + "/out/catOut.txt");
    const bool same = sameBytes(dir + "/sorted.txt", dir + "/out/sortOut.txt");

    for (const std::string& n : names) unlink(n.c_str());
    for (const char* f : {"/out/catOut.txt", "/out/sortOut.txt", "/out/fileList.txt", "/out/merged.txt", "/sorted.txt"})
        unlink((dir + f).c_str());
    rmdir((dir + "/out").c_str());
    rmdir((dir + "/decoded").c_str());
    rmdir(dir.c_str());

    if (merge.status != 0 || sort.status != 0) {
        std::fprintf(stderr, "merge ended with status %d, sort with %d\n", merge.status, sort.status);
        return 1;
    }
    const double mb = 1 << 20;
    std::printf("input: %d files, %.1f MB; rewritten lines (catOut.txt): %.1f MB; medians of %d paired rounds\n",
                FILES, input / mb, catOut / mb, runs);
    std::printf("quarnel -MERGE:              %7.2f s  cpu %7.2f s  peak %8.1f MB  (%.2fx input)\n", merge.seconds,
                merge.cpu, merge.peakKb / 1024.0, merge.peakKb * 1024.0 / input);
    std::printf("sort -s -f -k1.4 (LC_ALL=C): %7.2f s  cpu %7.2f s  peak %8.1f MB  (%.2fx input)\n", sort.seconds,
                sort.cpu, sort.peakKb / 1024.0, sort.peakKb * 1024.0 / input);
    std::printf("merge/sort: time %.2f, cpu %.2f, memory %.2f; sorted lines identical: %s\n", merge.seconds / sort.seconds,
                merge.cpu / sort.cpu, static_cast<double>(merge.peakKb) / sort.peakKb, same ? "yes" : "NO");
    return same ? 0 : 1;
}
