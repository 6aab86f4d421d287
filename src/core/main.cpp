// The program: parses the command line, runs the library and maps its status to the exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "quarnel.h"

namespace {

// Whether `a` and `b` name the same existing file.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Opens the --timeline file for writing; -1 (after saying why) when it cannot be, or when it is one
// of the run's input files, which opening it would empty.
int openTimeline(const RunOptions& opt, Writer& err) {
    const std::string& path = opt.timelinePath;
    const std::string inputs[] = {opt.argv[static_cast<size_t>(opt.dumpArgIndex)], opt.outName, opt.soName,
                                  opt.csvPath};
    for (const std::string& in : inputs) {
        if (sameFile(path, in)) {
            err.printf("\nERROR: the timeline file \"%s\" is an input of this run\n", path.c_str());
            return -1;
        }
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) err.printf("\nERROR: cannot open the timeline file \"%s\": %s\n", path.c_str(), std::strerror(errno));
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    // Decoded text is normally redirected into a file: buffer it fully. Diagnostics go out at once.
    Writer out(STDOUT_FILENO);
    Writer err(STDERR_FILENO, 0);
    // Progress lines are for a person watching: never in a redirected error stream.
    const bool progress = isatty(STDERR_FILENO) == 1;
    int status;
    if (argc >= 2 && std::strcmp(argv[1], "-MERGE") == 0) {
        status = quarnel::runMerge(std::vector<std::string>(argv + 1, argv + argc), out, err, progress);
    } else {
        RunOptions opt;
        opt.progress = progress;
        const CmdLine asked = parseCommandLine(argc, argv, opt, out, err);
        if (asked != CmdLine::Decode) {
            status = statusOf(asked);
        } else if (opt.timelinePath.empty()) {
            status = quarnel::runDecode(opt, out, err);
        } else {
            const int fd = openTimeline(opt, err);
            if (fd < 0) {
                status = 1;
            } else {
                Writer timeline(fd);
                status = quarnel::runDecode(opt, out, err, &timeline);
                timeline.flush();
                close(fd);
            }
        }
    }
    out.flush();
    return status;
}
