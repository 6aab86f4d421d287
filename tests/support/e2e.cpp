/*
 * Starts the tested program and outside tools as child processes, collects exit status and output,
 * and offers text helpers for checking the result. Runs of the program pass through runCapturedIn,
 * which sends both streams to files in a temporary folder and reads them back after the child
 * ends. Tools go through runTool, which merges both streams into one pipe, and runToolCached puts
 * a disk cache keyed by content in front of it. Both paths ask mayStart first, and a refusal gives
 * status -1 along with a recorded test failure.
 */
#include "support/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qt {

const char* quarnelBin() { return QUARNEL_BIN; }

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarnel-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

static int removeEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

// FTW_DEPTH visits a folder's contents before the folder, so remove() finds it empty; FTW_PHYS
// removes symbolic links themselves instead of walking into their targets. Setting
// QUARNEL_KEEP_TMP to any value, even an empty one, keeps the folder.
TempDir::~TempDir() {
    if (!std::getenv("QUARNEL_KEEP_TMP")) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::string full = file(name);
    // Creates the missing parent folders below the temporary one, outermost first: "a/b/c.txt"
    // makes "a", then "a/b". The mkdir result is ignored because the folder may already exist; a
    // real failure shows up when the file is written.
    for (size_t i = path_.size() + 1; (i = full.find('/', i)) != std::string::npos; ++i)
        ::mkdir(full.substr(0, i).c_str(), 0755);
    std::ofstream f(full, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + full);
}

