// The timeline export (--timeline FILE.json): its JSON, checked by Python's strict parser and the
// rules of tests/timeline_check.py (balanced slices, times that never go back per track, flows,
// every entry line represented), on the bundled example, on hand-built dumps with tasks, messages
// and damage, on hostile texts and on every one-word damage of the example.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "base/writer.h"
#include "quarnel.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/image_fixtures.h"
#include "support/in_process.h"

namespace {

const std::string kSource = QUARNEL_SOURCE_DIR;
const std::string kChecker = kSource + "/tests/timeline_check.py";

constexpr uint32_t T0 = 50000000;  // ticks of the first tick sync; the UTC reference's ticks

// Ticks `us` microseconds after T0 at 1228.8 ticks per microsecond.
uint32_t at(uint32_t us) { return T0 + static_cast<uint32_t>(us * 12288ull / 10); }

struct Checked {
    int status;
    std::string report;               // the problems, or "OK ..." and the events
    std::vector<std::string> events;  // each event as one line of JSON (ASCII, sorted keys)
    std::vector<std::string> origins; // each of otherData's time origins, the same way
};

// The checker's verdict on `json` (and on the entry lines of `text`, when given).
Checked check(const std::string& json, const std::string& text = "") {
    std::vector<std::string> argv = {"python3", kChecker, json};
    if (!text.empty()) argv.push_back(text);
    Checked c;
    c.status = qt::runTool(argv, &c.report);
    for (const std::string& l : qt::lines(c.report))
        if (l.rfind("EVENT ", 0) == 0)
            c.events.push_back(l.substr(6));
        else if (l.rfind("ORIGIN ", 0) == 0)
            c.origins.push_back(l.substr(7));
    return c;
}

// Events holding every one of `parts`.
std::vector<std::string> find(const Checked& c, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    for (const std::string& e : c.events) {
        bool all = true;
        for (const std::string& p : parts) all = all && e.find(p) != std::string::npos;
        if (all) found.push_back(e);
    }
    return found;
}

// The value of `"key": ` in an event line, up to the next comma or brace.
std::string value(const std::string& event, const std::string& key) {
    const std::string k = "\"" + key + "\": ";
    const size_t at = event.find(k);
    if (at == std::string::npos) return "";
    const size_t from = at + k.size();
    return event.substr(from, event.find_first_of(",}", from) - from);
}

// Nanoseconds since 1970 of a UTC date and time (libc's timegm as the oracle).
int64_t epochNs(int y, int mo, int d, int h, int mi, int sec = 0) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = sec;
    return static_cast<int64_t>(timegm(&t)) * 1000000000;
}

// A "ts" of `ns` nanoseconds as the checker prints it: Python's shortest form of the double,
// which for a time that a double holds to the nanosecond is the three decimals without their
// trailing zeros.
std::string tsText(int64_t ns) {
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", ns < 0 ? "-" : "", static_cast<long long>(std::llabs(ns) / 1000),
                  static_cast<long long>(std::llabs(ns) % 1000));
    std::string t = text;
    while (t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
    return t;
}

// The nanoseconds of a ts the checker printed ("12.5", "0.001", "7.0").
int64_t tsNs(const std::string& ts) {
    const size_t dot = ts.find('.');
    std::string frac = dot == std::string::npos ? "" : ts.substr(dot + 1);
    frac.resize(3, '0');
    const int64_t whole = std::stoll(ts.substr(0, dot));
    return whole * 1000 + (ts[0] == '-' ? -1 : 1) * std::stoll(frac);
}

// The one origin of a run in a single time base: its exact ns since 1970 (checked by the checker
// against its "utc" text with Python's datetime) after checking that it sits at 0.
int64_t onlyOrigin(const Checked& c, const std::string& base = "UTC") {
    EXPECT_EQ(c.origins.size(), 1u) << c.report;
    if (c.origins.empty()) return 0;
    const std::string& o = c.origins[0];
    EXPECT_EQ(value(o, "time_base"), "\"" + base + "\"");
    EXPECT_EQ(value(o, "ts"), "0.0");
    const std::string ns = value(o, "ns");
    return ns.size() > 2 ? std::stoll(ns.substr(1, ns.size() - 2)) : 0;
}

struct TimelineRun {
    qt::RunResult run;
    Checked checked;
};

// The program run end to end in a fresh folder holding `files`, with "--timeline tl.json"; the
// timeline checked against the decoded text.
TimelineRun decodeToTimeline(const std::vector<std::pair<std::string, std::string>>& files,
                             const std::vector<std::string>& args) {
    qt::TempDir dir;
    for (const auto& f : files) dir.write(f.first, f.second);
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--timeline", "tl.json"});
    TimelineRun r;
    r.run = qt::runIn(dir, a);
    dir.write("out.txt", r.run.out);
    r.checked = dir.exists("tl.json") ? check(dir.file("tl.json"), dir.file("out.txt")) : Checked{-1, "no file", {}, {}};
    return r;
}

// The text without its "Actual command line:" line, which names the options.
std::string withoutCommandLine(const std::string& text) {
    std::string out;
    for (const std::string& l : qt::lines(text))
        if (l.rfind("Actual command line:", 0) != 0) out += l + "\n";
    return out;
}

}  // namespace

// The JSON string writer against the rule: escapes for quotes, backslashes and control bytes,
// valid UTF-8 unchanged, any other byte as the code point of its number.
TEST(TimelineJson, StringsAreEscapedAndAlwaysValidUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "\"plain text\""},
        {"say \"hi\" \\ back/slash", "\"say \\\"hi\\\" \\\\ back/slash\""},
        {std::string("\n\t\r\b\f\x01\x1f\x7f", 8), "\"\\n\\t\\r\\u0008\\u000c\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // valid
        {"\xff\xfe", "\"\\u00ff\\u00fe\""},                          // never in UTF-8
        {"\x80x", "\"\\u0080x\""},                                 // stray continuation byte
        {"\xe2\x82" "A", "\"\\u00e2\\u0082A\""},                   // cut three-byte sequence
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                        // overlong '/'
        {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},             // overlong, three bytes
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // surrogate U+D800
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
        {"\xc3", "\"\\u00c3\""},                                   // lead byte at the very end
    };
    // Alone, and inside plain text of every length up to 40 on either side, so that each byte
    // is met at every place of the sixteen- and eight-byte steps and of the short-string copy.
    for (const auto& c : cases) {
        const std::string inner = c.out.substr(1, c.out.size() - 2);
        for (size_t before = 0; before <= 40; ++before) {
            for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{15}, size_t{16}, 40 - before}) {
                const std::string a(before, 'a'), b(after, 'b');
                Writer w;
                const std::string in = a + c.in + b;
                json::string(w, in.data(), in.size());
                ASSERT_EQ(w.str(), "\"" + a + inner + b + "\"") << before << " " << after << " " << c.in;
            }
        }
    }
    Writer n;
    json::micros(n, 1797154200000010123);
    n.put(' ');
    json::micros(n, 999);
    n.put(' ');
    json::integer(n, -42);
    EXPECT_EQ(n.str(), "1797154200000010.123 0.999 -42");
}

