// Runs a mode of the program inside the test process: in a given working directory, with its
// output and errors kept in memory writers. Faster than a child process and it shows the status a
// mode returns; the end-to-end tests keep the command line itself covered.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/writer.h"
#include "support/dump_builder.h"
#include "support/e2e.h"

namespace qt {

// Makes `dir` the working directory for its scope and then returns to the one before.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::string before_;
};

// Calls `mode(out, err)` with `dir` as working directory; the texts written to `out` and `err`
// and the status returned, in the form a run of the program gives them.
RunResult callIn(const TempDir& dir, const std::function<int(Writer& out, Writer& err)>& mode);

// A decoding command line (`args`, without the program's name) through the library, with `dir` as
// working directory: the options, files, texts and status of a run of the program.
RunResult decodeIn(const TempDir& dir, const std::vector<std::string>& args);
// `d` written as hb.bin and decoded with "-b hb.bin" and the options `extra`.
RunResult decodeDump(const Dump& d, const std::vector<std::string>& extra = {});

// The walk's last line when it reaches the validity flag.
constexpr const char* END_LINE = "History Buffer end successfully detected, EXITING!";

// A fresh directory holding `files` (name, bytes), then one decoding in it.
RunResult decodeWith(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& args);

}  // namespace qt
