// Merge mode: the header part and file table, the rewritten and sorted trace lines, defaults and
// errors, run in this process; through the program, the command line, the files and the exit
// status, and a merge of the program's own decoded output. Also checks that no part of the program
// hands work to a shell.
#include <dirent.h>
#include <fcntl.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merge/merge.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/in_process.h"

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// A merge called in this process with `dir` as working directory.
qt::RunResult merge(const qt::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "-MERGE");
    return qt::callIn(dir, [&args](Writer& out, Writer& err) { return mergeDecodedHb(args, out, err); });
}

// The same merge run by the program.
qt::RunResult mergeProgram(const qt::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "-MERGE");
    return qt::runIn(dir, args);
}

const char* const TABLE_HEAD = "\nFileName    Core-Num    ID(file-Num|Core-Num)\n";
const char* const TRAILER = " ----------\n\nOutput format:\nfileNum|CoreNum   <timeStamp>(lteTime-cpuTicks) trace\n";

// The names in `folder` of `dir` that begin with a dot: a temporary file left behind.
std::vector<std::string> hiddenEntries(const qt::TempDir& dir, const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.file(folder).c_str())) {
        while (struct dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' && name != "." && name != ".." && name != ".keep") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The part of a merged file after its header part.
std::string sortedPart(const std::string& merged) {
    size_t at = merged.find(TRAILER);
    return at == std::string::npos ? "" : merged.substr(at + std::strlen(TRAILER));
}

TEST(MergeRun, HeaderPartTableAndSortedRewrittenLines) {
    qt::TempDir dir;
    std::vector<std::string> a = {"Quarnel version 20.0 started", "DSP SW Version: A@1 C@2"};
    for (int i = 3; i <= 12; ++i) a.push_back("a" + std::to_string(i));
    std::vector<std::string> aTrace = {
        "<30.01 15:35:26.000000> a13 is dropped",
        "<30.01 15:35:26.000001>(t1) a trace one",
        "  header of the dump",
        "{",
        "  field1",
        "",
        "  field2",
        "}",
        "x",
        "<30.01 15:35:26.000003>(t3) a trace three",
    };
    std::vector<std::string> c = {"c1", "DSP SW Version: core D@x"};
    for (int i = 3; i <= 12; ++i) c.push_back("c" + std::to_string(i));
    std::vector<std::string> cTrace = {
        "c13",
        "{",
        "<30.01 15:35:26.000002>(t2) c trace two",
        "<30.01 15:35:26.000001>(t1) a trace one",
        "  dump of c",
    };
    std::vector<std::string> aAll = a, cAll = c;
    aAll.insert(aAll.end(), aTrace.begin(), aTrace.end());
    cAll.insert(cAll.end(), cTrace.begin(), cTrace.end());
    dir.write("src/a.txt", joinLines(aAll));
    dir.write("src/b.txt", "b1\n@DSP SW Version\n<30.01 15:35:26.000000> b in header\n");
    dir.write("src/c.txt", joinLines(cAll));

    qt::RunResult r = merge(dir, {"src", "-o", "out", "-f", "m.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nNumber of files processed: 3\n");
    EXPECT_EQ(r.err, "");

    const std::string a1 = "0|C <30.01 15:35:26.000001>";
    std::string catOut = joinLines({
        a1 + "(t1) a trace one",
        a1 + "*   header of the dump",
        a1 + "000 {",
        a1 + "001   field1",
        a1 + "003   field2",  // the dropped empty line still counts inside the block
        a1 + "004 }",
        "0|C <30.01 15:35:26.000003>(t3) a trace three",
        "2|D <30.01 15:35:26.000002>(t2) c trace two",
        "2|D <30.01 15:35:26.000001>(t1) a trace one",
        "2|D <30.01 15:35:26.000001>*   dump of c",
    });
    std::string sorted = joinLines({
        a1 + "(t1) a trace one",
        "2|D <30.01 15:35:26.000001>(t1) a trace one",  // equal key: input order
        "2|D <30.01 15:35:26.000001>*   dump of c",      // "dump" before "header"
        a1 + "*   header of the dump",
        a1 + "000 {",
        a1 + "001   field1",
        a1 + "003   field2",
        a1 + "004 }",
        "2|D <30.01 15:35:26.000002>(t2) c trace two",
        "0|C <30.01 15:35:26.000003>(t3) a trace three",
    });
    std::string expected = "\n==> src/a.txt\n" + joinLines(a) + " ----------" + "\n==> src/b.txt\n" +
                           "b1\n@DSP SW Version\n<30.01 15:35:26.000000> b in header\n" + " ----------" +
                           "\n==> src/c.txt\n" + joinLines(c) + " ----------" + TABLE_HEAD +
                           "src/a.txt    Core-C    fileId: 0|C\n" + "src/b.txt    Core-N    fileId: 1|N\n" +
                           "src/c.txt    Core-D    fileId: 2|D\n" + TRAILER + sorted;
    EXPECT_EQ(dir.read("out/m.txt"), expected);
    EXPECT_EQ(dir.read("out/fileList.txt"), "a.txt\nb.txt\nc.txt\n");
    EXPECT_EQ(dir.read("out/catOut.txt"), catOut);
    EXPECT_EQ(dir.read("out/sortOut.txt"), sorted);
    EXPECT_EQ(dir.read("out/m.txt").find("a13 is dropped"), std::string::npos);
}

TEST(MergeRun, DefaultsAndRepeatedOptions) {
    qt::TempDir dir;
    dir.write("src/x.txt", "only a head line\n");
    qt::RunResult r = merge(dir, {"src"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"mergedAndSorted.txt", "fileList.txt", "catOut.txt", "sortOut.txt"})
        EXPECT_TRUE(dir.exists(std::string("default_MERGE_output_folder/") + f)) << f;
    EXPECT_EQ(dir.read("default_MERGE_output_folder/mergedAndSorted.txt"),
              std::string("\n==> src/x.txt\nonly a head line\n ----------") + TABLE_HEAD +
                  "src/x.txt    Core-N    fileId: 0|N\n" + TRAILER);

    r = merge(dir, {"src", "-f", "first.txt", "-o", "one", "-o", "two", "-f", "second.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("two/second.txt"));
    EXPECT_FALSE(dir.exists("two/first.txt"));
    EXPECT_FALSE(dir.exists("one"));

    // An empty folder: nothing to merge, the header part has only the table head.
    dir.write("empty/.keep", "");
    r = merge(dir, {"empty", "-o", "eout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nNumber of files processed: 0\n"), std::string::npos);
    EXPECT_EQ(dir.read("eout/mergedAndSorted.txt"), std::string(TABLE_HEAD) + TRAILER);
}

TEST(MergeRun, ErrorsEndWithStatusOne) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"no folder", {}, "\nFolder not specified: a folder path is needed. Exiting.\n"},
        {"-o last",
         {"src", "-f", "m.txt", "-o"},
         "\nOutput folder not specified: with '-o' option an output folder path is needed. Exiting.\n"},
        {"-f last",
         {"src", "-o", "out", "-f"},
         "\nOutput filename not specified: with '-f' option an output filename is needed. Exiting.\n"},
        {"intermediate name",
         {"src", "-o", "out", "-f", "catOut.txt"},
         "quarnel: output filename catOut.txt is taken by an intermediate file of the merge: choose another name\n"},
        // The folder could not be made: its reason says more than the file that could not go in it.
        {"file list",
         {"src", "-o", "no/such/out"},
         "\nZOTRAN 1: cannot open no/such/out/fileList.txt\nquarnel: no/such/out: No such file or directory\n"},
        {"output folder is a file",
         {"src", "-o", "src/a.txt"},
         "\nZOTRAN 1: cannot open src/a.txt/fileList.txt\nquarnel: src/a.txt: Not a directory\n"},
        {"output file",
         {"src", "-o", "out", "-f", "no/m.txt"},
         "\nZOTRAN 2: cannot open out/no/m.txt\nquarnel: out/no/m.txt: No such file or directory\n"},
        {"output name is a folder",
         {"src", "-o", "blocked", "-f", "sub"},
         "\nZOTRAN 2: cannot open blocked/sub\nquarnel: blocked/sub: Is a directory\n"},
        {"input file",
         {"bad", "-o", "out"},
         "\nZOTRAN 3: cannot open bad/b.txt\nquarnel: bad/b.txt: No such file or directory\n"},
        {"catOut",
         {"src", "-o", "blocked"},
         "\nZOTRAN 4: cannot open blocked/catOut.txt\nquarnel: blocked/catOut.txt: Is a directory\n"},
        {"sortOut", {"src", "-o", "sortBlocked"}, "quarnel: cannot create sortBlocked/sortOut.txt: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        dir.write("src/a.txt", "head\n");
        dir.write("bad/a.txt", "head of a\n");
        ASSERT_EQ(symlink("missing.txt", dir.file("bad/b.txt").c_str()), 0);
        dir.write("blocked/catOut.txt/x", "");  // a folder where catOut.txt should go
        dir.write("sortBlocked/sortOut.txt/x", "");
        dir.write("blocked/sub/x", "");
        qt::RunResult r = merge(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        if (std::string(c.what) == "intermediate name") {
            EXPECT_FALSE(dir.exists("out"));
        }
        // A merge that fails leaves no part of its result, under any name.
        for (const char* folder : {"out", "blocked", "sortBlocked"}) {
            EXPECT_FALSE(dir.exists(std::string(folder) + "/mergedAndSorted.txt")) << folder;
            EXPECT_EQ(hiddenEntries(dir, folder), std::vector<std::string>()) << folder;
        }
        EXPECT_EQ(dir.read("src/a.txt"), "head\n");
    }
}

TEST(MergeRun, MoreThanNineFilesAreRefusedBeforeAnythingIsWritten) {
    qt::TempDir dir;
    for (int i = 0; i < 10; ++i) dir.write("src/f" + std::to_string(i) + ".txt", "x\n");
    qt::RunResult r = merge(dir, {"src", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quarnel: too many input files: 10 files match *.txt in src, at most 9", 0), 0u) << r.err;
    EXPECT_FALSE(dir.exists("out"));
    EXPECT_EQ(r.out, "");
}

TEST(MergeRun, ListingTakesTxtFilesInNameOrderWithoutRegardToCase) {
    qt::TempDir dir;
    dir.write("src/b.txt", "b\n");
    dir.write("src/A.TXT", "A\n");
    dir.write("src/c.txt", "c\n");
    dir.write("src/notes.log", "no\n");
    dir.write("src/folder.txt/inner.txt", "no\n");
    qt::RunResult r = merge(dir, {"src", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out/fileList.txt"), "A.TXT\nb.txt\nc.txt\n");
}

TEST(MergeRun, LongBlocksLongLinesAndCrLfKeepTheirOrder) {
    qt::TempDir dir;
    std::string head;
    for (int i = 1; i <= 13; ++i) head += "h" + std::to_string(i) + "\n";
    std::string a = head + "<30.01 15:35:26.000005>(t) trace with a long dump\n{\n";
    std::vector<std::string> fields;
    for (int i = 0; i < 1100; ++i) {
        fields.push_back("  v" + std::to_string(1100 - i));  // text that would sort the other way
        a += fields.back() + "\n";
    }
    a += "}\n";
    std::string longText(5000, 'L');
    std::string b = head + "<30.01 15:35:26.000004>(t) " + longText + "\r\n{\r\n  crlf field\r\n}\r\n";
    dir.write("src/a.txt", a);
    dir.write("src/b.txt", b);
    qt::RunResult r = merge(dir, {"src", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out = qt::lines(sortedPart(dir.read("out/mergedAndSorted.txt")));
    ASSERT_EQ(out.size(), 4u + 1 + 1 + 1100 + 1);
    EXPECT_EQ(out[0], "1|N <30.01 15:35:26.000004>(t) " + longText);
    EXPECT_EQ(out[1], "1|N <30.01 15:35:26.000004>000 {");
    EXPECT_EQ(out[2], "1|N <30.01 15:35:26.000004>001   crlf field");
    EXPECT_EQ(out[3], "1|N <30.01 15:35:26.000004>002 }");
    const std::string p = "0|N <30.01 15:35:26.000005>";
    EXPECT_EQ(out[4], "0|N <30.01 15:35:26.000005>(t) trace with a long dump");
    EXPECT_EQ(out[5], p + "000 {");
    for (int i = 0; i < 1100; ++i) {
        std::string seq = mergeSequenceText(i + 1);
        ASSERT_EQ(out[6 + i], p + seq + " " + fields[i]) << i;
    }
    EXPECT_EQ(out[6 + 999 - 1], p + "999 " + fields[998]);
    EXPECT_EQ(out[6 + 1000 - 1], p + ":1000 " + fields[999]);
    EXPECT_EQ(out.back(), p + ":1101 }");
}

TEST(MergeRun, ShortTraceLineGivesItsDumpLinesAPrefixWithoutLineFeed) {
    qt::TempDir dir;
    std::string head;
    for (int i = 1; i <= 13; ++i) head += "h" + std::to_string(i) + "\n";
    dir.write("src/a.txt", head + "<t1>\n  field of t1\n{\n}\n<t0> later text\n");
    qt::RunResult r = merge(dir, {"src", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out/catOut.txt"),
              "0|N <t1>\n0|N <t1>*   field of t1\n0|N <t1>000 {\n0|N <t1>001 }\n0|N <t0> later text\n");
    EXPECT_EQ(dir.read("out/sortOut.txt"),
              "0|N <t0> later text\n0|N <t1>\n0|N <t1>*   field of t1\n0|N <t1>000 {\n0|N <t1>001 }\n");
}

// The merged file takes its name by a rename: a link there is replaced, never written through, so
// neither a file elsewhere nor a device it leads to is touched.
TEST(MergeRun, ALinkAtTheOutputNameIsReplacedAndItsTargetKept) {
    for (const char* target : {"../target.txt", "/dev/full"}) {
        SCOPED_TRACE(target);
        qt::TempDir dir;
        dir.write("src/a.txt", "head\n");
        dir.write("target.txt", "old");
        dir.write("out/.keep", "");
        ASSERT_EQ(symlink(target, dir.file("out/link.txt").c_str()), 0);
        qt::RunResult r = merge(dir, {"src", "-o", "out", "-f", "link.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat st;
        ASSERT_EQ(lstat(dir.file("out/link.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(dir.read("out/link.txt"), std::string("\n==> src/a.txt\nhead\n ----------") + TABLE_HEAD +
                                                "src/a.txt    Core-N    fileId: 0|N\n" + TRAILER);
        EXPECT_EQ(dir.read("target.txt"), "old");
        EXPECT_EQ(hiddenEntries(dir, "out"), std::vector<std::string>());
    }
}

TEST(MergeRun, OutputFolderIsSourceFolder) {
    qt::TempDir dir;
    std::string a = "DSP SW Version: A@x\n";
    for (int i = 2; i <= 13; ++i) a += "h" + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i) a += "<30.01 15:35:26.0000" + std::to_string(10 + i) + "> t\n";
    dir.write("src/a.txt", a);
    qt::RunResult r = merge(dir, {"src", "-o", "src"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string firstCatOut = dir.read("src/catOut.txt");
    const std::string firstResult = dir.read("src/mergedAndSorted.txt");
    ASSERT_EQ(qt::lines(firstCatOut).size(), 20u);

    // The same name again: the earlier result is an input the new one would replace.
    r = merge(dir, {"src", "-o", "src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quarnel: the merged file src/mergedAndSorted.txt is an input of this run: src/mergedAndSorted.txt\n");
    EXPECT_EQ(dir.read("src/mergedAndSorted.txt"), firstResult);
    EXPECT_EQ(dir.read("src/catOut.txt"), firstCatOut);

    // Another name: the files of the first run are merged with the content they had, the work
    // files among them read whole before they are made afresh.
    r = merge(dir, {"src", "-o", "src", "-f", "second.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nNumber of files processed: 5\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("src/fileList.txt"), "a.txt\ncatOut.txt\nfileList.txt\nmergedAndSorted.txt\nsortOut.txt\n");
    std::vector<std::string> fromCatOut;
    for (const std::string& l : qt::lines(sortedPart(dir.read("src/second.txt"))))
        if (l.rfind("1|N ", 0) == 0) fromCatOut.push_back(l.substr(4));
    std::vector<std::string> expected = qt::lines(firstCatOut);
    expected.erase(expected.begin(), expected.begin() + 13);  // head and the dropped 13th line
    EXPECT_EQ(fromCatOut, expected);
    EXPECT_EQ(dir.read("src/mergedAndSorted.txt"), firstResult);
    EXPECT_EQ(dir.read("src/a.txt"), a);
}

// Decodes dumps with the program itself and merges the results: the trace lines of both come out
// in the order of their timestamps.
TEST(MergeRun, MergesDecodedDumpsByTimestamp) {
    qt::TempDir dir;
    const uint32_t ticksPerMs = 1228800;  // Kepler: 1228.8 ticks per microsecond
    int expectedTraces[2] = {0, 0};
    for (int core = 0; core < 2; ++core) {
        qt::Dump d;
        d.si.targetSwVersion = "TEST_SW_1.0";
        d.tickSync(1000, 0, qt::tcplTime(0, 1, 0, 0));
        for (uint32_t k = 0; k < 30; ++k)
            d.entry(1, 1000 + ticksPerMs * (2 * k + static_cast<uint32_t>(core)), 0, 0x100u * core + k);
        d.validity();
        std::string bin = "hb" + std::to_string(core) + ".bin";
        dir.write(bin, d.binary());
        qt::RunResult dec = qt::runIn(dir, {"-b", bin});
        ASSERT_EQ(dec.status, 0) << dec.err;
        dir.write("decoded/core" + std::to_string(core) + ".txt", dec.out);
        // Lines 1 to 13 of a decoded file are its head (the 13th is dropped); the rest is sorted.
        std::vector<std::string> lines = qt::lines(dec.out);
        ASSERT_GT(lines.size(), 20u);
        expectedTraces[core] = static_cast<int>(
            std::count_if(lines.begin() + 13, lines.end(),
                          [](const std::string& l) { return l.find("TaskStart") != std::string::npos; }));
    }
    qt::RunResult r = mergeProgram(dir, {"decoded", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::regex trace(R"(^([01])\|. (<\d\d\.\d\d \d\d:\d\d:\d\d\.\d{6}>).*TaskStart +address: 0x0000(\w\w\w\w)$)");
    std::vector<std::string> stamps;
    int fromFile[2] = {0, 0};
    for (const std::string& l : qt::lines(sortedPart(dir.read("out/mergedAndSorted.txt")))) {
        std::smatch m;
        if (!std::regex_match(l, m, trace)) continue;
        stamps.push_back(m[2]);
        ++fromFile[m[1] == "0" ? 0 : 1];
    }
    EXPECT_GE(expectedTraces[0], 25);
    EXPECT_EQ(fromFile[0], expectedTraces[0]);
    EXPECT_EQ(fromFile[1], expectedTraces[1]);
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << dir.read("out/mergedAndSorted.txt");
    // The two cores alternate: one millisecond apart, every one a step forward.
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
}

// Decoded files of random content: entries a few microseconds apart and often in the same one,
// random letter case, dumps with star lines, blocks, dropped short and empty lines, CRLF files and
// a last line without a line feed. Shuffled entries put the files out of time order.
std::string randomDecodedFile(std::mt19937& rng, char core, int entries, bool shuffled) {
    std::string head = "Quarnel\nDSP SW Version: V1 " + std::string(1, core) + "@b\n";
    for (int i = 3; i <= 13; ++i) head += "h" + std::to_string(i) + "\n";
    const char* texts[] = {"(1.2.3.4-0) TaskStart", "(1.2.3.4-0) taskStart", "(1.2.3.5-0) Msg", "(1.2.3.5-0) MSG x",
                           " text", "_x", "*star"};
    std::vector<std::string> units;
    unsigned t = 0;
    for (int e = 0; e < entries; ++e) {
        t += rng() % 30 == 0 ? 0 : 1 + rng() % 2;  // 0: the same microsecond as the entry before
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "<30.01 15:35:%02u.%06u>", t / 1000000 % 60, t % 1000000);
        std::string u = rng() % 200 == 0 ? std::string("<t>") : stamp + std::string(texts[rng() % 10 == 0 ? 4 + rng() % 3 : rng() % 4]);
        u += "\n";
        if (rng() % 3 == 0) {
            if (rng() % 2) u += "  Before the dump\n";
            u += "{\n";
            for (unsigned i = rng() % 6; i > 0; --i) {
                switch (rng() % 6) {
                    case 0: u += "\n"; break;
                    case 1: u += "x\n"; break;
                    case 2: u += std::string(rng() % 40, ' ') + "a <b> in a field is a trace line\n"; break;
                    default: u += "  field" + std::to_string(rng() % 4) + (rng() % 2 ? " = a\n" : " = A\n");
                }
            }
            u += "}\n";
        }
        units.push_back(u);
    }
    if (shuffled) std::shuffle(units.begin(), units.end(), rng);
    std::string body = head;
    for (const std::string& u : units) body += u;
    if (core == 'C') {
        std::string crlf;
        for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        body = crlf;
    }
    if (core == 'D') body += "  last line without a line feed";
    return body;
}

TEST(MergeRun, SortedLinesAreTheRewrittenLinesInStableCaseFreeOrder) {
    // In time order the files fall into a few hundred ascending runs that are merged; out of
    // order they are sorted in memory. Either way the result is a stable sort of catOut.txt.
    for (bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "out of order" : "in time order");
        qt::TempDir dir;
        std::mt19937 rng(shuffled ? 7 : 3);
        const char cores[] = "ABCDE";
        for (int f = 0; f < 5; ++f)
            dir.write("src/f" + std::to_string(f) + ".txt", randomDecodedFile(rng, cores[f], 3000, shuffled));
        qt::RunResult r = merge(dir, {"src", "-o", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = qt::lines(dir.read("out/catOut.txt"));
        ASSERT_GT(expected.size(), 15000u);
        for (const std::string& l : expected) {  // a '<' anywhere makes a trace line
            if (l.find(" <b> in a field") != std::string::npos) {
                ASSERT_EQ(l.find("<30."), std::string::npos) << l;
            }
        }
        auto key = [](const std::string& l) {
            std::string k = l.substr(3);
            for (char& c : k) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            return k;
        };
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
        std::vector<std::string> sorted = qt::lines(dir.read("out/sortOut.txt"));
        ASSERT_EQ(sorted.size(), expected.size());
        for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], expected[i]) << "line " << i;
        EXPECT_EQ(sortedPart(dir.read("out/mergedAndSorted.txt")), dir.read("out/sortOut.txt"));
    }
}

// Through the program: the words of the command line reach the merge, its files and exit status
// are the program's, and "Program Finished." follows only a merge that went through.
TEST(MergeProgram, CommandLineFilesAndExitStatus) {
    std::string head;
    for (int i = 1; i <= 13; ++i) head += "h" + std::to_string(i) + "\n";
    std::string shownHead = head.substr(0, head.find("h13"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        const char* file;  // a file the run leaves, or nullptr
        std::string content;
        const char* absent;  // a file the run must not leave, or nullptr
    } cases[] = {
        {"merged",
         {"src", "-o", "out", "-f", "m.txt"},
         0,
         "\nNumber of files processed: 2\n\nProgram Finished.\n",
         "",
         "out/m.txt",
         "\n==> src/a.txt\n" + shownHead + " ----------\n==> src/b.txt\n" + shownHead + " ----------" + TABLE_HEAD +
             "src/a.txt    Core-N    fileId: 0|N\nsrc/b.txt    Core-N    fileId: 1|N\n" + TRAILER +
             "1|N <t1> one\n0|N <t2> two\n",
         nullptr},
        {"no folder", {}, 1, "", "\nFolder not specified: a folder path is needed. Exiting.\n", nullptr, "", nullptr},
        // A failed merge leaves no part of its result.
        {"input file",
         {"bad", "-o", "out"},
         1,
         "",
         "\nZOTRAN 3: cannot open bad/b.txt\nquarnel: bad/b.txt: No such file or directory\n",
         nullptr,
         "",
         "out/mergedAndSorted.txt"},
        {"missing folder",
         {"none", "-o", "out"},
         1,
         "",
         "quarnel: cannot read folder none: No such file or directory\n",
         nullptr,
         "",
         "out/mergedAndSorted.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        dir.write("src/a.txt", head + "<t2> two\n");
        dir.write("src/b.txt", head + "<t1> one\n");
        dir.write("bad/a.txt", "head of a\n");
        ASSERT_EQ(symlink("missing.txt", dir.file("bad/b.txt").c_str()), 0);
        qt::RunResult r = mergeProgram(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.file) {
            EXPECT_EQ(dir.read(c.file), c.content);
        }
        if (c.absent) {
            EXPECT_FALSE(dir.exists(c.absent));
        }
    }
}

// The program run as a child of its own, for what a call in this process cannot show: a limit on
// the size of the files it writes (SIGXFSZ ignored, so that the write fails instead of killing
// it), standard output appended to a file, no root powers (so that a folder without permissions
// is closed to it), a signal in the middle of its work, and a run that must end in time.
struct ChildOptions {
    rlim_t fileLimit = RLIM_INFINITY;
    std::string appendStdoutTo;  // below the folder; empty: captured
    bool withoutRootPowers = false;
};

constexpr int NO_ROOT_POWERS_GIVEN_UP = 125;  // the child's status when it could not give them up

struct ChildEnd {
    int status = -1;  // exit status; -1 when a signal ended the child
    int signal = 0;
    std::string out, err;
};

class ProgramChild {
public:
    ProgramChild(const qt::TempDir& dir, const std::vector<std::string>& args, const ChildOptions& o = {}) {
        if (!qt::mayStart(dir.path(), args)) throw std::runtime_error("run refused");
        std::vector<std::string> words = {qt::quarnelBin(), "-MERGE"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        const bool append = !o.appendStdoutTo.empty();
        const std::string outPath = append ? dir.file(o.appendStdoutTo) : capture_.file("out");
        const std::string errPath = capture_.file("err");
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outPath.c_str(), append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            if (o.withoutRootPowers && geteuid() == 0 && prctl(PR_SET_SECUREBITS, SECBIT_NOROOT) != 0)
                _exit(NO_ROOT_POWERS_GIVEN_UP);
            if (o.fileLimit != RLIM_INFINITY) {
                const struct rlimit limit = {o.fileLimit, o.fileLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
                signal(SIGXFSZ, SIG_IGN);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ProgramChild() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Waits up to `seconds`; a child still running then is killed and fails the test.
    ChildEnd wait(double seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not end within " << seconds << " s";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                ended_ = true;
                break;
            }
            usleep(1000);
        }
        ChildEnd end;
        if (WIFEXITED(status_)) end.status = WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) end.signal = WTERMSIG(status_);
        end.out = capture_.read("out");
        end.err = capture_.read("err");
        return end;
    }

private:
    qt::TempDir capture_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// What every entry below `rel` in `root` holds, by path: the bytes of a file, the target of a
// link, the kind of anything else (a pipe is never opened).
void snapshot(const std::string& root, const std::string& rel, std::map<std::string, std::string>& into) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) {
        into[rel] = "unreadable folder";
        return;
    }
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        const std::string full = root + "/" + path;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            into[path] = "folder";
            snapshot(root, path, into);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(4096);
            const ssize_t n = readlink(full.c_str(), target.data(), target.size());
            into[path] = "link to " + std::string(target.data(), n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            into[path] = "file: " + qt::readFile(full);
        } else {
            into[path] = "other";
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const qt::TempDir& dir) {
    std::map<std::string, std::string> all;
    snapshot(dir.path(), "", all);
    return all;
}

// The entries outside the folder `out`.
std::map<std::string, std::string> outside(std::map<std::string, std::string> all, const std::string& out) {
    for (auto it = all.begin(); it != all.end();)
        it = it->first == out || it->first.rfind(out + "/", 0) == 0 ? all.erase(it) : std::next(it);
    return all;
}

// A decoded file named by its letter: 13 head lines, then trace lines each followed by a dump.
std::string decodedFile(char letter, int traces) {
    const char core = static_cast<char>(std::toupper(letter));
    std::string text = "Quarnel\nDSP SW Version: V1 " + std::string(1, core) + "@b\n";
    for (int i = 3; i <= 13; ++i) text += std::string(1, letter) + std::to_string(i) + "\n";
    for (int i = 0; i < traces; ++i) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "<30.01 15:35:26.%06d>", 2 * i + (letter == 'a' ? 0 : 1));
        text += stamp + std::string("(t) trace of ") + letter + "\n{\n  field = " + std::to_string(i) + "\n}\n";
    }
    return text;
}

// Runs that must not touch an input and must leave the result of an earlier run, or replace it
// whole: refused before anything is written, failed on the way, or merged past planted links.
// Every input and every file outside the output folder stays as it was; a refused run changes
// nothing at all; a failed one leaves the earlier result and no temporary file.
TEST(MergeSafety, InputsAndThePreviousResultSurviveRefusedFailedAndLinkedRuns) {
    enum Outcome { Refused, Failed, Merged };
    const std::string previous = "the result of an earlier merge\n";
    auto link = [](const char* target, const char* at) {
        return [=](const qt::TempDir& dir) {
            ::unlink(dir.file(at).c_str());
            ASSERT_EQ(symlink(target, dir.file(at).c_str()), 0) << at;
        };
    };
    // A third input that passes the file size limit: with its head lines alone, with its head and
    // its trace lines together (the last of them are written when the merged file is closed), or
    // in catOut.txt with its trace lines.
    const rlim_t limit = 24 << 10;
    auto withLongHead = [](size_t width, int traces) {
        std::string text;
        for (int i = 0; i < 12; ++i) text += std::string(width, 'h') + "\n";
        const std::string d = decodedFile('c', traces);
        size_t at = 0;
        for (int i = 0; i < 12; ++i) at = d.find('\n', at) + 1;
        return text + d.substr(at);
    };
    const std::string longHead = withLongHead(3000, 0), longHeadAndTraces = withLongHead(1600, 60);
    const std::string manyTraces = decodedFile('c', 1500);
    struct Case {
        const char* what;
        std::function<void(const qt::TempDir&)> plant;
        std::vector<std::string> args;
        ChildOptions options;
        Outcome outcome;
        std::string err;
    } cases[] = {
        {"onto an input by -f", nullptr, {"src", "-o", "src", "-f", "a.txt"}, {}, Refused,
         "quarnel: the merged file src/a.txt is an input of this run: src/a.txt\n"},
        {"onto an input by another path", nullptr, {"src", "-o", "out", "-f", "../src/b.txt"}, {}, Refused,
         "quarnel: the merged file out/../src/b.txt is an input of this run: src/b.txt\n"},
        {"a link at the final name leads to an input", link("../src/a.txt", "out/m.txt"),
         {"src", "-o", "out", "-f", "m.txt"}, {}, Refused,
         "quarnel: the merged file out/m.txt is an input of this run: src/a.txt\n"},
        {"standard output is an input", nullptr, {"src", "-o", "out", "-f", "m.txt"},
         {RLIM_INFINITY, "src/b.txt", false}, Refused, "quarnel: standard output is an input of this run: src/b.txt\n"},
        {"standard output is the previous result", [](const qt::TempDir& dir) { dir.write("out/m.txt", "old result\n"); },
         {"src", "-o", "out", "-f", "m.txt"}, {RLIM_INFINITY, "out/m.txt", false}, Refused,
         "quarnel: standard output is a file this merge replaces: out/m.txt\n"},
        {"standard output is a work file", [](const qt::TempDir& dir) { dir.write("out/catOut.txt", "old\n"); },
         {"src", "-o", "out", "-f", "m.txt"}, {RLIM_INFINITY, "out/catOut.txt", false}, Refused,
         "quarnel: standard output is a file this merge replaces: out/catOut.txt\n"},
        {"a work file by its name", nullptr, {"src", "-o", "out", "-f", "sortOut.txt"}, {}, Refused,
         "quarnel: output filename sortOut.txt is taken by an intermediate file of the merge: choose another name\n"},
        {"a work file through ./", nullptr, {"src", "-o", "out", "-f", "./catOut.txt"}, {}, Refused,
         "quarnel: the merged file out/./catOut.txt is the intermediate file out/catOut.txt of the merge: choose "
         "another name\n"},
        {"a work file through a subfolder", [](const qt::TempDir& dir) { dir.write("out/sub/.keep", ""); },
         {"src", "-o", "out", "-f", "sub/../sortOut.txt"}, {}, Refused,
         "quarnel: the merged file out/sub/../sortOut.txt is the intermediate file out/sortOut.txt of the merge: "
         "choose another name\n"},
        {"a work file through another spelling of the folder", nullptr,
         {"src", "-o", "./out", "-f", "../out/fileList.txt"}, {}, Refused,
         "quarnel: the merged file ./out/../out/fileList.txt is the intermediate file ./out/fileList.txt of the "
         "merge: choose another name\n"},
        {"a work file through a link to the folder", link("out", "alias"),
         {"src", "-o", "out", "-f", "../alias/catOut.txt"}, {}, Refused,
         "quarnel: the merged file out/../alias/catOut.txt is the intermediate file out/catOut.txt of the merge: "
         "choose another name\n"},
        {"missing source folder", nullptr, {"none", "-o", "out", "-f", "m.txt"}, {}, Refused,
         "quarnel: cannot read folder none: No such file or directory\n"},
        {"source folder through a file", nullptr, {"src/a.txt/sub", "-o", "out", "-f", "m.txt"}, {}, Refused,
         "quarnel: cannot read folder src/a.txt/sub: Not a directory\n"},
        {"unreadable source folder",
         [](const qt::TempDir& dir) {
             dir.write("locked/x.txt", "x\n");
             ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
         },
         {"locked", "-o", "out", "-f", "m.txt"}, {RLIM_INFINITY, "", true}, Refused,
         "quarnel: cannot read folder locked: Permission denied\n"},
        {"a pipe named *.txt",
         [](const qt::TempDir& dir) { ASSERT_EQ(mkfifo(dir.file("src/p.txt").c_str(), 0644), 0); },
         {"src", "-o", "out", "-f", "m.txt"}, {}, Failed,
         "\nZOTRAN 3: cannot open src/p.txt\nquarnel: src/p.txt: not a regular file (a pipe, a device or a socket)\n"},
        {"the merged file passes the size limit", [&](const qt::TempDir& dir) { dir.write("src/c.txt", longHead); },
         {"src", "-o", "out", "-f", "m.txt"}, {limit, "", false}, Failed,
         "quarnel: write error: out/m.txt: File too large\n"},
        {"the merged file passes the size limit when it is closed",
         [&](const qt::TempDir& dir) { dir.write("src/c.txt", longHeadAndTraces); },
         {"src", "-o", "out", "-f", "m.txt"}, {limit, "", false}, Failed,
         "quarnel: write error: out/m.txt: File too large\n"},
        {"catOut.txt passes the size limit", [&](const qt::TempDir& dir) { dir.write("src/c.txt", manyTraces); },
         {"src", "-o", "out", "-f", "m.txt"}, {limit, "", false}, Failed,
         "quarnel: write error: out/catOut.txt: File too large\n"},
        {"links at every work file",
         [](const qt::TempDir& dir) {
             for (const char* work : {"fileList.txt", "catOut.txt", "sortOut.txt"}) {
                 const std::string at = dir.file(std::string("out/") + work);
                 dir.write(std::string("victim-") + work, std::string("not to be written: ") + work);
                 ::unlink(at.c_str());
                 ASSERT_EQ(symlink((std::string("../victim-") + work).c_str(), at.c_str()), 0);
             }
         },
         {"src", "-o", "out", "-f", "m.txt"}, {}, Merged, ""},
        {"a link at the final name leads elsewhere", link("../elsewhere.txt", "out/m.txt"),
         {"src", "-o", "out", "-f", "m.txt"}, {}, Merged, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        dir.write("src/a.txt", decodedFile('a', 3));
        dir.write("src/b.txt", decodedFile('b', 3));
        dir.write("out/m.txt", previous);
        for (const char* work : {"fileList.txt", "catOut.txt", "sortOut.txt"})
            dir.write(std::string("out/") + work, std::string("earlier ") + work + "\n");
        dir.write("elsewhere.txt", "a file a link leads to\n");
        if (c.plant) c.plant(dir);
        const std::map<std::string, std::string> before = snapshot(dir);

        ProgramChild child(dir, c.args, c.options);
        const ChildEnd end = child.wait(30);
        chmod(dir.file("locked").c_str(), 0755);
        if (end.status == NO_ROOT_POWERS_GIVEN_UP) {
            std::printf("note: case \"%s\" not run: root powers cannot be given up here\n", c.what);
            continue;
        }
        const std::map<std::string, std::string> after = snapshot(dir);
        EXPECT_EQ(end.err, c.err);
        if (c.outcome == Refused) {
            EXPECT_EQ(end.status, 1);
            EXPECT_EQ(end.out, "");
            EXPECT_EQ(after, before) << "a refused run wrote something";
            continue;
        }
        EXPECT_EQ(outside(after, "out"), outside(before, "out"));
        EXPECT_EQ(hiddenEntries(dir, "out"), std::vector<std::string>());
        if (c.outcome == Failed) {
            EXPECT_EQ(end.status, 1);
            EXPECT_EQ(end.out, "");
            EXPECT_EQ(after.at("out/m.txt"), "file: " + previous);
            continue;
        }
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.out, "\nNumber of files processed: 2\n\nProgram Finished.\n");
        EXPECT_EQ(after.at("out/fileList.txt"), "file: a.txt\nb.txt\n");
        const std::string merged = after.at("out/m.txt");
        EXPECT_EQ(merged.rfind("file: \n==> src/a.txt\nQuarnel\n", 0), 0u) << merged;
        EXPECT_EQ(sortedPart(merged), dir.read("out/sortOut.txt"));
        EXPECT_EQ(after.at("out/sortOut.txt").substr(0, 6), "file: ");
        EXPECT_EQ(after.at("out/catOut.txt").substr(0, 6), "file: ");
        EXPECT_EQ(qt::lines(dir.read("out/catOut.txt")).size(), 2u * 3 * 4);
    }
}

// A run stopped by a signal while its result is under the temporary name: the earlier result is
// still whole under the final name.
TEST(MergeSafety, AnInterruptedMergeLeavesThePreviousResult) {
    qt::TempDir dir;
    std::string big = decodedFile('a', 0);
    char line[96];
    for (unsigned i = 0; big.size() < (24u << 20); ++i) {
        std::snprintf(line, sizeof line, "<30.01 15:%02u:%02u.%06u>(t) trace line %u of a long run\n",
                      i / 60000000 % 60, i / 1000000 % 60, i % 1000000, i);
        big += line;
        if (i % 4 == 0) big += "{\n  field = 1\n}\n";
    }
    dir.write("src/big.txt", big);
    const std::string previous = "the result of an earlier merge\n";
    dir.write("out/m.txt", previous);

    ProgramChild child(dir, {"src", "-o", "out", "-f", "m.txt"});
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && child.running() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : hiddenEntries(dir, "out"))
            if (name.rfind(".m.txt.", 0) == 0) seen = true;
        if (!seen) usleep(200);
    }
    ASSERT_TRUE(seen) << "the run ended before its temporary file was seen";
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    const ChildEnd end = child.wait();
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(dir.read("out/m.txt"), previous);
    EXPECT_TRUE(dir.read("src/big.txt") == big);
    // The temporary file goes with the run.
    for (const std::string& name : hiddenEntries(dir, "out")) EXPECT_NE(name.rfind(".m.txt.", 0), 0u) << name;
}

TEST(MergeSort, SequenceFieldSortsInCounterOrder) {
    EXPECT_EQ(mergeSequenceText(0), "000");
    EXPECT_EQ(mergeSequenceText(7), "007");
    EXPECT_EQ(mergeSequenceText(999), "999");
    EXPECT_EQ(mergeSequenceText(1000), ":1000");
    EXPECT_EQ(mergeSequenceText(123456), ":::123456");
    std::vector<std::string> lines;
    for (long n : {0L, 1L, 99L, 998L, 999L, 1000L, 1001L, 9999L, 10000L, 99999L, 100000L, 2000000L})
        lines.push_back("0|A <t>" + mergeSequenceText(n) + " x\n");
    lines.insert(lines.begin(), "0|A <t>* x\n");
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(mergeKeyLess(lines[i - 1].c_str(), lines[i].c_str())) << lines[i - 1] << " / " << lines[i];
}

TEST(MergeSort, StableCaseInsensitiveFromTheFourthCharacter) {
    // Against a plain stable sort with the stated order, on inputs with long runs, with none, and
    // with many equal keys. The letters at both ends of the alphabet fold too: "z" sorts as "Z",
    // before the characters between 'Z' and 'a' ("[", "_", "`"), and "{" after it.
    std::mt19937 rng(42);
    const std::string alphabet = "aAbBzZ*:09 _[`{@";
    for (int round = 0; round < 60; ++round) {
        size_t n = 1 + rng() % 400;
        std::vector<std::string> texts;
        for (size_t i = 0; i < n; ++i) {
            std::string t = std::to_string(i % 10) + "|" + static_cast<char>('A' + rng() % 3) + " ";
            size_t len = rng() % 4;
            for (size_t j = 0; j < len; ++j) t += alphabet[rng() % alphabet.size()];
            texts.push_back(t + "\n");
        }
        if (round % 3 == 0) {
            auto byKey = [](const std::string& x, const std::string& y) { return mergeKeyLess(x.c_str(), y.c_str()); };
            std::stable_sort(texts.begin(), texts.begin() + n / 2, byKey);
            std::stable_sort(texts.begin() + n / 2, texts.end(), byKey);
        }
        std::vector<const char*> lines;
        for (const std::string& t : texts) lines.push_back(t.c_str());
        std::vector<const char*> expected = lines;
        auto upperKey = [](const char* p) {
            std::string k;
            for (p += 3; *p != '\n'; ++p) k += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            return k;
        };
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const char* x, const char* y) { return upperKey(x) < upperKey(y); });
        mergeSortLines(lines);
        ASSERT_EQ(lines, expected) << "round " << round;
    }
}

// Every source file of the program, for the check below.
void listSources(const std::string& dir, std::vector<std::string>& files) {
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            listSources(path, files);
        else if (std::regex_search(name, std::regex(R"(\.(c|cc|cpp|h|hpp)$)")))
            files.push_back(path);
    }
    closedir(d);
}

TEST(NoShell, NoSourceOfTheProgramStartsACommandProcessor) {
    std::vector<std::string> files;
    listSources(std::string(QUARNEL_SOURCE_DIR) + "/src", files);
    ASSERT_FALSE(files.empty());
    std::regex shell(R"((\bsystem|\bpopen|\bexec[lv]p?e?|\bposix_spawnp?|\bfork|\bvfork|\bwordexp)\s*\(|/bin/sh|cmd\.exe)");
    for (const std::string& f : files) {
        std::ifstream in(f);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) EXPECT_FALSE(std::regex_search(line, shell)) << f << ":" << n << ": " << line;
    }
}

}  // namespace
