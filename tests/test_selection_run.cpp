// The selection options on a decoding run: which entries each output prints, in every time
// domain, by task and by kind; the header and the end are printed whatever is selected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dump_builder.h"
#include "support/in_process.h"

namespace {

constexpr uint32_t T0 = 12288000;  // the tick sync and the UTC reference: 10 ms after tick 0
constexpr uint32_t TASK_A = 0x80001000, TASK_B = 0x80002000;

// Ticks `us` microseconds after T0 at 1228.8 ticks per microsecond.
uint32_t at(uint64_t us) { return T0 + static_cast<uint32_t>(us * 12288 / 10); }

// Ten string traces "s0" to "s9", one per millisecond from T0 on; task A runs from s0, task B from
// s5. UTC reference 2014-01-30 15:35:26.000 at T0; the sync puts T0 at radio time 1.100.0.0.
qt::Dump tenMilliseconds() {
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(1, 100, 0, 0));
    for (uint32_t i = 0; i < 10; ++i) {
        if (i == 0 || i == 5) d.entryData(10, at(1000 * i), 0, i == 0 ? TASK_A : TASK_B, {0x11, 0x22});
        d.entryData(6, at(1000 * i + 1), 0, i, qt::textWords("s" + std::to_string(i)));
    }
    d.validity();
    return d;
}

// The texts of the string traces a text holds, in order.
std::string strings(const std::string& text) {
    std::string found;
    for (const std::string& l : qt::lines(text)) {
        const size_t p = l.find(" dec): s");
        if (p != std::string::npos) found += l.substr(p + 7) + " ";
    }
    return found;
}

TEST(SelectionRun, EveryDomainTaskAndKindChoosesTheEntriesPrinted) {
    struct Case {
        std::vector<std::string> options;
        const char* strings;  // the string traces printed
        int switches;         // the task switches printed
    };
    const Case cases[] = {
        {{}, "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 ", 2},
        {{"--kind", "EIDString"}, "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 ", 0},
        {{"--kind", "EIDTaskSwitch"}, "", 2},
        {{"--kind", "EIDTaskSwitch,EIDString"}, "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 ", 2},
        {{"--task", "0x80002000"}, "s5 s6 s7 s8 s9 ", 1},
        {{"--task", "0x80001000", "--task", "0x80002000"}, "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 ", 2},
        {{"--task", "0x80003000"}, "", 0},
        // UTC: s3 is 3.001 ms after the reference (printed one microsecond less, as every UTC text).
        {{"--since", "2014-01-30 15:35:26.003", "--until", "2014-01-30 15:35:26.005999"}, "s3 s4 s5 ", 1},
        {{"--since", "2014-01-30T15:35:26.008"}, "s8 s9 ", 0},
        {{"--until", "2014-01-30 15:35:25.999"}, "", 0},
        {{"--since", "15:35:26.007"}, "s7 s8 s9 ", 0},
        // A window of times of day across midnight holds nothing of this afternoon.
        {{"--since", "23:59:59", "--until", "00:00:01"}, "", 0},
        {{"--since", "0x00bb9000"}, "s1 s2 s3 s4 s5 s6 s7 s8 s9 ", 1},  // T0 + 1 ms of ticks
        {{"--until", "0x00bb9000"}, "s0 ", 1},
        // Radio time: s6 is in subframe 6 of frame 100 (a subframe a millisecond).
        {{"--since", "1.100.6.0", "--until", "1.100.7.999"}, "s6 s7 ", 0},
        {{"--since", "1.100.9.0", "--until", "1.100.1.999"}, "s0 s1 s9 ", 1},  // a window wrapping around
        // s9 is the last entry: 2 ms before it is s7's time exactly.
        {{"--last", "2ms"}, "s7 s8 s9 ", 0},
        {{"--last", "1.5ms"}, "s8 s9 ", 0},
        {{"--last", "2ms", "--kind", "EIDTaskSwitch"}, "", 0},
        {{"--kind", "EIDString", "--task", "0x80001000", "--since", "15:35:26.002"}, "s2 s3 s4 ", 0},
    };
    const qt::Dump d = tenMilliseconds();
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& o : c.options) what += o + " ";
        const qt::RunResult r = qt::decodeDump(d, c.options);
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(strings(r.out), c.strings) << what;
        size_t switches = 0;
        for (const std::string& l : qt::lines(r.out)) switches += l.find("EIDTaskSwitch  address") != std::string::npos;
        EXPECT_EQ(switches, static_cast<size_t>(c.switches)) << what;
        // The header and the end are there whatever is chosen.
        EXPECT_NE(r.out.find("UTC reference at: 2014-01-30"), std::string::npos) << what;
        EXPECT_NE(r.out.find("History Buffer end successfully detected"), std::string::npos) << what;
    }
}

