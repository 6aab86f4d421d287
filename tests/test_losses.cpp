// What a run could not decode, told on standard error at its end: one "quarnel: warning: " line per
// kind of loss with its count, in a fixed order, once per run (a stream run included), also after
// a fatal end; nothing when nothing was lost. The decoded text stays what it was: the runs check
// it (most the whole walk) against the decoder's own texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarnel.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/firmware_example.h"
#include "support/image_fixtures.h"
#include "support/in_process.h"

namespace {

using qt::ticks;
using Words = std::vector<uint32_t>;

constexpr uint16_t EID_TASK_START = 1, EID_MSG_SENT = 4, EID_FORMATTED = 19, EID_LARGE_STR = 21,
                   EID_LOG_EVENT = 25, EID_RAD = 33;
constexpr uint32_t OUTSIDE = 0xFFFFFF00u;  // far above every section of the little image

// An image with two formats, a name and the payload type of PHY_CCPCH_SEND_REQ_MSG (0x2101).
const char* const kSource =
    "typedef struct { unsigned int first; unsigned int second; } PHY_CcpchSendReq;\n"
    "PHY_CcpchSendReq g_small;\n"
    "const char fmt_v[] = \"v=%d\";\n"
    "const char fmt_n[] = \"n=%d\";\n"
    "const char rad_tx[] = \"TX\";\n";

struct Image {
    qt::TempDir dir;
    std::string bytes;
    std::map<std::string, uint32_t> sym;
};

const Image& image() {
    static std::unique_ptr<Image> img;
    if (!img) {
        img = std::make_unique<Image>();
        const std::string path = qt::compileFixture(img->dir, "losses", kSource);
        if (!path.empty()) {
            img->bytes = img->dir.read("losses.so");
            img->sym = qt::nmSymbols(path);
        }
    }
    return *img;
}

uint32_t addr(const std::string& name) {
    const auto it = image().sym.find(name);
    EXPECT_NE(it, image().sym.end()) << name;
    return it == image().sym.end() ? 0 : it->second;
}

const std::string kCsv =
    "Log Id;Message Text;\"Output (kind)\";Var 1;Var 2;Var 3;Comment\n"
    "12;UL grant;SysLog;ueIdx;;\n";

// The decoder's texts.
const std::string kNoSync =
    "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks only.\n\n";
const std::string kFormattedNoImage =
    "EIDFormatted: no \".out\" file specified as command line option, requires command line option "
    "\" -o <out-file-name.out>\" in case of DSP OR \" -so <out-file-name.out>\" in case of ARM\n";
const std::string kLargeNoImage = "EIDFormatted: no .out filename specified, format decoding not possible\n";
const std::string kStrAndDataNoImage =
    "EIDStrAndData: no \".out\" file specified as command line option, requires command line option "
    "\" -o <out-file-name.out>\"\n";
const std::string kLogEventNoTable =
    "EIDLogEvent cannot be decoded, no PhyTxLog.csv found, try using '-csv' option.\n";
const std::string kEnd = std::string("\n") + qt::END_LINE + "\n";
const std::string kFollower = ticks(0x99) + "TaskStart  address: 0x0000cafe\n";

std::string msgSent(uint32_t t, const std::string& name, const std::string& words) {
    return ticks(t) + "MsgSent address: 0x00000010 " + name + " data: " + words + "\n";
}
const std::string kSmallPayloadWords = "00002101 00000000 00000000 00000000 00000011 00000022 ";
const std::string kSmallDumped =
    "PHY_CcpchSendReq = \n{\n    first = 0x00000011 = 17\n    second = 0x00000022 = 34\n}\n";

// The warnings, as a user reads them.
const std::string kW = "quarnel: warning: ";
std::string logEventsLine(int n) {
    return kW + std::to_string(n) + (n == 1 ? " PHY TX log event was" : " PHY TX log events were") +
           " not decoded: no PhyTxLog.csv was found (give it with -csv)\n";
}
std::string tracesLine(int n) {
    return kW + std::to_string(n) + (n == 1 ? " formatted trace was" : " formatted traces were") +
           " not expanded: no target image was loaded (give it with -o, or -so for ARM)\n";
}
std::string outsideLine(int n) {
    return kW + std::to_string(n) + (n == 1 ? " formatted trace names" : " formatted traces name") +
           " a format address outside the target image (is it the image the target ran?)\n";
}
std::string noContentsLine(int n) {
    return kW + std::to_string(n) + (n == 1 ? " text was" : " texts were") +
           " looked up in a section without contents in the image file (such as .bss or .stack) and printed empty\n";
}
std::string payloadsLine(int n) {
    return kW + std::to_string(n) + (n == 1 ? " message payload was" : " message payloads were") +
           " not dumped: no target image was loaded (give it with -o or -so) or the structure type is unknown\n";
}

// Entries as the tests write them: formatted (one argument), large-data (identifier 0xAB, one
// argument), radio data (value -5), a log event of id 12 with its value, a message sent.
void formatted(qt::Dump& d, uint32_t t, uint32_t format, uint32_t value) {
    d.entryData(EID_FORMATTED, t, 0, 1, {format, value});
}
void formattedNoArgs(qt::Dump& d, uint32_t t, uint32_t format) { d.entryData(EID_FORMATTED, t, 0, 0, {format}); }
void largeData(qt::Dump& d, uint32_t t, uint32_t format, uint32_t value) {
    d.entryData(EID_LARGE_STR, t, 0, format, {0xAB, value});
}
void radData(qt::Dump& d, uint32_t t, uint32_t name) { d.entryData(EID_RAD, t, 0, 0, {name, 0xFFFFFFFBu}); }
void logEvent(qt::Dump& d, uint32_t t) { d.entry(EID_LOG_EVENT, t, 0, 12).word(1); }
void message(qt::Dump& d, uint32_t t, uint32_t id, const Words& payload) {
    Words data = {id, 0, 0, 0};
    data.insert(data.end(), payload.begin(), payload.end());
    d.entryData(EID_MSG_SENT, t, 0, 0x10, data);
}

struct Files {
    bool image = false;  // target.out, given with -o
    bool csv = false;    // PhyTxLog.csv in the working folder
};

// `d` with a TaskStart follower and the validity flag, decoded in a fresh folder with `args`,
// once through the library and once by the program: both must print the same texts.
qt::RunResult decode(qt::Dump d, Files files, const std::vector<std::string>& args) {
    d.entry(EID_TASK_START, 0x99, 0, 0xcafe).validity();
    qt::TempDir dir;
    dir.write("hb.bin", d.binary());
    if (files.image) dir.write("target.out", image().bytes);
    if (files.csv) dir.write("PhyTxLog.csv", kCsv);
    std::vector<std::string> all = {"-b", "hb.bin"};
    all.insert(all.end(), args.begin(), args.end());
    if (files.image) all.insert(all.end(), {"-o", "target.out"});
    const qt::RunResult lib = qt::decodeIn(dir, all);
    const qt::RunResult program = qt::runIn(dir, all);
    EXPECT_EQ(program.status, lib.status);
    EXPECT_EQ(program.out, lib.out);
    EXPECT_EQ(program.err, lib.err);
    return lib;
}

// The walk's text: from the first entry to the end line, the summary after it left out.
std::string walkOf(const std::string& out) {
    const size_t at = out.find(kNoSync);
    std::string w = at == std::string::npos ? out : out.substr(at + kNoSync.size());
    const size_t fin = w.find("Program finished\n");
    return fin == std::string::npos ? w : w.substr(0, fin);
}

// Each run: a dump, its files and options, the whole walk and the whole standard error.
TEST(Losses, EachKindIsToldOnceWithItsCount) {
    ASSERT_FALSE(image().bytes.empty());
    const std::string radName = "TX" + std::string(43, ' ');
    struct Case {
        const char* what;
        void (*build)(qt::Dump&);
        Files files;
        std::vector<std::string> args;
        std::string walk;
        std::string err;
    };
    const Case cases[] = {
        {"nothing lost: image and table given",
         [](qt::Dump& d) {
             formatted(d, 0x10, addr("fmt_v"), 7);
             largeData(d, 0x20, addr("fmt_n"), 5);
             radData(d, 0x30, addr("rad_tx"));
             logEvent(d, 0x40);
             message(d, 0x50, 0x2101, {0x11, 0x22});
         },
         {true, true},
         {"-SC", "PHY"},
         ticks(0x10) + "EIDFormatted: \"v=7\"\n" + ticks(0x20) + "EIDLargeDataStr: (000000AB) \"n=5\"\n" + ticks(0x30) +
             "EIDRadData: \"" + radName + "      -5\"\n" + ticks(0x40) + "PHY TX 12:UL grant: ueIdx=0x1\n" +
             msgSent(0x50, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords) + kSmallDumped + kFollower + kEnd,
         ""},
        {"log events of a PHY run without PhyTxLog.csv",
         [](qt::Dump& d) {
             logEvent(d, 0x10);
             logEvent(d, 0x20);
         },
         {false, false},
         {"-SC", "PHY"},
         kLogEventNoTable + kLogEventNoTable + kFollower + kEnd,
         logEventsLine(2)},
        // Entries without data hold no format or name that an image would have given.
        {"traces without an image",
         [](qt::Dump& d) {
             formatted(d, 0x10, 0x1000, 7);
             d.entry(EID_FORMATTED, 0x11, 0, 0);
             largeData(d, 0x20, 0x2000, 5);
             d.entry(EID_LARGE_STR, 0x21, 0, 0x2000);
             radData(d, 0x30, 0x3000);
         },
         {false, false},
         {},
         ticks(0x10) + kFormattedNoImage + "data: 00001000 00000007 \n" + ticks(0x11) + kFormattedNoImage + "\n" +
             ticks(0x20) + kLargeNoImage + "data: 000000ab 00000005 \n" + ticks(0x21) + "\n" + ticks(0x30) +
             kStrAndDataNoImage + "data: 00003000 fffffffb \n" + kFollower + kEnd,
         tracesLine(3)},
        {"formats outside the image, each entry counted",
         [](qt::Dump& d) {
             formattedNoArgs(d, 0x10, OUTSIDE);
             formatted(d, 0x20, addr("fmt_v"), 7);
             largeData(d, 0x30, OUTSIDE, 5);
             formattedNoArgs(d, 0x40, OUTSIDE);
         },
         {true, false},
         {},
         ticks(0x10) + "EIDFormatted: \"\"\n" + ticks(0x20) + "EIDFormatted: \"v=7\"\n" + ticks(0x30) +
             "EIDLargeDataStr: (000000AB) \"\"\n" + ticks(0x40) + "EIDFormatted: \"\"\n" + kFollower + kEnd,
         outsideLine(3)},
        {"one format outside the image",
         [](qt::Dump& d) { largeData(d, 0x30, OUTSIDE, 5); },
         {true, false},
         {},
         ticks(0x30) + "EIDLargeDataStr: (000000AB) \"\"\n" + kFollower + kEnd,
         outsideLine(1)},
        // g_small lies in .bss, which the file holds no bytes of.
        {"one name in a section without contents in the file",
         [](qt::Dump& d) { radData(d, 0x30, addr("g_small")); },
         {true, false},
         {},
         ticks(0x30) + "EIDRadData: \"" + std::string(45, ' ') + "      -5\"\n" + kFollower + kEnd,
         noContentsLine(1)},
        // A type the catalogue does not know, one the image does not hold; a message without
        // payload has nothing to lose.
        {"payloads whose type is unknown",
         [](qt::Dump& d) {
             message(d, 0x10, 0x2101, {0x11, 0x22});
             message(d, 0x20, 0x0005, {0x11, 0x22});
             message(d, 0x30, 0x2102, {0x11, 0x22});
             message(d, 0x40, 0x2101, {});
         },
         {true, false},
         {},
         msgSent(0x10, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords) + kSmallDumped +
             msgSent(0x20, "UnknownMsg, msgId: 5 0x5", "00000005 00000000 00000000 00000000 00000011 00000022 ") +
             msgSent(0x30, "PHY_PDCCH_SEND_REQ_MSG", "00002102 00000000 00000000 00000000 00000011 00000022 ") +
             msgSent(0x40, "PHY_CCPCH_SEND_REQ_MSG", "00002101 00000000 00000000 00000000 ") + kFollower + kEnd,
         payloadsLine(2)},
        {"a payload without an image",
         [](qt::Dump& d) { message(d, 0x10, 0x2101, {0x11, 0x22}); },
         {false, false},
         {},
         msgSent(0x10, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords) + kFollower + kEnd,
         payloadsLine(1)},
        {"-d asks for no payloads: nothing is lost",
         [](qt::Dump& d) { message(d, 0x10, 0x2101, {0x11, 0x22}); },
         {false, false},
         {"-d"},
         msgSent(0x10, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords) + kFollower + kEnd,
         ""},
        // The lines come in their fixed order, whatever the order of the entries.
        {"several kinds at once",
         [](qt::Dump& d) {
             message(d, 0x10, 0x2101, {0x11, 0x22});
             formatted(d, 0x20, 0x1000, 7);
             logEvent(d, 0x30);
             message(d, 0x40, 0x2101, {0x33, 0x44});
         },
         {false, false},
         {"-SC", "PHY"},
         msgSent(0x10, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords) + ticks(0x20) + kFormattedNoImage +
             "data: 00001000 00000007 \n" + kLogEventNoTable +
             msgSent(0x40, "PHY_CCPCH_SEND_REQ_MSG", "00002101 00000000 00000000 00000000 00000033 00000044 ") +
             kFollower + kEnd,
         logEventsLine(1) + tracesLine(1) + payloadsLine(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::Dump d;
        d.si.targetSwVersion = "MAC";  // the SC type comes from -SC when a case needs PHY
        c.build(d);
        const qt::RunResult r = decode(d, c.files, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(walkOf(r.out), c.walk);
        EXPECT_EQ(r.err, c.err);
    }
}

// Damage that --resync passes over comes first, with its stretches and words; the entries on
// either side are decoded as ever.
TEST(Losses, DamagePassedOverComesFirst) {
    qt::Dump d;
    d.si.targetSwVersion = "MAC";
    formatted(d, 0x10, 0x1000, 1);
    d.words({0x11111111, 0x22222222, 0x33333333});
    message(d, 0x20, 0x2101, {0x11, 0x22});
    formatted(d, 0x30, 0x1000, 3);
    d.words({0x44444444});
    const qt::RunResult r = decode(d, {}, {"--resync"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kW + "2 stretches of damage, 4 words, were passed over to reach entries that can be trusted\n" +
                         tracesLine(2) + payloadsLine(1));
    qt::expectLines(r.out, {ticks(0x10) + kFormattedNoImage.substr(0, kFormattedNoImage.size() - 1),
                            "data: 00001000 00000001 "});
    const std::string sent = msgSent(0x20, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords);
    qt::expectLines(r.out, {sent.substr(0, sent.size() - 1),
                            ticks(0x30) + kFormattedNoImage.substr(0, kFormattedNoImage.size() - 1),
                            "data: 00001000 00000003 "});
    qt::expectLines(r.out, {kFollower.substr(0, kFollower.size() - 1)});
}

// A stream run counts over all its files and tells the totals once, after the last file.
TEST(Losses, StreamRunTellsTheTotalsOnce) {
    qt::TempDir dir;
    for (uint32_t n = 1; n <= 3; ++n) {
        qt::Dump d;
        d.si.targetSwVersion = "MAC";
        formatted(d, 0x100 * n, 0x1000, n);
        if (n != 2) message(d, 0x100 * n + 1, 0x2101, {n, n});
        d.entry(EID_TASK_START, 0x100 * n + 2, 0, n);
        char name[32];
        std::snprintf(name, sizeof name, "hb_STREAM_p%03u.bin", n);
        dir.write(name, d.binary());
    }
    const std::vector<std::string> args = {"-b", "hb_STREAM_p001.bin", "-t", "-n", "3"};
    const qt::RunResult r = qt::decodeIn(dir, args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, tracesLine(3) + payloadsLine(2));
    // Every file was decoded, each trace with the text it always had.
    for (uint32_t n = 1; n <= 3; ++n)
        qt::expectLines(r.out, {ticks(0x100 * n) + kFormattedNoImage.substr(0, kFormattedNoImage.size() - 1),
                                "data: 00001000 0000000" + std::to_string(n) + " "});
    const qt::RunResult program = qt::runIn(dir, args);
    EXPECT_EQ(program.err, r.err);
    EXPECT_EQ(program.out, r.out);
}

// A run that a fatal error ends still tells what it lost before it, after the error's own text.
TEST(Losses, FatalEndStillTellsTheLossesLast) {
    qt::TempDir dir;
    const std::string path = qt::compileFixture(dir, "nodwarf", kSource, {"-g0"});
    ASSERT_FALSE(path.empty());
    dir.write("target.out", dir.read("nodwarf.so"));
    qt::Dump d;
    formattedNoArgs(d, 0x10, OUTSIDE);
    message(d, 0x20, 0x2101, {0x11, 0x22});  // the image holds no type information: the run ends
    d.entry(EID_TASK_START, 0x99, 0, 0xcafe).validity();
    dir.write("hb.bin", d.binary());
    const std::vector<std::string> args = {"-b", "hb.bin", "-o", "target.out"};
    for (const qt::RunResult& r : {qt::decodeIn(dir, args), qt::runIn(dir, args)}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(walkOf(r.out), ticks(0x10) + "EIDFormatted: \"\"\n" +
                                     msgSent(0x20, "PHY_CCPCH_SEND_REQ_MSG", kSmallPayloadWords) +
                                     "PHY_CcpchSendReq = ?\n");
        // The dumper's own diagnostic first, then the one warning as the last line.
        const std::string last = outsideLine(1);
        ASSERT_GT(r.err.size(), last.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
        EXPECT_EQ(r.err.find(kW), r.err.size() - last.size()) << r.err;
    }
}

// A text address inside a section that has no contents in the image file (uninitialised data, a
// stack: what the target held there is not in the file, and the file's bytes at the section's
// offset belong to other sections) gives the empty text, as an address in no section does: the
// formats of formatted and large-data traces, the text a large-data trace's "%s" takes, a
// radio-data name. The decoded text is that of addresses in no section; one warning counts the
// lookups. The firmware example's .stack (ELF) and a TI COFF .bss without raw data, at addresses
// where the file holds other bytes (line-table paths; the COFF file header and section names).
TEST(Losses, TextsInSectionsWithoutContentsAreEmpty) {
    const std::string firmware = qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/examples/firmware.elf");
    const uint32_t stackTop = qt::firmwareSymbol(firmware, "__stack_top");  // .stack: the 16 KiB below it
    ASSERT_NE(stackTop, 0u);
    qt::CoffImage coff;
    coff.sections.push_back({".const", 0x00810000, std::string("job %s done\0", 12), 0x40});
    coff.sections.push_back({".bss", 0x00820000, "", 0x80, 0x1000});
    const struct Case {
        const char* what;
        std::string image;
        uint32_t dspType, cpuFrequency;
        uint32_t stringFormat;  // a large-data format holding "%s", in a section with contents
        std::string expanded;   // that format with the empty text for its "%s"
        uint32_t empty[4];      // addresses in the section without contents
    } cases[] = {
        {"ELF .stack", firmware, 18, 245760000, qt::firmwareSymbol(firmware, "lds_taskStarted"),
         "task  started on core 1, stack 2048 bytes",
         {stackTop - 0xBA, stackTop - 0xB0, stackTop - 0x4000, stackTop - 0xE5}},
        {"COFF .bss", coff.build(), 17, 1228800000, 0x00810000, "job  done",
         {0x00820000 + 50, 0x00820000 + 98, 0x00820000, 0x00820000 + 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dump = [&](const uint32_t (&text)[4]) {
            qt::Dump d;
            d.si.dspType = c.dspType;
            d.si.cpuFrequency = c.cpuFrequency;
            formattedNoArgs(d, 0x10, text[0]);
            largeData(d, 0x20, text[1], 5);
            d.entryData(EID_LARGE_STR, 0x30, 0, c.stringFormat, {0xAB, text[2], 1, 2048});
            radData(d, 0x40, text[3]);
            formattedNoArgs(d, 0x50, text[0]);  // each entry counts, a format read before too
            d.entry(EID_TASK_START, 0x99, 0, 0xcafe).validity();
            return qt::decodeWith({{"hb.bin", d.binary()}, {"target.out", c.image}},
                                  {"-b", "hb.bin", "-o", "target.out"});
        };
        const qt::RunResult r = dump(c.empty);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(walkOf(r.out), ticks(0x10) + "EIDFormatted: \"\"\n" + ticks(0x20) + "EIDLargeDataStr: (000000AB) \"\"\n" +
                                     ticks(0x30) + "EIDLargeDataStr: (000000AB) \"" + c.expanded + "\"\n" + ticks(0x40) +
                                     "EIDRadData: \"" + std::string(45, ' ') + "      -5\"\n" + ticks(0x50) +
                                     "EIDFormatted: \"\"\n" + kFollower + kEnd);
        EXPECT_EQ(r.err, noContentsLine(5));
        // The same entries with addresses in no section: the same text (only the warnings differ).
        const qt::RunResult none = dump({OUTSIDE, OUTSIDE, OUTSIDE, OUTSIDE});
        EXPECT_EQ(none.out, r.out);
    }
}

// The in-memory entry point (fuzzing, benchmarks) tells them too.
TEST(Losses, InMemoryDecodeTellsThem) {
    qt::Dump d;
    d.si.targetSwVersion = "MAC";
    formatted(d, 0x10, 0x1000, 1);
    radData(d, 0x20, 0x3000);
    d.entry(EID_TASK_START, 0x99, 0, 0xcafe).validity();
    RunOptions opt;
    opt.binaryDump = true;
    Writer out, err;
    EXPECT_EQ(quarnel::decodeDump(opt, d.build(), "hb.bin", out, err), 0);
    EXPECT_EQ(err.str(), tracesLine(2));
    EXPECT_EQ(walkOf(out.str()), ticks(0x10) + kFormattedNoImage + "data: 00001000 00000001 \n" + ticks(0x20) +
                                     kStrAndDataNoImage + "data: 00003000 fffffffb \n" + kFollower + kEnd);
}

}  // namespace
