/*
 * Parses a decoding command line and runs it in the test process, collecting the texts in memory
 * writers. decodeWith fills a fresh directory for decodeIn, which enters it, decodes and goes back
 * before it builds the result. The working directory is shared by the whole process, so two
 * decodings cannot run side by side.
 */
#include "support/inproc.h"

#include <unistd.h>

#include <stdexcept>

#include "core/cmdline.h"
#include "quarnel.h"

namespace qt {

RunResult decodeIn(const TempDir& dir, const std::vector<std::string>& args) {
    // The library resolves relative paths (the dump, PhyTxLog.csv) against the working directory.
    char previous[4096];
    if (!getcwd(previous, sizeof previous) || chdir(dir.path().c_str()) != 0)
        throw std::runtime_error("cannot enter " + dir.path());
    std::vector<std::string> words = {quarnelBin()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    Writer out, err;
    RunOptions opt;
    int status = parseCommandLine(static_cast<int>(words.size()), argv.data(), opt, err);
    // A status other than 0 from the parser skips the decoding and becomes the result.
    if (status == 0) status = quarnel::runDecode(opt, out, err);
    if (chdir(previous) != 0) throw std::runtime_error("cannot return to the working directory");
    return {out.str(), err.str(), status & 0xFF};
}

RunResult decodeWith(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& args) {
    TempDir dir;
    for (const auto& f : files) dir.write(f.first, f.second);
    return decodeIn(dir, args);
}

}  // namespace qt
