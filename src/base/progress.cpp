/*
 * Rewrites one terminal line in place: show() drops a call whose file count and percentage are
 * unchanged, and shownLength_ carries the width on screen to the next show() or erase(), which
 * blanks what is left of it.
 */
#include "base/progress.h"

#include <cstdio>
#include <string>

void ProgressLine::show(size_t files, size_t totalFiles, uint64_t bytes, unsigned percent) {
    if (!enabled_ || (files == lastFiles_ && percent == lastPercent_)) return;
    lastFiles_ = files;
    lastPercent_ = percent;
    char text[160];
    int n = std::snprintf(text, sizeof text, "%s: files %zu/%zu, %llu bytes, %u%%", what_, files, totalFiles,
                          static_cast<unsigned long long>(bytes), percent > 100 ? 100 : percent);
    if (n < 0) return;
    // snprintf returns the length of the uncut text: for 200, only 159 characters are in the
    // buffer.
    const size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    // One write per update: the text, then blanks over what a longer earlier text left.
    std::string line = "\r";
    line.append(text, len);
    if (shownLength_ > len) line.append(shownLength_ - len, ' ');
    err_.write(line.data(), line.size());
    shownLength_ = len;
}

void ProgressLine::erase() {
    if (shownLength_ == 0) return;
    std::string blank = "\r" + std::string(shownLength_, ' ') + "\r";
    err_.write(blank.data(), blank.size());
    shownLength_ = 0;
    // Forgets the last counts, so that showing the same ones after an erase writes them again.
    lastFiles_ = SIZE_MAX;
    lastPercent_ = ~0u;
}
