// The structure dumper on a mutated image with DWARF: a dumper prints a payload as each of a few
// type names of the tests' fixtures, twice over, so that the second round runs from the name cache
// and the compiled layouts after other searches have moved through the image; the second round
// cuts the payload at a length taken from the input. A dumper that walks the types on every dump
// prints beside it: any difference in text, diagnostics or status is a finding, up to the first
// libdwarf failure in the image (below).
//
// An image that fails to load is dumped under two names only (the load runs again for each).
// Every dump is also rendered as a JSON tree, which must be one valid JSON value whatever the
// image holds, and after a dump that printed whole must print whole too (or stop at the output
// cap, which stops the longer of the two first).
//
// The two dumpers serve every input and forget their images after each: a fresh dumper would
// reserve its 10 MB output buffer per input, which under ASan took most of the time of an input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "struct_dump/dumper.h"
#include "base/writer.h"
#include "fuzz_common.h"
#include "json_check.h"
#include "support/walk_reference.h"

namespace {

// libdwarf's answers depend on what it was asked before: a read that failed once may fail another
// way, in another call, or succeed when asked again (it keeps what it had built of the unit). The
// two dumpers ask it different things (the compiler reads a type whole and, when that fails, the
// walk asks again), so once either has met a libdwarf failure in an image, the two no longer see
// the same libdwarf and their dumps are not compared. Both still run every dump under the
// sanitizers.
bool libdwarfFailed(const std::string& diagnostics) { return diagnostics.find("DW_DLE_") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::writeFile("img.so", data, size);
    static const char* const names[] = {"SExampleMsg", "SItem", "U32", "EState", "SCyclic", "SSelf", "SData",
                                        "SHugeWords", "SMissing"};
    unsigned char payload[96];
    for (unsigned i = 0; i < sizeof payload; ++i) payload[i] = static_cast<unsigned char>(i * 37 + 1);
    static Writer err, walkErr;
    static DumpStruct::Dumper dumper(err);
    static DumpStruct::Dumper walk(walkErr, &qt::WALK_REFERENCE);
    Writer out, walkOut;
    int failedLoads = 0;
    bool compared = true;
    for (int round = 0; round < 2 && failedLoads < 2; ++round) {
        const unsigned length = round == 0 ? sizeof payload : static_cast<unsigned>(size % (sizeof payload + 1));
        for (const char* name : names) {
            const int rc = dumper.dump(out, payload, name, "img.so", length);
            const int walkRc = walk.dump(walkOut, payload, name, "img.so", length);
            compared = compared && !libdwarfFailed(err.str()) && !libdwarfFailed(walkErr.str());
            if (compared && (rc != walkRc || out.str() != walkOut.str() || err.str() != walkErr.str())) {
                std::fprintf(stderr, "%s, %u bytes: the layout printed (status %d)\n%s%s\nthe walk (status %d)\n%s%s\n",
                             name, length, rc, out.str().c_str(), err.str().c_str(), walkRc,
                             walkOut.str().c_str(), walkErr.str().c_str());
                std::abort();
            }
            out.clear();
            err.clear();
            Writer json;
            const int jsonRc = dumper.dumpJson(json, payload, name, "img.so", length);
            if (jsonRc != -2 && !qf::JsonCheck(json.str()).valid()) {
                std::fprintf(stderr, "%s, %u bytes: the JSON tree is not valid JSON\n%s\n", name, length, json.str().c_str());
                std::abort();
            }
            // The program renders the tree only after a dump that printed whole (a failed one ends
            // the run), and the output cap stops the longer of the two first: a tree after such a
            // dump must be whole too, or stopped.
            if (compared && !libdwarfFailed(err.str()) && rc == 0 && jsonRc != 0 && jsonRc != -3) {
                std::fprintf(stderr, "%s, %u bytes: the text ended with %d, the JSON tree with %d\n", name, length, rc,
                             jsonRc);
                std::abort();
            }
            err.clear();
            walkOut.clear();
            walkErr.clear();
            // An image that does not load is read again by every dump, the same file each time:
            // the second failure shows the retry, further ones would only repeat it.
            if (!dumper.holdsImage("img.so") && ++failedLoads == 2) break;
        }
    }
    dumper.forgetImages();
    walk.forgetImages();
    return 0;
}
