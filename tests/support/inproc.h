// Runs a decoding command line through the library inside the test process: the same options,
// files and texts as the program, without starting it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"

namespace qt {

// `args` as the program would get them (without its name), run with `dir` as the working
// directory; standard output and error are the library's memory writers.
RunResult decodeIn(const TempDir& dir, const std::vector<std::string>& args);
// A fresh directory holding `files` (name, bytes), then one decoding in it.
RunResult decodeWith(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& args);

}  // namespace qt
