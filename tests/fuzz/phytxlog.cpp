// PhyTxLog.csv from the input, loaded and then used for a fixed dump of PHY TX log events
// (EntryId 25) decoded with -SC PHY.
#include <cstdint>
#include <vector>

#include "fuzz_common.h"
#include "quarnel.h"
#include "support/dump_builder.h"

namespace {

const std::vector<uint32_t>& logDump() {
    static std::vector<uint32_t> words;
    if (words.empty()) {
        qt::Dump d;
        d.si.targetSwVersion = "PHY_SW";
        // Ids from none to large, with none to many values; 25 entries carry the id in the parameter.
        const uint32_t ids[] = {0, 1, 2, 3, 7, 12, 99, 1000, 65535, 0x7FFFFFFF};
        uint32_t t = 0x100;
        for (uint32_t id : ids) {
            d.entryData(25, t++, 0, id, {0x11, 0x22, 0x33});
            d.entryData(25, t++, 0, id, {});
            d.entry(25, t++, 0, id);
        }
        d.entry(1, t, 0, 0xcafe).validity();
        words = d.build();
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::writeFile("PhyTxLog.csv", data, size);
    RunOptions opt;
    opt.binaryDump = true;
    opt.scType = ScType::PHY;
    opt.csvGiven = true;
    opt.csvPath = "PhyTxLog.csv";
    opt.argv = {"quarnel", "-b", "hb.bin", "-SC", "PHY", "-csv", "PhyTxLog.csv"};
    opt.dumpArgIndex = 2;
    Writer out, err;
    quarnel::decodeDump(opt, logDump(), "hb.bin", out, err);
    return 0;
}
