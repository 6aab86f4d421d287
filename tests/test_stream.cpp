// Stream mode: numbered stream files decoded one after the other, the list of files, the hole and
// count checks, the following-file checks and the directory of the first name; the list file as
// a record only (runs beside each other, read-only folders, a link planted at its name).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

const char* const LAST_ENTRY_WARNING =
    "\nWARNING: Impossible to check if there is a spanned Entry in the last file of the "
    "\n         range considered because the next sequential file after the last one specified cannot be "
    "found:"
    "\n         decoding of the LAST Entry of the LAST file might be incomplete.\n";
const char* const LAST_FILE_WARNING =
    "\nWARNING: Next decoded file is the LAST file and the LAST Entry might be incomplete\n\n";
const char* const NO_MARKER_WARNING =
    "\nWARNING:HISTBUF_MARKER not found in the first 500 words of the following file."
    "\nDecoding of the last Entry could be wrong because of it might be spanned in the following stream "
    "file\n";

// A stream file whose task-start entries (two unless asked) carry `number` as their address, so
// that the output tells which file was decoded. `leadingZeros` words before the first entry hold
// no marker.
std::string streamFile(uint32_t number, uint32_t leadingZeros = 0, uint32_t entries = 2) {
    qt::Dump d;
    d.padTo(leadingZeros);
    for (uint32_t i = 0; i < entries; ++i) d.entry(1, 1000 * number + i, 0, number);
    return d.binary();
}

std::string streamName(uint32_t number, const std::string& dir = "") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "hb_STREAM_p%03u.bin", number);
    return dir + buf;
}

std::string addressLine(uint32_t number) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TaskStart  address: 0x%08x", number);
    return buf;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The part of the output between the START and END lines of `name`.
std::string passOf(const std::string& out, const std::string& name) {
    size_t start = out.find("\nINFO: START decoding of " + name);
    size_t end = out.find("\nINFO: END decoding of " + name + "\n\n\n");
    if (start == std::string::npos || end == std::string::npos || end < start) return "";
    return out.substr(start, end - start);
}

qt::RunResult runStream(const qt::TempDir& dir, const std::string& first, int num) {
    return qt::runIn(dir, {"-b", first, "-t", "-n", std::to_string(num)});
}

// A run of the program started in the background, its output in files of a capture folder, or its
// standard output in a pipe the test reads.
struct Started {
    pid_t pid = -1;
    std::string outPath, errPath;
    int outPipe = -1;  // the test's end of the pipe standard output goes to, or -1
};

