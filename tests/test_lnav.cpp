// The lnav log format of share/lnav/formats/quarnel.json, installed with `lnav -i` into a scratch
// HOME and run by real lnav, headless: every entry line of the decoded examples and of a merged file
// is a log message of the right kind at the time its text shows, in time order; corruption texts
// of a merged file are errors.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

struct Row {
    int line;
    std::string time, level, kind, msgName, severity, logId;
};

// lnav with its configuration in `home`.
int lnav(const qt::TempDir& home, const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {"env", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file(".config"), "lnav"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qt::runTool(argv, out);
}

// The messages lnav finds in `file` with the Quarnel format, in file order. Line 0 is left out: it
// is never an entry, and lnav 0.11 aborts when it reads a column of this format on an empty first
// line (a merged file starts with one).
std::vector<Row> messages(const qt::TempDir& home, const std::string& file) {
    std::string out;
    EXPECT_EQ(lnav(home,
                   {"-n", "-c",
                    ";SELECT log_line, log_time, log_level, ifnull(kind, ''), ifnull(msg_name, ''), "
                    "ifnull(severity, ''), ifnull(log_id, '') FROM quarnel_log WHERE log_line > 0 ORDER BY log_line",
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
        cell.resize(7);
        rows.push_back({std::stoi(cell[0]), cell[1], cell[2], cell[3], cell[4], cell[5], cell[6]});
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
    std::string kind, level, msgName, severity, logId;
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
    }
}

class LnavFormat : public ::testing::Test {
protected:
    void SetUp() override {
        std::string out;
        ASSERT_EQ(lnav(home, {"-i", std::string(QUARNEL_SOURCE_DIR) + "/share/lnav/formats/quarnel.json"}, &out), 0)
            << out;
        ASSERT_NE(out.find("installed"), std::string::npos) << out;
    }
    qt::TempDir home;
};

}  // namespace

TEST_F(LnavFormat, DecodedExampleEntriesHaveTheirKindsAndTimes) {
    const std::string file = std::string(QUARNEL_SOURCE_DIR) + "/examples/hb_example.txt";
    const std::vector<Row> rows = messages(home, file);
    expectEveryEntryLine(qt::readFile(file), rows);

    // The example holds one entry of each kind that needs no target image, in this order.
    expectKinds(rows, {
        {"TaskStart", "info", "", "", ""},
        {"EIDTaskSwitch", "info", "", "", ""},
        {"String Trace", "info", "", "", ""},
        {"Event", "notice", "", "3", ""},
        {"MsgRcvd", "info", "PHY_CCPCH_SEND_REQ_MSG", "", ""},
        {"MsgSent", "info", "AIF_PIC_CONF_RESP_MSG", "", ""},
        {"MsgLatencyPoint", "info", "", "", ""},
        {"MsgDifference", "info", "", "", ""},
        {"TRACE_PBCH_QUEUEING_INFO_1", "info", "", "", ""},
        {"TRACE_PDSCH_CRC", "info", "", "", ""},
        {"PHY TX", "info", "", "", "1"},
        {"PHY TX", "info", "", "", "2"},
        {"PHY TX", "info", "", "", "3"},
        {"EIDTestEntry", "info", "", "", ""},
        {"TimerDeregister", "info", "", "", ""},
        {"TaskEnd", "info", "", "", ""},
    });
}

// The firmware example: entries followed by payload dumps, data lines and the freeze texts, and
// the kinds of formatted, large-data and radio-data traces.
TEST_F(LnavFormat, DecodedFirmwareExampleEntriesHaveTheirKindsAndTimes) {
    const std::string file = std::string(QUARNEL_SOURCE_DIR) + "/examples/hb_firmware.txt";
    const std::vector<Row> rows = messages(home, file);
    expectEveryEntryLine(qt::readFile(file), rows);
    auto k = [](const char* kind) { return Kind{kind, "info", "", "", ""}; };
    auto msg = [](const char* kind, const char* name) { return Kind{kind, "info", name, "", ""}; };
    auto phyTx = [](const char* id) { return Kind{"PHY TX", "info", "", "", id}; };
    expectKinds(rows, {
        k("TaskStart"), msg("MsgRcvd", "PHY_DL_CELL_RECONFIGURATION_REQ_MSG"), k("EIDFormatted"),
        k("EIDLargeDataStr_Vip"), msg("MsgRcvd", "PHY_PRACH_SETUP_REQ_MSG"), k("EIDLargeDataStr"),
        msg("MsgSent", "PHY_PRACH_SETUP_RESP_MSG"), k("MsgLatencyPoint"), k("MsgDifference"),
        k("EIDLargeDataStr_Vip"), k("String Trace"), k("TaskEnd"),
        k("EIDTaskSwitch"), msg("MsgRcvd", "PHY_PRACH_SETUP_RESP_MSG"), k("TRACE_PBCH_QUEUEING_INFO_1"),
        k("EIDFormatted"), phyTx("1"), k("EIDHexData"), k("TRACE_PDSCH_CRC"), k("EIDLargeDataID"), k("EIDFormatted"),
        msg("MsgSent", "PHY_PRACH_SETUP_REQ_MSG"),
        k("EIDTaskSwitch"), msg("MsgRcvd", "PHY_PRACH_SETUP_REQ_MSG"), k("EIDLargeDataStr"),
        msg("MsgSent", "PHY_SRS_CELL_MEAS_IND_MSG"), k("EIDFormatted"),
        k("EIDRadData"), k("EIDRadData"), k("EIDLargeDataStr_Error"), {"Event", "notice", "", "3", ""}, phyTx("2"),
        k("EIDDecData"), k("EIDFormatted"), k("EIDLargeDataStr_Warning"), phyTx("3"), k("TimerDeregister"),
        k("EIDTestEntry"), k("EIDFormatted"), k("EIDLargeDataStr_Info"), k("EIDLargeDataStr_Debug"),
        k("EIDIntervalMon"), k("EIDTraceReset"), k("EIDLomFreeze"),
        k("EIDLomUnfreeze"), k("TaskEnd"),
    });
}

TEST_F(LnavFormat, MergedFileEntriesAreInTimeOrderAndCorruptionIsAnError) {
    qt::TempDir dir;
    dir.write("hb_example.bin", qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/examples/hb_example.bin"));
    dir.write("PhyTxLog.csv", qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/examples/PhyTxLog.csv"));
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

    // Corruption texts (the entry's own and the walk's) are errors, nothing else is; every task
    // start, in the sorted part or in a header part, is one.
    const std::vector<std::string> lines = qt::lines(merged);
    int corrupt = 0, taskStarts = 0;
    for (const Row& r : rows) {
        const std::string& text = lines.at(static_cast<size_t>(r.line));
        if (text.find("CORRUPTION DETECTED") != std::string::npos || text.find("corruption detected") != std::string::npos) {
            EXPECT_EQ(r.level, "error") << text;
            ++corrupt;
        } else {
            EXPECT_NE(r.level, "error") << text;
        }
        if (text.find(") TaskStart ") != std::string::npos) {
            EXPECT_EQ(r.kind, "TaskStart") << text;
            ++taskStarts;
        }
    }
    EXPECT_EQ(corrupt, 2);
    int taskStartLines = 0;
    for (const std::string& l : lines) taskStartLines += !stampOf(l).empty() && l.find(") TaskStart ") != std::string::npos;
    EXPECT_GE(taskStartLines, 5);
    EXPECT_EQ(taskStarts, taskStartLines);
}
