// The structure dumper on a mutated image with DWARF: the dumper prints a fixed payload as each of
// a few type names of the tests' fixtures, twice over, so that the second round runs from the name
// cache after other searches have moved through the image.
//
// One dumper serves every input and forgets its images after each: a fresh dumper would reserve
// its 10 MB output buffer per input, which under ASan took most of the time of an input.
#include <cstdint>

#include "SS_DumpStruct/DumpStruct.h"
#include "base/writer.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::writeFile("img.so", data, size);
    static const char* const names[] = {"SExampleMsg", "SItem", "U32", "EState", "SCyclic", "SSelf", "SData",
                                        "SHugeWords", "SMissing"};
    unsigned char payload[96];
    for (unsigned i = 0; i < sizeof payload; ++i) payload[i] = static_cast<unsigned char>(i * 37 + 1);
    static Writer err;
    static DumpStruct::Dumper dumper(err);
    Writer out;
    for (int round = 0; round < 2; ++round) {
        for (const char* name : names) {
            dumper.dump(out, payload, name, "img.so", sizeof payload);
            out.clear();
            err.clear();
        }
    }
    dumper.forgetImages();
    return 0;
}
