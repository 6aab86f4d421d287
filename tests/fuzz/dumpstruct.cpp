// The structure dumper on a mutated image with DWARF: a dumper prints a payload as each of a few
// type names of the tests' fixtures, twice over, so that the second round runs from the name cache
// and the compiled layouts after other searches have moved through the image; the second round
// cuts the payload at a length taken from the input. A dumper that walks the types on every dump
// prints beside it: any difference in text, diagnostics (but for the addresses in libdwarf's
// messages) or status is a finding.
//
// The two dumpers serve every input and forget their images after each: a fresh dumper would
// reserve its 10 MB output buffer per input, which under ASan took most of the time of an input.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SS_DumpStruct/DumpStruct.h"
#include "base/writer.h"
#include "fuzz_common.h"

namespace {

// Diagnostics with the hexadecimal numbers in libdwarf's own messages (lines naming a DW_DLE_
// error) replaced: those are addresses of the dumper's copy of the image, which differ between
// the two dumpers.
std::string withoutAddresses(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        if (line.find("DW_DLE_") == std::string::npos) {
            out += line;
            continue;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "0x") == 0) {
                out += "0x?";
                for (i += 2; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]));) ++i;
                --i;
            } else {
                out += line[i];
            }
        }
    }
    return out;
}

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
    static DumpStruct::Dumper walk(walkErr, false);
    Writer out, walkOut;
    for (int round = 0; round < 2; ++round) {
        const unsigned length = round == 0 ? sizeof payload : static_cast<unsigned>(size % (sizeof payload + 1));
        for (const char* name : names) {
            const int rc = dumper.dump(out, payload, name, "img.so", length);
            const int walkRc = walk.dump(walkOut, payload, name, "img.so", length);
            if (rc != walkRc || out.str() != walkOut.str() ||
                withoutAddresses(err.str()) != withoutAddresses(walkErr.str())) {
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
    dumper.forgetImages();
    walk.forgetImages();
    return 0;
}