// A missing file reads as empty text, just like an empty one; use exists() to tell them apart.
std::string TempDir::read(const std::string& name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

namespace {

// `path` absolute and free of links where it exists, else as given.
std::string resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return path;
    std::string s = r;
    std::free(r);
    return s;
}

// The character after the prefix must be a slash or the end, so "/src/ab" does not count as inside
// "/src/a".
bool within(const std::string& path, const std::string& dir) {
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

// The build folder may lie inside the source tree, so paths in it are exempt. Both roots are
// resolved once, with links removed, and compared with the equally resolved path.
bool inSourceTree(const std::string& path) {
    static const std::string source = resolved(QUARNEL_SOURCE_DIR), build = resolved(QUARNEL_BINARY_DIR);
    const std::string p = resolved(path);
    return within(p, source) && !within(p, build);
}

}  // namespace

bool mayStart(const std::string& cwd, const std::vector<std::string>& args) {
    const char* label = std::getenv("QUARNEL_TEST_LABEL");
    if (label && std::string(label) == "unit") {
        ADD_FAILURE() << "a unit test starts no process: label this test e2e or tools in tests/CMakeLists.txt";
        return false;
    }
    if (inSourceTree(cwd)) {
        ADD_FAILURE() << "a run in the source tree (" << cwd << "): copy what it needs into a TempDir";
        return false;
    }
    // Only absolute arguments are tested here; relative ones start from cwd, which has just passed
    // the check above.
    for (const std::string& a : args) {
        if (!a.empty() && a[0] == '/' && inSourceTree(a)) {
            ADD_FAILURE() << "a run given a path in the source tree (" << a << "): copy it into a TempDir";
            return false;
        }
    }
    return true;
}

namespace {

// With QUARNEL_GOLDEN_CAPTURE set, every run of the program is kept as a replayable case for
// the golden-output comparison (scripts/golden.py): the temporary tree the run works in, files it
// names outside that tree, and its arguments with those paths made relative to the copy.
void captureGoldenCase(const std::string& cwd, const std::vector<std::string>& args) {
    const char* into = std::getenv("QUARNEL_GOLDEN_CAPTURE");
    if (!into || !*into) return;
    // The process id together with the counter keeps case folders apart when several test
    // processes capture into the same place.
    static unsigned counter = 0;
    const std::string caseDir = std::string(into) + "/t" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // The tree is the outermost quarnel-test- folder holding cwd; other working folders are kept as they are.
    std::string root;
    size_t at = cwd.find("/quarnel-test-");
    // For cwd "/tmp/quarnel-test-abc/sub" the match is at index 4 and the next slash at 21, so
    // root becomes "/tmp/quarnel-test-abc". Without a later slash, cwd itself is the root.
    if (at != std::string::npos) root = cwd.substr(0, cwd.find('/', at + 1) == std::string::npos ? cwd.size() : cwd.find('/', at + 1));
    std::vector<std::string> copy = {"cp", "-a", root.empty() ? "/dev/null" : root, caseDir + "/root"};
    ::mkdir(into, 0755);
    ::mkdir(caseDir.c_str(), 0755);
    // caseDir/root must not exist before this copy: cp -a then creates it as the copy itself,
    // whereas an existing folder would receive the tree one level deeper.
    if (!root.empty()) runTool(copy, nullptr);
    else ::mkdir((caseDir + "/root").c_str(), 0755);
    std::string argText;
    unsigned ext = 0;
    for (std::string a : args) {
        struct stat st;
        if (!root.empty() && a.compare(0, root.size(), root) == 0) {
            // "/tmp/quarnel-test-abc/hb.bin" becomes "@ROOT@/hb.bin", which holds wherever the
            // copy is replayed.
            a = "@ROOT@" + a.substr(root.size());
        } else if (!a.empty() && a[0] == '/' && ::stat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Each outside file gets its own numbered folder, so two files with the same base name
            // cannot overwrite each other.
            const std::string dir = "ext" + std::to_string(ext++);
            ::mkdir((caseDir + "/root/" + dir).c_str(), 0755);
            runTool({"cp", a, caseDir + "/root/" + dir + "/"}, nullptr);
            a = "@ROOT@/" + dir + a.substr(a.rfind('/'));
        }
        argText += a;
        // NUL ends each argument because it is the one byte an argument cannot contain; spaces,
        // line feeds and empty arguments survive.
        argText += '\0';
    }
    std::ofstream(caseDir + "/args", std::ios::binary) << argText;
    std::ofstream(caseDir + "/cwd") << (root.empty() ? cwd : "@ROOT@" + cwd.substr(root.size()));
}

// Runs the program in `cwd`, capturing its output in files of `capture`.
RunResult runCapturedIn(const std::string& cwd, const TempDir& capture, const std::vector<std::string>& args) {
    const TempDir& dir = capture;
    if (!mayStart(cwd, args)) return {"", "", -1, "", ""};
    // The capture has to come before the fork, so that the saved tree shows the inputs as the
    // program finds them and not its output.
    captureGoldenCase(cwd, args);
    std::string outPath = dir.path() + "/.stdout", errPath = dir.path() + "/.stderr";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leaves with _exit, which neither flushes stdio buffers copied from the parent
        // nor runs its exit handlers. Status 126 means the set-up failed, 127 that the program
        // could not be executed.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(quarnelBin()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(quarnelBin(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    RunResult r;
    // A child ended by a signal gives -1, the same value as a refused start.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = dir.read(".stdout");
    r.err = dir.read(".stderr");
    ::remove(outPath.c_str());
    ::remove(errPath.c_str());
    return r;
}

}  // namespace

RunResult runIn(const TempDir& dir, const std::vector<std::string>& args) {
    return runCapturedIn(dir.path(), dir, args);
}

// The captured streams go to a folder of their own, so the run adds no capture files to cwd.
RunResult runFrom(const std::string& cwd, const std::vector<std::string>& args) {
    TempDir capture;
    return runCapturedIn(cwd, capture, args);
}

// The folder is removed on return, so only the status and the captured text outlive the call; a
// test that needs files the program wrote must use runIn with its own TempDir.
RunResult runWith(const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<std::string>& args) {
    TempDir dir;
    for (const auto& f : files) dir.write(f.first, f.second);
    return runIn(dir, args);
}

// Copies the text up to and including each key, then puts "<BUILD>" in place of the stamp: "build
// date and time: Jan 30 2014, 15:35:26" ends as "build date and time: <BUILD>". A stamp has 21
// characters, so the 40-character window holds it whole. A malformed one fails the test and stays
// in the text.
std::string maskBuildDate(const std::string& text) {
    static const std::string key = "build date and time: ";
    static const std::regex stamp("^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}");
    std::string out;
    size_t from = 0, at;
    while ((at = text.find(key, from)) != std::string::npos) {
        at += key.size();
        out.append(text, from, at - from);
        std::smatch m;
        std::string rest = text.substr(at, 40);
        if (std::regex_search(rest, m, stamp)) {
            out += "<BUILD>";
            from = at + static_cast<size_t>(m.length(0));
        } else {
            ADD_FAILURE() << "build date not in the form 'Jan 30 2014, 15:35:26': " << rest;
            from = at;
        }
    }
    out.append(text, from, std::string::npos);
    return out;
}

// A final line feed adds no empty line: "a\n" gives one line, "a\n\n" two, and empty text none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur)) out.push_back(cur);
    return out;
}

