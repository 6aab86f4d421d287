// The program with its world failing around it: full disks, closed and broken outputs, file size
// limits, FIFOs where files belong, outputs that are inputs by another name. Each case runs the
// program with its standard descriptors, limits and signals set up as the case says, and checks
// the exit status, the "quarnel: " line that names what went wrong, and that no input changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

const std::string kExamples = std::string(QUARNEL_SOURCE_DIR) + "/examples/";

// How a run's world is set up.
struct World {
    std::string stdoutPath;       // where standard output goes; empty: a file of the test
    bool appendStdout = false;    // opened as `>>` would (nothing of it is emptied)
    bool closeStdout = false;     // `>&-`
    bool closeStderr = false;     // `2>&-`
    bool brokenPipe = false;      // standard output is a pipe whose reader has gone
    bool ignoreSigpipe = false;
    bool ignoreSigxfsz = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

struct Outcome {
    int status = -1;  // exit status, -1 when killed or timed out
    int signal = 0;   // the signal that ended it
    bool timedOut = false;
    std::string out, err;
};

// Runs the program in `dir` with `args` in the world `w`; a run that takes more than 20 s is
// killed (a FIFO that blocks it).
Outcome run(const qt::TempDir& dir, const std::vector<std::string>& args, const World& w = {}) {
    if (!qt::mayStart(dir.path(), args)) throw std::runtime_error("run refused");
    const std::string outPath = w.stdoutPath.empty() ? dir.file(".stdout") : w.stdoutPath;
    const std::string errPath = dir.file(".stderr");
    int pipeFds[2] = {-1, -1};
    if (w.brokenPipe && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        signal(SIGPIPE, w.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        signal(SIGXFSZ, w.ignoreSigxfsz ? SIG_IGN : SIG_DFL);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e < 0) _exit(126);
        if (w.brokenPipe) {
            close(pipeFds[0]);
            dup2(pipeFds[1], 1);
            close(pipeFds[1]);
        } else if (!w.closeStdout) {
            const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | (w.appendStdout ? O_APPEND : O_TRUNC), 0644);
            if (o < 0) _exit(126);
            dup2(o, 1);
            close(o);
        }
        if (w.closeStdout) close(1);
        dup2(e, 2);
        close(e);
        if (w.closeStderr) close(2);
        struct rlimit lim = {w.fileSizeLimit, w.fileSizeLimit};
        if (w.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &lim);
        std::vector<char*> argv = {const_cast<char*>(qt::quarnelBin())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(qt::quarnelBin(), argv.data());
        _exit(127);
    }
    if (w.brokenPipe) {
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
    Outcome o;
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            o.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st) && !o.timedOut) o.signal = WTERMSIG(st);
    o.err = dir.read(".stderr");
    if (w.stdoutPath.empty() && !w.closeStdout && !w.brokenPipe) o.out = dir.read(".stdout");
    return o;
}

// The bytes of every named input, to be compared after the run.
std::map<std::string, std::string> snapshot(const qt::TempDir& dir, const std::vector<std::string>& names) {
    std::map<std::string, std::string> s;
    for (const std::string& n : names) s[n] = dir.read(n);
    return s;
}

// A dump whose text is about 1.5 MB: larger than the writer's buffer and than a small disk.
std::string largeDump() {
    qt::Dump d;
    d.tickSync(1000, 0, qt::tcplTime(1, 2, 3, 0));
    for (uint32_t i = 0; i < 20000; ++i) d.entry(1, 2000 + 1000 * i, 0, 0x1000 + i);
    d.validity();
    return d.binary();
}

// The example with its image and table, in a fresh folder.
void putExample(const qt::TempDir& dir) {
    dir.write("hb.bin", qt::readFile(kExamples + "hb_firmware.bin"));
    dir.write("fw.elf", qt::readFile(kExamples + "firmware.elf"));
    dir.write("PhyTxLog.csv", qt::readFile(kExamples + "PhyTxLog.csv"));
}

const std::vector<std::string> kExampleArgs = {"-b", "hb.bin", "-o", "fw.elf", "-csv", "PhyTxLog.csv"};
const std::vector<std::string> kExampleInputs = {"hb.bin", "fw.elf", "PhyTxLog.csv"};

