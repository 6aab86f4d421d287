// The bundled example under examples/: its recipe, and a decode of it in which every entry kind
// that needs no target image appears and is checked line by line.
//
// To write the example files anew after changing the recipe, run the test binary with
// QUARNEL_WRITE_EXAMPLE=1 (then commit examples/).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

const std::string kDir = std::string(QUARNEL_SOURCE_DIR) + "/examples/";
constexpr uint32_t TICKS_PER_US_X10 = 12288;  // 1228.8 ticks per microsecond
constexpr uint32_t T0 = 50000000;             // ticks of the first tick sync

uint32_t at(uint32_t us) { return T0 + us * TICKS_PER_US_X10 / 10; }

const char kCsv[] =
    "Log Id;Message Text;\"Output (kind)\";Var 1;Var 2;Var 3;Comment\n"
    "1;PDSCH scheduled;cell-filtered SysLog;ueIdx;prb;;per UE\n"
    "2;HARQ retransmission;SysLog;harqId;rv;;\n"
    "3;Symbol overrun;SysLog;;;;\n";

// A PHY target's dump: tick syncs every 10 ms and one entry of every kind in between.
qt::Dump exampleDump() {
    qt::Dump d;
    d.si.targetSwVersion = "LTE_PHY_DL_EXAMPLE_1.0";
    d.si.utcYear = 2026, d.si.utcMonth = 12, d.si.utcDay = 13, d.si.utcHour = 9, d.si.utcMinute = 30;
    d.si.utcSecond = 0, d.si.utcMillisecond = 0, d.si.utcTicksLow = T0, d.si.utcTicksHigh = 0;
    d.tickSync(T0, 0, qt::tcplTime(1, 100, 0, 0));
    d.entry(1, at(10), 0, 0x80001000);                                          // task start
    d.entryData(10, at(25), 0, 0x80001000, {0x11, 0x8000abcd});                  // task switch
    d.entryData(6, at(40), 0, 0xFFFFFFFE, qt::textWords("rlc: pdu queued"));     // string trace
    {
        const std::vector<uint32_t> file = qt::textWords("sched.c"), text = qt::textWords("late feedback");
        const uint32_t len = static_cast<uint32_t>(2 + file.size() + 2 + text.size());
        d.entry(8, at(55), 0, 321).words({len | (2u << 16) | (3u << 24), static_cast<uint32_t>(file.size()) << 24});
        d.words(file).words({0x1f, 0x200}).words(text);                          // event
    }
    d.entryData(3, at(70), 0, 0x9000, {0x2101, 0x11, 0x22, 0x33, 0x44});          // message received
    d.entryData(4, at(85), 0, 0x9004, {0x0AE8, 0x1});                            // message sent
    d.entryData(26, at(100), 0, 0, {0x2101u | (5u << 16) | (1u << 30) | (1u << 31)});  // latency point
    d.entryData(27, at(115), 0, 0, {0xF001, 7});                                 // message difference
    d.entryData(5, at(130), 0, 1, {3, 0xabcd1234, 1023, 9});                     // PHY trace with layout
    d.entryData(5, at(145), 0, 112, {0xdeadbeef, 0, 0x1234});                    // PHY trace, data dump
    d.entry(25, at(160), 0, 1).words({2, 50, 7});                                // log events
    d.entry(25, at(175), 0, 2).words({5, 1});
    d.entry(25, at(190), 0, 3);
    d.entryData(15, at(205), 0, 5, {0xA, 0xB});                                  // test entry
    d.entry(13, at(220), 0, 0x1234);                                             // timer deregistration
    d.tickSync(at(10000), 0, qt::tcplTime(1, 101, 0, 0));
    d.entry(2, at(10010), 0, 0x80001000);                                        // task end
    d.validity();
    return d;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// The run of the Quick start, from the source folder. The program path on the command line
// line depends on the build tree, so it is shown as the Quick start's "build/quarnel".
qt::RunResult decodeExample() {
    qt::RunResult r =
        qt::runFrom(QUARNEL_SOURCE_DIR, {"-b", "examples/hb_example.bin", "-csv", "examples/PhyTxLog.csv"});
    const std::string key = "Actual command line: ";
    const size_t at = r.out.find(key + qt::quarnelBin() + " ");
    if (at != std::string::npos) r.out.replace(at + key.size(), std::string(qt::quarnelBin()).size(), "build/quarnel");
    return r;
}

}  // namespace

TEST(Example, BundledFilesFollowTheRecipe) {
    const std::string bin = exampleDump().binary();
    if (std::getenv("QUARNEL_WRITE_EXAMPLE")) {
        writeFile(kDir + "hb_example.bin", bin);
        writeFile(kDir + "PhyTxLog.csv", kCsv);
        writeFile(kDir + "hb_example.txt", decodeExample().out);
    }
    EXPECT_EQ(readFile(kDir + "hb_example.bin"), bin);
    EXPECT_EQ(readFile(kDir + "PhyTxLog.csv"), kCsv);
    // The bundled decoded text is what the program prints today, apart from the build date.
    EXPECT_EQ(qt::maskBuildDate(readFile(kDir + "hb_example.txt")), qt::maskBuildDate(decodeExample().out));
}