// The times of the events keep the digits of their second: a run of times that stay in a second,
// step to the next, go back, cross below one second and to the largest, and times within the
// first second from an origin, each as putMicros and printf write it.
TEST(TimelineJson, MicrosWithTheSecondKeptAsWithout) {
    std::vector<int64_t> times = {1797154200000010123, 1797154200999999999, 1797154201000000000,
                                  1797154200999999999, 1797154200000000000, 999999999,
                                  1000000000, 0, 1, -1, -1797154200000010123,
                                  INT64_MAX, 1000000000, 1797154201000000001};
    uint64_t x = 88172645463325252ull;
    // Since 1970, and from an origin: through the first seconds, where no second is kept.
    for (int64_t t : {int64_t{1797154200000000000}, int64_t{0}}) {
        for (int i = 0; i < 100000; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            t += static_cast<int64_t>(x % 3000000) - (x % 50 == 0 ? 2000000000 : 0);  // mostly forward
            times.push_back(t);
        }
    }
    for (int64_t ns = 0; ns < 1000000000; ns = ns * 3 + 7) times.push_back(ns);
    json::Micros kept;
    for (int64_t ns : times) {
        char a[32], b[32];
        const std::string withKept(a, kept.put(a, ns));
        ASSERT_EQ(withKept, std::string(b, json::putMicros(b, ns))) << ns;
        if (ns < 0) continue;
        std::snprintf(b, sizeof b, "%lld.%03lld", static_cast<long long>(ns / 1000), static_cast<long long>(ns % 1000));
        ASSERT_EQ(withKept, b) << ns;
    }
}

// Eight hex digits, as printf's %08x and %08X write them.
TEST(TimelineJson, HexDigitsAsPrintf) {
    std::vector<uint32_t> values = {0, 1, 9, 10, 15, 16, 0x9999999a, 0xa0000000, 0xffffffff, 0x7fffffff, 0x80000000};
    uint32_t x = 2463534242u;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        values.push_back(x);
    }
    for (uint32_t v : values) {
        char got[9] = {}, want[9];
        putHex8(got, v);
        std::snprintf(want, sizeof want, "%08x", v);
        ASSERT_STREQ(got, want);
        putHex8Upper(got, v);
        std::snprintf(want, sizeof want, "%08X", v);
        ASSERT_STREQ(got, want);
    }
}

// The text writer's capture: what was written since the capture started or was dropped, whether
// still in the buffer or written out in between, by a writer whose buffer is smaller than a line.
TEST(TimelineJson, CaptureSurvivesFlushes) {
    qt::TempDir dir;
    const std::string path = dir.file("out.txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string written;
    {
        Writer w(fd, 16);
        std::string spill;
        w.text("before ");
        written += "before ";
        w.startCapture(&spill);
        for (const std::string piece : {"short", "a line longer than the buffer of sixteen", "", "x\n"}) {
            w.text(piece.c_str());
            written += piece;
            EXPECT_EQ(w.captured(), piece);
            w.dropCapture();
        }
        w.text("one ");
        w.text("two, both longer than it together");
        written += "one two, both longer than it together";
        EXPECT_EQ(w.captured(), "one two, both longer than it together");
        EXPECT_EQ(w.captured(), "one two, both longer than it together");  // asking again changes nothing
        w.stopCapture();
        w.text(" after");
        written += " after";
    }
    ::close(fd);
    EXPECT_EQ(qt::readFile(path), written);
}

// The bundled example: a valid file in which every entry line of the text is found, the text
// itself unchanged by the option, the task track and the metadata.
TEST(Timeline, ExampleIsValidAndRepresentsEveryEntryLine) {
    qt::TempDir dir;
    for (const char* f : {"hb_example.bin", "PhyTxLog.csv"})
        dir.write(std::string("examples/") + f, qt::readFile(kSource + "/examples/" + f));
    const std::vector<std::string> args = {"-b", "examples/hb_example.bin", "-csv", "examples/PhyTxLog.csv"};
    std::vector<std::string> withTimeline = args;
    withTimeline.insert(withTimeline.end(), {"--timeline", dir.file("tl.json")});
    const qt::RunResult plain = qt::runIn(dir, args);
    const qt::RunResult r = qt::runIn(dir, withTimeline);
    ASSERT_EQ(r.status, 0) << r.err;
    // The example has no image: its one message payload is not dumped, with or without a timeline.
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.err, "quarnel: warning: 1 message payload was not dumped: no target image was loaded (give it with -o "
                     "or -so) or the structure type is unknown\n");
    EXPECT_EQ(withoutCommandLine(r.out), withoutCommandLine(plain.out));
    dir.write("out.txt", r.out);
    const Checked c = check(dir.file("tl.json"), dir.file("out.txt"));
    ASSERT_EQ(c.status, 0) << c.report;

    // One task: its slices from TaskStart and EIDTaskSwitch, closed by TaskEnd.
    EXPECT_EQ(find(c, {"\"name\": \"thread_name\"", "\"name\": \"0x80001000\"", "\"tid\": 2"}).size(), 1u);
    // Without an image the task's name is its address alone.
    EXPECT_EQ(find(c, {"\"ph\": \"B\"", "\"tid\": 2", "\"name\": \"0x80001000\""}).size(), 2u);
    EXPECT_EQ(find(c, {"\"ph\": \"E\"", "\"tid\": 2"}).size(), 2u);
    // The slices' args come with their E; the B holds the name alone.
    EXPECT_EQ(find(c, {"\"ph\": \"B\"", "\"args\""}).size(), 0u);
    const auto switchSlice = find(c, {"\"ph\": \"E\"", "EIDTaskSwitch  address"});
    ASSERT_EQ(switchSlice.size(), 1u);
    EXPECT_EQ(value(switchSlice[0], "IRP"), "\"0x8000abcd\"");
    EXPECT_EQ(value(switchSlice[0], "idEU"), "\"0x00000011\"");
    // TaskStart lies 10 us after the UTC reference 2026-12-13 09:30:00.000 of the State Info.
    const int64_t origin = onlyOrigin(c);
    EXPECT_EQ(find(c, {"\"ph\": \"E\"", "TaskStart  address"}).size(), 1u);
    const auto start = find(c, {"\"ph\": \"B\"", "\"tid\": 2"});  // the first is the TaskStart's
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(origin + tsNs(value(start[0], "ts")), epochNs(2026, 12, 13, 9, 30) + 10000);

    // Messages by name on the running task's track, with address and words.
    const auto rcvd = find(c, {"\"ph\": \"i\"", "\"name\": \"PHY_CCPCH_SEND_REQ_MSG\"", "\"cat\": \"message\""});
    ASSERT_EQ(rcvd.size(), 1u);
    EXPECT_EQ(value(rcvd[0], "tid"), "2");
    EXPECT_EQ(value(rcvd[0], "address"), "\"0x00009000\"");
    EXPECT_EQ(value(rcvd[0], "words"), "\"00002101 00000011 00000022 00000033 00000044\"");
    // Events with their severity; the difference as a counter of microseconds.
    const auto event = find(c, {"\"name\": \"EIDEvent\""});
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(value(event[0], "severity"), "3");
    const auto diff = find(c, {"\"ph\": \"C\"", "\"name\": \"MsgDifference WakeUp (us)\""});
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(value(diff[0], "us"), "7");
    // Buffer start with the metadata, buffer end with the walk's last text, tick syncs.
    const auto begin = find(c, {"\"name\": \"buffer start\"", "\"s\": \"g\""});
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(value(begin[0], "target_version"), "\"LTE_PHY_DL_EXAMPLE_1.0\"");
    EXPECT_EQ(value(begin[0], "dsp"), "\"DSP: Kepler\"");
    EXPECT_EQ(value(begin[0], "tick_frequency_MHz"), "1228.8");
    EXPECT_EQ(find(c, {"\"name\": \"buffer end\"", "History Buffer end successfully detected"}).size(), 1u);
    EXPECT_EQ(find(c, {"\"name\": \"tick sync\"", "\"s\": \"g\""}).size(), 2u);
}

