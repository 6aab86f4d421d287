// Runs the quarnel program of this build tree in a fresh temporary directory and captures
// standard output, standard error and the exit status separately.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qt {

// A fresh directory under $TMPDIR, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `bytes` to `name` (relative to the directory; parent folders are created).
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status as the shell sees it (255 for exit(-1)); -1 if killed
    std::string json;  // in-process decodings (in_process.h): the JSON Lines --json asked for
    std::string summary;  // and the crash summary --summary asked for
};

// Whether the test may start a process in `cwd` with the arguments `args`; when not, the current
// test has failed with the reason. A test labelled unit (tests/CMakeLists.txt) starts nothing. No
// run works in the source tree or is given a path there (the build tree excepted): a run writes
// beside its inputs (the stream list) and into its working folder, so tests copy what it needs into
// a TempDir. Tools are checked by their working folder only: they read sources by name.
bool mayStart(const std::string& cwd, const std::vector<std::string>& args);

// Runs `program args...` with `dir` as working directory.
RunResult runIn(const TempDir& dir, const std::vector<std::string>& args);
// Runs `program args...` with `cwd` as working directory (output captured elsewhere).
RunResult runFrom(const std::string& cwd, const std::vector<std::string>& args);
// Convenience: a fresh directory holding `files` (name, bytes), then one run in it.
RunResult runWith(const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<std::string>& args);

// Runs `argv` (looked up in PATH, no shell) in `cwd` (empty: the current directory); standard
// output and standard error are returned together in `out`. Returns the exit status, -1 if it
// did not run.
int runTool(const std::vector<std::string>& argv, std::string* out, const std::string& cwd = "");

// runTool for a tool whose result depends only on its arguments and on the bytes of the files
// `inputs` names (compilers, gdb, readelf): the status, the text and the file `product` (when not
// empty) are kept in a cache shared by every test process of the build tree (its fixture-cache/),
// keyed by the arguments with those paths cut to their base names, the inputs' bytes and the tool
// itself, and reused when asked for again; entries unused for two weeks are removed. Builds the
// same fixtures once per tree instead of once per test.
int runToolCached(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& inputs,
                  const std::string& product = "");

// The bytes of the file at `path`; fails the current test when it cannot be read.
std::string readFile(const std::string& path);

// Path of the program under test.
const char* quarnelBin();

// Replaces the build date and time after "build date and time: " with "<BUILD>"; fails the
// current test if a date is present and does not have the form "Jan 30 2014, 15:35:26".
std::string maskBuildDate(const std::string& text);

// Splits a text into lines (without their line feeds).
std::vector<std::string> lines(const std::string& text);

// The words of a command line as a POSIX shell splits it: blanks separate, single and double quotes
// quote (no expansion inside either), and an unquoted "#" that begins a word begins a comment.
// `comment`, when given, receives the comment's text after the "#".
std::vector<std::string> shellWords(const std::string& line, std::string* comment = nullptr);

// Timestamp prefix of an entry before any tick synchronisation: "ticks: 0x%8.8x%8.8x (%10u[dec]) ".
std::string ticks(uint32_t lo, uint32_t hi = 0);

// Fails the current test unless `expected` occurs as consecutive whole lines of `out`.
void expectLines(const std::string& out, const std::vector<std::string>& expected);

}  // namespace qt
