// The structure dumper on a mutated image with DWARF: a dumper prints a payload as each of a few
// type names of the tests' fixtures, twice over, so that the second round runs from the name cache
// and the compiled layouts after other searches have moved through the image; the second round
// cuts the payload at a length taken from the input. A dumper that walks the types on every dump
// prints beside it: any difference in text, diagnostics (but for libdwarf's own messages in them)
// or status is a finding.
//
// An image that fails to load is dumped under two names only (the load runs again for each).
//
// The two dumpers serve every input and forget their images after each: a fresh dumper would
// reserve its 10 MB output buffer per input, which under ASan took most of the time of an input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SS_DumpStruct/DumpStruct.h"
#include "base/writer.h"
#include "fuzz_common.h"

namespace {

// Diagnostics without libdwarf's own message (on a line naming a DW_DLE_ error, from that name up
// to what the dumper adds after "; buf="): its text holds addresses of the dumper's copy of the
// image, which differ between the two dumpers, and libdwarf answers a failure it meets again on
// the same DIE differently from the first time, in wording and even in error (the layout
// dumper's walk meets it after the compiler did). For the same reason the failure may surface in
// another libdwarf call of the same search step (a DIE's child or its sibling, after what the
// dumper had libdwarf read of the unit before), so the line number goes too. The text printed so
// far is compared whole, and our own failures with their line.
std::string withoutLibdwarfMessages(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        const size_t message = line.find("DW_DLE_");
        if (message == std::string::npos) {
            out += line;
            continue;
        }
        const size_t ours = line.find("; buf=", message);
        const size_t number = line.find(" line ");
        if (number < message)
            out += line.substr(0, number) + " line ?: ";
        else
            out += line.substr(0, message);
        out += ours == std::string::npos ? std::string("\n") : line.substr(ours);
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
    int failedLoads = 0;
    for (int round = 0; round < 2 && failedLoads < 2; ++round) {
        const unsigned length = round == 0 ? sizeof payload : static_cast<unsigned>(size % (sizeof payload + 1));
        for (const char* name : names) {
            const int rc = dumper.dump(out, payload, name, "img.so", length);
            const int walkRc = walk.dump(walkOut, payload, name, "img.so", length);
            if (rc != walkRc || out.str() != walkOut.str() ||
                withoutLibdwarfMessages(err.str()) != withoutLibdwarfMessages(walkErr.str())) {
                std::fprintf(stderr, "%s, %u bytes: the layout printed (status %d)\n%s%s\nthe walk (status %d)\n%s%s\n",
                             name, length, rc, out.str().c_str(), err.str().c_str(), walkRc,
                             walkOut.str().c_str(), walkErr.str().c_str());
                std::abort();
            }
            out.clear();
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