// The firmware example's messages pass between its tasks: each flow that a receive ends runs
// from a MsgSent on one task's track to the MsgRcvd of the same address on another's.
TEST(Timeline, FirmwareExampleMessagesFlowBetweenTasks) {
    qt::TempDir dir;
    for (const char* f : {"hb_firmware.bin", "firmware.elf", "PhyTxLog.csv"})
        dir.write(std::string("examples/") + f, qt::readFile(kSource + "/examples/" + f));
    const qt::RunResult r = qt::runIn(dir, {"-b", "examples/hb_firmware.bin", "-o", "examples/firmware.elf", "-csv",
                                            "examples/PhyTxLog.csv", "--timeline", "tl.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    dir.write("out.txt", r.out);
    const Checked c = check(dir.file("tl.json"), dir.file("out.txt"));
    ASSERT_EQ(c.status, 0) << c.report;
    size_t pairs = 0;
    for (const std::string& f : find(c, {"\"ph\": \"f\""})) {
        if (value(f, "tid") == "1") continue;  // not received
        SCOPED_TRACE(f);
        const auto s = find(c, {"\"ph\": \"s\"", "\"id\": " + value(f, "id") + ","});
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NE(value(s[0], "tid"), value(f, "tid"));
        const auto sent = find(c, {"\"entry\": \"MsgSent\"", "\"tid\": " + value(s[0], "tid") + ",",
                                   "\"ts\": " + value(s[0], "ts") + "}"});
        const auto rcvd = find(c, {"\"entry\": \"MsgRcvd\"", "\"tid\": " + value(f, "tid") + ",",
                                   "\"ts\": " + value(f, "ts") + "}"});
        ASSERT_EQ(sent.size(), 1u) << c.report;
        ASSERT_EQ(rcvd.size(), 1u) << c.report;
        EXPECT_EQ(value(sent[0], "address"), value(rcvd[0], "address"));
        EXPECT_EQ(value(sent[0], "message_id"), value(rcvd[0], "message_id"));
        ++pairs;
    }
    EXPECT_GE(pairs, 2u) << c.report;
}

// Two tasks: slices per run of a task, idEU and IRP, a flow from a sent to the received message
// of the same address, an entry older than the one before it, an entry while no task runs, a
// slice left open at the end, and task tracks named by the image's symbols.
TEST(Timeline, TasksMessagesFlowsAndTimeGoingBack) {
    const uint32_t taskA = 0x0000A000, taskB = 0x0000B000, taskC = 0x0000C000;
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    d.entry(1, at(10), 0, taskA);                                         // A starts
    d.entryData(4, at(20), 0, 0x5000, {0x2101, 1, 2, 3, 4});               // A sends to 0x5000
    d.entryData(10, at(30), 0, taskB, {0x11, 0xB1B1B1B1});                  // switch to B
    d.entryData(6, at(25), 0, 1, qt::textWords("older than the switch"));  // time goes back
    d.entryData(3, at(40), 0, 0x5000, {0x2101, 1, 2, 3, 4});               // B receives it
    d.entryData(10, at(50), 0, taskA, {0x12, 0xA1A1A1A1});                  // back to A
    d.entry(2, at(60), 0, taskA);                                         // A ends
    d.entryData(6, at(70), 0, 2, qt::textWords("nobody runs"));
    d.entryData(10, at(80), 0, taskC, {0x13});                              // C: data length 2, no IRP
    d.validity();

    qt::ElfImage img;
    img.sections.push_back({".text", 0x8000, std::string(0x8000, '\0'), 6});
    img.symbols = {{"$t", taskA}, {"taskA", taskA}, {"taskB", taskB | 1}};
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}, {"dsp.out", img.build()}},
                                           {"-b", "hb.bin", "-o", "dsp.out", "-d"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;

    EXPECT_EQ(find(c, {"\"name\": \"thread_name\"", "\"name\": \"0x0000a000 taskA\"", "\"tid\": 2"}).size(), 1u);
    EXPECT_EQ(find(c, {"\"name\": \"thread_name\"", "\"name\": \"0x0000b000 taskB\"", "\"tid\": 3"}).size(), 1u);
    EXPECT_EQ(find(c, {"\"name\": \"thread_name\"", "\"name\": \"0x0000c000\"", "\"tid\": 4"}).size(), 1u);
    // Slices are named by the task alone: its symbol, or its address where it has none.
    EXPECT_EQ(find(c, {"\"ph\": \"B\"", "\"tid\": 2", "\"name\": \"taskA\""}).size(), 2u);
    EXPECT_EQ(find(c, {"\"ph\": \"B\"", "\"tid\": 3", "\"name\": \"taskB\""}).size(), 1u);
    EXPECT_EQ(find(c, {"\"ph\": \"B\"", "\"tid\": 4", "\"name\": \"0x0000c000\""}).size(), 1u);
    EXPECT_EQ(find(c, {"\"ph\": \"E\"", "\"tid\": 2", "\"name\": \"taskA\""}).size(), 2u);
    const auto b = find(c, {"\"ph\": \"B\"", "\"tid\": 3"});
    ASSERT_EQ(b.size(), 1u);
    const auto bEnd = find(c, {"\"ph\": \"E\"", "\"tid\": 3"});
    ASSERT_EQ(bEnd.size(), 1u);
    EXPECT_EQ(value(bEnd[0], "IRP"), "\"0xb1b1b1b1\"");
    EXPECT_EQ(value(bEnd[0], "address"), "\"0x0000b000\"");
    const auto cSlice = find(c, {"\"ph\": \"B\"", "\"tid\": 4"});
    ASSERT_EQ(cSlice.size(), 1u);
    // C's slice is closed at the end of the run, at the latest time seen.
    const auto cEnd = find(c, {"\"ph\": \"E\"", "\"tid\": 4"});
    ASSERT_EQ(cEnd.size(), 1u);
    EXPECT_EQ(value(cEnd[0], "IRP"), "\"none\"");
    EXPECT_EQ(value(cEnd[0], "ts"), value(cSlice[0], "ts"));

    // The flow: its start on A's track at the send, its end on B's track at the receive.
    const auto s = find(c, {"\"ph\": \"s\"", "\"cat\": \"message\""});
    const auto f = find(c, {"\"ph\": \"f\"", "\"cat\": \"message\""});
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(value(s[0], "id"), value(f[0], "id"));
    EXPECT_EQ(value(s[0], "tid"), "2");
    EXPECT_EQ(value(f[0], "tid"), "3");
    EXPECT_EQ(value(f[0], "bp"), "\"e\"");

    // The older entry keeps B's last time and tells its own.
    const auto older = find(c, {"older than the switch", "\"ph\": \"i\""});
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ(value(older[0], "tid"), "3");
    EXPECT_EQ(value(older[0], "ts"), value(b[0], "ts"));
    EXPECT_NE(value(older[0], "decoded_us"), "");
    // After TaskEnd nobody is known to run: tid 1.
    const auto nobody = find(c, {"nobody runs", "\"ph\": \"i\""});
    ASSERT_EQ(nobody.size(), 1u);
    EXPECT_EQ(value(nobody[0], "tid"), "1");
}

// Every flow start gets its end: a receive ends the flow of the latest send to its address;
// a send that no receive follows, and one sent again before its receive, end at the run's end
// on tid 1 at a "message not received" instant of the send's address.
TEST(Timeline, EveryFlowEndsAtItsReceiveOrAtTheEnd) {
    const uint32_t taskA = 0x0000A000, taskB = 0x0000B000;
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    d.entry(1, at(10), 0, taskA);
    d.entryData(4, at(20), 0, 0x5000, {0x2101, 1, 2, 3, 4});  // A sends to 0x5000
    d.entryData(4, at(30), 0, 0x5000, {0x2101, 5, 6, 7, 8});  // and again
    d.entryData(10, at(40), 0, taskB, {0x11, 0xB1B1B1B1});
    d.entryData(3, at(50), 0, 0x5000, {0x2101, 5, 6, 7, 8});  // B receives the second
    d.entryData(4, at(60), 0, 0x6000, {0x2101, 9, 9, 9, 9});  // B sends to 0x6000: no receive
    d.entryData(6, at(70), 0, 1, qt::textWords("last entry"));
    d.validity();
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, {"-b", "hb.bin"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;

    const auto s = find(c, {"\"ph\": \"s\"", "\"cat\": \"message\""});
    ASSERT_EQ(s.size(), 3u) << c.report;
    const int64_t origin = onlyOrigin(c);
    const int64_t ref = origin - tsNs(value(find(c, {"\"name\": \"tick sync\""}).at(0), "ts"));
    const std::string sendTs[] = {tsText(ref + 20000 - origin), tsText(ref + 30000 - origin), tsText(ref + 60000 - origin)};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(value(s[i], "ts"), sendTs[i]) << s[i];
    // The receive ends the second send's flow, on B's track at its time.
    const auto received = find(c, {"\"ph\": \"f\"", "\"tid\": 3"});
    ASSERT_EQ(received.size(), 1u) << c.report;
    EXPECT_EQ(value(received[0], "id"), value(s[1], "id"));
    EXPECT_EQ(value(received[0], "ts"), tsText(ref + 50000 - origin));
    // The other two end at the last time of the run, after an instant each to bind to.
    const std::string endTs = value(find(c, {"\"name\": \"buffer end\""}).at(0), "ts");
    EXPECT_EQ(endTs, tsText(ref + 70000 - origin));
    const auto unreceived = find(c, {"\"ph\": \"f\"", "\"tid\": 1"});
    ASSERT_EQ(unreceived.size(), 2u) << c.report;
    const struct {
        size_t send;
        const char* address;
    } ends[] = {{0, "\"0x00005000\""}, {2, "\"0x00006000\""}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(value(unreceived[i], "id"), value(s[ends[i].send], "id"));
        EXPECT_EQ(value(unreceived[i], "bp"), "\"e\"");
        EXPECT_EQ(value(unreceived[i], "ts"), endTs);
        const auto instant = find(c, {"\"name\": \"message not received\"", "\"tid\": 1", ends[i].address});
        ASSERT_EQ(instant.size(), 1u) << ends[i].address << c.report;
        EXPECT_EQ(value(instant[0], "ts"), endTs);
    }
}

// The ts keep the nanosecond: with one tick per ns (an ARM target at 1 GHz), entries a few ns
// apart, seconds, days and weeks after the origin have ts that hold their ns exactly; one
// beyond 2^43 us (a damaged high tick word) stays at its track's last time and tells its own.
TEST(Timeline, TimesHoldTheNanosecond) {
    const uint64_t day = 86400000000000ull;
    const uint64_t after[] = {1, 2, 3, 999, 1000, 1001, 1000000007, day + 7, 50 * day + 123456789, 101 * day + 1};
    const uint64_t tooFar = 102 * day;
    qt::Dump d;
    d.si.dspType = 18;
    d.si.cpuFrequency = 1000000000u;
    d.si.utcYear = 2026, d.si.utcMonth = 12, d.si.utcDay = 14, d.si.utcHour = 6, d.si.utcMinute = 45;
    d.si.utcSecond = 12, d.si.utcMillisecond = 250;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    auto entry = [&](uint64_t ns, const std::string& text) {
        const uint64_t ticks = T0 + ns;
        d.entryData(6, static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32), 1, qt::textWords(text));
    };
    for (uint64_t ns : after) entry(ns, "at " + std::to_string(ns));
    entry(tooFar, "too far");
    entry(after[std::size(after) - 1] + 1, "after the damage");
    d.validity();
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, {"-b", "hb.bin"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;
    // The origin: the tick sync at the reference, 2026-12-14 06:45:12.250.
    EXPECT_EQ(onlyOrigin(c), epochNs(2026, 12, 14, 6, 45, 12) + 250000000);
    for (uint64_t ns : after) {
        const auto e = find(c, {"\"ph\": \"i\"", "at " + std::to_string(ns) + "\""});
        ASSERT_EQ(e.size(), 1u) << ns << c.report;
        EXPECT_EQ(value(e[0], "ts"), tsText(static_cast<int64_t>(ns))) << e[0];
    }
    const auto far = find(c, {"\"ph\": \"i\"", "too far\""});
    ASSERT_EQ(far.size(), 1u) << c.report;
    EXPECT_EQ(value(far[0], "ts"), tsText(static_cast<int64_t>(after[std::size(after) - 1])));
    EXPECT_EQ(value(far[0], "decoded_us"), tsText(static_cast<int64_t>(tooFar)));
    const auto next = find(c, {"\"ph\": \"i\"", "after the damage\""});
    ASSERT_EQ(next.size(), 1u) << c.report;
    EXPECT_EQ(value(next[0], "ts"), tsText(static_cast<int64_t>(after[std::size(after) - 1] + 1)));
}

// The timeline's times count from its origin, the first entry: here the State Info's UTC
// reference, a calendar date turned into time since 1970 and back into a date: references in every part of the year (January and February count to the
// year before in the days-from-civil reckoning), leap days of every rule, both ends of the range.
TEST(Timeline, TimesFollowTheReferenceDateInEveryMonth) {
    const struct {
        int y, mo, d, h, mi;
    } cases[] = {
        {2026, 2, 14, 9, 30},  {2014, 1, 30, 15, 35}, {2014, 1, 1, 0, 0},  {2024, 2, 29, 23, 59},
        {2024, 3, 1, 0, 0},    {2023, 2, 28, 12, 0},  {2000, 2, 29, 6, 0},  {2100, 2, 28, 1, 2},
        {2026, 12, 13, 9, 30}, {2025, 7, 31, 18, 45}, {1970, 1, 1, 0, 0},   {2099, 12, 31, 23, 59},
    };
    RunOptions opt;
    opt.binaryDump = true;
    opt.argv = {"quarnel", "-b", "hb.bin"};
    opt.dumpArgIndex = 2;
    for (const auto& c : cases) {
        const std::string date = std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d);
        SCOPED_TRACE(date);
        qt::Dump d;
        d.si.utcYear = c.y, d.si.utcMonth = c.mo, d.si.utcDay = c.d, d.si.utcHour = c.h, d.si.utcMinute = c.mi;
        d.si.utcSecond = 0, d.si.utcMillisecond = 0;
        d.si.utcTicksLow = T0;
        d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
        d.entry(1, at(10), 0, 0x0000A000);
        d.validity();
        Writer out, err, tl;
        ASSERT_EQ(quarnel::decodeDump(opt, d.build(), "hb.bin", out, err, &tl), 0) << err.str();
        // The origin is the first entry, the tick sync at the reference, as ns since 1970 and
        // as a date; the task's slice opens 10 us after it.
        const std::string json = tl.str();
        char utc[128];
        std::snprintf(utc, sizeof utc, "\"ns\":\"%lld\",\"utc\":\"%04d-%02d-%02d %02d:%02d:00.000000000 UTC\"",
                      static_cast<long long>(epochNs(c.y, c.mo, c.d, c.h, c.mi)), c.y, c.mo, c.d, c.h, c.mi);
        EXPECT_NE(json.find(std::string("\"time_origins\":[{\"ts\":0.000,\"time_base\":\"UTC\",") + utc + "}]"),
                  std::string::npos)
            << json;
        const size_t slice = json.find("\"ph\":\"B\"");
        ASSERT_NE(slice, std::string::npos) << json;
        const size_t ts = json.find("\"ts\":", slice);
        ASSERT_NE(ts, std::string::npos) << json;
        const size_t from = ts + 5;
        EXPECT_EQ(json.substr(from, json.find_first_of(",}", from) - from), "10.000");
    }
}

// A message whose payload the structure dumper prints field by field: the fields are in the text
// of the message's instant, with its words.
TEST(Timeline, MessagePayloadFieldsAreInTheMessageText) {
    qt::TempDir dir;
    const std::string so = qt::compileFixture(
        dir, "target", "typedef struct { unsigned int first; unsigned int second; } PHY_CcpchSendReq;\n"
                       "PHY_CcpchSendReq g_small;\n");
    ASSERT_FALSE(so.empty());
    qt::Dump d;
    d.entryData(4, 900, 0, 0x10, {0x2101, 0, 0, 0, 0x11, 0x22});
    d.validity();
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}, {"target.out", dir.read("target.so")}},
                                           {"-b", "hb.bin", "-o", "target.out"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_NE(r.run.out.find("    second = 0x00000022 = 34\n"), std::string::npos) << r.run.out;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;
    const auto msg = find(c, {"\"name\": \"PHY_CCPCH_SEND_REQ_MSG\"", "\"entry\": \"MsgSent\""});
    ASSERT_EQ(msg.size(), 1u) << c.report;
    EXPECT_NE(msg[0].find("00000022 \\nPHY_CcpchSendReq = \\n{\\n    first = 0x00000011 = 17\\n"
                          "    second = 0x00000022 = 34\\n}\""),
              std::string::npos)
        << msg[0];
    EXPECT_EQ(value(msg[0], "words"), "\"00002101 00000000 00000000 00000000 00000011 00000022\"");
}

