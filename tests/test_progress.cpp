// The progress line of stream runs and merges: shown on standard error when that is a terminal
// (the program run on a pseudo-terminal), rewritten in place and erased at the end; never
// otherwise; and the decoded or merged text is the same either way.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "quarnel.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/in_process.h"

namespace {

// The program run in `dir` with standard error on a pseudo-terminal (what the terminal received
// goes to `err`) and standard output into the file stdout.txt of `dir` (read into `out`).
qt::RunResult runOnTerminal(const qt::TempDir& dir, const std::vector<std::string>& args) {
    qt::RunResult r{"", "", -1, "", ""};
    if (!qt::mayStart(dir.path(), args)) return r;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return r;
    }
    if (pid == 0) {
        const int fd = open(dir.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(qt::quarnelBin())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buf[4096];
    ssize_t n;
    // The master reads EIO once the child and its terminal are gone.
    while ((n = read(master, buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = dir.read("stdout.txt");
    return r;
}

struct Update {
    std::string what;
    size_t files, total;
    unsigned long long bytes;
    unsigned percent;
};

// The updates of a progress text; fails unless it is nothing but updates, each rewritten in place,
// ending with the line blanked and the cursor back at its start.
std::vector<Update> updatesOf(const std::string& err) {
    static const std::regex update(R"(([a-z ]+): files (\d+)/(\d+), (\d+) bytes, (\d+)%( *))");
    std::vector<Update> out;
    size_t shown = 0;
    size_t at = 0;
    while (at < err.size()) {
        EXPECT_EQ(err[at], '\r') << err;
        size_t next = err.find('\r', at + 1);
        if (next == std::string::npos) next = err.size();
        const std::string seg = err.substr(at + 1, next - at - 1);
        std::smatch m;
        if (std::regex_match(seg, m, update)) {
            out.push_back({m[1], std::stoul(m[2]), std::stoul(m[3]), std::stoull(m[4]),
                           static_cast<unsigned>(std::stoul(m[5]))});
            shown = seg.size() - static_cast<size_t>(m.length(6));
        } else {
            // The erasing blanks: as many as the last update had characters, then the return.
            EXPECT_EQ(seg, std::string(shown, ' ')) << err;
            EXPECT_EQ(next + 1, err.size()) << "text after the erased line: " << err;
            return out;
        }
        at = next;
    }
    ADD_FAILURE() << "progress line not erased: " << err;
    return out;
}

// Three stream files of a few entries, the one after them too (no last-file warning).
void writeStreamFiles(const qt::TempDir& dir, unsigned long long* bytes) {
    *bytes = 0;
    for (uint32_t number = 8; number <= 11; ++number) {
        qt::Dump d;
        for (uint32_t k = 0; k < number; ++k) d.entry(1, 1000 * number + k, 0, number);
        const std::string bin = d.binary();
        if (number <= 10) *bytes += bin.size();
        dir.write("hb_STREAM_p0" + std::to_string(number / 10) + std::to_string(number % 10) + ".bin", bin);
    }
}

// Two decoded dumps in decoded/, made by the program.
void writeDecodedFiles(const qt::TempDir& dir) {
    for (int core = 0; core < 2; ++core) {
        qt::Dump d;
        d.si.targetSwVersion = "TEST_SW_1.0";
        d.tickSync(1000, 0, qt::tcplTime(0, 1, 0, 0));
        for (uint32_t k = 0; k < 20; ++k) d.entry(1, 2000 + 1228800 * (2 * k + static_cast<uint32_t>(core)), 0, k);
        d.validity();
        dir.write("hb.bin", d.binary());
        const qt::RunResult dec = qt::runIn(dir, {"-b", "hb.bin"});
        ASSERT_EQ(dec.status, 0) << dec.err;
        dir.write("decoded/core" + std::to_string(core) + ".txt", dec.out);
    }
}

const std::vector<std::string> kStream = {"-b", "hb_STREAM_p008.bin", "-t", "-n", "3"};

}  // namespace

TEST(Progress, StreamRunOnATerminalShowsEveryFileAndErasesTheLine) {
    qt::TempDir dir;
    unsigned long long bytes = 0;
    writeStreamFiles(dir, &bytes);
    const qt::RunResult term = runOnTerminal(dir, kStream);
    ASSERT_EQ(term.status, 0) << term.err;
    const std::vector<Update> u = updatesOf(term.err);
    ASSERT_EQ(u.size(), 4u) << term.err;
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(u[i].what, "decoding stream files");
        EXPECT_EQ(u[i].files, i);
        EXPECT_EQ(u[i].total, 3u);
        EXPECT_EQ(u[i].percent, 100 * i / 3);
    }
    EXPECT_EQ(u[0].bytes, 0u);
    EXPECT_EQ(u[3].bytes, bytes);

    // Not a terminal: no progress, and the decoded text is the same.
    const qt::RunResult piped = qt::runIn(dir, kStream);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(term.out, piped.out);
}

TEST(Progress, MergeOnATerminalShowsItsTwoPassesAndErasesTheLine) {
    qt::TempDir dir;
    writeDecodedFiles(dir);
    const qt::RunResult term = runOnTerminal(dir, {"-MERGE", "decoded", "-o", "onterm"});
    ASSERT_EQ(term.status, 0) << term.err;
    const std::vector<Update> u = updatesOf(term.err);
    ASSERT_GE(u.size(), 3u) << term.err;
    EXPECT_EQ(u[0].files, 1u);
    EXPECT_EQ(u.back().files, 2u);
    EXPECT_EQ(u.back().percent, 100u);
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(u[i].what, "merging");
        EXPECT_EQ(u[i].total, 2u);
        if (i > 0) {
            EXPECT_GE(u[i].percent, u[i - 1].percent);
            EXPECT_GE(u[i].bytes, u[i - 1].bytes);
        }
    }

    const qt::RunResult piped = qt::runIn(dir, {"-MERGE", "decoded", "-o", "piped"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(term.out, piped.out);
    EXPECT_EQ(dir.read("onterm/mergedAndSorted.txt"), dir.read("piped/mergedAndSorted.txt"));
}

// The library shows the line only when its caller asks, and writes the same text either way.
TEST(Progress, LibraryShowsTheLineOnlyWhenAsked) {
    qt::TempDir dir;
    unsigned long long bytes = 0;
    writeStreamFiles(dir, &bytes);
    writeDecodedFiles(dir);
    std::string streamOut[2], mergeOut[2];
    for (const bool show : {false, true}) {
        const qt::RunResult s = qt::callIn(dir, [&](Writer& out, Writer& err) {
            std::vector<std::string> words = {"quarnel"};
            words.insert(words.end(), kStream.begin(), kStream.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(&w[0]);
            RunOptions opt;
            EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), opt, out, err), CmdLine::Decode);
            opt.progress = show;
            return quarnel::runDecode(opt, out, err);
        });
        EXPECT_EQ(s.status, 0);
        streamOut[show] = s.out;
        const qt::RunResult m = qt::callIn(dir, [&](Writer& out, Writer& err) {
            return quarnel::runMerge({"-MERGE", "decoded", "-o", show ? "shown" : "quiet"}, out, err, show);
        });
        EXPECT_EQ(m.status, 0);
        mergeOut[show] = m.out;
        if (show) {
            EXPECT_EQ(updatesOf(s.err).back().bytes, bytes);
            EXPECT_EQ(updatesOf(m.err).back().percent, 100u);
        } else {
            EXPECT_EQ(s.err, "");
            EXPECT_EQ(m.err, "");
        }
    }
    EXPECT_EQ(streamOut[0], streamOut[1]);
    EXPECT_EQ(mergeOut[0], mergeOut[1]);
    EXPECT_EQ(dir.read("quiet/mergedAndSorted.txt"), dir.read("shown/mergedAndSorted.txt"));
}

// A file larger than the merge's write buffer moves the line on while it is being rewritten and
// while the sorted lines are written, not only between files.
TEST(Progress, LargeMergeMovesWithinAFile) {
    qt::TempDir dir;
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "head line " + std::to_string(i) + "\n";
    char line[128];
    for (unsigned k = 0; k < 150000; ++k) {
        std::snprintf(line, sizeof line, "<13.12 09:%02u:%02u.%06u>(1. 100.0. 10-0000000002fb2080) TaskStart  address: 0x%08x\n",
                      k / 60000 % 60, k / 1000 % 60, k % 1000 * 1000, k);
        text += line;
    }
    dir.write("big/one.txt", text);
    const qt::RunResult m = qt::callIn(
        dir, [](Writer& out, Writer& err) { return quarnel::runMerge({"-MERGE", "big", "-o", "out"}, out, err, true); });
    ASSERT_EQ(m.status, 0) << m.err;
    const std::vector<Update> u = updatesOf(m.err);
    bool insideRewriting = false, insideSorting = false;
    for (const Update& x : u) {
        insideRewriting |= x.files == 0 && x.percent > 0 && x.percent < 50;
        insideSorting |= x.files == 1 && x.percent > 50 && x.percent < 100;
    }
    EXPECT_TRUE(insideRewriting) << m.err;
    EXPECT_TRUE(insideSorting) << m.err;
    EXPECT_EQ(u.back().percent, 100u);
}
