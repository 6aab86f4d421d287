// Shared pieces of the benchmark programs: temporary folders, files, and timed runs of a child
// program with its peak memory, started without a shell.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    long peakKb = 0;     // peak resident set of the child
    double cpu = 0;      // user + system CPU time of the child
};

// Runs `program` (looked up in PATH when it holds no "/") in `dir` with standard output to
// `outPath` (default /dev/null) and standard error to /dev/null.
inline RunStats run(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::string& outPath = "/dev/null") {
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
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    s.peakKb = ru.ru_maxrss;
    s.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return s;
}

inline RunStats runQuarnel(const std::string& dir, const std::vector<std::string>& args,
                           const std::string& outPath = "/dev/null") {
    return run(dir, QUARNEL_BIN, args, outPath);
}

// Best of `n` runs, to damp the noise of a shared machine.
template <class F>
RunStats bestOf(int n, F runOnce) {
    RunStats best = runOnce();
    for (int i = 1; i < n; ++i) {
        RunStats s = runOnce();
        if (s.status != best.status) return s;
        if (s.seconds < best.seconds) best = s;
    }
    return best;
}

// Figures count only for a dump that decodes cleanly: decodes once into a file, hands every line
// to `check` (false: the line shows damage) and requires the buffer's normal end; then returns the
// best of three runs to /dev/null. A failed check is reported and gives status -1.
template <class Check>
RunStats timeCleanDecode(const std::string& dir, const std::vector<std::string>& args, Check check) {
    const std::string outFile = dir + "/out.txt";
    run(dir, QUARNEL_BIN, args, outFile);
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
        return RunStats{};
    }
    unlink(outFile.c_str());
    return bestOf(3, [&] { return runQuarnel(dir, args); });
}

}  // namespace bench
