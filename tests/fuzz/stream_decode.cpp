// Stream mode over several files: the input, cut at every "|NEXTFILE|", becomes numbered stream
// files in a folder, decoded with "-t -n N" through quarnel::runDecode, so that the list file, the
// hole and count checks, the following file's head and the state a run carries from one file to
// the next (time base, System Component, image cache) all see mutated files.
//   byte 0: bit 0 -s, bit 1 -g, bit 2 -d, bit 3 ASCII files (-c) instead of binary (-b),
//           bit 4 names without "hbstr" ("hb_STREAM_p008.bin": the prefix is the folder),
//           bit 5 the second file's number skipped (a hole), bit 6 a PhyTxLog.csv given with -csv
//   byte 1: bits 0-1 the -SC value (none, PHY, TUP, MAC), bits 2-4 N - 2 (N from 2 to 9)
//   byte 2: the first file's number
//   then the files' contents, at most 9 files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "quarnel.h"

namespace {

const char kSeparator[] = "|NEXTFILE|";
constexpr size_t kMaxFiles = 9;

const char kCsv[] =
    "Log Id;Message Text;\"Output Type\";Var 1;Var 2;Var 3\n"
    "1;tx start;SysLog;cell;;\n"
    "2;UL grant;SysLog;ueIdx;rb;mcs\n"
    "7;empty;SysLog;;;\n";

std::string streamName(bool hbstr, unsigned number) {
    char buf[64];
    std::snprintf(buf, sizeof buf, hbstr ? "s/hbstr_p%03u.bin" : "s/hb_STREAM_p%03u.bin", number);
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::freshFolder("s");
    qf::Input in{data, size};
    const uint8_t flags = in.byte();
    const uint8_t modes = in.byte();
    const unsigned first = in.byte();
    const bool hbstr = !(flags & 16);
    const int num = 2 + ((modes >> 2) & 7);

    std::string rest = in.rest();
    unsigned number = first;
    size_t from = 0;
    for (size_t i = 0; i < kMaxFiles; ++i) {
        const size_t at = i + 1 < kMaxFiles ? rest.find(kSeparator, from) : std::string::npos;
        const size_t end = at == std::string::npos ? rest.size() : at;
        qf::writeFile(streamName(hbstr, number), rest.data() + from, end - from);
        number += (i == 0 && (flags & 32)) ? 2 : 1;
        if (at == std::string::npos) break;
        from = at + sizeof kSeparator - 1;
    }

    RunOptions opt;
    opt.binaryDump = !(flags & 8);
    opt.strict = flags & 1;
    opt.syncInfo = flags & 2;
    opt.noStructDump = flags & 4;
    opt.streamMode = true;
    opt.streamFiles = num;
    opt.scType = static_cast<ScType>(modes & 3);
    opt.argv = {"quarnel", opt.binaryDump ? "-b" : "-c", streamName(hbstr, first), "-t", "-n", std::to_string(num)};
    opt.dumpArgIndex = 2;
    // Without -csv a PHY run looks for the table in the working folder: keep it there or gone.
    if (flags & 64) {
        qf::writeFile("PhyTxLog.csv", kCsv, sizeof kCsv - 1);
        opt.csvGiven = true;
        opt.csvPath = "PhyTxLog.csv";
    } else {
        std::remove("PhyTxLog.csv");
    }
    Writer out, err;
    quarnel::runDecode(opt, out, err);
    return 0;
}
