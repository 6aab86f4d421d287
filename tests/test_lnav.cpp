// The lnav log format of share/lnav/formats/quarnel.json, installed with `lnav -i` into a scratch
// HOME and run by real lnav, headless: every entry line of the decoded examples and of a merged file
// is a log message of the right kind and task at the time its text shows, in time order; each kind
// of line has its level (the target's own grade where it gives one, damage an error); the commands
// the README shows run as shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

const std::string kSource = QUARNEL_SOURCE_DIR;

struct Row {
    int line;
    std::string time, level, kind, msgName, severity, logId, task;
};

// lnav with its configuration in `home`, run in `cwd` (empty: here). The scratch HOME has a
// ~/.config, as a user's usually has: lnav 0.11 keeps its configuration in ~/.config/lnav then.
int lnav(const qt::TempDir& home, const std::vector<std::string>& args, std::string* out, const std::string& cwd = "") {
    if (!home.exists(".config")) home.write(".config/.keep", "");
    std::vector<std::string> argv = {"env", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file(".config"), "lnav"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qt::runTool(argv, out, cwd);
}

// The messages lnav finds in `file` with the Quarnel format, in file order. Line 0 is left out: it
// is never an entry, and lnav 0.11 aborts when it reads a column of this format on an empty first
// line (a merged file starts with one).
std::vector<Row> messages(const qt::TempDir& home, const std::string& file) {
    std::string out;
    EXPECT_EQ(lnav(home,
                   {"-n", "-c",
                    ";SELECT log_line, log_time, log_level, ifnull(kind, ''), ifnull(msg_name, ''), "
                    "ifnull(severity, ''), ifnull(log_id, ''), ifnull(task, '') FROM quarnel_log WHERE log_line > 0 "
                    "ORDER BY log_line",
                    "-c", ":write-csv-to -", file},
                   &out),
              0)
        << out;
    std::vector<Row> rows;
    const std::vector<std::string> lines = qt::lines(out);
    for (size_t i = 1; i < lines.size(); ++i) {  // after the heading
        std::vector<std::string> cell;
        std::stringstream s(lines[i]);
        for (std::string c; std::getline(s, c, ',');) cell.push_back(c);
        cell.resize(8);
        rows.push_back({std::stoi(cell[0]), cell[1], cell[2], cell[3], cell[4], cell[5], cell[6], cell[7]});
    }
    return rows;
}

// The timestamp of an entry line of a decoded or merged file as lnav shows it: month-day and the
// time to the millisecond (lnav supplies the year). Empty for any other line.
std::string stampOf(const std::string& line) {
    static const std::regex entry(R"(^(?:\d\|. )?<(\d\d)\.(\d\d) (\d\d:\d\d:\d\d\.\d{3})\d{3}>.*)");
    std::smatch m;
    if (!std::regex_match(line, m, entry)) return "";
    return m[2].str() + "-" + m[1].str() + " " + m[3].str();
}

// Every entry line of `text` is a message with its own timestamp, the messages are in time order,
// and no other line after the first entry is one (they continue the message above them).
void expectEveryEntryLine(const std::string& text, const std::vector<Row>& rows) {
    const std::vector<std::string> lines = qt::lines(text);
    size_t r = 0;
    bool seenEntry = false;
    std::string last;
    for (size_t i = 0; i < lines.size(); ++i) {
        while (r < rows.size() && rows[r].line < static_cast<int>(i)) ++r;
        const bool isMessage = r < rows.size() && rows[r].line == static_cast<int>(i);
        const std::string stamp = stampOf(lines[i]);
        if (stamp.empty()) {
            EXPECT_FALSE(seenEntry && isMessage) << "line " << i << " is no entry: " << lines[i];
            continue;
        }
        seenEntry = true;
        ASSERT_TRUE(isMessage) << "entry line " << i << " not parsed: " << lines[i];
        const Row& row = rows[r];
        EXPECT_EQ(row.time.substr(row.time.find('-') + 1), stamp) << lines[i];
        EXPECT_NE(row.level, "unknown") << lines[i];
        EXPECT_GE(row.time, last) << lines[i];
        last = row.time;
    }
    EXPECT_TRUE(seenEntry);
}

struct Kind {
    std::string kind, level, msgName, severity, logId, task;
};

// The entry messages (every row lnav graded) have these kinds, levels and fields, in this order.
void expectKinds(const std::vector<Row>& rows, const std::vector<Kind>& kinds) {
    std::vector<Row> entries;
    for (const Row& r : rows)
        if (r.level != "unknown") entries.push_back(r);
    ASSERT_EQ(entries.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(entries[i].kind, kinds[i].kind) << i;
        EXPECT_EQ(entries[i].level, kinds[i].level) << i;
        EXPECT_EQ(entries[i].msgName, kinds[i].msgName) << i;
        EXPECT_EQ(entries[i].severity, kinds[i].severity) << i;
        EXPECT_EQ(entries[i].logId, kinds[i].logId) << i;
        EXPECT_EQ(entries[i].task, kinds[i].task) << i;
    }
}

class LnavFormat : public ::testing::Test {
protected:
    void SetUp() override {
        std::string out;
        ASSERT_EQ(lnav(home, {"-i", kSource + "/share/lnav/formats/quarnel.json"}, &out), 0)
            << out;
        ASSERT_NE(out.find("installed"), std::string::npos) << out;
    }
    qt::TempDir home;
};

}  // namespace