std::vector<std::string> withArgs(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A tmpfs of `kb` kilobytes mounted at `path` for the scope, where this process may mount one.
class SmallDisk {
public:
    SmallDisk(const std::string& path, int kb) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        const std::string size = "size=" + std::to_string(kb) + "k";
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace

// Every failed write of standard output ends the run with its reason and status 1; what was
// written before it is the start of the text a working output gets, nothing else.
TEST(Environment, FailedWritesOfTheDecodedTextAreReported) {
    qt::TempDir dir;
    putExample(dir);
    dir.write("big.bin", largeDump());
    const Outcome whole = run(dir, {"-b", "big.bin"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_GT(whole.out.size(), 1u << 20);

    SmallDisk disk(dir.file("disk"), 256);
    struct Case {
        const char* name;
        World world;
        std::vector<std::string> args;
        int status, signal;
        std::string err;
        std::string cutFile;  // a file that must hold a prefix of the whole text
    };
    World devFull, closed, sizeLimit, brokenIgnored, brokenDefault, onDisk;
    devFull.stdoutPath = "/dev/full";
    closed.closeStdout = true;
    sizeLimit.stdoutPath = dir.file("limited.txt");
    sizeLimit.ignoreSigxfsz = true;
    sizeLimit.fileSizeLimit = 100000;
    brokenIgnored.brokenPipe = brokenIgnored.ignoreSigpipe = true;
    brokenDefault.brokenPipe = true;
    onDisk.stdoutPath = dir.file("disk/out.txt");
    std::vector<Case> cases = {
        {"/dev/full", devFull, {"-b", "big.bin"}, 1, 0, "quarnel: write error: standard output: No space left on device\n", ""},
        {"closed", closed, {"-b", "big.bin"}, 1, 0, "quarnel: write error: standard output: Bad file descriptor\n", ""},
        // A text smaller than the buffer fails only when it is written out at the end.
        {"closed, small text", closed, kExampleArgs, 1, 0, "quarnel: write error: standard output: Bad file descriptor\n", ""},
        {"file size limit", sizeLimit, {"-b", "big.bin"}, 1, 0, "quarnel: write error: standard output: File too large\n",
         "limited.txt"},
        {"broken pipe, SIGPIPE ignored", brokenIgnored, {"-b", "big.bin"}, 1, 0,
         "quarnel: write error: standard output: Broken pipe\n", ""},
        // As every filter does, the program dies of SIGPIPE when it is not ignored.
        {"broken pipe", brokenDefault, {"-b", "big.bin"}, -1, SIGPIPE, "", ""},
        {"stream run onto /dev/full", devFull, {"-b", "s/hb_p001.bin", "-t", "-n", "2"}, 1, 0,
         "quarnel: write error: standard output: No space left on device\n", ""},
    };
    if (disk.mounted())
        cases.push_back({"full disk", onDisk, {"-b", "big.bin"}, 1, 0,
                         "quarnel: write error: standard output: No space left on device\n", "disk/out.txt"});
    dir.write("s/hb_p001.bin", largeDump());
    dir.write("s/hb_p002.bin", largeDump());
    const std::vector<std::string> inputs = {"hb.bin", "fw.elf", "PhyTxLog.csv", "big.bin", "s/hb_p001.bin", "s/hb_p002.bin"};
    const auto before = snapshot(dir, inputs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(dir, c.args, c.world);
        EXPECT_FALSE(o.timedOut);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.signal, c.signal);
        EXPECT_EQ(o.err, c.err);
        if (!c.cutFile.empty()) {
            const std::string cut = dir.read(c.cutFile);
            EXPECT_LT(cut.size(), whole.out.size());
            EXPECT_EQ(whole.out.compare(0, cut.size(), cut), 0) << "the text written is not the start of the text";
        }
        EXPECT_EQ(snapshot(dir, inputs), before);
    }
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here: the full disk was stood in for by the file size limit";
}

// The timeline is an output like standard output: a failed write names its file; a standard
// descriptor closed at start-up is never taken by it.
TEST(Environment, TimelineWritesAndClosedStandardDescriptors) {
    qt::TempDir dir;
    putExample(dir);
    dir.write("big.bin", largeDump());
    const Outcome normal = run(dir, withArgs(kExampleArgs, {"--timeline", "normal.json"}));
    ASSERT_EQ(normal.status, 0) << normal.err;
    const std::string timeline = dir.read("normal.json");
    const auto before = snapshot(dir, kExampleInputs);

    // Standard output closed: the decoded text is lost and said to be, the timeline is exactly
    // the timeline.
    World closedOut;
    closedOut.closeStdout = true;
    Outcome o = run(dir, withArgs(kExampleArgs, {"--timeline", "t1.json"}), closedOut);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "quarnel: write error: standard output: Bad file descriptor\n");
    EXPECT_EQ(dir.read("t1.json"), timeline);

    // Standard error closed: an error is not written into the timeline (nor anywhere); the
    // timeline is the one a run with standard error open writes.
    World closedErr;
    closedErr.closeStderr = true;
    o = run(dir, {"-b", "missing.bin", "--timeline", "t2.json"}, closedErr);
    EXPECT_EQ(o.status, 1);
    o = run(dir, {"-b", "missing.bin", "--timeline", "t2-open.json"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(dir.read("t2.json"), dir.read("t2-open.json"));
    o = run(dir, withArgs(kExampleArgs, {"--timeline", "t3.json"}), closedErr);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(dir.read("t3.json"), timeline);

    // A timeline that cannot be written whole: its name and reason, status 1.
    World limited;
    limited.stdoutPath = "/dev/null";
    limited.ignoreSigxfsz = true;
    limited.fileSizeLimit = 50000;
    o = run(dir, {"-b", "big.bin", "--timeline", "t4.json"}, limited);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "quarnel: write error: t4.json: File too large\n");
    SmallDisk disk(dir.file("disk"), 128);
    if (disk.mounted()) {
        World toNull;
        toNull.stdoutPath = "/dev/null";
        o = run(dir, {"-b", "big.bin", "--timeline", "disk/t.json"}, toNull);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "quarnel: write error: disk/t.json: No space left on device\n");
    }
    EXPECT_EQ(snapshot(dir, kExampleInputs), before);
}

// An output that is an input under any name is refused before anything is written, and the input
// keeps every byte.
TEST(Environment, OutputsAreNeverInputs) {
    qt::TempDir dir;
    putExample(dir);
    dir.write("s/hb_p001.bin", largeDump());
    dir.write("s/hb_p002.bin", largeDump());
    dir.write("s/hb_p003.bin", largeDump());
    dir.write("s/bin_files_list.txt", "");
    ASSERT_EQ(symlink("hb.bin", dir.file("link.bin").c_str()), 0);
    const std::vector<std::string> inputs = {"hb.bin", "fw.elf", "PhyTxLog.csv", "s/hb_p001.bin", "s/hb_p002.bin",
                                             "s/hb_p003.bin"};
    const auto before = snapshot(dir, inputs);
    struct Case {
        const char* stdoutOnto;  // the file standard output is appended to, or null
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"hb.bin", kExampleArgs, "quarnel: standard output is an input of this run: hb.bin\n"},
        {"fw.elf", kExampleArgs, "quarnel: standard output is an input of this run: fw.elf\n"},
        {"PhyTxLog.csv", kExampleArgs, "quarnel: standard output is an input of this run: PhyTxLog.csv\n"},
        // The table looked for without -csv is an input too.
        {"PhyTxLog.csv", {"-b", "hb.bin"}, "quarnel: standard output is an input of this run: PhyTxLog.csv\n"},
        {"link.bin", kExampleArgs, "quarnel: standard output is an input of this run: hb.bin\n"},
        // A later file of a stream run.
        {"s/hb_p003.bin", {"-b", "s/hb_p001.bin", "-t", "-n", "2"},
         "quarnel: standard output is an input of this run: s/hb_p003.bin\n"},
        {nullptr, withArgs(kExampleArgs, {"--timeline", "link.bin"}),
         "quarnel: the timeline file link.bin is an input of this run: hb.bin\n"},
        {nullptr, withArgs(kExampleArgs, {"--timeline", "./fw.elf"}),
         "quarnel: the timeline file ./fw.elf is an input of this run: fw.elf\n"},
        {nullptr, {"-b", "s/hb_p001.bin", "-t", "-n", "2", "--timeline", "s/hb_p002.bin"},
         "quarnel: the timeline file s/hb_p002.bin is an input of this run: s/hb_p002.bin\n"},
        {"out.txt", withArgs(kExampleArgs, {"--timeline", "out.txt"}), "quarnel: the timeline file out.txt is standard output\n"},
        // The stream list is replaced whole by its record: text written to it would have no name left.
        {"s/bin_files_list.txt", {"-b", "s/hb_p001.bin", "-t", "-n", "2"},
         "quarnel: standard output is a work file of this run: s/bin_files_list.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        World w;
        if (c.stdoutOnto) {
            w.stdoutPath = dir.file(c.stdoutOnto);
            w.appendStdout = true;
        }
        const Outcome o = run(dir, c.args, w);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(snapshot(dir, inputs), before);
    }
    EXPECT_EQ(dir.read("out.txt"), "");

    // Only a regular file can be a file of the run: /dev/null as standard output and as the
    // timeline at once is no clash, and /dev/null as an image is refused as an input, not as an
    // output.
    World toNull;
    toNull.stdoutPath = "/dev/null";
    Outcome o = run(dir, withArgs(kExampleArgs, {"--timeline", "/dev/null"}), toNull);
    EXPECT_EQ(o.status, 0) << o.err;
    o = run(dir, {"-b", "hb.bin", "-o", "/dev/null"}, toNull);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Outfile /dev/null cannot be opened. not a regular file (a pipe, a device or a socket).\n");
}

// Anything but a regular file is refused as an input at once: a FIFO never holds the run.
TEST(Environment, FifosAndDevicesAreRefusedAsInputs) {
    qt::TempDir dir;
    putExample(dir);
    qt::Dump arm;
    arm.si.sharedObjectName = "fifo.so";
    arm.entry(1, 100, 0, 0x1000).validity();
    dir.write("arm.bin", arm.binary());
    for (const char* f : {"fifo.bin", "fifo.txt", "fifo.out", "fifo.so", "fifo.csv"})
        ASSERT_EQ(mkfifo(dir.file(f).c_str(), 0600), 0);
    const std::string notRegular = ": not a regular file (a pipe, a device or a socket)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-b", "fifo.bin"}, 1, "error: history buffer file does not exist\nquarnel: fifo.bin" + notRegular},
        {{"-c", "fifo.txt"}, 1, "error: history buffer file does not exist\nquarnel: fifo.txt" + notRegular},
        {{"-b", "/dev/zero"}, 1, "error: history buffer file does not exist\nquarnel: /dev/zero" + notRegular},
        {{"-b", "hb.bin", "-o", "fifo.out"}, 1, "Outfile fifo.out cannot be opened. not a regular file (a pipe, a device or a socket).\n"},
        {{"-b", "arm.bin", "-so", "fifo.so"}, 1, "Outfile fifo.so cannot be opened. not a regular file (a pipe, a device or a socket).\n"},
        // A shared object of another name leaves -o to the structure dumper, which reads it by name.
        {{"-b", "arm.bin", "-so", "other.so", "-o", "fifo.out"}, 1, "quarnel: fifo.out" + notRegular},
        {{"-b", "hb.bin", "-csv", "fifo.csv"}, 1, "\nCould not find .csv file in this path\nquarnel: fifo.csv" + notRegular},
        {{"-b", "hb.bin", "-csv", "/dev/zero"}, 1, "\nCould not find .csv file in this path\nquarnel: /dev/zero" + notRegular},
    };
    const auto before = snapshot(dir, kExampleInputs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome o = run(dir, c.args);
        EXPECT_FALSE(o.timedOut);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
    }
    // The table looked for in the working folder is a FIFO: named, and decoding goes on without it.
    qt::TempDir other;
    other.write("hb.bin", qt::readFile(kExamples + "hb_firmware.bin"));
    ASSERT_EQ(mkfifo(other.file("PhyTxLog.csv").c_str(), 0600), 0);
    const Outcome o = run(other, {"-b", "hb.bin"});
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0);
    // The run then tells what it could not decode without the table and the image.
    EXPECT_EQ(o.err, "quarnel: PhyTxLog.csv" + notRegular +
                         "quarnel: warning: 3 PHY TX log events were not decoded: no PhyTxLog.csv was found (give it "
                         "with -csv)\n"
                         "quarnel: warning: 17 formatted traces were not expanded: no target image was loaded (give "
                         "it with -o, or -so for ARM)\n"
                         "quarnel: warning: 7 message payloads were not dumped: no target image was loaded (give it "
                         "with -o or -so) or the structure type is unknown\n");
    EXPECT_NE(o.out.find("PhyTxLog.csv not found."), std::string::npos);
    EXPECT_EQ(snapshot(dir, kExampleInputs), before);
}

