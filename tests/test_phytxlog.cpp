// PhyTxLog.csv and PHY TX log events (EntryId 25), end to end: locating the file, the table's
// texts and value counts with the file's quirks, printing events, undefined ids and hostile files.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/writer.h"
#include "dump/context.h"
#include "entries/phytxlog.h"
#include "support/in_process.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/entry_record.h"

namespace {

using qt::expectLines;
using qt::ticks;

// Builds small dumps and csv files in temporary folders, decodes them, and compares the printed
// lines, or loads a table directly and inspects its rows. A log event holds no count of its
// values, so the decoder learns the length of the entry from the csv row of its id. Many tests
// therefore put a plain trace behind the event: its line appears where the wanted text says only
// if the event took the right number of words. Tests of whole runs go through qt::decodeWith or
// qt::decodeIn, while tests of rows and records call parsePhyTxLog on a Session first, because the
// lookups need the loaded table.
constexpr uint16_t EID_LOG_EVENT = 25;
constexpr uint16_t EID_TRACE = 5;
const std::string END_LINE = qt::END_LINE;
// The double quote in front of Output is needed for that column to be recognised. Comment stands
// last because a role heading in the last column keeps the line end and is not matched.
const std::string HEADINGS = "Log Id;Message Text;\"Output (kind)\";Var 1;Var 2;Var 3;Comment\n";
const std::string INCLUDE_PATH = "C_Application/SC_PHY/SS_PHY_TX/Include/PhyTxLog.csv";

// The id is the low 16 bits of param. The line carries no tick prefix, unlike a decoded event.
std::string undefinedLine(uint32_t id) {
    return "Log Event found but unable to decode because LogId:" + std::to_string(id) + " not defined in .csv file used.";
}

// Messages about the working directory show it with links resolved, so expected paths must be
// resolved the same way. When realpath fails, for instance on a path that does not exist, the
// input comes back unchanged.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Log event: header words, then the values (no data length word).
qt::Dump& logEvent(qt::Dump& d, uint32_t t, uint32_t param, const std::vector<uint32_t>& values) {
    d.entry(EID_LOG_EVENT, t, 0, param);
    // Nothing here compares the number of values with the csv row, so a caller must pass as many
    // as the row names, plus one for the cell id of a cell-filtered output, if the next entry is
    // to follow directly.
    return d.words(values);
}

// A plain trace used as the entry after an event: it is printed only when the walk found it.
qt::Dump& marker(qt::Dump& d, uint32_t t) { return d.entryData(EID_TRACE, t, 0, 33, {0x55}); }
// The single data word 0x55 is printed with eight hex digits, and the blank after it belongs to
// the line.
std::string markerLine(uint32_t t) { return ticks(t) + "TRACE_PHICH_SYMBOLS, data: 00000055 "; }

// The csv gets the default name in the working directory, so no -csv option is needed. Without -SC
// PHY a log event gives a notice instead of its text.
qt::RunResult runPhy(const std::string& csv, const qt::Dump& d) {
    return qt::decodeWith({{"hb.bin", d.binary()}, {"PhyTxLog.csv", csv}}, {"-b", "hb.bin", "-SC", "PHY"});
}

// Sets TMPDIR for the scope, so that a TempDir is created inside a chosen folder.
struct TmpDirEnv {
    // A copy, because the pointer from getenv may become invalid once setenv changes the variable.
    std::string old;
    // Tells an unset variable from an empty one, so that the destructor can remove it rather than
    // leave it empty.
    bool had;
    explicit TmpDirEnv(const std::string& dir) {
        const char* o = getenv("TMPDIR");
        had = o != nullptr;
        if (had) old = o;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    // Runs on an early return from a failed ASSERT too, so later tests see the environment they
    // started with.
    ~TmpDirEnv() {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

TEST(PhyTxLog, EventsPrintTextsAndValuesAndUndefinedIdsAreSkipped) {
    // Ids 12 to 14 and 40 leave a gap in the table, which gives two kinds of undefined id: 20 lies
    // in the gap and 41 behind the end.
    const std::string csv = HEADINGS +
                            "12;UL grant;cell-filtered SysLog;ueIdx;prb;;\n"
                            "13;DL assign;SysLog;ueIdx;prb;;\n"
                            "14;No values;SysLog;;;;\n"
                            "40;Last;SysLog;;;;\n";
    qt::Dump d;
    // Three values for two named cells: the cell-filtered output puts lnCelId in front, so 1 is
    // the cell id, 7 the ueIdx and 50 (0x32) the prb.
    logEvent(d, 0x10, 12, {1, 7, 50});
    logEvent(d, 0x20, 13, {5, 0xffffffffu});
    logEvent(d, 0x30, 0xabcd000eu, {});  // the high half of param is not part of the id
    // With no row there is no known length, so the walk has to search past 0x77 and 0x88 to reach
    // the marker behind them.
    logEvent(d, 0x40, 20, {0x77, 0x88});  // inside the table but never defined
    marker(d, 0x50);
    logEvent(d, 0x60, 41, {});  // beyond the largest id of the file
    marker(d, 0x70);
    // The largest id of the file must still be found, which guards the upper bound of the table
    // against being one too small.
    logEvent(d, 0x80, 40, {});
    d.validity();
    qt::RunResult r = runPhy(csv, d);
    EXPECT_EQ(r.status, 0);
    expectLines(r.out, {ticks(0x10) + "PHY TX 12:UL grant: lnCelId,ueIdx,prb=0x1,0x7,0x32",
                        ticks(0x20) + "PHY TX 13:DL assign: ueIdx,prb=0x5,0xffffffff",
                        ticks(0x30) + "PHY TX 14:No values: ",
                        undefinedLine(20),
                        markerLine(0x50),
                        undefinedLine(41),
                        markerLine(0x70),
                        ticks(0x80) + "PHY TX 40:Last: ",
                        "",
                        END_LINE});
}

// Each case: a file, one event, and the text printed behind "PHY TX ".
TEST(PhyTxLog, TableQuirks) {
    struct Case {
        const char* what;
        std::string csv;
        uint32_t id;
        // As many as the row takes, since the marker behind the event is expected right after
        // them.
        std::vector<uint32_t> values;
        std::string text;
    };
    // Var 1 is kept away from the last column, where its heading would not be recognised and the
    // cells to its left would count as value names.
    const std::string h = "Log Id;Message Text;\"Output x\";Var 1;Var 2;Var 3\n";
    // The text grows cell by cell from left to right. In the case without Var 1, n is counted as
    // the first value, then the Message Text cell replaces what was built so far. The comma before
    // a remains, giving ",a,b=" for three values. The ": " comes with the output cell, so an
    // unrecognised Output heading gives "20:Ta=".
    const std::vector<Case> cases = {
        {"an empty value cell ends the record", h + "20;T;SysLog;a;;b;\n", 20, {1}, "20:T: a=0x1"},
        {"last value cell without ';' keeps the marking star", h + "20;T;SysLog;a;b\n", 20, {1, 2},
         "20:T: a,b*=0x1,0x2"},
        {"CR LF line ends read like LF", h + "20;T;SysLog;a;b\r\n", 20, {1, 2}, "20:T: a,b*=0x1,0x2"},
        {"last line without line end loses nothing", h + "20;T;SysLog;a;b", 20, {1, 2}, "20:T: a,b*=0x1,0x2"},
        {"cell-filtered output adds the cell id as first value", h + "20;T;cell-filtered SysLog;;\n", 20, {3},
         "20:T: lnCelId=0x3"},
        {"cell-filtered output with a trailing blank is another kind", h + "20;T;cell-filtered SysLog ;a;;\n", 20,
         {1}, "20:T: a=0x1"},
        {"empty message text shows its marking star", h + "20;;SysLog;a;;\n", 20, {1}, "20:*: a=0x1"},
        {"no Var 1 heading: every column without a role holds a value name",
         "Log Id;Note;Message Text;\"Output x\";A;B\n20;n;T;SysLog;a;b;;\n", 20, {1, 2, 3},
         "20:T: ,a,b=0x1,0x2,0x3"},
        {"with Var 1 the columns left of it are ignored",
         "Log Id;Note;Message Text;\"Output x\";Var 1;B\n20;n;T;SysLog;a;b;;\n", 20, {1, 2}, "20:T: a,b=0x1,0x2"},
        {"a role heading in the last column keeps the line end and is not recognised",
         "Log Id;Note;Message Text;\"Output x\";Var 1\n20;n;T;SysLog;a;;\n", 20, {1, 2}, "20:T: ,a=0x1,0x2"},
        {"an Output heading without the double quote leaves the output column without role",
         "Log Id;Message Text;Output x;Var 1;Var 2\n20;T;SysLog;a;;\n", 20, {1}, "20:Ta=0x1"},
        {"an empty line defines id 0 with an empty text", h + "\n20;T;SysLog;;\n", 0, {}, ""},
        {"a repeated id: the later record describes the row alone",
         h + "20;First;SysLog;a;b;;\n20;Second;SysLog;c;;\n", 20, {9}, "20:Second: c=0x9"},
        {"the largest possible log id", h + "65535;Top;SysLog;a;;\n", 0xffff, {1}, "65535:Top: a=0x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::Dump d;
        logEvent(d, 0x10, c.id, c.values);
        // A wrong value count for the row would move the walk off this entry or make it print
        // value words as something else.
        marker(d, 0x20);
        d.validity();
        qt::RunResult r = runPhy(c.csv, d);
        EXPECT_EQ(r.status, 0);
        expectLines(r.out, {ticks(0x10) + "PHY TX " + c.text, markerLine(0x20)});
    }
}

// Ids that no event can name (above 16 bits, negative) get no row and cost no memory; a first
// cell of 4000000000 must neither allocate a giant table nor end the run.
TEST(PhyTxLog, IdsOutsideTheTableHaveNoRow) {
    // The second id does not fit in 64 bits either. Row 30 comes last to show that loading goes on
    // after the rejected records.
    const std::string csv = HEADINGS +
                            "4000000000;Huge;SysLog;a;;\n"
                            "99999999999999999999999;Overflow;SysLog;a;;\n"
                            "70000;Big;SysLog;a;;\n"
                            "-3;Negative;SysLog;a;;\n"
                            "30;Small;SysLog;a;;\n";
    qt::Dump d;
    // Row 70000 must not be stored under its low 16 bits, or this event would print "Big" instead
    // of the undefined notice.
    logEvent(d, 0x10, 70000, {});  // 70000 & 0xffff = 4464
    marker(d, 0x20);
    logEvent(d, 0x30, 30, {6});
    d.validity();
    qt::RunResult r = runPhy(csv, d);
    EXPECT_EQ(r.status, 0);
    expectLines(r.out, {undefinedLine(70000 & 0xffff), markerLine(0x20), ticks(0x30) + "PHY TX 30:Small: a=0x6"});
}

// The value counts that the entry-length rule reads, straight from a loaded table.
TEST(PhyTxLog, ValueCountsOfTheLoadedTable) {
    qt::TempDir dir;
    dir.write("t.csv", HEADINGS +
                           "12;UL grant;cell-filtered SysLog;ueIdx;prb;;\n"
                           "13;DL assign;SysLog;ueIdx;;\n"
                           "70000;Big;SysLog;a;b;;\n"
                           "65535;Top;SysLog;a;b;c;\n"
                           "4000000000;Huge;SysLog;a;;\n");
    RunOptions opt;
    // A path with a folder in it is reported as given, which is why the message below repeats it
    // unresolved.
    opt.csvPath = dir.file("t.csv");
    Writer out, err;
    Session run(opt, out, err);
    EXPECT_TRUE(parsePhyTxLog(run));
    EXPECT_EQ(out.str(), "PhyTxLog.csv found in " + dir.file("t.csv") + "\n\n");
    // A borrowed pointer: the table belongs to run, which must outlive t.
    const PhyTxLogTable* t = run.csv.get();
    // Two named cells and the cell id of the cell-filtered output.
    EXPECT_EQ(phyTxLogNumValues(t, 12), 3u);
    EXPECT_EQ(phyTxLogNumValues(t, 13), 1u);
    EXPECT_EQ(phyTxLogNumValues(t, 14), 0u);  // inside the table, not defined
    EXPECT_EQ(phyTxLogNumValues(t, 65535), 3u);
    // Storing and looking up by the low 16 bits would give the 2 values of the "Big" record here.
    EXPECT_EQ(phyTxLogNumValues(t, 70000), 0u);  // wider than a log id: no row
    EXPECT_EQ(phyTxLogNumValues(t, 4000000000u), 0u);
}

// Texts are cut at 999 characters. Without a Message Text column nothing replaces the text of a
// repeated id, so its three records pile up beyond the limit.
TEST(PhyTxLog, LongTextsAreCutAt999Characters) {
    const std::string a(400, 'a'), b(400, 'b'), c(400, 'c');
    const std::string csv = "Log Id;\"Output x\";Var 1;Var 2\n"
                            "7;SysLog;" + a + ";;\n"
                            "7;SysLog;" + b + ";;\n"
                            "7;SysLog;" + c + ";;\n";
    // The id and its colon are absent because they come with the Message Text cell, which this
    // file lacks. The pieces have 403, 404 and 404 characters, 1211 in all, so the cut at 999
    // falls 189 letters into c and drops the last "=".
    const std::string full = ": " + a + "=: ," + b + "=: ," + c + "=";
    qt::Dump d;
    // Each of the three records adds one value, and the cut shortens the text but not the count,
    // so three words are still read.
    logEvent(d, 0x10, 7, {1, 2, 3});
    marker(d, 0x20);
    d.validity();
    qt::RunResult r = runPhy(csv, d);
    EXPECT_EQ(r.status, 0);
    // Makes sure the text really passes the limit, as the substr below would otherwise hide a test
    // that cuts nothing.
    ASSERT_GT(full.size(), 999u);
    expectLines(r.out, {ticks(0x10) + "PHY TX " + full.substr(0, 999) + "0x1,0x2,0x3", markerLine(0x20)});
}

// Lines of any length and binary content are read in pieces without harm; a well-formed record
// after them still counts.
TEST(PhyTxLog, HostileFilesAreReadSafely) {
    std::string garbage;
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after short
        // periods.
        garbage.push_back(static_cast<char>(x >> 16));
    }
    // Covers three kinds of excess: 5000 empty cells in a line, an id of 3000 digits and a message
    // text of 2500 characters.
    std::string longLines(5000, ';');
    longLines += "\n" + std::string(3000, '7') + "\n1;" + std::string(2500, 'x') + ";SysLog;v;;\n";
    // The length 5 is needed, since a string built from the bare literal would end at its first
    // zero byte and be empty.
    for (const std::string& middle : {garbage, longLines, std::string("\0\0;\0\n", 5)}) {
        // The line end after middle closes an unfinished last line, so that record 12 starts in
        // its own first cell.
        const std::string csv = HEADINGS + middle + "\n12;UL grant;SysLog;ueIdx;;\n";
        qt::Dump d;
        logEvent(d, 0x10, 12, {1});
        marker(d, 0x20);
        d.validity();
        qt::RunResult r = runPhy(csv, d);
        EXPECT_EQ(r.status, 0);
        expectLines(r.out, {ticks(0x10) + "PHY TX 12:UL grant: ueIdx=0x1", markerLine(0x20)});
    }
}

TEST(PhyTxLog, LocatingTheFile) {
    const std::string csv = HEADINGS + "12;UL grant;SysLog;ueIdx;;\n";
    qt::Dump d;
    logEvent(d, 0x10, 12, {1});
    d.validity();
    const std::string decoded = ticks(0x10) + "PHY TX 12:UL grant: ueIdx=0x1";
    {
        SCOPED_TRACE("no -csv, the file in the working directory");
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        dir.write("PhyTxLog.csv", csv);
        qt::RunResult r = qt::decodeIn(dir, {"-b", "hb.bin", "-SC", "PHY"});
        expectLines(r.out, {"PhyTxLog.csv found in current working directory: " + realPath(dir.path()), ""});
        expectLines(r.out, {decoded});
    }
    {
        SCOPED_TRACE("-csv with a path");
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        dir.write("sub/table.csv", csv);
        qt::RunResult r = qt::decodeIn(dir, {"-b", "hb.bin", "-SC", "PHY", "-csv", "sub/table.csv"});
        // The path is printed as typed, not resolved, unlike the working directory in the other
        // messages.
        expectLines(r.out, {"PhyTxLog.csv found in sub/table.csv", ""});
        expectLines(r.out, {decoded});
    }
    {
        SCOPED_TRACE("-csv with a bare file name");
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        dir.write("table.csv", csv);
        qt::RunResult r = qt::decodeIn(dir, {"-b", "hb.bin", "-SC", "PHY", "-csv", "table.csv"});
        // A bare name is looked up in the working directory, and the message says PhyTxLog.csv
        // although the file is called table.csv.
        expectLines(r.out, {"PhyTxLog.csv found in current working directory: " + realPath(dir.path()), ""});
        expectLines(r.out, {decoded});
    }
    {
        SCOPED_TRACE("no file anywhere");
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        ::mkdir(dir.file("PhyTxLog.csv").c_str(), 0755);  // a directory of that name is no file
        qt::RunResult r = qt::decodeIn(dir, {"-b", "hb.bin", "-SC", "PHY"});
        // A missing table is no failure of the run: the status stays 0 and the event is replaced
        // by a notice.
        EXPECT_EQ(r.status, 0);
        expectLines(r.out, {"PhyTxLog.csv not found.", ""});
        expectLines(r.out, {"EIDLogEvent cannot be decoded, no PhyTxLog.csv found, try using '-csv' option."});
    }
    {
        SCOPED_TRACE("another system component type");
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        dir.write("PhyTxLog.csv", csv);
        qt::RunResult r = qt::decodeIn(dir, {"-b", "hb.bin", "-SC", "MAC", "-csv", "PhyTxLog.csv"});
        EXPECT_EQ(r.status, 0);
        // The table is located and reported for MAC as well; the component type matters only when
        // the event is decoded.
        expectLines(r.out, {"PhyTxLog.csv found in current working directory: " + realPath(dir.path()), ""});
        expectLines(r.out, {"EIDLogEvent only valid for System Component type \"PHY\"."});
    }
}

// Working directory below a T_Tools or C_Test folder: the file is first looked for in the PHY include
// folder beside that folder, then in the working directory.
TEST(PhyTxLog, ToolsFolderRule) {
    const std::string csv = HEADINGS + "12;UL grant;SysLog;ueIdx;;\n";
    qt::Dump d;
    logEvent(d, 0x10, 12, {1});
    d.validity();
    const std::string decoded = ticks(0x10) + "PHY TX 12:UL grant: ueIdx=0x1";
    struct Case {
        const char* what;
        std::string folders;  // below the base, containing the working directory
        // Either empty or ending in a slash, because INCLUDE_PATH is appended directly.
        std::string root;     // below the base, where the include folder is placed ("-": none)
        bool inWorkingDir;    // a PhyTxLog.csv in the working directory too
        bool foundInInclude;
    };
    // In the third case the include folder lies in C_Test, beside T_Tools. Starting from C_Test
    // would look beside C_Test, where nothing was placed. The extra file in the working directory
    // also shows that the include folder wins.
    const std::vector<Case> cases = {
        {"T_Tools", "T_Tools/bin", "", false, true},
        {"C_Test", "C_Test/x", "", false, true},
        {"T_Tools is searched before C_Test", "C_Test/T_Tools", "C_Test/", true, true},
        {"include folder missing: working directory", "T_Tools/bin", "-", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir base;
        const std::string basePath = realPath(base.path());
        ::mkdir((basePath + "/" + c.folders.substr(0, c.folders.find('/'))).c_str(), 0755);
        ::mkdir((basePath + "/" + c.folders).c_str(), 0755);
        if (c.root != "-") base.write(c.root + INCLUDE_PATH, csv);
        // Must come before work is created, so that the working directory lands below the tools
        // folder. Destruction runs in reverse: work, then the variable, then base, which contains
        // work.
        TmpDirEnv env(basePath + "/" + c.folders);
        qt::TempDir work;
        work.write("hb.bin", d.binary());
        if (c.inWorkingDir) work.write("PhyTxLog.csv", csv);
        qt::RunResult r = qt::decodeIn(work, {"-b", "hb.bin", "-SC", "PHY"});
        EXPECT_EQ(r.status, 0);
        if (c.foundInInclude)
            expectLines(r.out, {"PhyTxLog.csv found in " + basePath + "/" + c.root + INCLUDE_PATH, ""});
        else
            expectLines(r.out, {"PhyTxLog.csv found in current working directory: " + realPath(work.path()), ""});
        expectLines(r.out, {decoded});
    }
}

// The names of a row's values, by the accessor a printer uses: the file's value cells (and the
// cell id of a cell-filtered output), one per value, however the row's text came out.
TEST(PhyTxLog, ValueNamesOfTheLoadedTable) {
    struct Case {
        const char* what;
        std::string csv;
        uint32_t id;
        std::vector<std::string> names;
    };
    const std::string h = "Log Id;Message Text;\"Output x\";Var 1;Var 2;Var 3\n";
    const std::string a(400, 'a'), b(400, 'b'), c(400, 'c');
    // Names are kept apart from the text, so what the text loses or gains does not show here. The
    // loader marks the last cell with a star and one star is taken off again: q* comes back as q*,
    // not as q.
    const std::vector<Case> cases = {
        {"the value cells in order", h + "20;T;SysLog;ueIdx;prb;mcs;\n", 20, {"ueIdx", "prb", "mcs"}},
        {"a cell-filtered output names the cell id first", h + "20;T;cell-filtered SysLog;ueIdx;;\n", 20,
         {"lnCelId", "ueIdx"}},
        {"an empty value cell ends the names", h + "20;T;SysLog;a;;b;\n", 20, {"a"}},
        {"the last cell of a line loses the loader's mark", h + "20;T;SysLog;a;b\n", 20, {"a", "b"}},
        {"the same with a CR LF line end", h + "20;T;SysLog;a;b\r\n", 20, {"a", "b"}},
        {"the same on a last line without line end", h + "20;T;SysLog;a;b", 20, {"a", "b"}},
        {"a name ending in a star keeps it", h + "20;T;SysLog;p*;q*\n", 20, {"p*", "q*"}},
        {"a repeated id: the later record's names alone", h + "20;First;SysLog;a;b;;\n20;Second;SysLog;c;;\n", 20,
         {"c"}},
        {"no Var 1 heading: a value left of the text the text forgot",
         "Log Id;Note;Message Text;\"Output x\";A;B\n20;n;T;SysLog;a;b;;\n", 20, {"n", "a", "b"}},
        {"names beyond the 999 characters of the text",
         "Log Id;\"Output x\";Var 1;Var 2\n7;SysLog;" + a + ";;\n7;SysLog;" + b + ";;\n7;SysLog;" + c + ";;\n", 7,
         {a, b, c}},
        {"no values", h + "20;T;SysLog;;\n", 20, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qt::TempDir dir;
        dir.write("t.csv", k.csv);
        RunOptions opt;
        opt.csvPath = dir.file("t.csv");
        Writer out, err;
        Session run(opt, out, err);
        // Must stop the test on failure, as run.csv is used right after it.
        ASSERT_TRUE(parsePhyTxLog(run));
        const SPhyTxLogRow* row = run.csv->find(k.id);
        ASSERT_NE(row, nullptr);
        std::vector<std::string> names;
        for (size_t i = 0; i < row->numValueNames(); ++i) names.emplace_back(row->valueName(i));
        EXPECT_EQ(names, k.names);
        // Keeps names and values in step, so that a printer can pair name i with value i.
        EXPECT_EQ(row->numValueNames(), static_cast<size_t>(row->numValues));
    }
}

// A log event's record: its id, the row's text, the values, and the row that names them; the
// three texts that do not decode it are notices, after which the walk searches the next entry.
TEST(PhyTxLog, RecordsOfLogEvents) {
    qt::TempDir dir;
    dir.write("t.csv", HEADINGS + "12;UL grant;cell-filtered SysLog;ueIdx;prb;;\n14;No values;SysLog;;;;\n");
    // Builds the raw words without a dump around them: five header words with ticks 0x10, then the
    // values.
    auto event = [](uint32_t param, std::vector<uint32_t> values) {
        std::vector<uint32_t> w = {qt::MARKER, EID_LOG_EVENT, 0x10, 0, param};
        w.insert(w.end(), values.begin(), values.end());
        return w;
    };
    {
        RunOptions o = qt::EntryReader::phyRun();
        o.csvPath = dir.file("t.csv");
        qt::EntryReader rd(o);
        // The reader does not load the table itself, so the test loads it and records the result
        // in csvOk, which decides whether events can be decoded.
        rd.run.csvOk = parsePhyTxLog(rd.run);
        const Step step = rd.read(event(0xabcd000cu, {1, 7, 50}));
        EXPECT_EQ(step.kind, Step::Kind::Words);
        // Five header words and the three values that row 12 asks for.
        EXPECT_EQ(step.words, 8);
        EXPECT_EQ(rd.names(), (std::vector<std::string>{"log_id", "text", "values"}));
        EXPECT_EQ(rd.field("log_id").u, 12u);
        // The text ends at the "=", with the values kept as words of their own and joined to it on
        // printing.
        EXPECT_EQ(rd.text("text"), "12:UL grant: lnCelId,ueIdx,prb=");
        EXPECT_EQ(rd.words("values"), (std::vector<uint32_t>{1, 7, 50}));
        const SPhyTxLogRow* row = rd.record().logRow;
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->numValueNames(), 3u);
        EXPECT_EQ(row->valueName(0), "lnCelId");
        EXPECT_EQ(row->valueName(2), "prb");
        EXPECT_EQ(rd.record().notice, nullptr);
        EXPECT_EQ(rd.print(), ticks(0x10) + "PHY TX 12:UL grant: lnCelId,ueIdx,prb=0x1,0x7,0x32\n");

        rd.read(event(20, {}));
        // The notice is a fixed text without the id, which print adds. Wrapping it in std::string
        // compares characters rather than pointers.
        EXPECT_EQ(rd.record().notice, std::string("Log Event found but unable to decode because LogId not defined in "
                                                  ".csv file used"));
        EXPECT_EQ(rd.print(), undefinedLine(20) + "\n");
    }
    struct Case {
        const char* what;
        ScType sc;
        bool csvOk;
        std::string line;
        uint64_t lost;
    };
    // No table is loaded in either case. With MAC the type is rejected although csvOk is true, and
    // the event is not counted in logEventsNoTable, which is kept for PHY events that lacked a
    // table.
    for (const Case& c : {Case{"no table", ScType::PHY, false,
                               "EIDLogEvent cannot be decoded, no PhyTxLog.csv found, try using '-csv' option.", 1},
                          Case{"not PHY", ScType::MAC, true, "EIDLogEvent only valid for System Component type \"PHY\".",
                               0}}) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.scType = c.sc;
        qt::EntryReader rd(o);
        rd.run.csvOk = c.csvOk;
        const Step step = rd.read(event(12, {1, 7, 50}));
        // Without a row the length is unknown, so the step asks for a search instead of giving a
        // word count.
        EXPECT_EQ(step.kind, Step::Kind::Search);
        EXPECT_EQ(step.skip, 0u);
        EXPECT_EQ(rd.record().notice, c.line);
        EXPECT_EQ(rd.record().logRow, nullptr);
        EXPECT_EQ(rd.run.losses.logEventsNoTable, c.lost);
        EXPECT_EQ(rd.print(), c.line + "\n");
    }
}

}  // namespace