// Texts from the target with quotes, backslashes, control bytes and bytes outside UTF-8, in a
// string trace, an event's file name and the State Info's version text: the file stays valid,
// every entry line is found, and each text reads back by the rule.
TEST(Timeline, HostileTextsStayValidJson) {
    const struct {
        std::string bytes;  // the text in the dump
        std::string ascii;  // as the checker prints it (JSON, ASCII only)
    } cases[] = {
        {"quote \" and \\ backslash", "quote \\\" and \\\\ backslash"},
        {"ctl \x01\x02\x1b[0m\x7f", "ctl \\u0001\\u0002\\u001b[0m\\u007f"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {"latin-1 \xe9t\xe9 \xff", "latin-1 \\u00e9t\\u00e9 \\u00ff"},
        {"utf-8 \xc3\xa9t\xc3\xa9", "utf-8 \\u00e9t\\u00e9"},
        {"cut \xe2\x82 and overlong \xc0\xaf", "cut \\u00e2\\u0082 and overlong \\u00c0\\u00af"},
        {"surrogate \xed\xa0\x80 end", "surrogate \\u00ed\\u00a0\\u0080 end"},
    };
    qt::Dump d;
    d.si.targetSwVersion = "SW \"1.0\" \\ \x01\xff";
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        d.entryData(6, at(10 + 10 * static_cast<uint32_t>(i)), 0, static_cast<uint32_t>(i), qt::textWords(cases[i].bytes));
    {
        const std::vector<uint32_t> file = qt::textWords("a\"b\\c\x05\xfe.c"), text = qt::textWords("e\x80vent\n2nd line");
        const uint32_t len = static_cast<uint32_t>(2 + file.size() + text.size());
        d.entry(8, at(200), 0, 7).words({len | (1u << 24), static_cast<uint32_t>(file.size()) << 24});
        d.words(file).words(text);
    }
    d.validity();
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, {"-b", "hb.bin"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string line = "Value from Appl.: 0x0000000" + std::to_string(i) + " (" + std::to_string(i) +
                                 " dec): " + cases[i].ascii + "\"";
        EXPECT_EQ(find(c, {line}).size(), 1u) << cases[i].ascii << c.report;
    }
    EXPECT_EQ(find(c, {"Event Severity 1, a\\\"b\\\\c\\u0005\\u00fe.c, lineNo 7: e\\u0080vent\\n2nd line\""}).size(), 1u)
        << c.report;
    EXPECT_EQ(find(c, {"\"target_version\": \"SW \\\"1.0\\\" \\\\ \\u0001\\u00ff\""}).size(), 1u) << c.report;
}

// Damage: an unknown entry, a reconstruction after a broken freeze, lost and regained sync, all
// global markers next to the entries they concern.
TEST(Timeline, DamageShowsAsGlobalMarkers) {
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    d.entryData(6, at(10), 0, 1, qt::textWords("before"));
    d.entry(40, at(20), 0, 0);                                  // unknown EntryId: skipped
    d.entryData(6, at(30), 0, 2, qt::textWords("after the unknown"));
    d.words({0x12345678, 0x9abcdef0});                          // garbage: a reconstruction
    d.entryData(6, at(40), 0, 3, qt::textWords("reconstructed"));
    d.entryData(6, at(20000), 0, 4, qt::textWords("20 ms after the sync"));
    d.tickSync(at(20010), 0, qt::tcplTime(0, 2, 0, 10));
    d.entryData(6, at(20020), 0, 5, qt::textWords("synced again"));
    // No validity flag where the State Info says: the freeze failed, the walk starts at the top
    // and reconstructs after the garbage.
    d.autoCurrOffset = false;
    d.padTo(d.pos() + 4);
    d.si.currOffset = d.pos() - 1;
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, {"-b", "hb.bin"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_NE(r.run.out.find("trying to reconstruct the rest of the HB"), std::string::npos) << r.run.out;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;

    const auto unknown = find(c, {"\"name\": \"unknown entry skipped\"", "\"s\": \"g\"", "UNKNOWN Entry Id (0x28)"});
    EXPECT_EQ(unknown.size(), 1u) << c.report;
    const auto rebuilt = find(c, {"\"name\": \"reconstruction\"", "\"s\": \"g\"", "trying to reconstruct"});
    ASSERT_EQ(rebuilt.size(), 1u) << c.report;
    // At the time of the entry the walk found after it.
    const auto found = find(c, {"\"ph\": \"i\"", "reconstructed\""});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(value(rebuilt[0], "ts"), value(found[0], "ts"));
    const auto lost = find(c, {"\"name\": \"time sync might be lost\"", "\"s\": \"g\""});
    const auto ok = find(c, {"\"name\": \"time sync OK\"", "\"s\": \"g\""});
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(value(lost[0], "ts"), value(find(c, {"\"ph\": \"i\"", "20 ms after the sync\""})[0], "ts"));
    EXPECT_EQ(find(c, {"\"name\": \"buffer end\"", "\"reconstructions\": 2"}).size(), 1u) << c.report;
}

// How each entry is drawn follows its kind's role and what its reader put into its record: latency
// points of their own kind and as traces by their param (paired into a counter of the time from
// the sent to the received point of a message), a trace by any other param, a message that
// carries a text, and a task that ends under a selection by task.
TEST(Timeline, EntriesAreDrawnFromTheirRecords) {
    constexpr uint32_t SENT = 0x80000000u, MSG = 0x2101;  // PHY_CCPCH_SEND_REQ_MSG
    constexpr uint32_t TASK_A = 0x0000A000;
    struct Want {
        std::vector<std::string> parts;  // an event holding all of these
        size_t count;                    // so many times
        std::string key, value;          // and, when a key is given, its value in each
    };
    const struct {
        const char* name;
        void (*build)(qt::Dump& d);
        std::vector<std::string> args;
        std::vector<Want> wants;
    } cases[] = {
        {"latency points of their own kind",
         [](qt::Dump& d) {
             d.entryData(26, at(100), 0, 0, {SENT | MSG});
             d.entryData(26, at(350), 0, 0, {MSG});
             d.entryData(26, at(400), 0, 0, {MSG});  // received again: nothing sent before it
         },
         {},
         {{{"\"name\": \"MsgLatencyPoint\"", "\"cat\": \"latency\""}, 3, "message_id", "\"0x00002101\""},
          {{"\"ph\": \"C\"", "\"name\": \"latency PHY_CCPCH_SEND_REQ_MSG (us)\""}, 1, "us", "250"}}},
        {"latency points as traces by their param",
         [](qt::Dump& d) {
             d.entryData(5, at(100), 0, 4101, {SENT | MSG});
             d.entryData(5, at(400), 0, 4102, {MSG});
         },
         {},
         {{{"\"name\": \"EIDTrace\"", "\"cat\": \"latency\""}, 2, "message", "\"PHY_CCPCH_SEND_REQ_MSG\""},
          {{"\"cat\": \"phy\""}, 0, "", ""},
          {{"\"ph\": \"C\"", "\"name\": \"latency PHY_CCPCH_SEND_REQ_MSG (us)\""}, 1, "us", "300"}}},
        {"a trace by any other param stays a PHY trace",
         [](qt::Dump& d) { d.entryData(5, at(100), 0, 4100, {1, 2}); },
         {},
         {{{"\"name\": \"EIDTrace\"", "\"cat\": \"phy\""}, 1, "param", "\"0x00001004\""},
          {{"\"cat\": \"latency\""}, 0, "", ""}}},
        {"a message carrying a text shows the header before its text as words",
         [](qt::Dump& d) {
             d.si.targetSwVersion = "LTE_PHY_SW_2.0";
             std::vector<uint32_t> put = {0x0A84, 0x11, 0x22, 0x33};
             for (uint32_t w : qt::textWords("hello world")) put.push_back(w);
             d.entryData(4, at(100), 0, 0x40, put);
             d.entryData(3, at(200), 0, 0x40, {0x0A83, 1, 2, 3, 0x41});
         },
         {},
         {{{"\"name\": \"KYFILE_SICFTP_PUT_REQ_MSG\"", "\"entry\": \"MsgSent\"", "hello world"},
           1, "words", "\"00000a84 00000011 00000022 00000033\""},
          {{"\"name\": \"KYFILE_SICFTP_GET_RESP_MSG\"", "\"entry\": \"MsgRcvd\""},
           1, "words", "\"00000a83 00000001 00000002 00000003 00000041\""},
          {{"\"ph\": \"s\"", "\"cat\": \"message\""}, 1, "tid", "1"},
          {{"\"ph\": \"f\"", "\"cat\": \"message\""}, 1, "tid", "1"}}},
        {"a selected task's end closes its slice; what runs after it is not selected",
         [](qt::Dump& d) {
             d.entry(1, at(10), 0, TASK_A);
             d.entryData(6, at(20), 0, 1, qt::textWords("A runs"));
             d.entry(2, at(30), 0, TASK_A);
             d.entryData(6, at(40), 0, 2, qt::textWords("nobody runs"));
         },
         {"--task", "0x0000a000"},
         {{{"\"ph\": \"E\"", "TaskStart"}, 1, "tid", "2"},
          {{"\"ph\": \"i\"", "A runs"}, 1, "tid", "2"},
          {{"\"ph\": \"i\"", "\"cat\": \"task\"", "TaskEnd"}, 1, "address", "\"0x0000a000\""},
          {{"nobody runs"}, 0, "", ""}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        qt::Dump d;
        d.si.utcTicksLow = T0;
        d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
        tc.build(d);
        d.validity();
        std::vector<std::string> args = {"-b", "hb.bin"};
        args.insert(args.end(), tc.args.begin(), tc.args.end());
        const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, args);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        const Checked& c = r.checked;
        ASSERT_EQ(c.status, 0) << c.report;
        for (const Want& w : tc.wants) {
            const auto found = find(c, w.parts);
            EXPECT_EQ(found.size(), w.count) << w.parts[0] << "\n" << c.report;
            if (w.key.empty()) continue;
            for (const std::string& e : found) EXPECT_EQ(value(e, w.key), w.value) << e;
        }
    }
    // The task's slice was closed by its end, at its time, before the run's end.
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    d.entry(1, at(10), 0, TASK_A).entry(2, at(30), 0, TASK_A).entryData(6, at(90), 0, 1, qt::textWords("later"));
    d.validity();
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, {"-b", "hb.bin", "--task", "0x0000a000"});
    ASSERT_EQ(r.checked.status, 0) << r.checked.report;
    const auto end = find(r.checked, {"\"ph\": \"E\"", "\"tid\": 2"});
    const auto taskEnd = find(r.checked, {"\"ph\": \"i\"", "TaskEnd"});
    ASSERT_EQ(end.size(), 1u) << r.checked.report;
    ASSERT_EQ(taskEnd.size(), 1u) << r.checked.report;
    EXPECT_EQ(value(end[0], "ts"), value(taskEnd[0], "ts"));
}

// Stream mode: one timeline for all files, a buffer start per file.
TEST(Timeline, StreamRunWritesOneTimeline) {
    std::vector<std::pair<std::string, std::string>> files;
    for (uint32_t n = 1; n <= 3; ++n) {
        qt::Dump d;
        d.entry(1, 1000 * n, 0, 0x100 * n).entryData(6, 1000 * n + 10, 0, n, qt::textWords("file " + std::to_string(n)));
        char name[32];
        std::snprintf(name, sizeof name, "hb_STREAM_p%03u.bin", n);
        files.push_back({name, d.binary()});
    }
    const TimelineRun r = decodeToTimeline(files, {"-b", "hb_STREAM_p001.bin", "-t", "-n", "3"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;
    EXPECT_EQ(find(c, {"\"name\": \"buffer start\""}).size(), 3u);
    EXPECT_EQ(find(c, {"\"name\": \"buffer end\""}).size(), 3u);
    for (const char* file : {"hb_STREAM_p001.bin", "hb_STREAM_p002.bin", "hb_STREAM_p003.bin"})
        EXPECT_EQ(find(c, {"\"name\": \"buffer start\"", file}).size(), 1u) << file;
    // Three tasks, each switched to once and closed by the next file's switch or the end.
    EXPECT_EQ(find(c, {"\"ph\": \"B\""}).size(), 3u);
    EXPECT_EQ(find(c, {"\"ph\": \"E\""}).size(), 3u);
}

// A run whose dumps have different time bases: the second base's first entry is its origin,
// placed at the latest time written before it, so that its ts too count from near 0.
TEST(Timeline, EachTimeBaseHasItsOrigin) {
    qt::Dump utc;
    utc.si.utcTicksLow = T0;
    utc.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    utc.entryData(6, at(10), 0, 1, qt::textWords("synced"));
    utc.validity();
    qt::Dump ticks;  // no tick frequency: ticks as microseconds
    ticks.si.dspType = 18;
    ticks.si.cpuFrequency = 0;
    ticks.entryData(6, 1000, 0, 2, qt::textWords("a millisecond of ticks"));
    ticks.entryData(6, 1010, 0, 3, qt::textWords("10 us later"));
    ticks.validity();
    const TimelineRun r = decodeToTimeline({{"hb_STREAM_p001.bin", utc.binary()}, {"hb_STREAM_p002.bin", ticks.binary()}},
                                           {"-b", "hb_STREAM_p001.bin", "-t", "-n", "2"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const Checked& c = r.checked;
    ASSERT_EQ(c.status, 0) << c.report;
    ASSERT_EQ(c.origins.size(), 2u) << c.report;
    EXPECT_EQ(value(c.origins[0], "time_base"), "\"UTC\"");
    EXPECT_EQ(value(c.origins[0], "ts"), "0.0");
    EXPECT_EQ(value(c.origins[1], "time_base"), "\"ticks as microseconds\"");
    EXPECT_EQ(value(c.origins[1], "ns"), "\"1000000\"");
    const std::string synced = value(find(c, {"\"ph\": \"i\"", "synced\""}).at(0), "ts");
    EXPECT_EQ(value(c.origins[1], "ts"), synced);
    EXPECT_EQ(value(find(c, {"\"ph\": \"i\"", "a millisecond of ticks\""}).at(0), "ts"), synced);
    EXPECT_EQ(value(find(c, {"\"ph\": \"i\"", "10 us later\""}).at(0), "ts"), tsText(tsNs(synced) + 10000));
}

// A run that ends on a fatal condition still leaves a valid file that says why.
TEST(Timeline, FatalEndLeavesAValidFile) {
    qt::Dump d;
    d.entryData(6, 100, 0, 1, qt::textWords("first"));
    d.autoCurrOffset = false;
    d.padTo(d.pos() + 2);
    d.si.currOffset = d.pos() - 1;  // no validity flag there: with -s the run ends
    const TimelineRun r = decodeToTimeline({{"hb.bin", d.binary()}}, {"-b", "hb.bin", "-s"});
    EXPECT_EQ(r.run.status, 255);
    ASSERT_EQ(r.checked.status, 0) << r.checked.report;
    EXPECT_EQ(find(r.checked, {"\"name\": \"decoding ended on a fatal error\""}).size(), 1u) << r.checked.report;

    // A stream file without any marker: the walk itself ends the run.
    qt::Dump none;
    none.padTo(8);
    const TimelineRun s = decodeToTimeline({{"hb_STREAM_p001.bin", none.binary()}}, {"-b", "hb_STREAM_p001.bin", "-t"});
    EXPECT_EQ(s.run.status, 255);
    ASSERT_EQ(s.checked.status, 0) << s.checked.report;
    EXPECT_EQ(find(s.checked, {"\"name\": \"decoding ended on a fatal error\"", "History buffer corrupted"}).size(), 1u)
        << s.checked.report;
}

// Where the option is refused: with -MERGE, without a value, a file that cannot be written, a
// file that is an input of the run. Nothing is decoded then, and the input is left as it was.
TEST(Timeline, RefusedWhereItCannotWork) {
    qt::Dump d;
    d.entry(1, 100, 0, 0x1000).validity();
    const std::string dump = d.binary();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-MERGE", "src/", "-o", "out", "-f", "m.txt", "--timeline", "tl.json"},
         "quarnel: option '--timeline' is not valid with -MERGE\n"},
        {{"-b", "hb.bin", "--timeline"}, "Invalid command line!\n\n"},
        {{"-b", "hb.bin", "--timeline", "no/such/folder/tl.json"},
         "quarnel: cannot open the timeline file no/such/folder/tl.json: No such file or directory\n"},
        {{"-b", "hb.bin", "--timeline", "hb.bin"}, "quarnel: the timeline file hb.bin is an input of this run: hb.bin\n"},
        {{"-b", "hb.bin", "--timeline", "./hb.bin"}, "quarnel: the timeline file ./hb.bin is an input of this run: hb.bin\n"},
    };
    for (const auto& c : cases) {
        qt::TempDir dir;
        dir.write("hb.bin", dump);
        dir.write("src/a.txt", "line\n");
        const qt::RunResult r = qt::runIn(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_FALSE(dir.exists("out")) << c.args.back();
        EXPECT_FALSE(dir.exists("tl.json")) << c.args.back();
        EXPECT_EQ(dir.read("hb.bin"), dump) << c.args.back();
    }
    // The value of -o or -f is a name, not the option.
    qt::TempDir dir;
    dir.write("src/a.txt", "<01.01 00:00:00.000001>(0.   0.0.  1-0000000000000001) x\n");
    const qt::RunResult merged = qt::runIn(dir, {"-MERGE", "src/", "-o", "out", "-f", "--timeline"});
    EXPECT_EQ(merged.status, 0) << merged.err;
}

// Every one-word damage of the example (a word set to all ones, to zero, or to a marker) through
// the library: each timeline valid by every rule, with every entry line of its text.
TEST(Timeline, EveryOneWordDamageOfTheExampleStaysValid) {
    const std::string bin = qt::readFile(kSource + "/examples/hb_example.bin");
    std::vector<uint32_t> words(bin.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = qt::le32(bin, 4 * i);
    const size_t entryWords = words.size() - 61;
    qt::TempDir dir;
    std::vector<std::string> argv = {"python3", kChecker, "--each"};
    RunOptions opt;
    opt.binaryDump = true;
    opt.csvGiven = true;
    opt.csvPath = kSource + "/examples/PhyTxLog.csv";
    opt.argv = {"quarnel", "-b", "hb.bin"};
    opt.dumpArgIndex = 2;
    for (size_t i = 0; i < entryWords; ++i) {
        for (uint32_t v : {0xFFFFFFFFu, 0u, qt::MARKER}) {
            std::vector<uint32_t> w = words;
            w[i] = v;
            Writer out, err, tl;
            quarnel::decodeDump(opt, w, "hb.bin", out, err, &tl);
            const std::string name = "d" + std::to_string(i) + "_" + std::to_string(v & 3);
            dir.write(name + ".json", tl.str());
            dir.write(name + ".txt", out.str());
            argv.push_back(dir.file(name + ".json"));
        }
    }
    std::string report;
    EXPECT_EQ(qt::runTool(argv, &report), 0) << report.substr(0, 4000);
}
