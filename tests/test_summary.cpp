// The crash summary (--summary): what it keeps of the entries printed, and a signature that two
// dumps that ended the same way share and two that did not, do not. The schema and the hash rule
// are checked by python3 on the examples and the corpus (SummarySchema).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/in_process.h"

namespace {

const std::string kSource = QUARNEL_SOURCE_DIR;

// An event entry (EntryId 8) as the target writes one: severity, source file and line, values, text.
void event(qt::Dump& d, uint32_t ticks, uint8_t severity, const std::string& file, uint32_t line,
           const std::string& text, const std::vector<uint32_t>& values) {
    const std::vector<uint32_t> name = qt::textWords(file), txt = qt::textWords(text);
    const uint32_t length = 2 + static_cast<uint32_t>(name.size() + values.size() + txt.size());
    std::vector<uint32_t> data = {static_cast<uint32_t>(name.size()) << 24};
    data.insert(data.end(), name.begin(), name.end());
    data.insert(data.end(), values.begin(), values.end());
    data.insert(data.end(), txt.begin(), txt.end());
    d.entryData(8, ticks, 0, line, data,
                length | static_cast<uint32_t>(values.size()) << 16 | static_cast<uint32_t>(severity) << 24);
}

// A message entry (3 received, 4 sent) of message `id` at `address`.
void message(qt::Dump& d, uint16_t kind, uint32_t ticks, uint32_t address, uint32_t id, uint32_t value) {
    d.entryData(kind, ticks, 0, address, {id, 0, 0, 0, value});
}

// How a crash is varied: what differs from the base crash, and whether it died the same way.
struct Crash {
    const char* what;
    uint32_t tickShift = 0;        // every time later
    uint32_t valueShift = 0;       // every value of events and messages other
    const char* lastText = "assert failed in scheduler";
    uint32_t lastSent = 8752;      // the message the task sent last
    int olderEvents = 0;           // events of another text before the nine of the crash
    bool newerEvent = false;       // an event of another text after them
    bool same = true;
    uint32_t task = 0x80001000;    // the address of the task that runs
};

qt::Dump crashDump(const Crash& c) {
    qt::Dump d;
    uint32_t t = 0x1000 + c.tickShift;
    auto next = [&] { return t += 0x100; };
    d.tickSync(next(), 0, qt::tcplTime(0, 10, 0, 0));
    for (int i = 0; i < c.olderEvents; ++i) event(d, next(), 1, "old.c", 10, "something else", {c.valueShift + 1u});
    d.entry(1, next(), 0, c.task);  // the task starts
    message(d, 3, next(), 0x80005000, 8751, c.valueShift + 7);
    for (int i = 0; i < 8; ++i)
        event(d, next(), 2, "sched.c", 100 + i, i == 7 ? c.lastText : "queue full", {c.valueShift + i, 0xdead});
    message(d, 4, next(), 0x80005100, c.lastSent, c.valueShift + 9);
    if (c.newerEvent) event(d, next(), 2, "sched.c", 300, "watchdog", {c.valueShift});
    d.validity();
    return d;
}

std::string member(const std::string& json, const std::string& name) {
    const std::regex re("\"" + name + "\":\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

TEST(Summary, SignatureTellsCrashesApartButNotTheirValuesAndTimes) {
    const Crash base{"the base crash"};
    const std::vector<Crash> variants = {
        {"other times", 0x50000, 0, "assert failed in scheduler", 8752, 0, false, true},
        {"other values", 0, 77, "assert failed in scheduler", 8752, 0, false, true},
        {"an older event of another text beyond the ones kept", 0, 0, "assert failed in scheduler", 8752, 1, false,
         true},
        {"another text of the last event", 0, 0, "stack overflow", 8752, 0, false, false},
        {"another message sent last", 0, 0, "assert failed in scheduler", 8753, 0, false, false},
        {"one event more at the end", 0, 0, "assert failed in scheduler", 8752, 0, true, false},
    };
    const qt::RunResult b = qt::decodeDump(crashDump(base), {"--summary", "s.json"});
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string signature = member(b.summary, "signature");
    ASSERT_EQ(signature.size(), 16u) << b.summary;
    for (const Crash& c : variants) {
        const qt::RunResult r = qt::decodeDump(crashDump(c), {"--summary", "s.json"});
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        if (c.same)
            EXPECT_EQ(member(r.summary, "signature"), signature) << c.what << "\n" << r.summary << "\n" << b.summary;
        else
            EXPECT_NE(member(r.summary, "signature"), signature) << c.what << "\n" << r.summary;
    }
}

TEST(Summary, KeepsTheLastErrorsAndEachTasksLastMessages) {
    Crash c{"nine events"};
    c.olderEvents = 3;
    c.newerEvent = true;
    const qt::RunResult r = qt::decodeDump(crashDump(c), {"--summary", "s.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& s = r.summary;
    // Twelve events: the eight newest, oldest first, with their source lines.
    const size_t errors = s.find("\"errors\":[");
    ASSERT_NE(errors, std::string::npos) << s;
    const std::string tail = s.substr(errors);
    std::vector<std::string> lines;
    const std::regex line("\"line\":([0-9]+)");
    for (std::sregex_iterator i(tail.begin(), tail.end(), line), end; i != end; ++i) lines.push_back((*i)[1].str());
    EXPECT_EQ(lines, (std::vector<std::string>{"101", "102", "103", "104", "105", "106", "107", "300"})) << tail;
    // The task's last messages, and the signature's lines in their documented form.
    EXPECT_NE(s.find("\"last_sent\":{\"word\":"), std::string::npos) << s;
    EXPECT_NE(s.find("\"last_received\":{\"word\":"), std::string::npos) << s;
    EXPECT_NE(s.find("\"error EIDEvent sched.c: assert failed in scheduler\",\"error EIDEvent sched.c: watchdog\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"received 0x80001000 "), std::string::npos) << s;
    EXPECT_NE(s.find(" #8751\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"sent 0x80001000 "), std::string::npos) << s;
    EXPECT_NE(s.find("\"dumps\":[{\"file\":\"hb.bin\",\"ended\":\"end of the buffer\""), std::string::npos) << s;
    // The text beside it is that of a run without it, but for the command line it shows.
    const qt::RunResult plain = qt::decodeDump(crashDump(c));
    const std::regex commandLine("Actual command line:[^\n]*\n");
    EXPECT_EQ(std::regex_replace(r.out, commandLine, ""), std::regex_replace(plain.out, commandLine, ""));
}

TEST(Summary, SummarisesTheSelectedEntriesOnly) {
    const Crash c{"base"};
    struct Case {
        std::vector<std::string> options;
        std::string perKind;  // entries_per_kind as written
        std::string selected;
    };
    const std::vector<Case> cases = {
        {{}, "{\"EIDEvent\":8,\"EIDTickSync\":1,\"MsgRcvd\":1,\"MsgSent\":1,\"TaskStart\":1}", "12"},
        {{"--kind", "MsgSent,MsgRcvd"}, "{\"MsgRcvd\":1,\"MsgSent\":1}", "2"},
        // 0x100 ticks apart at 1228.8 ticks per us: the last entry and the one before it.
        {{"--last", "250ns"}, "{\"EIDEvent\":1,\"MsgSent\":1}", "2"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> options = {"--summary", "s.json"};
        options.insert(options.end(), k.options.begin(), k.options.end());
        const qt::RunResult r = qt::decodeDump(crashDump(c), options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.summary.find("\"entries\":12,\"selected\":" + k.selected + ",\"entries_per_kind\":" + k.perKind),
                  std::string::npos)
            << r.summary;
    }
}

TEST(SummarySchema, ExamplesAndCorpusDumpsFollowTheSchemaAndTheHashRule) {
    qt::TempDir dir;
    std::vector<std::string> outputs;
    auto decode = [&](const std::vector<std::string>& args, const std::string& name) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--summary", name});
        const qt::RunResult r = qt::runIn(dir, a);
        ASSERT_NE(r.status, -1) << name;
        outputs.push_back(dir.file(name));
    };
    namespace fs = std::filesystem;
    for (const char* f : {"hb_firmware.bin", "firmware.elf", "PhyTxLog.csv", "hb_example.bin", "hb_example.txt"})
        fs::copy_file(kSource + "/examples/" + f, dir.file(f));
    decode({"-b", "hb_firmware.bin", "-o", "firmware.elf", "-csv", "PhyTxLog.csv"}, "fw.json");
    decode({"-b", "hb_firmware.bin", "-o", "firmware.elf", "--last", "5ms", "--task", "taskUlReceiver"}, "fw-last.json");
    decode({"-b", "hb_example.bin", "-csv", "PhyTxLog.csv", "-SC", "PHY"}, "ex.json");
    decode({"-c", "hb_example.txt"}, "ex-ascii.json");
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(kSource + "/tests/fuzz/corpus/dump_walk")) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 2) continue;
        const std::string name = "c" + std::to_string(n++);
        dir.write(name + ".bin", bytes.substr(2));
        std::vector<std::string> args = {"-b", name + ".bin", "-csv", "PhyTxLog.csv"};
        if (static_cast<uint8_t>(bytes[0]) & 64) args.push_back("--resync");
        decode(args, name + ".json");
    }
    ASSERT_GT(n, 10u);
    std::vector<std::string> argv = {"python3", kSource + "/tests/summary_check.py",
                                     kSource + "/doc/quarnel-summary.schema.json"};
    argv.insert(argv.end(), outputs.begin(), outputs.end());
    std::string report;
    EXPECT_EQ(qt::runTool(argv, &report), 0) << report;
    EXPECT_NE(report.find("OK "), std::string::npos) << report;
}

TEST(SummaryProgram, StandardOutputAndRefusals) {
    qt::TempDir dir;
    dir.write("hb.bin", crashDump(Crash{"base"}).binary());
    // Alone on standard output: the summary, one line.
    const qt::RunResult alone = qt::runIn(dir, {"-b", "hb.bin", "--summary", "-"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(qt::lines(alone.out).size(), 1u) << alone.out;
    EXPECT_EQ(alone.out.rfind("{\"type\":\"summary\",\"schema\":1,", 0), 0u) << alone.out;
    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Refusal> refusals = {
        {{"-b", "hb.bin", "--summary", "hb.bin"}, "quarnel: the summary file hb.bin is an input of this run: hb.bin\n"},
        {{"-b", "hb.bin", "--summary", "x.json", "--json", "x.json"},
         "quarnel: the summary file x.json is another output of this run\n"},
        {{"-b", "hb.bin", "--summary", "-", "--json", "-"}, "quarnel: options '--json -' and '--summary -' cannot both "
                                                            "write to standard output; see 'quarnel --help'\n"},
    };
    for (const Refusal& f : refusals) {
        const qt::RunResult r = qt::runIn(dir, f.args);
        EXPECT_EQ(r.status, 1) << f.err;
        EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(qt::readFile(dir.file("hb.bin")), crashDump(Crash{"base"}).binary());
}

}  // namespace

namespace {

// The Python module gives the records of --json and the object of --summary, byte for byte once
// dumped compactly, with an Image reused over dumps as well.
TEST(PythonModule, RecordsAreThoseOfTheProgram) {
#if !defined(QUARNEL_PYTHON_DIR)
    GTEST_SKIP() << "the Python module is not built here (no pybind11, or a sanitizer build: the python3 "
                    "interpreter cannot load a module built with AddressSanitizer)";
#else
    qt::TempDir dir;
    namespace fs = std::filesystem;
    for (const char* f : {"hb_firmware.bin", "firmware.elf", "PhyTxLog.csv", "hb_example.bin"})
        fs::copy_file(kSource + "/examples/" + f, dir.file(f));
    std::string damaged = qt::readFile(dir.file("hb_firmware.bin"));
    for (size_t i = 600; i < 640; ++i) damaged[i] = '\x33';
    dir.write("damaged.bin", damaged);
    std::string report;
    const int status = qt::runTool({"env", "PYTHONPATH=" QUARNEL_PYTHON_DIR, "python3",
                                    kSource + "/tests/python_check.py", qt::quarnelBin(), dir.path(),
                                    dir.file("hb_firmware.bin") + "," + dir.file("firmware.elf") + "," +
                                        dir.file("PhyTxLog.csv"),
                                    dir.file("damaged.bin") + "," + dir.file("firmware.elf") + "," +
                                        dir.file("PhyTxLog.csv"),
                                    dir.file("hb_example.bin") + ",," + dir.file("PhyTxLog.csv")},
                                   &report);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("OK 3 runs"), std::string::npos) << report;
#endif
}

// examples/fleet/fleet.py on a local cluster of two worker processes: 200 dumps of four crashes,
// each varied in its times, values and older events, and a few that cannot be decoded, grouped as
// the module called in a loop groups them and as they were made.
TEST(FleetRecipe, GroupsDumpsAsASerialRunAndTheirKindsDo) {
#if !defined(QUARNEL_PYTHON_DIR)
    GTEST_SKIP() << "the Python module is not built here (no pybind11, or a sanitizer build: the python3 "
                    "interpreter cannot load a module built with AddressSanitizer)";
#else
    // Debian's python3 is the one with python3-dask and python3-distributed, whatever PATH finds.
    std::string probe;
    if (qt::runTool({"/usr/bin/python3", "-c", "import dask, distributed"}, &probe) != 0)
        GTEST_SKIP() << "Debian's python3-dask and python3-distributed are not installed: " << probe;
    qt::TempDir dir;
    namespace fs = std::filesystem;
    for (const char* f : {"firmware.elf", "PhyTxLog.csv"}) fs::copy_file(kSource + "/examples/" + f, dir.file(f));
    struct Kind {
        const char* name;
        int count;
        Crash crash;
    };
    // Two kinds of one count, so that the order of equal counts is seen.
    const std::vector<Kind> kinds = {
        {"scheduler", 70, Crash{"assert"}},
        {"overflow", 50, Crash{"stack overflow", 0, 0, "stack overflow"}},
        {"message", 37, Crash{"another message sent last", 0, 0, "assert failed in scheduler", 8753}},
        {"watchdog", 37, Crash{"a watchdog after it", 0, 0, "assert failed in scheduler", 8752, 0, true}},
    };
    // The task runs at a symbol of the image, so that its name in the signatures tells whether the
    // image was given.
    std::string symbols;
    ASSERT_EQ(qt::runTool({"nm", dir.file("firmware.elf")}, &symbols), 0) << symbols;
    std::smatch task;
    ASSERT_TRUE(std::regex_search(symbols, task, std::regex("([0-9a-f]{8}) [tT] taskCellControl\n"))) << symbols;
    int n = 0;
    for (const Kind& k : kinds) {
        for (int i = 0; i < k.count; ++i, ++n) {
            Crash c = k.crash;
            c.tickShift = static_cast<uint32_t>(n) * 0x3301;
            c.valueShift = static_cast<uint32_t>(n) * 7919;
            c.olderEvents = n % 3;
            c.task = static_cast<uint32_t>(std::stoul(task[1].str(), nullptr, 16));
            dir.write("dumps/" + std::string(k.name) + "-" + std::to_string(i) + ".bin", crashDump(c).binary());
        }
    }
    // No State Info, and a dump cut short.
    const std::string whole = crashDump(Crash{"cut"}).binary();
    for (int i = 0; n < 200; ++i, ++n)
        dir.write("dumps/broken-" + std::to_string(i) + ".bin",
                  i % 2 ? std::string(64 + 4 * i, '\0') : whole.substr(0, 16 + 8 * i));
    std::string report;
    const int status = qt::runTool({"env", "PYTHONPATH=" QUARNEL_PYTHON_DIR, "TMPDIR=" + dir.path(),
                                    "DASK_TEMPORARY_DIRECTORY=" + dir.path(), "DASK_CONFIG=" + dir.file("dask"),
                                    "/usr/bin/python3", kSource + "/tests/fleet_check.py",
                                    kSource + "/examples/fleet/fleet.py", dir.file("firmware.elf"),
                                    dir.file("PhyTxLog.csv"), dir.file("dumps"), "broken"},
                                   &report, dir.path());
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("OK 200 dumps, 4 signatures, 6 failed"), std::string::npos) << report;
#endif
}

}  // namespace