TEST_F(LnavFormat, DecodedExampleEntriesHaveTheirKindsAndTimes) {
    const std::string file = kSource + "/examples/hb_example.txt";
    const std::vector<Row> rows = messages(home, file);
    expectEveryEntryLine(qt::readFile(file), rows);

    // The example holds one entry of each kind that needs no target image, in this order.
    expectKinds(rows, {
        {"TaskStart", "info", "", "", "", "0x80001000"},
        {"EIDTaskSwitch", "info", "", "", "", "0x80001000"},
        {"String Trace", "info", "", "", "", ""},
        {"Event", "error", "", "3", "", ""},
        {"MsgRcvd", "info", "PHY_CCPCH_SEND_REQ_MSG", "", "", ""},
        {"MsgSent", "info", "AIF_PIC_CONF_RESP_MSG", "", "", ""},
        {"MsgLatencyPoint", "info", "", "", "", ""},
        {"MsgDifference", "info", "", "", "", ""},
        {"TRACE_PBCH_QUEUEING_INFO_1", "info", "", "", "", ""},
        {"TRACE_PDSCH_CRC", "info", "", "", "", ""},
        {"PHY TX", "info", "", "", "1", ""},
        {"PHY TX", "info", "", "", "2", ""},
        {"PHY TX", "info", "", "", "3", ""},
        {"EIDTestEntry", "info", "", "", "", ""},
        {"TimerDeregister", "info", "", "", "", ""},
        {"TaskEnd", "info", "", "", "", "0x80001000"},
    });
}

// The firmware example: entries followed by payload dumps, data lines and the freeze texts, and
// the kinds of formatted, large-data and radio-data traces.
TEST_F(LnavFormat, DecodedFirmwareExampleEntriesHaveTheirKindsAndTimes) {
    const std::string file = kSource + "/examples/hb_firmware.txt";
    const std::vector<Row> rows = messages(home, file);
    expectEveryEntryLine(qt::readFile(file), rows);
    auto k = [](const char* kind) { return Kind{kind, "info", "", "", "", ""}; };
    auto graded = [](const char* kind, const char* level) { return Kind{kind, level, "", "", "", ""}; };
    auto task = [](const char* kind, const char* address) { return Kind{kind, "info", "", "", "", address}; };
    auto msg = [](const char* kind, const char* name) { return Kind{kind, "info", name, "", "", ""}; };
    auto phyTx = [](const char* id) { return Kind{"PHY TX", "info", "", "", id, ""}; };
    expectKinds(rows, {
        task("TaskStart", "0x80000838"), msg("MsgRcvd", "PHY_DL_CELL_RECONFIGURATION_REQ_MSG"), k("EIDFormatted"),
        graded("EIDLargeDataStr_Vip", "notice"), msg("MsgRcvd", "PHY_PRACH_SETUP_REQ_MSG"), k("EIDLargeDataStr"),
        msg("MsgSent", "PHY_PRACH_SETUP_RESP_MSG"), k("MsgLatencyPoint"), k("MsgDifference"),
        graded("EIDLargeDataStr_Vip", "notice"), k("String Trace"), task("TaskEnd", "0x80000838"),
        task("EIDTaskSwitch", "0x80000a80"), msg("MsgRcvd", "PHY_PRACH_SETUP_RESP_MSG"),
        k("TRACE_PBCH_QUEUEING_INFO_1"), k("EIDFormatted"), phyTx("1"), k("EIDHexData"), k("TRACE_PDSCH_CRC"),
        k("EIDLargeDataID"), k("EIDFormatted"), msg("MsgSent", "PHY_PRACH_SETUP_REQ_MSG"),
        task("EIDTaskSwitch", "0x80000c8c"), msg("MsgRcvd", "PHY_PRACH_SETUP_REQ_MSG"), k("EIDLargeDataStr"),
        msg("MsgSent", "PHY_SRS_CELL_MEAS_IND_MSG"), k("EIDFormatted"), k("EIDRadData"), k("EIDRadData"),
        graded("EIDLargeDataStr_Error", "error"), {"Event", "error", "", "3", "", ""}, phyTx("2"), k("EIDDecData"),
        k("EIDFormatted"), graded("EIDLargeDataStr_Warning", "warning"), phyTx("3"), k("TimerDeregister"),
        k("EIDTestEntry"), k("EIDFormatted"), graded("EIDLargeDataStr_Info", "info"),
        graded("EIDLargeDataStr_Debug", "debug"),
        k("EIDIntervalMon"), k("EIDTraceReset"), k("EIDLomFreeze"),
        k("EIDLomUnfreeze"), task("TaskEnd", "0x80000c8c"),
    });
}

