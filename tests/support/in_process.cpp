#include "support/in_process.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <vector>

namespace qt {

WorkingDir::WorkingDir(const std::string& dir) {
    std::vector<char> buf(4096);
    if (!getcwd(buf.data(), buf.size())) throw std::runtime_error("getcwd failed");
    before_ = buf.data();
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
    return r;
}

}  // namespace qt