std::string ticks(uint32_t lo, uint32_t hi) {
    char b[64];
    // The hexadecimal number joins both words, high first, while the decimal one shows the low
    // word alone: lo 0x100 with hi 1 gives 0x0000000100000100 and 256.
    std::snprintf(b, sizeof b, "ticks: 0x%8.8x%8.8x (%10u[dec]) ", hi, lo, lo);
    return b;
}

// Splits a line by a small part of the shell's rules: quotes group and adjoining pieces join, but
// a backslash is an ordinary character. The line a 'b c' "" # note gives the words "a", "b c" and
// an empty one, with " note" as the comment.
std::vector<std::string> shellWords(const std::string& line, std::string* comment) {
    std::vector<std::string> words;
    std::string w;
    char quote = 0;
    // Tells a word that has begun from none at all, which an empty w cannot do: it keeps "" as a
    // word and lets runs of blanks add nothing.
    bool any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote != 0) {
            w += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any) words.push_back(w);
            w.clear();
            // A # opens a comment only where a word could start, so a#b stays one word.
            any = false;
        } else if (c == '#' && !any) {
            if (comment) *comment = line.substr(i + 1);
            return words;
        } else {
            w += c;
            any = true;
        }
    }
    EXPECT_EQ(quote, 0) << "unbalanced quote: " << line;
    if (any) words.push_back(w);
    return words;
}

// The block is compared only at the first output line equal to expected[0]; later occurrences are
// not tried, so that line should be unique in the output.
void expectLines(const std::string& out, const std::vector<std::string>& expected) {
    std::vector<std::string> got = lines(out);
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[0]) continue;
        size_t j = 0;
        while (j < expected.size() && i + j < got.size() && got[i + j] == expected[j]) ++j;
        if (j == expected.size()) return;
        ADD_FAILURE() << "line " << j << " of the expected block differs:\n  expected: " << expected[j]
                      << "\n  got:      " << (i + j < got.size() ? got[i + j] : "<end>") << "\n--- output:\n"
                      << out;
        return;
    }
    ADD_FAILURE() << "line not found: " << expected[0] << "\n--- output:\n" << out;
}

int runTool(const std::vector<std::string>& argv, std::string* out, const std::string& cwd) {
    // The tool's arguments are not handed to the check, so unlike the program a tool may be given
    // paths in the source tree.
    if (!mayStart(cwd.empty() ? "." : cwd, {})) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must close its copy of the write end, or the read loop would never see the end of
    // the output. The loop runs before waitpid because a child that fills the pipe blocks until
    // someone reads.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

std::string readWhole(const std::string& path, bool* ok = nullptr) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // The flag reports whether the file could be opened: copying an empty file sets the fail bit
    // on ss, not on f, so an empty file still counts as read.
    if (ok) *ok = static_cast<bool>(f);
    return ss.str();
}

// 64-bit FNV-1a, run twice with different offsets: ample for telling fixtures apart.
struct Hash {
    uint64_t a = 1469598103934665603ull, b = 0x9ae16a3b2f90404full;
    void add(const std::string& s) {
        for (unsigned char c : s) {
            a = (a ^ c) * 1099511628211ull;
            // The second lane uses the same prime but adds a constant at each byte, so the two
            // lanes do not run in step.
            b = (b ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
        }
        a = (a ^ 0xff) * 1099511628211ull;  // ends each piece, so that pieces cannot slide
    }
    std::string hex() const {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        return buf;
    }
};

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The installed tool's identity: its resolved path, size and time.
std::string toolIdentity(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        struct stat st;
        const std::string full = dir + "/" + tool;
        if (::stat(full.c_str(), &st) == 0)
            return full + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
    }
    // A tool not found in PATH is identified by its name alone.
    return tool;
}