TEST(Example, EveryKindWithoutImageDecodesExactly) {
    qt::RunResult r = decodeExample();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = qt::lines(r.out);
    auto from = [&](const std::string& first) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == first) return std::vector<std::string>(lines.begin() + i, lines.end());
        ADD_FAILURE() << "no line " << first << " in\n" << r.out;
        return std::vector<std::string>{};
    };
    // 2026-12-13 09:30:00.000 is the UTC of T0, radio time 1.100.0.0 that of the first sync. The
    // UTC column lags the radio time by a microsecond: the ticks of the time of day are truncated
    // from 1000 x 1228.8 MHz in extended precision, which lies just below 1228800.
    const std::vector<std::string> expected = {
        "\nQuarnel behaviour is set for: PHY",
        "<13.12 09:30:00.000009>(1. 100.0. 10-0000000002fb2080) TaskStart  address: 0x80001000",
        "<13.12 09:30:00.000024>(1. 100.0. 25-0000000002fb6880) EIDTaskSwitch  address: 0x80001000  idEU: 00000011"
        "  IRP: 8000abcd",
        "<13.12 09:30:00.000039>(1. 100.0. 40-0000000002fbb080) String Trace: Value from Appl.: 0xfffffffe (-2 dec): "
        "rlc: pdu queued",
        "<13.12 09:30:00.000054>(1. 100.0. 55-0000000002fbf880) Event Severity 3, sched.c, lineNo 321: late "
        "feedback 0x1f  0x200 ",
        "<13.12 09:30:00.000069>(1. 100.0. 70-0000000002fc4080) MsgRcvd address: 0x00009000 PHY_CCPCH_SEND_REQ_MSG "
        "data: 00002101 00000011 00000022 00000033 00000044 ",
        "<13.12 09:30:00.000084>(1. 100.0. 85-0000000002fc8880) MsgSent address: 0x00009004 AIF_PIC_CONF_RESP_MSG "
        "data: 00000ae8 00000001 ",
        "<13.12 09:30:00.000099>(1. 100.0.100-0000000002fcd080) MsgLatencyPoint: 0x2101 PHY_CCPCH_SEND_REQ_MSG "
        "frame:5  subframe:0  direction:DL  message: sent",
        "<13.12 09:30:00.000114>(1. 100.0.115-0000000002fd1880) MsgDifference: 0xF001 WakeUp microSecDiff:7 ",
        "<13.12 09:30:00.000129>(1. 100.0.130-0000000002fd6080) TRACE_PBCH_QUEUEING_INFO_1, cellId=3, "
        "msgHandle=0xabcd1234, msgFrameNumber=1023, msgSubFrameNumber=9",
        "<13.12 09:30:00.000144>(1. 100.0.145-0000000002fda880) TRACE_PDSCH_CRC, data: deadbeef 00000000 00001234 ",
        "<13.12 09:30:00.000159>(1. 100.0.160-0000000002fdf080) PHY TX 1:PDSCH scheduled: lnCelId,ueIdx,prb=0x2,"
        "0x32,0x7",
        "<13.12 09:30:00.000174>(1. 100.0.175-0000000002fe3880) PHY TX 2:HARQ retransmission: harqId,rv=0x5,0x1",
        "<13.12 09:30:00.000189>(1. 100.0.190-0000000002fe8080) PHY TX 3:Symbol overrun: ",
        "<13.12 09:30:00.000204>(1. 100.0.205-0000000002fec880) EIDTestEntry: Trace 0x00000005, data: 0000000a "
        "0000000b ",
        "<13.12 09:30:00.000219>(1. 100.0.220-0000000002ff1080) TimerDeregister, address: 0x00001234 ",
        "<13.12 09:30:00.010009>(1. 101.0. 10-0000000003b6a080) TaskEnd  address: 0x80001000",
        "",
        "History Buffer end successfully detected, EXITING!",
    };
    // The SC line is preceded by an empty line; compare from there on.
    std::vector<std::string> got = from("Quarnel behaviour is set for: PHY");
    std::vector<std::string> want(expected.begin() + 1, expected.end());
    want.insert(want.begin(), "Quarnel behaviour is set for: PHY");
    ASSERT_GE(got.size(), want.size()) << r.out;
    // Skip the set-up lines between the SC line and the first entry.
    size_t first = 0;
    while (first < got.size() && got[first].rfind("<13.12", 0) != 0) ++first;
    for (size_t i = 1; i < want.size(); ++i) {
        ASSERT_LT(first + i - 1, got.size()) << r.out;
        EXPECT_EQ(got[first + i - 1], want[i]) << "line " << i;
    }
}