TEST(SelectionRun, TheJsonLinesHoldTheSameEntriesAndCountThemAll) {
    const qt::RunResult r = qt::decodeDump(tenMilliseconds(), {"--last", "2ms", "--json", "x.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t entries = 0;
    for (const std::string& l : qt::lines(r.json)) entries += l.rfind("{\"type\":\"entry\"", 0) == 0;
    EXPECT_EQ(entries, 3u) << r.json;
    // 13 entries decoded (the sync, two switches, ten strings), 3 of them selected.
    EXPECT_NE(r.json.find("\"entries\":13,\"selected\":3"), std::string::npos) << r.json;
}

TEST(SelectionRun, MalformedValuesAreUsageErrors) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    const Case cases[] = {
        {{"--since", "12:xx"}, "quarnel: option '--since': not a time of day: 12:xx; see 'quarnel --help'"},
        {{"--until", "2014-02-30 00:00"}, "quarnel: option '--until': no such date: 2014-02-30 00:00"},
        {{"--last", "5"}, "quarnel: option '--last': no unit (ns, us, ms, s, min): 5"},
        {{"--kind", "MsgSent,Nothing"}, "quarnel: option '--kind': no entry kind is named 'Nothing'"},
        {{"--task", "0xZZ"}, "quarnel: option '--task': not a task address"},
        {{"--since", "%s%n"}, "quarnel: option '--since': not a time: %s%n"},
    };
    for (const Case& c : cases) {
        const qt::RunResult r = qt::decodeDump(tenMilliseconds(), c.options);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find("Invalid command line!"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace

namespace {

// The sync notice comes with the first entry printed that has lost the sync, whichever that is.
TEST(SelectionRun, SyncNoticesFollowTheEntriesPrinted) {
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(1, 100, 0, 0));
    d.entryData(6, at(0), 0, 0, qt::textWords("s0"));
    d.entryData(6, at(20000), 0, 1, qt::textWords("s1"));  // 20 ms after the sync: more than 10.02 ms
    d.entryData(6, at(21000), 0, 2, qt::textWords("s2"));
    d.validity();
    const std::string lost = "!!!!! time sync. might be lost for the following events !!!!!";
    struct Case {
        std::vector<std::string> options;
        const char* before;  // the string trace the notice comes before; empty: no notice
    };
    const Case cases[] = {
        {{}, "s1"},
        {{"--since", "15:35:26.020500"}, "s2"},
        {{"--kind", "EIDString", "--until", "15:35:26.000999"}, ""},
    };
    for (const Case& c : cases) {
        const qt::RunResult r = qt::decodeDump(d, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t notice = r.out.find(lost);
        if (!*c.before) {
            EXPECT_EQ(notice, std::string::npos) << r.out;
            continue;
        }
        ASSERT_NE(notice, std::string::npos) << r.out;
        const size_t next = r.out.find(" dec): s", notice);
        ASSERT_NE(next, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(next + 7, 2), c.before) << r.out;
        EXPECT_EQ(r.out.find(lost, notice + 1), std::string::npos) << "once: " << r.out;
    }
}

}  // namespace
