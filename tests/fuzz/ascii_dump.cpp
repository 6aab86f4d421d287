// The Code Composer ASCII loader and the walk behind it: the input is the text file itself.
#include <cstdint>

#include "fuzz_common.h"
#include "quarnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::writeFile("hb.txt", data, size);
    RunOptions opt;
    opt.binaryDump = false;
    opt.noStructDump = true;
    opt.argv = {"quarnel", "-c", "hb.txt"};
    opt.dumpArgIndex = 2;
    Writer out, err;
    quarnel::runDecode(opt, out, err);
    return 0;
}
