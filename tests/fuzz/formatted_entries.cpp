// Formatted, large-data, data and radio-data entries against a fixed gcc-built image (fmt_image.h),
// compiled once into the working folder when the target starts. Byte 0: bit 0 -s, bit 1 -g,
// bit 2 -d; the rest is the binary dump.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fmt_image.h"
#include "fuzz_common.h"
#include "quarnel.h"

namespace {

void buildImage() {
    static bool built = false;
    if (built) return;
    qf::workDir();
    qf::writeFile("fmt.c", qf::fmtSource());
    if (std::system(qf::fmtCompileCommand()) != 0) {
        std::fprintf(stderr, "formatted_entries: gcc -m32 failed\n");
        std::abort();
    }
    built = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    buildImage();
    qf::Input in{data, size};
    const uint8_t flags = in.byte();
    RunOptions opt;
    opt.binaryDump = true;
    opt.strict = flags & 1;
    opt.syncInfo = flags & 2;
    opt.noStructDump = flags & 4;
    opt.outName = "fmt.so";
    opt.argv = {"quarnel", "-b", "hb.bin", "-o", "fmt.so"};
    opt.dumpArgIndex = 2;
    Writer out, err;
    quarnel::decodeDump(opt, qf::words(in.p, in.n), "hb.bin", out, err);
    return 0;
}
