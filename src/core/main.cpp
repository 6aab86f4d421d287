#include <cstdio>
#include <new>

#include "core/cmdline.h"

int main(int argc, char** argv) {
    // Decoded text is normally redirected into a file: buffer it fully.
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        // What was decoded so far stays in the output; the run ends as a memory error.
        std::fflush(stdout);
        std::fputs("\nError: cannot allocate memory.\n", stderr);
        return 1;
    }
}