// Starts the program in `cwd`; `inChild` runs in the child before it enters `cwd` (false: the
// child ends with status 125 without running the program). With `piped`, standard output goes to
// a pipe: a run that fills it waits there until the test reads.
Started start(const std::string& cwd, const qt::TempDir& capture, const std::string& tag,
              const std::vector<std::string>& args, const std::function<bool()>& inChild = {},
              bool piped = false) {
    if (!qt::mayStart(cwd, args)) throw std::runtime_error("run refused");
    Started s;
    s.outPath = capture.file(tag + ".stdout");
    s.errPath = capture.file(tag + ".stderr");
    int fds[2] = {-1, -1};
    if (piped && pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    s.pid = fork();
    if (s.pid < 0) throw std::runtime_error("fork failed");
    if (s.pid == 0) {
        if (inChild && !inChild()) _exit(125);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int o = piped ? fds[1] : open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv = {const_cast<char*>(qt::quarnelBin())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(qt::quarnelBin(), argv.data());
        _exit(127);
    }
    if (piped) {
        close(fds[1]);
        s.outPipe = fds[0];
    }
    return s;
}

// Waits for `s`, reading its piped output to the end; a run still going after 30 s (a FIFO
// holding it) is killed and has status -1.
qt::RunResult finish(const Started& s) {
    qt::RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    if (s.outPipe >= 0) {
        char buf[1 << 16];
        for (;;) {
            struct pollfd p = {s.outPipe, POLLIN, 0};
            if (poll(&p, 1, 100) == 0) {
                if (late()) break;
                continue;
            }
            const ssize_t n = read(s.outPipe, buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
        close(s.outPipe);
    }
    int st = 0;
    while (waitpid(s.pid, &st, WNOHANG) == 0) {
        if (late()) {
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (s.outPipe < 0) r.out = qt::readFile(s.outPath);
    r.err = qt::readFile(s.errPath);
    return r;
}

qt::RunResult runStreamIn(const qt::TempDir& dir, const std::string& first, int num,
                          const std::function<bool()>& inChild = {}) {
    qt::TempDir capture;
    return finish(start(dir.path(), capture, "run", {"-b", first, "-t", "-n", std::to_string(num)}, inChild));
}

// Every entry of a folder: a regular file by its bytes, a link by its target, anything else by its
// kind. Nothing is opened but regular files, so a FIFO does not hold the test.
std::map<std::string, std::string> folderState(const std::string& folder) {
    std::map<std::string, std::string> state;
    DIR* d = opendir(folder.c_str());
    if (!d) return state;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            state[name] = "file:" + qt::readFile(path);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            state[name] = "link:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            state[name] = S_ISFIFO(st.st_mode) ? "fifo" : S_ISDIR(st.st_mode) ? "folder" : "other";
        }
    }
    closedir(d);
    return state;
}

// Fails the current test unless every entry of `before` is unchanged in `after`, and the only
// entry `after` has beyond them is `record` (no temporary file left behind).
void expectInputsUnchanged(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after, const std::string& record) {
    for (const auto& [name, state] : before) {
        if (name == record) continue;
        auto it = after.find(name);
        if (it == after.end()) {
            ADD_FAILURE() << name << " is gone";
        } else if (it->second != state) {
            ADD_FAILURE() << name << " changed";
        }
    }
    for (const auto& entry : after)
        if (entry.first != record && before.count(entry.first) == 0) ADD_FAILURE() << entry.first << " was left behind";
}

// The list file a run of the numbers from .. to writes.
std::string recordOf(uint32_t from, uint32_t to) {
    std::string r;
    for (uint32_t n = from; n <= to; ++n) r += streamName(n) + "\n";
    return r;
}

// The name of each pass of `out` with its text, in the order the passes came.
std::vector<std::pair<std::string, std::string>> passesOf(const std::string& out) {
    const std::string startLine = "\nINFO: START decoding of ";
    std::vector<std::pair<std::string, std::string>> passes;
    for (size_t at = out.find(startLine); at != std::string::npos;) {
        const size_t nameAt = at + startLine.size();
        const size_t next = out.find(startLine, nameAt);
        const std::string text = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        passes.emplace_back(out.substr(nameAt, out.find('\n', nameAt) - nameAt), text);
        at = next;
    }
    return passes;
}

// Fails the current test unless `r` decoded exactly the files from .. from + num - 1, each in a
// pass of its own that shows its `entries` entries and opens the next file as its following file.
void expectDecodedInOrder(const qt::RunResult& r, uint32_t from, int num, size_t entries = 2) {
    EXPECT_EQ(r.status, 0) << r.err;
    const auto passes = passesOf(r.out);
    ASSERT_EQ(passes.size(), static_cast<size_t>(num));
    for (size_t i = 0; i < passes.size(); ++i) {
        const uint32_t n = from + static_cast<uint32_t>(i);
        const std::string& pass = passes[i].second;
        ASSERT_EQ(passes[i].first, streamName(n)) << "pass " << i;
        EXPECT_EQ(count(pass, addressLine(n)), entries) << pass;
        EXPECT_EQ(count(pass, "TaskStart "), entries) << pass;
        EXPECT_NE(pass.find("\nINFO: Following file name: " + streamName(n + 1) + ".\n\n"), std::string::npos) << pass;
        EXPECT_NE(pass.find("\nINFO: END decoding of " + streamName(n) + "\n\n\n"), std::string::npos) << pass;
    }
}

// In the child about to run the program: makes `folder` read-only for it alone. A user other than
// root is stopped by the folder's mode (set by the caller); root, whom modes do not stop, gets a
// read-only bind mount of the folder in a mount namespace of its own, gone when the child ends.
bool readOnlyForChild(const std::string& folder) {
    if (geteuid() != 0) return true;
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST(StreamRun, DecodesNumFilesAndOpensTheOneAfterAsFollowingFile) {
    qt::TempDir dir;
    for (uint32_t n = 8; n <= 13; ++n) dir.write(streamName(n), streamFile(n));
    dir.write(streamName(20), streamFile(20));  // not among 008 .. 013
    dir.write("hb_STREAM_p009.txt", "not a stream file");
    qt::RunResult r = runStream(dir, streamName(8), 5);
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(dir.read("bin_files_list.txt"),
              "hb_STREAM_p008.bin\nhb_STREAM_p009.bin\nhb_STREAM_p010.bin\nhb_STREAM_p011.bin\n"
              "hb_STREAM_p012.bin\nhb_STREAM_p013.bin\n");
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "Program finished"), 5u);
    EXPECT_EQ(count(r.out, "\nINFO: START decoding of "), 5u);
    EXPECT_EQ(r.out.find("START decoding of hb_STREAM_p013.bin"), std::string::npos);
    EXPECT_EQ(r.out.find(addressLine(13)), std::string::npos);
    size_t last = 0;
    for (uint32_t n = 8; n <= 12; ++n) {
        std::string pass = passOf(r.out, streamName(n));
        ASSERT_FALSE(pass.empty()) << "no pass for " << n << "\n" << r.out;
        EXPECT_EQ(count(pass, addressLine(n)), 2u) << pass;
        EXPECT_EQ(count(pass, "TaskStart "), 2u) << pass;
        EXPECT_NE(pass.find("\nINFO: Following file name: " + streamName(n + 1) + ".\n\n"), std::string::npos);
        // The command line of each header names the file being decoded.
        EXPECT_NE(pass.find("Actual command line: " + std::string(qt::quarnelBin()) + " -b " + streamName(n) +
                            " -t -n 5\n"),
                  std::string::npos)
            << pass;
        size_t at = r.out.find("START decoding of " + streamName(n));
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST(StreamRun, ExactlyNumFilesWarnsThatTheLastEntryIsUnchecked) {
    qt::TempDir dir;
    for (uint32_t n = 8; n <= 12; ++n) dir.write(streamName(n), streamFile(n));
    qt::RunResult r = runStream(dir, streamName(8), 5);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t warn = r.out.find(LAST_ENTRY_WARNING);
    ASSERT_NE(warn, std::string::npos) << r.out;
    EXPECT_LT(warn, r.out.find("\nINFO: START decoding of "));
    std::string lastPass = passOf(r.out, streamName(12));
    EXPECT_EQ(lastPass.find("\nINFO: START decoding of " + streamName(12) + LAST_FILE_WARNING), 0u) << lastPass;
    EXPECT_EQ(lastPass.find("Following file name"), std::string::npos);
    EXPECT_EQ(count(lastPass, addressLine(12)), 2u);
    EXPECT_EQ(count(r.out, "Program finished"), 5u);
    EXPECT_EQ(count(r.out, LAST_FILE_WARNING), 1u);
}

TEST(StreamRun, ListErrorsEndTheRunBeforeAnyDecoding) {
    struct Case {
        const char* what;
        std::vector<uint32_t> files;
        int num;
        std::string text;
    } cases[] = {
        {"hole", {8, 9, 11}, 3,
         "\nerror: There is a hole in the range of file name numbers. Decoding aborted.\n"},
        {"first file missing", {9, 10, 11}, 2,
         "\nerror: There is a hole in the range of file name numbers. Decoding aborted.\n"},
        {"fewer files", {8, 9, 10}, 5,
         "\nerror: the files found are fewer than the specified range. Try to change the given range, -n 3 is "
         "the maximum value.\n"},
        {"no file at all", {}, 2,
         "\nerror: the files found are fewer than the specified range. Try to change the given range, -n 0 is "
         "the maximum value.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        for (uint32_t n : c.files) dir.write(streamName(n), streamFile(n));
        qt::RunResult r = runStream(dir, streamName(8), c.num);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("START decoding"), std::string::npos);
        EXPECT_EQ(r.out.find("Program finished"), std::string::npos);
        EXPECT_TRUE(dir.exists("bin_files_list.txt"));
    }
}

TEST(StreamRun, FollowingFileWithoutMarkerInItsHeadWarnsAndGoesOn) {
    qt::TempDir dir;
    dir.write(streamName(8), streamFile(8));
    dir.write(streamName(9), streamFile(9, 499));  // first marker at word 499, beyond the head
    dir.write(streamName(10), streamFile(10, 498));  // marker at word 498, still inside
    dir.write(streamName(11), streamFile(11));
    qt::RunResult r = runStream(dir, streamName(8), 3);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string first = passOf(r.out, streamName(8));
    EXPECT_NE(first.find(std::string("\nINFO: Following file name: hb_STREAM_p009.bin.\n\n") + NO_MARKER_WARNING),
              std::string::npos)
        << first;
    EXPECT_EQ(passOf(r.out, streamName(9)).find("HISTBUF_MARKER not found in the first 500"), std::string::npos);
    EXPECT_EQ(count(r.out, NO_MARKER_WARNING), 1u);
    // The file without a marker at its start is still decoded from its first marker on.
    EXPECT_EQ(count(passOf(r.out, streamName(9)), addressLine(9)), 2u);
    EXPECT_EQ(count(r.out, "Program finished"), 3u);
}

TEST(StreamRun, ShortFollowingFileIsNotJudgedByTheHeadOfTheOneBefore) {
    qt::TempDir dir;
    dir.write(streamName(8), streamFile(8));
    dir.write(streamName(9), streamFile(9));
    dir.write(streamName(10), std::string(4, '\0'));  // one word, no marker
    qt::RunResult r = runStream(dir, streamName(8), 2);
    EXPECT_EQ(passOf(r.out, streamName(8)).find("HISTBUF_MARKER not found"), std::string::npos);
    EXPECT_NE(passOf(r.out, streamName(9)).find(NO_MARKER_WARNING), std::string::npos) << r.out;
}

TEST(StreamRun, FilesAreFoundInTheDirectoryOfTheFirstName) {
    struct Case {
        const char* first;
        std::vector<std::string> files;
        const char* listFile;
        std::vector<std::string> passes;  // current names of the two passes, then the following file
    } cases[] = {
        // No "hbstr": the directory part of the name, not the current directory.
        {"logs/hb_STREAM_p008.bin",
         {"logs/hb_STREAM_p008.bin", "logs/hb_STREAM_p009.bin", "logs/hb_STREAM_p010.bin"},
         "logs/bin_files_list.txt",
         {"logs/hb_STREAM_p008.bin", "logs/hb_STREAM_p009.bin", "logs/hb_STREAM_p010.bin"}},
        // "hbstr" after a directory: the prefix ends with the directory.
        {"logs/hbstream_p001.bin",
         {"logs/hbstream_p001.bin", "logs/hbstream_p002.bin", "logs/hbstream_p003.bin"},
         "logs/bin_files_list.txt",
         {"logs/hbstream_p001.bin", "logs/hbstream_p002.bin", "logs/hbstream_p003.bin"}},
        // "hbstr" inside the file name: only names that begin like the first one are listed.
        {"logs/tx_hbstream_p001.bin",
         {"logs/tx_hbstream_p001.bin", "logs/tx_hbstream_p002.bin", "logs/tx_hbstream_p003.bin",
          "logs/rx_hbstream_p002.bin"},
         "logs/tx_bin_files_list.txt",
         {"logs/tx_hbstream_p001.bin", "logs/tx_hbstream_p002.bin", "logs/tx_hbstream_p003.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        qt::TempDir dir;
        // Decoys in the current directory that must not be picked up.
        dir.write("hb_STREAM_p009.bin", streamFile(99));
        dir.write("hbstream_p002.bin", streamFile(99));
        uint32_t number = 1;
        for (const std::string& f : c.files) dir.write(f, streamFile(number++));
        qt::RunResult r = runStream(dir, c.first, 2);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(dir.exists(c.listFile));
        EXPECT_EQ(r.out.find(addressLine(99)), std::string::npos);
        EXPECT_NE(r.out.find("\nINFO: START decoding of " + c.passes[0]), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nINFO: Following file name: " + c.passes[1] + ".\n"), std::string::npos);
        EXPECT_NE(r.out.find("\nINFO: START decoding of " + c.passes[1]), std::string::npos);
        EXPECT_NE(r.out.find("\nINFO: Following file name: " + c.passes[2] + ".\n"), std::string::npos);
        EXPECT_EQ(count(r.out, "Program finished"), 2u);
    }
}

TEST(StreamRun, ListIsInNameOrderWithoutRegardToLetterCase) {
    qt::TempDir dir;
    dir.write("b_p009.bin", streamFile(9));
    dir.write("A_p008.bin", streamFile(8));
    dir.write("a_p010.bin", streamFile(10));  // sorts after b_ only by its number
    dir.write("c_p0100.bin", streamFile(99));  // four digits: no "*p???.bin" name
    dir.write("subdir_p009.bin/x", "");        // a directory is no stream file
    qt::RunResult r = runStream(dir, "A_p008.bin", 2);
    EXPECT_EQ(dir.read("bin_files_list.txt"), "A_p008.bin\na_p010.bin\nb_p009.bin\n");
    // Case-insensitive order puts a_p010 before b_p009: that is a hole.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("There is a hole"), std::string::npos);
}

TEST(StreamRun, NameWithoutBinIsAnError) {
    qt::TempDir dir;
    dir.write("hb_STREAM_p008.dat", streamFile(8));
    qt::RunResult r = runStream(dir, "hb_STREAM_p008.dat", 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nerror: cannot open file filename list file.\n");
    EXPECT_FALSE(dir.exists("bin_files_list.txt"));
}

// The error text, then why: a following file that is a dangling link, or a FIFO that would
// hold the run at open() were it opened like a file.
TEST(StreamRun, FollowingFileThatDoesNotOpenEndsTheRunWithItsReason) {
    struct Case {
        const char* what;
        std::function<int(const std::string&)> make;  // makes hb_STREAM_p009.bin at the path
        std::string reason;
    } cases[] = {
        {"dangling link", [](const std::string& p) { return symlink("nowhere.bin", p.c_str()); },
         "No such file or directory"},
        {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }, NOT_REGULAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        dir.write(streamName(8), streamFile(8));
        dir.write(streamName(10), streamFile(10));
        ASSERT_EQ(c.make(dir.file(streamName(9))), 0);
        const auto before = folderState(dir.path());
        qt::RunResult r = runStreamIn(dir, streamName(8), 2);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\nINFO: Following file name: hb_STREAM_p009.bin.\n\n"
                             "error: cannot open the \"following file\" in the list.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "quarnel: hb_STREAM_p009.bin: " + c.reason + "\n");
        EXPECT_EQ(r.out.find("Program finished"), std::string::npos);
        expectInputsUnchanged(before, folderState(dir.path()), "bin_files_list.txt");
    }
}

TEST(StreamRun, FolderThatCannotBeListedEndsTheRunWithItsReason) {
    qt::TempDir dir;
    qt::RunResult r = runStream(dir, "missing/hb_STREAM_p008.bin", 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nerror: cannot open file filename list file.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "quarnel: missing/: No such file or directory\n");
}

// Two runs over one folder, each listing its own range while the other rewrites the list file:
// each decodes exactly its own files, in order, since the list file is never read back. The wide
// run writes into a pipe the test leaves unread, so that it waits, in its first passes, until the
// narrow run has written its list and ended.
TEST(StreamRun, RunsBesideEachOtherInOneFolderDecodeTheirOwnFiles) {
    constexpr uint32_t kEntries = 40;  // passes of some kilobytes: the pipe fills in a few dozen
    qt::TempDir dir;
    for (uint32_t n = 1; n <= 510; ++n) dir.write(streamName(n), streamFile(n, 0, kEntries));
    const auto before = folderState(dir.path());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qt::TempDir capture;
        const Started wide = start(dir.path(), capture, "wide", {"-b", streamName(1), "-t", "-n", "498"}, {}, true);
        // Its first buffer of decoded text is out: it has listed its files and is decoding.
        struct pollfd p = {wide.outPipe, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 10000), 1);
        const qt::RunResult n = finish(start(dir.path(), capture, "narrow", {"-b", streamName(100), "-t", "-n", "200"}));
        const qt::RunResult w = finish(wide);
        {
            SCOPED_TRACE("-n 498 from p001");
            expectDecodedInOrder(w, 1, 498, kEntries);
            EXPECT_EQ(w.err, "");
        }
        {
            SCOPED_TRACE("-n 200 from p100");
            expectDecodedInOrder(n, 100, 200, kEntries);
            EXPECT_EQ(n.err, "");
        }
        // The record is one run's list whole, never a mixture.
        const std::string record = dir.read("bin_files_list.txt");
        EXPECT_TRUE(record == recordOf(1, 499) || record == recordOf(100, 300)) << record.substr(0, 200);
        expectInputsUnchanged(before, folderState(dir.path()), "bin_files_list.txt");
    }
}

// Crash evidence is often kept read-only: the list file is only a record, so the run says it
// could not be written and decodes every file.
TEST(StreamRun, ReadOnlyFolderDecodesWithAWarning) {
    qt::TempDir dir;
    for (uint32_t n = 8; n <= 11; ++n) dir.write(streamName(n), streamFile(n));
    const auto before = folderState(dir.path());
    const bool byMode = geteuid() != 0;
    if (byMode) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    }
    const std::string folder = dir.path();
    qt::RunResult r = runStreamIn(dir, streamName(8), 3, [&] { return readOnlyForChild(folder); });
    if (byMode) chmod(dir.path().c_str(), 0755);
    if (r.status == 125) GTEST_SKIP() << "running as root, and no read-only bind mount could be made here";
    expectDecodedInOrder(r, 8, 3);
    const std::string warning = "quarnel: warning: cannot write the list of stream files bin_files_list.txt: ";
    EXPECT_EQ(r.err.compare(0, warning.size(), warning), 0) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_TRUE(r.err.find(std::strerror(EROFS)) != std::string::npos ||
                r.err.find(std::strerror(EACCES)) != std::string::npos)
        << r.err;
    expectInputsUnchanged(before, folderState(dir.path()), "");
}

// A link planted at the list file's name is replaced by the record; what it points at is never
// written, whether it exists or not.
TEST(StreamRun, LinkAtTheListFileIsReplacedNotFollowed) {
    struct Case {
        const char* what;
        bool targetExists;
    } cases[] = {{"link to a file", true}, {"link to nothing yet", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir, elsewhere;
        for (uint32_t n = 8; n <= 10; ++n) dir.write(streamName(n), streamFile(n));
        if (c.targetExists) elsewhere.write("precious.txt", "keep me\n");
        ASSERT_EQ(symlink(elsewhere.file("precious.txt").c_str(), dir.file("bin_files_list.txt").c_str()), 0);
        const auto before = folderState(dir.path());
        const auto beforeElsewhere = folderState(elsewhere.path());
        qt::RunResult r = runStreamIn(dir, streamName(8), 2);
        expectDecodedInOrder(r, 8, 2);
        EXPECT_EQ(r.err, "");
        struct stat st;
        ASSERT_EQ(lstat(dir.file("bin_files_list.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(dir.read("bin_files_list.txt"), recordOf(8, 10));
        EXPECT_EQ(folderState(elsewhere.path()), beforeElsewhere);
        expectInputsUnchanged(before, folderState(dir.path()), "bin_files_list.txt");
    }
}

// A list file that is created but cannot be written whole is a write error: the run ends before
// decoding, and the record of an earlier run stays whole under the name.
TEST(StreamRun, ListFileThatCannotBeWrittenWholeIsAWriteError) {
    qt::TempDir dir;
    // A list of 300 names of 19 bytes is beyond the limit, while the little the run prints before
    // it ends stays below it.
    for (uint32_t n = 1; n <= 300; ++n) dir.write(streamName(n), streamFile(n));
    dir.write("bin_files_list.txt", "an earlier record\n");
    const auto before = folderState(dir.path());
    qt::RunResult r = runStreamIn(dir, streamName(1), 299, [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        return setrlimit(RLIMIT_FSIZE, &lim) == 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarnel: write error: bin_files_list.txt: " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(r.out.find("START decoding"), std::string::npos) << r.out;
    expectInputsUnchanged(before, folderState(dir.path()), "");
}

TEST(StreamRun, FileThatEndsTheProgramEndsTheWholeRun) {
    qt::TempDir dir;
    dir.write(streamName(8), "");  // an empty binary dump ends the program with status 0
    dir.write(streamName(9), streamFile(9));
    dir.write(streamName(10), streamFile(10));
    qt::RunResult r = runStream(dir, streamName(8), 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "\nINFO: START decoding of "), 1u);
    EXPECT_EQ(r.out.find("END decoding"), std::string::npos);
    EXPECT_EQ(r.out.find(addressLine(9)), std::string::npos);
}

TEST(StreamRun, SmallNumDecodesOneFileWithoutTheSequence) {
    qt::TempDir dir;
    dir.write(streamName(8), streamFile(8));
    for (const char* num : {"1", "0", "x"}) {
        qt::RunResult r = qt::runIn(dir, {"-b", streamName(8), "-t", "-n", num});
        EXPECT_EQ(r.status, 0) << num;
        EXPECT_EQ(count(r.out, addressLine(8)), 2u);
        EXPECT_EQ(r.out.find("INFO:"), std::string::npos);
        EXPECT_FALSE(dir.exists("bin_files_list.txt"));
    }
}

}  // namespace