TEST_F(LnavFormat, MergedFileEntriesAreInTimeOrderAndCorruptionIsAnError) {
    qt::TempDir dir;
    dir.write("hb_example.bin", qt::readFile(kSource + "/examples/hb_example.bin"));
    dir.write("PhyTxLog.csv", qt::readFile(kSource + "/examples/PhyTxLog.csv"));
    qt::RunResult a = qt::runIn(dir, {"-b", "hb_example.bin", "-csv", "PhyTxLog.csv"});
    ASSERT_EQ(a.status, 0) << a.err;
    dir.write("decoded/a.txt", a.out);

    // A second dump of the same day whose test entry declares more data than a trace may hold.
    qt::Dump d;
    d.si.utcYear = 2026, d.si.utcMonth = 12, d.si.utcDay = 13, d.si.utcHour = 9, d.si.utcMinute = 30;
    d.si.utcSecond = 0;
    d.tickSync(1000, 0, qt::tcplTime(0, 1, 0, 0));
    for (uint32_t k = 0; k < 6; ++k) d.entry(1, 1000 + 61440 * k, 0, k);
    d.entryData(15, 1000 + 61440 * 6, 0, 7, std::vector<uint32_t>(300, 0));
    d.entry(2, 1000 + 61440 * 7, 0, 8);
    d.validity();
    dir.write("b.bin", d.binary());
    qt::RunResult b = qt::runIn(dir, {"-b", "b.bin"});
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_NE(b.out.find("CORRUPTION DETECTED"), std::string::npos) << b.out;
    dir.write("decoded/b.txt", b.out);

    qt::RunResult m = qt::runIn(dir, {"-MERGE", "decoded", "-o", "out", "-f", "merged.txt"});
    ASSERT_EQ(m.status, 0) << m.err;
    const std::string merged = dir.read("out/merged.txt");
    const std::vector<Row> rows = messages(home, dir.file("out/merged.txt"));
    expectEveryEntryLine(merged, rows);

    // Corruption texts (the entry's own and the walk's) are errors, and besides them only the
    // example's event of severity 3; every task start, in the sorted part or in a header part, is one.
    const std::vector<std::string> lines = qt::lines(merged);
    int corrupt = 0, taskStarts = 0;
    for (const Row& r : rows) {
        const std::string& text = lines.at(static_cast<size_t>(r.line));
        if (text.find("CORRUPTION DETECTED") != std::string::npos || text.find("corruption detected") != std::string::npos) {
            EXPECT_EQ(r.level, "error") << text;
            ++corrupt;
        } else if (text.find(") Event Severity 3,") == std::string::npos) {
            EXPECT_NE(r.level, "error") << text;
        }
        if (text.find(") TaskStart ") != std::string::npos) {
            EXPECT_EQ(r.kind, "TaskStart") << text;
            EXPECT_EQ(r.task, text.substr(text.find("address: ") + 9, 10)) << text;
            ++taskStarts;
        }
    }
    EXPECT_EQ(corrupt, 2);
    int taskStartLines = 0;
    for (const std::string& l : lines) taskStartLines += !stampOf(l).empty() && l.find(") TaskStart ") != std::string::npos;
    EXPECT_GE(taskStartLines, 5);
    EXPECT_EQ(taskStarts, taskStartLines);
}

