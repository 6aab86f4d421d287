// Decoding speed of downlink PHY traces and PHY TX log events: builds a PHY dump of mixed trace
// kinds and log events with a PhyTxLog.csv beside it, runs the program on it with standard output
// to /dev/null and reports entries per second.
//   quarnel_bench_phy [entries]   (default 500000)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/dump_builder.h"

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int runQuarnel(const std::string& dir, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(QUARNEL_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUARNEL_BIN, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long entries = argc > 1 ? std::atol(argv[1]) : 500000;
    char tmpl[] = "/tmp/quarnel-bench-phy-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    std::string csv = "Log Id;Message Text;\"Output (kind)\";Var 1;Var 2;Var 3\n";
    for (int id = 0; id < 200; ++id)
        csv += std::to_string(id) + ";event " + std::to_string(id) +
               (id % 2 ? ";cell-filtered SysLog;ue;prb;;\n" : ";SysLog;a;b;c\n");
    writeFile(dir + "/PhyTxLog.csv", csv);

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
    writeFile(dir + "/hb.bin", bin);

    auto start = std::chrono::steady_clock::now();
    int status = runQuarnel(dir, {"-b", "hb.bin", "-SC", "PHY"});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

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
