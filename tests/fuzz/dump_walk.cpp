// The walk over a binary dump. The first two bytes choose the options: byte 0 bit 0 -s, bit 1 -g,
// bit 2 -d, bit 3 stream mode (-t, one file), bit 4 a PhyTxLog.csv in the working folder and
// given with -csv, bit 5 a timeline (--timeline), which must be valid JSON, bit 6 --resync; byte 1
// the -SC value (0 none, 1 PHY, 2 TUP, 3 MAC). The rest is the dump. Every input is also written
// as JSON Lines (--json): each line must be one valid JSON object, the first the header, the last
// the end.
#include <cstdint>
#include <cstdio>

#include "fuzz_common.h"
#include "json_check.h"
#include "quarnel.h"

namespace {
const char kCsv[] =
    "Log Id;Message Text;\"Output Type\";Var 1;Var 2;Var 3\n"
    "1;tx start;SysLog;cell;;\n"
    "2;UL grant;SysLog;ueIdx;rb;mcs\n"
    "7;empty;SysLog;;;\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::Input in{data, size};
    const uint8_t flags = in.byte();
    const uint8_t sc = in.byte();
    RunOptions opt;
    opt.binaryDump = true;
    opt.strict = flags & 1;
    opt.syncInfo = flags & 2;
    opt.noStructDump = flags & 4;
    opt.streamMode = flags & 8;
    opt.resync = flags & 64;
    opt.scType = static_cast<ScType>(sc & 3);
    opt.argv = {"quarnel", "-b", "hb.bin"};
    opt.dumpArgIndex = 2;
    // Without -csv a PHY run looks for the table in the working folder: keep it there or gone.
    if (flags & 16) {
        qf::writeFile("PhyTxLog.csv", kCsv, sizeof kCsv - 1);
        opt.csvGiven = true;
        opt.csvPath = "PhyTxLog.csv";
    } else {
        std::remove("PhyTxLog.csv");
    }
    Writer out, err, timeline, json;
    quarnel::decodeDump(opt, qf::words(in.p, in.n), "hb.bin", out, err, flags & 32 ? &timeline : nullptr, &json);
    if ((flags & 32) && !qf::JsonCheck(timeline.str()).valid()) {
        std::fprintf(stderr, "the timeline is not valid JSON\n");
        std::abort();
    }
    const std::string lines = json.str();
    if (!qf::jsonLinesValid(lines)) {
        std::fprintf(stderr, "the JSON Lines are not one valid object per line, header first and end last\n");
        std::abort();
    }
    return 0;
}
