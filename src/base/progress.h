// A progress line for long runs, on the error stream when that is a terminal: "<what>: files
// 3/9, 123456789 bytes, 42%", rewritten in place with '\r' and erased when the work ends. The
// caller decides whether it is shown; a disabled line writes nothing, so that redirected errors
// and the decoded text stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/writer.h"

class ProgressLine {
public:
    ProgressLine(Writer& err, bool enabled, const char* what) : err_(err), enabled_(enabled), what_(what) {}
    ~ProgressLine() { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `files` of `totalFiles` done, `bytes` handled, `percent` (0 to 100) of the whole work.
    // Written only when the files or the percentage changed, so the terminal sees at most a few
    // hundred rewrites however often this is called.
    void show(size_t files, size_t totalFiles, uint64_t bytes, unsigned percent);
    // Blanks the line and puts the cursor back at its start.
    void erase();

private:
    Writer& err_;
    bool enabled_;
    const char* what_;
    size_t shownLength_ = 0;  // characters on the terminal line now (0: nothing shown)
    size_t lastFiles_ = SIZE_MAX;
    unsigned lastPercent_ = ~0u;
};
