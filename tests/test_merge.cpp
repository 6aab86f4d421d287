// Merge mode: the header part and file table, the rewritten and sorted trace lines, defaults and
// errors, run in this process; through the program, the command line, the files and the exit
// status, and a merge of the program's own decoded output. Also checks that no part of the program
// hands work to a shell.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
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
         "\nOutput filename catOut.txt is taken by an intermediate file of the merge: choose another name. "
         "Exiting.\n"},
        {"file list", {"src", "-o", "no/such/out"}, "\nZOTRAN 1: cannot open no/such/out/fileList.txt\n"},
        {"output file", {"src", "-o", "out", "-f", "no/m.txt"}, "\nZOTRAN 2: cannot open out/no/m.txt\n"},
        {"input file", {"bad", "-o", "out"}, "\nZOTRAN 3: cannot open bad/b.txt\n"},
        {"catOut", {"src", "-o", "blocked"}, "\nZOTRAN 4: cannot open blocked/catOut.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        dir.write("src/a.txt", "head\n");
        dir.write("bad/a.txt", "head of a\n");
        ASSERT_EQ(symlink("missing.txt", dir.file("bad/b.txt").c_str()), 0);
        dir.write("blocked/catOut.txt/x", "");  // a folder where catOut.txt should go
        qt::RunResult r = merge(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        if (std::string(c.what) == "intermediate name") {
            EXPECT_FALSE(dir.exists("out"));
        }
        if (std::string(c.what) == "input file") {
            // The output keeps what was written before the failing file.
            EXPECT_EQ(dir.read("out/mergedAndSorted.txt"), "\n==> bad/a.txt\nhead of a\n ----------");
        }
    }
}

TEST(MergeRun, MoreThanNineFilesAreRefusedBeforeAnythingIsWritten) {
    qt::TempDir dir;
    for (int i = 0; i < 10; ++i) dir.write("src/f" + std::to_string(i) + ".txt", "x\n");
    qt::RunResult r = merge(dir, {"src", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("at most 9"), std::string::npos) << r.err;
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

TEST(MergeRun, FailedWriteIsAnErrorAndALinkedOutputIsWrittenNotRemoved) {
    qt::TempDir dir;
    dir.write("src/a.txt", "head\n");
    dir.write("out/.keep", "");
    ASSERT_EQ(symlink("/dev/full", dir.file("out/full.txt").c_str()), 0);
    qt::RunResult r = merge(dir, {"src", "-o", "out", "-f", "full.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nerror: cannot write out/full.txt\n");
    EXPECT_EQ(r.out, "");

    dir.write("target.txt", "old");
    ASSERT_EQ(symlink("../target.txt", dir.file("out/link.txt").c_str()), 0);
    r = merge(dir, {"src", "-o", "out", "-f", "link.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("out/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("target.txt").rfind("\n==> src/a.txt\nhead\n ----------", 0), 0u);
}

TEST(MergeRun, OutputFolderIsSourceFolder) {
    qt::TempDir dir;
    std::string a = "DSP SW Version: A@x\n";
    for (int i = 2; i <= 13; ++i) a += "h" + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i) a += "<30.01 15:35:26.0000" + std::to_string(10 + i) + "> t\n";
    dir.write("src/a.txt", a);
    qt::RunResult r = merge(dir, {"src", "-o", "src"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string firstCatOut = dir.read("src/catOut.txt");
    ASSERT_EQ(qt::lines(firstCatOut).size(), 20u);

    // The second run merges the files of the first one with the content they had.
    r = merge(dir, {"src", "-o", "src"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nNumber of files processed: 5\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("src/fileList.txt"), "a.txt\ncatOut.txt\nfileList.txt\nmergedAndSorted.txt\nsortOut.txt\n");
    std::vector<std::string> fromCatOut;
    for (const std::string& l : qt::lines(sortedPart(dir.read("src/mergedAndSorted.txt"))))
        if (l.rfind("1|N ", 0) == 0) fromCatOut.push_back(l.substr(4));
    std::vector<std::string> expected = qt::lines(firstCatOut);
    expected.erase(expected.begin(), expected.begin() + 13);  // head and the dropped 13th line
    EXPECT_EQ(fromCatOut, expected);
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
    } cases[] = {
        {"merged",
         {"src", "-o", "out", "-f", "m.txt"},
         0,
         "\nNumber of files processed: 2\n\nProgram Finished.\n",
         "",
         "out/m.txt",
         "\n==> src/a.txt\n" + shownHead + " ----------\n==> src/b.txt\n" + shownHead + " ----------" + TABLE_HEAD +
             "src/a.txt    Core-N    fileId: 0|N\nsrc/b.txt    Core-N    fileId: 1|N\n" + TRAILER +
             "1|N <t1> one\n0|N <t2> two\n"},
        {"no folder", {}, 1, "", "\nFolder not specified: a folder path is needed. Exiting.\n", nullptr, ""},
        // What was written before the failing file stays in the output.
        {"input file",
         {"bad", "-o", "out"},
         1,
         "",
         "\nZOTRAN 3: cannot open bad/b.txt\n",
         "out/mergedAndSorted.txt",
         "\n==> bad/a.txt\nhead of a\n ----------"},
        {"full disk", {"src", "-o", "out", "-f", "full.txt"}, 1, "", "\nerror: cannot write out/full.txt\n", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        dir.write("src/a.txt", head + "<t2> two\n");
        dir.write("src/b.txt", head + "<t1> one\n");
        dir.write("bad/a.txt", "head of a\n");
        ASSERT_EQ(symlink("missing.txt", dir.file("bad/b.txt").c_str()), 0);
        dir.write("out/.keep", "");
        ASSERT_EQ(symlink("/dev/full", dir.file("out/full.txt").c_str()), 0);
        qt::RunResult r = mergeProgram(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.file) {
            EXPECT_EQ(dir.read(c.file), c.content);
        }
    }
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
    // with many equal keys.
    std::mt19937 rng(42);
    const std::string alphabet = "aAbB*:09 _";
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