namespace {

// A kind of line of a merged file and the level lnav gives it: the level the target gave the
// entry where it gives one, the lowest for an event of the highest severity number (the numbers
// of syslog), damage an error, doubt a warning, the rest info.
struct Graded {
    bool entry;  // an entry line; else a line that follows one, with its entry's timestamp ("*")
    std::string body;
    const char* level;
};

const Graded kGraded[] = {
    {true, "EIDLargeDataStr_Error: (00000300) \"PUSCH decode failed: ue 0x4b\"", "error"},
    {true, "EIDLargeDataStr_Warning: (00000301) \"job pdsch_encode late by 37 us (sf 4)\"", "warning"},
    {true, "EIDLargeDataStr_Info: (00000302) \"antenna 1: calibrated, gain 2.05 dB\"", "info"},
    {true, "EIDLargeDataStr_Debug: (00000303) \"dl/ul/ctrl depth 3\"", "debug"},
    {true, "EIDLargeDataStr_Vip: (00000100) \"cell 1 IDLE -> CONFIGURING\"", "notice"},
    {true, "EIDLargeDataStr: (00000101) \"task dl_scheduler started on core 1\"", "info"},
    // The target's grade wins over the words of its text.
    {true, "EIDLargeDataStr_Debug: (00000304) \"WARNING: CORRUPTION DETECTED in test vector 2\"", "debug"},
    {true, "EIDLargeDataStr_Info: (00000305) \"Warning: retry 1\"", "info"},
    {true, "EIDLargeDataStr_Error: (00000306) \"WARNING: queue full\"", "error"},
    {true, "Event Severity 0, phy_app.c, lineNo 223: PUSCH decode failure 0x4b  0x3 ", "fatal"},
    {true, "Event Severity 1, phy_app.c, lineNo 223: PUSCH decode failure 0x4b  0x3 ", "critical"},
    {true, "Event Severity 2, phy_app.c, lineNo 223: PUSCH decode failure 0x4b  0x3 ", "critical"},
    {true, "Event Severity 3, phy_app.c, lineNo 223: PUSCH decode failure 0x4b  0x3 ", "error"},
    {true, "Event Severity 4, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "warning"},
    {true, "Event Severity 5, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "notice"},
    {true, "Event Severity 6, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "info"},
    {true, "Event Severity 6, sched.c, lineNo 321: WARNING 0x1f ", "info"},
    {true, "Event Severity 7, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "debug"},
    {true, "Event Severity 8, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "debug"},
    {true, "Event Severity 12, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "debug"},
    {true, "Event Severity 31, sched.c, lineNo 321: late feedback 0x1f  0x200 ", "debug"},
    {true, "Event Severity 255, sched.c, lineNo -1: late feedback ", "debug"},
    {true, "TaskStart  address: 0x80000838", "info"},
    {true, "EIDTaskSwitch  address: 0x80000a80  idEU: 00000011  IRP: 80000c08", "info"},
    {true, "MsgSent address: 0x00009004 CELLC_WARNING_MESSAGE_REQ_MSG data: 00000ae8 ", "info"},
    {true, "String Trace: WARNING: low stack", "warning"},
    {true, "UNKNOWN EntryId 3 (0x03), Data Length (including data header) 2: (0x2) ", "warning"},
    {false, "   CORRUPTION DETECTED: Entry data length (300) is greater than the max allowed (256).", "error"},
    {false, "   UNKNOWN Entry Id (0x7f) found: this Entry will NOT be decoded.", "error"},
    {false, "   Trying to find a new valid Entry", "info"},
    {false, "Corrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the HB", "error"},
    {false, "Corrupted HB, nothing for reconstruction found", "error"},
    {false, "History Buffer corruption detected, first u32 word 0x00000000 not equal to HISTBUF_MARKER 0xfefefefe, "
            "EXITING!", "error"},
    {false, "History buffer corrupted, program terminated!", "error"},
    {false, "HB corrupted, potential error: Freeze mechanism doesn't work. Start analysis at top of HB:", "error"},
    {false, "This HB has some corrupted Entries that have been skipped.", "warning"},
    {false, "!!!!! time sync. might be lost for the following events !!!!!", "warning"},
    {false, "WARNING: Next decoded file is the LAST file and the LAST Entry might be incomplete", "warning"},
    {false, "Program finished", "info"},
};

}  // namespace

TEST_F(LnavFormat, EachKindOfLineHasItsLevel) {
    // A merged file of one entry per kind (a line that follows an entry comes after a task start),
    // a millisecond apart.
    std::string text = "levels of each kind of line\n";
    for (size_t i = 0; i < sizeof kGraded / sizeof kGraded[0]; ++i) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "0|C <14.12 06:45:%02zu.%03zu000>", 12 + i / 1000, i % 1000);
        text += stamp;
        text += kGraded[i].entry ? "(1. 100.0. 11-0000000123450b85) " : "* ";
        text += kGraded[i].body + "\n";
    }
    qt::TempDir dir;
    dir.write("merged.txt", text);
    const std::vector<Row> rows = messages(home, dir.file("merged.txt"));
    ASSERT_EQ(rows.size(), sizeof kGraded / sizeof kGraded[0]);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].line, static_cast<int>(i + 1));
        EXPECT_EQ(rows[i].level, kGraded[i].level) << kGraded[i].body;
    }
}

namespace {

// The lines of the README's section on lnav.
std::vector<std::string> readmeLnavSection() {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& l : qt::lines(qt::readFile(kSource + "/README.md"))) {
        if (inside && l.rfind("## ", 0) == 0) break;
        if (inside) out.push_back(l);
        if (l == "## Reading decoded files in lnav") inside = true;
    }
    EXPECT_FALSE(out.empty());
    return out;
}

// `text` without the blanks that end its lines: lnav pads the columns of its tables.
std::string withoutTrailingBlanks(const std::string& text) {
    std::string out;
    for (std::string l : qt::lines(text)) {
        l.erase(l.find_last_not_of(' ') + 1);
        out += l + "\n";
    }
    return out;
}

}  // namespace