// The suite's own runs: a run in the source tree or given a path there is refused before it
// starts (a run writes beside its inputs and into its folder), the build tree is not the source
// tree, and a test labelled unit starts nothing.
TEST(RunHelpers, RefuseTheSourceTreeAndUnitTests) {
    static qt::RunResult r;
    static int status;
    EXPECT_NONFATAL_FAILURE(r = qt::runFrom(QUARNEL_SOURCE_DIR "/examples", {"--version"}), "in the source tree");
    EXPECT_EQ(r.status, -1);
    EXPECT_NONFATAL_FAILURE(r = qt::runWith({}, {"-b", QUARNEL_SOURCE_DIR "/examples/hb_example.bin", "-t"}),
                            "a path in the source tree");
    EXPECT_EQ(r.status, -1);
    EXPECT_NONFATAL_FAILURE(status = qt::runTool({"true"}, nullptr, QUARNEL_SOURCE_DIR), "in the source tree");
    EXPECT_EQ(status, -1);
    r = qt::runFrom(QUARNEL_BINARY_DIR, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;

    const char* label = std::getenv("QUARNEL_TEST_LABEL");
    const std::string was = label ? label : "";
    setenv("QUARNEL_TEST_LABEL", "unit", 1);
    EXPECT_NONFATAL_FAILURE(status = qt::runTool({"true"}, nullptr), "a unit test starts no process");
    EXPECT_EQ(status, -1);
    if (label) setenv("QUARNEL_TEST_LABEL", was.c_str(), 1);
    else unsetenv("QUARNEL_TEST_LABEL");
}
