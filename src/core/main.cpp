// The program: parses the command line, runs the library and maps its status to the exit status.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "quarnel.h"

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
        status = asked == CmdLine::Decode ? quarnel::runDecode(opt, out, err) : statusOf(asked);
    }
    out.flush();
    return status;
}