// Writes `bytes` to `path` through a temporary name, so that a reader never sees half a file.
void writeAtomically(const std::string& path, const std::string& bytes) {
    // The temporary file sits beside its target because a rename is atomic only within one file
    // system; the process id keeps parallel writers apart.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed write leaves the entry absent, so the next look-up is simply a miss.
        if (!f) return;
    }
    ::rename(tmp.c_str(), path.c_str());
}

// The cache is keyed by everything a result depends on, so an entry of a source or a tool that
// has changed is never asked for again: entries unused for two weeks are removed, once per test
// process, before its first look-up. A hit marks its files used.
constexpr time_t CACHE_KEEP_SECONDS = 14 * 24 * 3600;

void pruneCacheOnce(const std::string& dir) {
    static bool done = false;
    if (done) return;
    done = true;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const time_t oldest = std::time(nullptr) - CACHE_KEEP_SECONDS;
    while (dirent* e = readdir(d)) {
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        // Links, subfolders and dot files are spared; temporary files left by an interrupted write
        // age out like entries.
        if (e->d_name[0] != '.' && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < oldest)
            ::unlink(path.c_str());
    }
    closedir(d);
}

}  // namespace

std::string readFile(const std::string& path) {
    bool ok = false;
    std::string bytes = readWhole(path, &ok);
    EXPECT_TRUE(ok) << path;
    return bytes;
}

// The key covers the tool's identity, the arguments and the contents of `inputs`. Every file that
// affects the result must be listed there, since a change in an unlisted one would still hit the
// old entry.
int runToolCached(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& inputs,
                  const std::string& product) {
    // Asked even when the cache could answer, so a test labelled unit fails the same way on a hit
    // and on a miss.
    if (!mayStart(".", {})) return -1;
    Hash h;
    h.add(toolIdentity(argv.at(0)));
    for (std::string a : argv) {
        // Temporary folders differ from run to run, so "/tmp/quarnel-test-abc/s.c" is hashed as
        // "<in>s.c". Only an argument equal to the whole path is replaced; a path embedded in an
        // option stays in the key.
        for (const std::string& p : inputs)
            if (a == p) a = "<in>" + baseOf(p);
        if (!product.empty() && a == product) a = "<out>" + baseOf(product);
        h.add(a);
    }
    for (const std::string& p : inputs) h.add(readWhole(p));
    const std::string dir = std::string(QUARNEL_FIXTURE_CACHE);
    const std::string entry = dir + "/" + h.hex();
    pruneCacheOnce(dir);
    bool haveText = false, haveProduct = product.empty();
    std::string text = readWhole(entry + ".txt", &haveText);
    std::string made;
    if (!product.empty()) made = readWhole(entry + ".bin", &haveProduct);
    // The text file starts with a four-character status field, so anything shorter is treated as a
    // miss.
    if (haveText && haveProduct && text.size() >= 4) {
        ::utimensat(AT_FDCWD, (entry + ".txt").c_str(), nullptr, 0);
        if (!product.empty()) ::utimensat(AT_FDCWD, (entry + ".bin").c_str(), nullptr, 0);
        const int status = std::atoi(text.substr(0, 4).c_str());
        if (out) *out = text.substr(4);
        // Only the product's bytes are cached, so the file is written anew at the caller's path
        // with default permissions.
        if (!product.empty()) {
            std::ofstream f(product, std::ios::binary);
            f.write(made.data(), static_cast<std::streamsize>(made.size()));
        }
        return status;
    }
    std::string result;
    const int status = runTool(argv, &result);
    if (out) *out = result;
    if (status != 0) return status;  // failures are reported, never kept
    ::mkdir(dir.c_str(), 0755);
    // The product is stored before the text, and a look-up needs both, so a process stopped in
    // between leaves a miss.
    if (!product.empty()) writeAtomically(entry + ".bin", readWhole(product));
    char head[8];
    // Status 0 is written as two blanks, "0" and a blank; the width must match the four characters
    // the look-up cuts off.
    std::snprintf(head, sizeof head, "%3d ", status);
    writeAtomically(entry + ".txt", head + result);
    return status;
}

}  // namespace qt
