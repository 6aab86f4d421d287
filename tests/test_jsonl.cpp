// JSON Lines (--json): what the objects hold, read from dumps built here, and how the program
// writes them (beside the text or instead of it, refused where it would destroy a file). The
// schema itself is checked on every example and every corpus dump (JsonLinesSchema).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/json_check.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/in_process.h"

namespace {

const std::string kSource = QUARNEL_SOURCE_DIR;
const std::string kSchema = kSource + "/doc/quarnel-jsonl.schema.json";
const std::string kChecker = kSource + "/tests/jsonl_check.py";

// The lines of `json` whose object has every one of `parts`.
std::vector<std::string> objects(const std::string& json, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    for (const std::string& l : qt::lines(json)) {
        bool all = true;
        for (const std::string& p : parts) all = all && l.find(p) != std::string::npos;
        if (all) found.push_back(l);
    }
    return found;
}

TEST(JsonLines, FieldsAreTheEntryWordsByName) {
    qt::Dump d;
    d.si.utcTicksLow = 1228800;  // the UTC reference 1 ms after tick 0
    d.tickSync(1228800, 0, qt::tcplTime(1, 100, 0, 0));
    d.entryData(10, 1228800 + 12288, 0, 0x80001000, {0x11, 0x80002000});
    d.entryData(6, 1228800 + 24576, 0, 0xFFFFFFFE, qt::textWords("cell 1 up"));
    d.entryData(15, 1228800 + 36864, 0, 7, {0xA5A5, 0x5A5A});
    d.entry(13, 1228800 + 49152, 0, 0x800057ec);
    d.entry(2, 1228800 + 61440, 0, 0x80001000);
    d.validity();
    const qt::RunResult r = qt::decodeDump(d, {"--json", "out.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qf::jsonLinesValid(r.json)) << r.json;
    // 12288 ticks are 10 us after the sync at the reference; the UTC text truncates them to 9 us
    // (the extended-precision rule), and the JSON says what the text says.
    const std::string sw = "{\"type\":\"entry\",\"word\":5,\"kind\":\"EIDTaskSwitch\",\"id\":10,\"ticks\":\"1241088\","
                           "\"utc\":\"2014-01-30 15:35:26.000009\",\"radio\":\"1.100.0.10\",\"task\":\"0x80001000\","
                           "\"fields\":{\"address\":\"0x80001000\",\"idEU\":\"0x00000011\",\"IRP\":\"0x80002000\"}}";
    EXPECT_EQ(objects(r.json, {"\"word\":5,"}), std::vector<std::string>{sw});
    // The entries after the switch belong to its task until the task ends.
    EXPECT_EQ(objects(r.json, {"\"kind\":\"EIDString\"", "\"task\":\"0x80001000\"",
                               "\"fields\":{\"value\":-2,\"text\":\"cell 1 up\"}"})
                  .size(),
              1u);
    EXPECT_EQ(objects(r.json, {"\"kind\":\"EIDTestEntry\"", "\"fields\":{\"trace\":\"0x00000007\",\"data\":[42405,23130]}"})
                  .size(),
              1u);
    EXPECT_EQ(objects(r.json, {"\"kind\":\"TimerDeregister\"", "\"fields\":{\"address\":\"0x800057ec\"}"}).size(), 1u);
    EXPECT_EQ(objects(r.json, {"\"kind\":\"TaskEnd\"", "\"task\":\"0x80001000\""}).size(), 1u);
    EXPECT_EQ(objects(r.json, {"{\"type\":\"dump_end\",\"ended\":\"end of the buffer\",\"reconstructions\":0,"}).size(),
              1u);
    EXPECT_EQ(objects(r.json, {"{\"type\":\"end\",\"status\":0,\"dumps\":1,"}).size(), 1u);
}

TEST(JsonLines, EntriesBeforeATickSyncHaveTicksOnly) {
    qt::Dump d;
    d.entryData(6, 500, 0x12, 1, qt::textWords("early"));
    d.validity();
    const qt::RunResult r = qt::decodeDump(d, {"--json", "out.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> e = objects(r.json, {"\"kind\":\"EIDString\""});
    ASSERT_EQ(e.size(), 1u) << r.json;
    // 0x12 << 32 | 500: past 2^32, as a decimal string like every tick count.
    EXPECT_NE(e[0].find("\"ticks\":\"77309411828\""), std::string::npos) << e[0];
    EXPECT_EQ(e[0].find("\"utc\""), std::string::npos) << e[0];
    EXPECT_EQ(e[0].find("\"radio\""), std::string::npos) << e[0];
}

TEST(JsonLines, DamageAndAFatalEndAreSaid) {
    // A task switch whose data length is beyond the State Info's maximum.
    qt::Dump d;
    d.entryData(10, 100, 0, 0x80001000, {1, 2, 3}, 300);
    d.validity();
    const qt::RunResult r = qt::decodeDump(d, {"--json", "out.jsonl"});
    ASSERT_TRUE(qf::jsonLinesValid(r.json)) << r.json;
    EXPECT_EQ(objects(r.json, {"\"kind\":\"EIDTaskSwitch\"", "\"damage\":\"data length above the maximum"}).size(), 1u)
        << r.json;

    // -s with no validity flag where currOffset says: the run ends at set-up, and the end object
    // carries the status; no dump_end.
    qt::Dump f;
    f.entryData(6, 100, 0, 1, qt::textWords("first"));
    f.autoCurrOffset = false;
    f.padTo(f.pos() + 2);
    f.si.currOffset = f.pos() - 1;
    const qt::RunResult s = qt::decodeDump(f, {"-s", "--json", "out.jsonl"});
    EXPECT_EQ(s.status, 255);
    ASSERT_TRUE(qf::jsonLinesValid(s.json)) << s.json;
    EXPECT_EQ(objects(s.json, {"{\"type\":\"end\",\"status\":-1,"}).size(), 1u) << s.json;
    EXPECT_TRUE(objects(s.json, {"\"type\":\"dump_end\""}).empty()) << s.json;
}

TEST(JsonLines, StreamRunIsOneStreamWithADumpObjectPerFile) {
    std::vector<std::pair<std::string, std::string>> files;
    for (uint32_t n = 1; n <= 3; ++n) {
        qt::Dump d;
        d.entry(1, 1000 * n, 0, 0x100 * n).entryData(6, 1000 * n + 10, 0, n, qt::textWords("file " + std::to_string(n)));
        char name[32];
        std::snprintf(name, sizeof name, "hb_STREAM_p%03u.bin", n);
        files.push_back({name, d.binary()});
    }
    const qt::RunResult r = qt::decodeWith(files, {"-b", "hb_STREAM_p001.bin", "-t", "-n", "3", "--json", "x.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qf::jsonLinesValid(r.json)) << r.json;
    EXPECT_EQ(objects(r.json, {"\"type\":\"header\""}).size(), 1u);
    EXPECT_EQ(objects(r.json, {"\"type\":\"end\""}).size(), 1u);
    for (const char* file : {"hb_STREAM_p001.bin", "hb_STREAM_p002.bin", "hb_STREAM_p003.bin"})
        EXPECT_EQ(objects(r.json, {"{\"type\":\"dump\",\"file\":\"", file}).size(), 1u) << file;
    EXPECT_EQ(objects(r.json, {"\"type\":\"dump_end\""}).size(), 3u);
    EXPECT_EQ(objects(r.json, {"\"kind\":\"EIDString\"", "\"text\":\"file 2\""}).size(), 1u);
    EXPECT_EQ(objects(r.json, {"{\"type\":\"end\",\"status\":0,\"dumps\":3,\"entries\":6,\"selected\":6,"}).size(), 1u)
        << r.json;
}

// The program: the JSON beside the text leaves the text as it was; "-" puts the JSON alone on
// standard output; a file the run must not write is refused before anything is written.
TEST(JsonLinesProgram, BesideTheTextOrInsteadOfIt) {
    qt::Dump d;
    d.entry(1, 1000, 0, 0x100).entryData(6, 1010, 0, 1, qt::textWords("hello"));
    d.validity();
    qt::TempDir dir;
    dir.write("hb.bin", d.binary());
    const qt::RunResult plain = qt::runIn(dir, {"-b", "hb.bin"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const qt::RunResult beside = qt::runIn(dir, {"-b", "hb.bin", "--json", "hb.jsonl"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    // The same text but for the command line the header shows.
    const std::string args = " --json hb.jsonl";
    std::string text = beside.out;
    const size_t at = text.find(args);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(qt::maskBuildDate(text.erase(at, args.size())), qt::maskBuildDate(plain.out));
    EXPECT_EQ(beside.err, plain.err);
    const std::string file = dir.read("hb.jsonl");
    EXPECT_TRUE(qf::jsonLinesValid(file)) << file;

    const qt::RunResult alone = qt::runIn(dir, {"-b", "hb.bin", "--json", "-"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    // The same objects but for the command line in the header.
    std::vector<std::string> a = qt::lines(alone.out), b = qt::lines(file);
    ASSERT_EQ(a.size(), b.size()) << alone.out;
    for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(alone.out.find("Program finished"), std::string::npos);
}

TEST(JsonLinesProgram, RefusedWhereItWouldDestroyAFile) {
    qt::Dump d;
    d.entryData(6, 1010, 0, 1, qt::textWords("hello"));
    d.validity();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"the dump", {"-b", "hb.bin", "--json", "hb.bin"}, "is an input of this run"},
        {"the timeline", {"-b", "hb.bin", "--timeline", "t.json", "--json", "t.json"}, "is another output of this run"},
        {"a folder", {"-b", "hb.bin", "--json", "sub"}, "cannot open the JSON Lines file sub"},
        {"merge", {"-MERGE", "src/", "-o", "out/", "-f", "m.txt", "--json", "m.jsonl"},
         "option '--json' is not valid with -MERGE"},
        {"merge with a selection", {"-MERGE", "src/", "-o", "out/", "-f", "m.txt", "--last", "5ms"},
         "option '--last' is not valid with -MERGE"},
    };
    for (const Case& c : cases) {
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        dir.write("sub/x", "");
        dir.write("src/a.txt", "");
        const std::string before = dir.read("hb.bin");
        const qt::RunResult r = qt::runIn(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(dir.read("hb.bin"), before) << c.what;
        EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
    }
}

TEST(JsonLinesProgram, AFullDiskIsAWriteError) {
    qt::Dump d;
    d.entryData(6, 1010, 0, 1, qt::textWords("hello"));
    d.validity();
    qt::TempDir dir;
    dir.write("hb.bin", d.binary());
    const qt::RunResult r = qt::runIn(dir, {"-b", "hb.bin", "--json", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quarnel: write error: /dev/full: No space left on device"), std::string::npos) << r.err;
}

// Every example and every dump of the walk's fuzz corpus, decoded with --json, follows the
// published schema (python3-jsonschema).
TEST(JsonLinesSchema, ExamplesAndCorpusDumpsFollowTheSchema) {
    qt::TempDir dir;
    std::vector<std::string> outputs;
    auto decode = [&](const std::vector<std::string>& args, const std::string& name) {
        std::vector<std::string> a = args;
        a.push_back("--json");
        a.push_back(name);
        const qt::RunResult r = qt::runIn(dir, a);
        ASSERT_NE(r.status, -1) << name;
        outputs.push_back(dir.file(name));
    };
    namespace fs = std::filesystem;
    for (const char* f : {"hb_firmware.bin", "firmware.elf", "PhyTxLog.csv", "hb_example.bin", "hb_example.txt"})
        fs::copy_file(kSource + "/examples/" + f, dir.file(f));
    decode({"-b", "hb_firmware.bin", "-o", "firmware.elf", "-csv", "PhyTxLog.csv"}, "fw.jsonl");
    decode({"-b", "hb_firmware.bin"}, "fw-noimage.jsonl");
    decode({"-b", "hb_example.bin", "-csv", "PhyTxLog.csv", "-SC", "PHY"}, "ex.jsonl");
    decode({"-c", "hb_example.txt"}, "ex-ascii.jsonl");
    // The walk's corpus: two bytes of options, then the dump.
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(kSource + "/tests/fuzz/corpus/dump_walk")) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 2) continue;
        const std::string name = "c" + std::to_string(n++);
        dir.write(name + ".bin", bytes.substr(2));
        const uint8_t sc = static_cast<uint8_t>(bytes[1]) & 3;
        std::vector<std::string> args = {"-b", name + ".bin", "-csv", "PhyTxLog.csv"};
        if (static_cast<uint8_t>(bytes[0]) & 64) args.push_back("--resync");
        if (sc) args.insert(args.end(), {"-SC", sc == 1 ? "PHY" : sc == 2 ? "TUP" : "MAC"});
        decode(args, name + ".jsonl");
    }
    ASSERT_GT(n, 10u);
    std::vector<std::string> argv = {"python3", kChecker, kSchema};
    argv.insert(argv.end(), outputs.begin(), outputs.end());
    std::string report;
    EXPECT_EQ(qt::runTool(argv, &report), 0) << report;
    EXPECT_NE(report.find("OK "), std::string::npos) << report;
}

}  // namespace

namespace {

// The firmware example decoded with --json in `dir` (fw.jsonl), with `extra` options.
qt::RunResult decodeExample(const qt::TempDir& dir, const std::vector<std::string>& extra) {
    namespace fs = std::filesystem;
    for (const char* f : {"hb_firmware.bin", "firmware.elf", "PhyTxLog.csv"})
        if (!dir.exists(f)) fs::copy_file(kSource + "/examples/" + f, dir.file(f));
    std::vector<std::string> args = {"-b", "hb_firmware.bin", "-o", "firmware.elf", "-csv", "PhyTxLog.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    return qt::runIn(dir, args);
}

}  // namespace

// Every "$ jq ..." line of the README, run on the example's JSON Lines, prints the lines shown
// below it.
TEST(JsonLinesSchema, TheReadmeJqCommandsPrintWhatTheReadmeShows) {
    qt::TempDir dir;
    ASSERT_EQ(decodeExample(dir, {"--json", "fw.jsonl"}).status, 0);
    const std::vector<std::string> readme = qt::lines(qt::readFile(kSource + "/README.md"));
    size_t commands = 0;
    for (size_t i = 0; i < readme.size(); ++i) {
        if (readme[i].rfind("    $ jq ", 0) != 0) continue;
        ++commands;
        std::string expected;
        for (size_t k = i + 1; k < readme.size() && readme[k].rfind("    ", 0) == 0 && readme[k].rfind("    $ ", 0) != 0;
             ++k)
            expected += readme[k].substr(4) + "\n";
        std::string out;
        EXPECT_EQ(qt::runTool(qt::shellWords(readme[i].substr(6)), &out, dir.path()), 0) << readme[i] << "\n" << out;
        EXPECT_EQ(out, expected) << readme[i];
    }
    EXPECT_GE(commands, 4u);
}

// The README's question, asked of the example: the last 5 ms of a task named by its symbol.
TEST(JsonLinesProgram, TheLastMillisecondsOfATaskByItsSymbol) {
    qt::TempDir dir;
    const qt::RunResult r = decodeExample(dir, {"--last", "5ms", "--task", "taskUlReceiver", "--json", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qf::jsonLinesValid(r.out)) << r.out;
    const std::vector<std::string> entries = objects(r.out, {"{\"type\":\"entry\""});
    ASSERT_FALSE(entries.empty());
    for (const std::string& e : entries) {
        EXPECT_NE(e.find("\"task_name\":\"taskUlReceiver\""), std::string::npos) << e;
        // The last entry is at 06:45:12.300060: nothing before 06:45:12.295060.
        const size_t at = e.find("\"utc\":\"2026-12-14 06:45:12.");
        ASSERT_NE(at, std::string::npos) << e;
        EXPECT_GE(e.substr(at + 27, 6), "295060") << e;
    }
    EXPECT_NE(r.out.find("\"kind\":\"TaskEnd\""), std::string::npos);
}

// The entry the walk finds by searching after damage, or after an entry it skipped, says so.
TEST(JsonLines, EntriesFoundBySearchingAreResynchronised) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool damage;  // a stray word between the entries, else an unknown entry id
    };
    const Case cases[] = {
        {"an unknown entry skipped", {}, false},
        {"damage passed over with --resync", {"--resync"}, true},
    };
    for (const Case& c : cases) {
        qt::Dump d;
        d.entryData(6, 100, 0, 1, qt::textWords("before"));
        if (c.damage)
            d.word(0x12345678);
        else
            d.entry(40, 150, 0, 0);
        d.entryData(6, 200, 0, 2, qt::textWords("after"));
        d.entryData(6, 300, 0, 3, qt::textWords("later"));
        d.validity();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--json", "x.jsonl"});
        const qt::RunResult r = qt::decodeDump(d, args);
        ASSERT_TRUE(qf::jsonLinesValid(r.json)) << c.what << r.json;
        EXPECT_EQ(objects(r.json, {"\"text\":\"after\"", "\"resynchronised\":true"}).size(), 1u) << c.what << r.json;
        EXPECT_EQ(objects(r.json, {"\"resynchronised\":true"}).size(), 1u) << c.what << r.json;
    }
}
