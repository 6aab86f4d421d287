// The structure dumper on a mutated image with DWARF: a fresh dumper per input prints a payload
// as each of a few type names of the tests' fixtures, twice over, so that the second round runs
// from the name cache and the compiled layouts after other searches have moved through the image;
// the second round cuts the payload at a length taken from the input. A dumper that walks the
// types on every dump prints beside it: any difference in text, diagnostics or status is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    Writer out, err, walkOut, walkErr;
    DumpStruct::Dumper dumper(err);
    DumpStruct::Dumper walk(walkErr, false);
    for (int round = 0; round < 2; ++round) {
        const unsigned length = round == 0 ? sizeof payload : static_cast<unsigned>(size % (sizeof payload + 1));
        for (const char* name : names) {
            const int rc = dumper.dump(out, payload, name, "img.so", length);
            const int walkRc = walk.dump(walkOut, payload, name, "img.so", length);
            if (rc != walkRc || out.str() != walkOut.str() || err.str() != walkErr.str()) {
                std::fprintf(stderr, "%s, %u bytes: the layout printed (status %d)\n%s%s\nthe walk (status %d)\n%s%s\n",
                             name, length, rc, out.str().c_str(), err.str().c_str(), walkRc,
                             walkOut.str().c_str(), walkErr.str().c_str());
                std::abort();
            }
            out.clear();
            err.clear();
            walkOut.clear();
            walkErr.clear();
        }
    }
    return 0;
}
