// Shared pieces of the benchmark programs: temporary folders, files, and timed runs of a child
// program with its CPU time and peak memory, started without a shell, alone or paired with the
// run of a yardstick.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline std::string makeTempDir(const char* name) {
    std::string tmpl = std::string("/tmp/quarnel-bench-") + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return tmpl;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

struct RunStats {
    int status = -1;     // exit status, -1 when the child did not exit normally
    double seconds = 0;  // wall time
    double cpu = 0;      // CPU time of the child, user and system
    long peakKb = 0;     // peak resident set of the child
};

// Starts `program` (looked up in PATH when it holds no "/") in `dir` with standard output to
// `outPath` and standard error to /dev/null, waits for it and measures it.
inline RunStats spawnAndWait(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                             const std::string& outPath) {
    RunStats s;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0) _exit(126);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    s.peakKb = ru.ru_maxrss;
    return s;
}

// A child's peak resident set counts what the process it was forked from held at the fork (the
// kernel keeps the larger of the two), and a benchmark holds its dumps. So the children are
// started by a small process forked before anything is built, which takes each command through a
// pipe and sends back its measures. Without startSpawner() runs are started directly.
struct Spawner {
    int request = -1;  // commands: a length, then dir, output, program and arguments, NUL-terminated
    int reply = -1;    // measures: one RunStats per command
};
inline Spawner spawner;

inline bool readAll(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
        ssize_t got = read(fd, c, n);
        if (got <= 0) return false;
        c += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline bool writeAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t put = write(fd, c, n);
        if (put <= 0) return false;
        c += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Every run on one CPU: on a shared virtual machine the CPUs differ in speed from minute to minute,
// and a figure and its yardstick that ran on different ones differed by up to two times.
// QUARNEL_BENCH_CPU names the CPU; else the one the benchmark started on.
inline void pinToOneCpu() {
    const char* want = std::getenv("QUARNEL_BENCH_CPU");
    const int cpu = want && *want ? std::atoi(want) : sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_setaffinity(0, sizeof set, &set) != 0)
        std::fprintf(stderr, "runs are not pinned to CPU %d\n", cpu);
}

inline void startSpawner() {
    pinToOneCpu();
    int req[2], rep[2];
    if (pipe(req) != 0 || pipe(rep) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        close(req[1]);
        close(rep[0]);
        uint32_t len;
        while (readAll(req[0], &len, sizeof len)) {
            std::string msg(len, '\0');
            if (!readAll(req[0], msg.data(), len)) break;
            std::vector<std::string> parts;
            for (size_t at = 0; at < msg.size();) {
                const size_t end = msg.find('\0', at);
                parts.push_back(msg.substr(at, end - at));
                at = end + 1;
            }
            const RunStats s = spawnAndWait(parts[0], parts[2], std::vector<std::string>(parts.begin() + 3, parts.end()),
                                            parts[1]);
            if (!writeAll(rep[1], &s, sizeof s)) break;
        }
        _exit(0);
    }
    close(req[0]);
    close(rep[1]);
    spawner.request = req[1];
    spawner.reply = rep[0];
}

// Runs `program` (looked up in PATH when it holds no "/") in `dir` with standard output to
// `outPath` (default /dev/null) and standard error to /dev/null.
inline RunStats run(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::string& outPath = "/dev/null") {
    if (spawner.request < 0) return spawnAndWait(dir, program, args, outPath);
    std::string msg = dir + '\0' + outPath + '\0' + program + '\0';
    for (const std::string& a : args) msg += a + '\0';
    const uint32_t len = static_cast<uint32_t>(msg.size());
    RunStats s;
    if (!writeAll(spawner.request, &len, sizeof len) || !writeAll(spawner.request, msg.data(), len) ||
        !readAll(spawner.reply, &s, sizeof s)) {
        std::fprintf(stderr, "the process starting the runs is gone\n");
        std::exit(1);
    }
    return s;
}

// The program measured: this build's, or the one QUARNEL_BENCH_BIN names (another build, to
// compare two builds with the same benchmark).
inline std::string quarnelBin() {
    const char* other = std::getenv("QUARNEL_BENCH_BIN");
    return other && *other ? other : QUARNEL_BIN;
}

inline RunStats runQuarnel(const std::string& dir, const std::vector<std::string>& args,
                           const std::string& outPath = "/dev/null") {
    return run(dir, quarnelBin(), args, outPath);
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A figure and its yardstick measured side by side: `n` rounds of one run of each, in turn, so
// that both see the same load of a shared machine. Medians of wall and CPU time; the largest
// peak resident set; the first status that is not 0. The ratio is the median of the rounds' own
// ratios: the load of a shared machine changes from second to second, and the two runs of a
// round see nearly the same.
struct Paired {
    RunStats a, b;
    double ratio = 0;  // median over the rounds of a's CPU time / b's
    double cpuRatio() const { return ratio; }
};

template <class A, class B>
Paired paired(int n, A runA, B runB) {
    std::vector<double> wall[2], cpu[2], ratios;
    Paired p;
    RunStats* out[2] = {&p.a, &p.b};
    out[0]->status = out[1]->status = 0;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            const RunStats s = k == 0 ? runA() : runB();
            wall[k].push_back(s.seconds);
            cpu[k].push_back(s.cpu);
            if (s.peakKb > out[k]->peakKb) out[k]->peakKb = s.peakKb;
            if (out[k]->status == 0) out[k]->status = s.status;
        }
        if (cpu[1].back() > 0) ratios.push_back(cpu[0].back() / cpu[1].back());
    }
    p.ratio = median(ratios);
    for (int k = 0; k < 2; ++k) {
        out[k]->seconds = median(wall[k]);
        out[k]->cpu = median(cpu[k]);
    }
    return p;
}

// Figures count only for a dump that decodes cleanly: decodes once into a file and hands every
// line to `check` (false: the line shows damage); the buffer's normal end is required. Prints
// why and returns false when the check fails.
template <class Check>
bool decodesCleanly(const std::string& dir, const std::vector<std::string>& args, Check check) {
    const std::string outFile = dir + "/out.txt";
    run(dir, quarnelBin(), args, outFile);
    std::ifstream f(outFile);
    std::string line;
    bool clean = true, end = false;
    while (clean && std::getline(f, line)) {
        clean = line.find("orruption") == std::string::npos && line.find("CORRUPT") == std::string::npos &&
                check(line);
        if (line == "History Buffer end successfully detected, EXITING!") end = true;
    }
    if (!clean || !end) {
        std::fprintf(stderr, "the benchmark dump did not decode cleanly, see %s\n", outFile.c_str());
        return false;
    }
    unlink(outFile.c_str());
    return true;
}

// Rounds of paired runs: QUARNEL_BENCH_ROUNDS, else `fallback`.
inline int rounds(int fallback) {
    const char* r = std::getenv("QUARNEL_BENCH_ROUNDS");
    const int n = r ? std::atoi(r) : 0;
    return n > 0 ? n : fallback;
}

}  // namespace bench
