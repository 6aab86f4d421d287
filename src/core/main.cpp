#include <cstdio>

#include "core/cmdline.h"

int main(int argc, char** argv) {
    // Decoded text is normally redirected into a file: buffer it fully.
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
    return runCommandLine(argc, argv);
}
