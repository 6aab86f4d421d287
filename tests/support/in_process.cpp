/*
 * Runs the decoding library inside the test process and gathers the outcome as a RunResult.
 * decodeWith and decodeDump lay out the input files in a fresh folder and hand over to decodeIn,
 * which builds an argv, parses it and decodes inside callIn. callIn keeps a WorkingDir for the
 * length of the call. The working directory belongs to the whole process, so two calls must not
 * overlap in threads.
 */
#include "support/in_process.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "core/cmdline.h"
#include "quarnel.h"

namespace qt {

WorkingDir::WorkingDir(const std::string& dir) {
    std::vector<char> buf(4096);
    if (!getcwd(buf.data(), buf.size())) throw std::runtime_error("getcwd failed");
    before_ = buf.data();
    // If this throws, the destructor does not run, which is right because the directory has not
    // changed yet.
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

WorkingDir::~WorkingDir() {
    // A test that cannot return leaves the others in an unknown place: stop there.
    if (chdir(before_.c_str()) != 0) std::terminate();
}

RunResult callIn(const TempDir& dir, const std::function<int(Writer& out, Writer& err)>& mode) {
    WorkingDir in(dir.path());
    Writer out, err;
    RunResult r;
    r.status = mode(out, err);
    r.out = out.str();
    r.err = err.str();
    // The shell sees the low byte of the status: -1 is 255.
    r.status &= 0xFF;
    return r;
}

RunResult decodeIn(const TempDir& dir, const std::vector<std::string>& args) {
    // These two outlive the callback because they are read after callIn has returned.
    Writer json, summary;
    RunResult r = callIn(dir, [&](Writer& out, Writer& err) {
        std::vector<std::string> words = {quarnelBin()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers reach into `words`, which must not grow or be reassigned from here on.
        for (auto& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        RunOptions opt;
        const CmdLine asked = parseCommandLine(static_cast<int>(words.size()), argv.data(), opt, out, err);
        if (asked != CmdLine::Decode) return statusOf(asked);
        quarnel::Outputs to;
        to.json = opt.jsonPath.empty() ? nullptr : &json;
        to.summary = opt.summaryPath.empty() ? nullptr : &summary;
        return quarnel::runDecode(opt, out, err, to);
    });
    r.json = json.str();
    r.summary = summary.str();
    return r;
}

RunResult decodeDump(const Dump& d, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-b", "hb.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return decodeWith({{"hb.bin", d.binary()}}, args);
}

RunResult decodeWith(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& args) {
    TempDir dir;
    for (const auto& f : files) dir.write(f.first, f.second);
    return decodeIn(dir, args);
}

}  // namespace qt