// Every "$ lnav ..." line of the README's lnav section, run in the order shown in a copy of the
// files it names with a fresh HOME, succeeds and prints the lines shown below it. A command that
// opens lnav's screen is run headless (-n), which prints the view: the file. A folder under ~
// that a command's comment names holds the installed format afterwards.
TEST(LnavFormatReadme, TheCommandsShownRunAsShown) {
    qt::TempDir home, dir;
    size_t commands = 0, viewed = 0, installed = 0;
    const std::vector<std::string> section = readmeLnavSection();
    for (size_t i = 0; i < section.size(); ++i) {
        if (section[i].rfind("    $ lnav ", 0) != 0) continue;
        ++commands;
        std::string expected;
        for (size_t k = i + 1; k < section.size() && section[k].rfind("    ", 0) == 0 && section[k].rfind("    $ ", 0) != 0;
             ++k)
            expected += section[k].substr(4) + "\n";
        std::string comment;
        std::vector<std::string> args = qt::shellWords(section[i].substr(6), &comment);
        args.erase(args.begin());  // "lnav"
        std::string viewedFile;
        for (const std::string& a : args)
            if (!a.empty() && a[0] != '-' && a[0] != ';' && std::ifstream(kSource + "/" + a)) {
                dir.write(a, qt::readFile(kSource + "/" + a));
                viewedFile = a;
            }
        const bool interactive = std::find(args.begin(), args.end(), "-n") == args.end() &&
                                 std::find(args.begin(), args.end(), "-i") == args.end();
        if (interactive) args.insert(args.begin(), "-n");
        std::string out;
        EXPECT_EQ(lnav(home, args, &out, dir.path()), 0) << section[i] << "\n" << out;
        EXPECT_EQ(out.find("error:"), std::string::npos) << section[i] << "\n" << out;
        if (interactive) {
            ASSERT_FALSE(viewedFile.empty()) << section[i];
            EXPECT_TRUE(expected.empty()) << section[i];
            EXPECT_EQ(out, dir.read(viewedFile)) << section[i];
            ++viewed;
        } else if (!expected.empty()) {
            EXPECT_EQ(withoutTrailingBlanks(out), expected) << section[i];
        } else {
            EXPECT_FALSE(out.empty()) << section[i];
        }
        const size_t tilde = comment.find("~/");
        if (tilde != std::string::npos) {
            const std::string folder = comment.substr(tilde + 2, comment.find_first_of(" ,;)", tilde) - tilde - 2);
            EXPECT_TRUE(home.exists(folder + "quarnel_log.json")) << folder << " (" << section[i] << ")\n" << out;
            ++installed;
        }
    }
    EXPECT_GE(commands, 4u);
    EXPECT_EQ(viewed, 1u);
    EXPECT_EQ(installed, 1u);
}
