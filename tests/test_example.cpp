// The bundled examples under examples/:
// - hb_example.bin: its recipe, and a decode of it in which every entry kind that needs no target
//   image appears and is checked line by line;
// - hb_firmware.bin with firmware.elf: the image rebuilt from examples/firmware/ with the ARM
//   cross-compiler and the dump rebuilt from it by its recipe are the bundled ones, and decode into
//   the bundled text: formatted traces expanded as C's printf expands them, texts taken from the
//   image (its .cinit data included) and payloads whose values gdb reads from the same image.
//
// To write the example files anew after changing a recipe or the firmware, run the test binary
// with QUARNEL_WRITE_EXAMPLE=1 (then commit examples/).
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dump_builder.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"
#include "support/firmware_example.h"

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

// The run of the Quick start, in a copy of the files it names laid out like the source folder. The
// program path on the command line depends on the build tree, so it is shown as the Quick start's
// "build/quarnel".
qt::RunResult decodeExample() {
    qt::TempDir dir;
    for (const char* f : {"hb_example.bin", "PhyTxLog.csv"}) dir.write(std::string("examples/") + f, readFile(kDir + f));
    qt::RunResult r = qt::runIn(dir, {"-b", "examples/hb_example.bin", "-csv", "examples/PhyTxLog.csv"});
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
    // Without an image the one payload (of the message received) is not dumped, and the run says so.
    EXPECT_EQ(r.err, "quarnel: warning: 1 message payload was not dumped: no target image was loaded (give it with -o "
                     "or -so) or the structure type is unknown\n");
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

namespace {

const char* const FIRMWARE_ARGS[] = {"-b", "examples/hb_firmware.bin", "-o", "examples/firmware.elf",
                                     "-csv", "examples/PhyTxLog.csv"};

struct Firmware {
    std::string elf, bin;
};

// The image built from a copy of examples/firmware/ and the dump its recipe writes, once per test
// process.
const Firmware& rebuiltFirmware() {
    static const Firmware fw = [] {
        Firmware f;
        qt::TempDir dir;
        if (DIR* d = opendir((kDir + "firmware").c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                struct stat st;
                if (::stat((kDir + "firmware/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    dir.write("firmware/" + name, readFile(kDir + "firmware/" + name));
            }
            closedir(d);
        }
        std::string out;
        const int rc = qt::runTool(qt::firmwareBuildCommand(dir.file("firmware"), dir.file("firmware.elf")), &out,
                                   dir.file("firmware"));
        EXPECT_EQ(rc, 0) << "arm-none-eabi-gcc (scripts/setup.sh installs it):\n" << out;
        if (rc != 0) return f;
        f.elf = dir.read("firmware.elf");
        std::string error;
        f.bin = qt::firmwareDump(f.elf, &error);
        EXPECT_EQ(error, "");
        return f;
    }();
    return fw;
}

// The Quick start's decoding of `fw`, from a tree laid out like the source folder; the program
// is shown as the Quick start's "build/quarnel".
qt::RunResult decodeFirmware(const Firmware& fw) {
    qt::TempDir dir;
    dir.write("examples/hb_firmware.bin", fw.bin);
    dir.write("examples/firmware.elf", fw.elf);
    dir.write("examples/PhyTxLog.csv", kCsv);
    qt::RunResult r = qt::runIn(dir, std::vector<std::string>(std::begin(FIRMWARE_ARGS), std::end(FIRMWARE_ARGS)));
    const std::string key = std::string("Actual command line: ") + qt::quarnelBin();
    const size_t at = r.out.find(key);
    if (at != std::string::npos) r.out.replace(at, key.size(), "Actual command line: build/quarnel");
    return r;
}

// The texts of the entry lines, each without its timestamp prefix "<...>(...) ".
std::vector<std::string> entryTexts(const std::string& out) {
    std::vector<std::string> texts;
    for (const std::string& l : qt::lines(out)) {
        const size_t close = l.find(") ");
        if (!l.empty() && l[0] == '<' && close != std::string::npos) texts.push_back(l.substr(close + 2));
    }
    return texts;
}

template <typename... A>
std::string cFormat(const char* fmt, A... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The structure dump that follows the message line holding `name`: from "<struct> = " to the
// closing brace in the first column.
std::string payloadDump(const std::string& out, const std::string& structName) {
    const size_t from = out.find("\n" + structName + " = \n");
    if (from == std::string::npos) return "";
    const size_t to = out.find("\n}\n", from);
    return to == std::string::npos ? "" : out.substr(from + 1, to + 3 - (from + 1));
}

}  // namespace

TEST(FirmwareExample, RebuiltImageAndDumpAreTheBundledOnesAndDecodeToTheBundledText) {
    const Firmware& fw = rebuiltFirmware();
    ASSERT_FALSE(fw.elf.empty() || fw.bin.empty());
    const qt::RunResult r = decodeFirmware(fw);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (std::getenv("QUARNEL_WRITE_EXAMPLE")) {
        writeFile(kDir + "firmware.elf", fw.elf);
        writeFile(kDir + "hb_firmware.bin", fw.bin);
        writeFile(kDir + "hb_firmware.txt", r.out);
    }
    // The build is reproducible: the same compiler gives the same bytes wherever the tree lies.
    const std::string elf = readFile(kDir + "firmware.elf");
    EXPECT_TRUE(elf == fw.elf) << "examples/firmware.elf (" << elf.size() << " bytes) differs from the rebuilt image ("
                               << fw.elf.size() << " bytes)";
    EXPECT_TRUE(readFile(kDir + "hb_firmware.bin") == fw.bin) << "examples/hb_firmware.bin differs from its recipe";
    EXPECT_EQ(qt::maskBuildDate(readFile(kDir + "hb_firmware.txt")), qt::maskBuildDate(r.out));

    // The recipe's event names the line of the firmware's one event.
    const std::vector<std::string> source = qt::lines(readFile(kDir + "firmware/phy_app.c"));
    ASSERT_GE(source.size(), qt::FIRMWARE_EVENT_LINE);
    EXPECT_NE(source[qt::FIRMWARE_EVENT_LINE - 1].find("hb_event(3, __FILE__, __LINE__,"), std::string::npos);
}

TEST(FirmwareExample, TracesShowTextsOfTheImage) {
    const Firmware& fw = rebuiltFirmware();
    ASSERT_FALSE(fw.elf.empty());
    const qt::RunResult r = decodeFirmware(fw);
    ASSERT_EQ(r.status, 0) << r.err;
    const uint32_t queuePhy = qt::firmwareSymbol(fw.elf, "g_queuePhy");
    ASSERT_NE(queuePhy, 0u);
    char rad0[80], rad1[80];
    std::snprintf(rad0, sizeof rad0, "EIDRadData: \"%-45s %7d\"", "rssi antenna 0 (dBm)", -87);
    std::snprintf(rad1, sizeof rad1, "EIDRadData: \"%-45s %7d\"", "rssi antenna 1 (dBm)", -91);
    // Formatted traces expand as the host's printf expands the same format with the same values;
    // "%p" shows a target address as "%#x" does.
    const std::vector<std::string> want = {
        "EIDFormatted: \"" +
            cFormat("cell %u: pci %03d, earfcn %5u, %d PRB, tx power %+.1f dBm, tm%hhu", 1u, 301, 1850u, 100, 18.5,
                    static_cast<unsigned char>(3)) + "\"",
        "EIDLargeDataStr_Vip: (00000100) \"cell 1 IDLE -> CONFIGURING\"",
        "EIDLargeDataStr: (00000101) \"task dl_scheduler started on core 1, stack 8192 bytes\"",
        "EIDLargeDataStr_Vip: (00000102) \"cell 1 CONFIGURING -> ACTIVE\"",
        "String Trace: Value from Appl.: 0x00000001 (1 dec): cell 1 up, 2 antennas",
        "EIDFormatted: \"" +
            cFormat("ue %#06x rnti %04X idx %-4i| ta %hd harq %ho cqi %c", 0x4Au, 0x4Au, 3, static_cast<short>(-17),
                    static_cast<unsigned short>(010), 'D') + "\"",
        "EIDLargeDataID: (00000200) \"dl_scheduler: 4 UEs scheduled in subframe 5\"",
        "EIDFormatted: \"" +
            cFormat("dl %lu kbit/s, ul %zu kbit/s, total %llu bytes, load %5.2f%%", 148000ul, size_t{51000},
                    6000000000ull, 73.25) + "\"",
        "EIDLargeDataStr: (00000103) \"task ul_receiver started on core 1, stack 4096 bytes\"",
        "EIDFormatted: \"" +
            cFormat("sinr % .2e dB, pathloss %G dB, cfo %a Hz, gain %E, noise %F, evm %g, %A", 21.375, 112.5, -0.75,
                    0.001953125, -118.0, 2.5e-3, 1.0) + "\"",
        rad0,
        rad1,
        "EIDLargeDataStr_Error: (00000300) \"PUSCH decode failed: ue 0x4b, CRC mismatch on code block 3, crc C0FFEE42\"",
        "EIDFormatted: \"" +
            cFormat("pool %#x: [%*d] [%-*u] [%.*x] flags %#o", queuePhy, 6, 42, 6, 7u, 4, 0xBEEFu, 0755u) + "\"",
        // The format itself lies in .far, which only the image's .cinit data fills.
        "EIDLargeDataStr_Warning: (00000301) \"job pdsch_encode late by 37 us (sf 4)\"",
        // "%qx" is "%llx" by another name.
        "EIDFormatted: \"" +
            cFormat("max %jd, offset %td, seq %llx, energy %Lf, slot %hhd/%hhx", static_cast<intmax_t>(-5000000000ll),
                    static_cast<ptrdiff_t>(-64), 0x123456789Aull, 0.5L, static_cast<signed char>(-3),
                    static_cast<unsigned char>(0xF3)) + "\"",
        "EIDLargeDataStr_Info: (00000302) \"antenna 1: calibrated, gain 2.05 dB\"",
        "EIDLargeDataStr_Debug: (00000303) \"dl/ul/ctrl depth 3\"",
    };
    const std::vector<std::string> texts = entryTexts(r.out);
    size_t at = 0;
    for (const std::string& w : want) {
        while (at < texts.size() && texts[at] != w) ++at;
        EXPECT_LT(at, texts.size()) << "not found in order: " << w << "\n" << r.out;
        if (at == texts.size()) at = 0;
    }
    EXPECT_EQ(r.out.find("EIDFormatted: no"), std::string::npos);
    EXPECT_EQ(r.out.find("Error in Application source code"), std::string::npos);
}

TEST(FirmwareExample, PayloadsAgreeWithGdbOnTheImage) {
    const Firmware& fw = rebuiltFirmware();
    ASSERT_FALSE(fw.elf.empty());
    const qt::RunResult r = decodeFirmware(fw);
    ASSERT_EQ(r.status, 0) << r.err;
    qt::TempDir dir;
    dir.write("firmware.elf", fw.elf);
    const struct {
        const char* var;        // as gdb reads it
        const char* type;       // the catalogue's structure name, printed by the decoder
        const char* pathFirst;  // gdb's path of the first leaf, for the shifted reports below
        std::vector<std::string> notPrinted;  // what the target's conventions leave out
    } cases[] = {
        {"g_dlCellReconfigurationReq", "PHY_DlCellReconfigurationReq", "",
         {"carrier.tdd.", "antennaCalibrations[2]", "antennaCalibrations[3]", "__reserved"}},
        {"g_prachSetupReq", "PHY_PrachSetupReq", "", {}},
        {"g_prachSetupResp", "PHY_PrachSetupResp", "", {}},
        {"g_srsCellMeasInd.ind", "PHY_SrsCellMeasInd", "", {}},
        // The two reports after the declared one are printed as its array's elements 1 and 2.
        {"g_srsCellMeasInd.more", "PHY_SrsCellMeasInd", "reports", {}},
    };
    std::vector<std::string> vars;
    for (const auto& c : cases) vars.push_back(c.var);
    const std::vector<qt::GdbVariable> read = qt::gdbRead("gdb-multiarch", dir.file("firmware.elf"), vars);
    for (size_t i = 0; i < vars.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.var);
        const std::string dump = payloadDump(r.out, c.type);
        ASSERT_FALSE(dump.empty()) << r.out;
        auto dumped = qt::dumpedLeaves(dump);
        size_t compared = 0;
        for (auto leaf : qt::gdbLeaves(read[i].value)) {
            if (*c.pathFirst) {  // "[k].x" of `more` is "reports[k + 1].x"
                const size_t close = leaf.first.find(']');
                leaf.first = std::string(c.pathFirst) + "[" + std::to_string(std::stoul(leaf.first.substr(1)) + 1) +
                             leaf.first.substr(close);
            }
            bool skipped = false;
            for (const std::string& n : c.notPrinted) skipped |= leaf.first.compare(0, n.size(), n) == 0;
            if (leaf.second.compare(0, 1, "\"") == 0) {  // gdb shows a character array as one string
                std::string text;
                for (size_t k = 0;; ++k) {
                    auto it = dumped.find(leaf.first + "[" + std::to_string(k) + "]");
                    if (it == dumped.end()) break;
                    const std::string& last = it->second.back();
                    text += last.size() == 3 && last[0] == '\'' ? last.substr(1, 1) : "";
                }
                EXPECT_EQ(leaf.second.substr(1, text.size()), text) << leaf.first;
                ++compared;
                continue;
            }
            auto it = dumped.find(leaf.first);
            if (skipped) {
                EXPECT_TRUE(it == dumped.end()) << leaf.first << " printed:\n" << dump;
                continue;
            }
            if (it == dumped.end()) {
                ADD_FAILURE() << leaf.first << ": gdb " << leaf.second << ", not dumped:\n" << dump;
                continue;
            }
            EXPECT_TRUE(qt::agrees(leaf.second, it->second))
                << leaf.first << ": gdb " << leaf.second << ", dumped " << it->second.back() << "\n" << dump;
            ++compared;
        }
        EXPECT_GE(compared, 3u) << read[i].value;
    }
    // The payload words of a message line are the bytes gdb reads from the global.
    const std::vector<uint8_t>& bytes = read[1].bytes;
    std::string words;
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
        char w[16];
        std::snprintf(w, sizeof w, "%08x ", static_cast<unsigned>(bytes[k] | bytes[k + 1] << 8 | bytes[k + 2] << 16 |
                                                                 static_cast<unsigned>(bytes[k + 3]) << 24));
        words += w;
    }
    EXPECT_NE(r.out.find(" PHY_PRACH_SETUP_REQ_MSG data: "), std::string::npos);
    EXPECT_NE(r.out.find(words + "\nPHY_PrachSetupReq = \n"), std::string::npos) << words << "\n" << r.out;
}
