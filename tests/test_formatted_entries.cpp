// End-to-end tests of formatted, large-data, radio-data, address and unknown entries: dumps built
// with qt::Dump, decoded by the program against target images compiled by gcc (format strings at
// addresses that nm reports), written as TI COFF, or TI ELF with a run-length compressed ".cinit".
// Every entry under test is followed by a TaskStart entry, so a wrong word count shows as a
// broken walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/entry_kinds.h"
#include "dump/context.h"
#include "dump/record.h"
#include "image/outfile.h"
#include "support/in_process.h"
#include "support/dump_builder.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"
#include "support/image_fixtures.h"

using qt::Dump;
using qt::RunResult;

namespace {

using Words = std::vector<uint32_t>;

using qt::ticks;

std::string hex(uint32_t v, const char* fmt = "%x") {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

const uint32_t kEntryTicks = 0x10;
const std::string kFollower = ticks(0x99) + "TaskStart  address: 0x0000cafe\n";
const std::string kEnd = std::string("\n") + qt::END_LINE + "\n";
const std::string kNoSync =
    "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks only.\n\n";

const std::string kErrorHead =
    "\nError in Application source code: invalid format specifier in application string passed to "
    "CHistoryBuffer::traceFormatted() !!!\n"
    "        EIDFormatted: tried to print a string which is not allowed:\n";
const std::string kInvalidElement = "                      format sequence contains an invalid format element:\n";
std::string mismatch(int elements, int values) {
    return "                      there is a mismatch between number of format elements = " + std::to_string(elements) +
           " and number of values in argument list = " + std::to_string(values) + ":\n";
}
std::string quotedFormat(const std::string& f) { return "                      \"" + f + "\"\n"; }

const std::string kFormattedNoImage =
    "EIDFormatted: no \".out\" file specified as command line option, requires command line option "
    "\" -o <out-file-name.out>\" in case of DSP OR \" -so <out-file-name.out>\" in case of ARM\n";
const std::string kStrAndDataNoImage =
    "EIDStrAndData: no \".out\" file specified as command line option, requires command line option "
    "\" -o <out-file-name.out>\"\n";

// The texts of the gcc-compiled image. Line feeds, backslashes and a text longer than a lookup
// are part of what is tested.
const std::string kLong300(300, 'a');
const std::string kLong255(255, 'y');
const std::string kSource =
    "const char fmt_two[] = \"%d and %d\";\n"
    "const char fmt_items[] = \"%d items\";\n"
    "const char fmt_str[] = \"name %s\";\n"
    "const char fmt_wstr[] = \"name %12s\";\n"
    "const char fmt_sneaky[] = \"%-5s|%.2s|%ls|%n\";\n"
    "const char fmt_esc[] = \"a \\\\%d b\";\n"
    "const char fmt_wide[] = \"big %lld hex %llx\";\n"
    "const char fmt_dbl[] = \"pi %.3f, e %g\";\n"
    "const char fmt_mixed[] = \"%u/%x/%X/%o/%c/%5d|%-5d|%+d|%hhd\";\n"
    "const char fmt_star[] = \"[%*d]\";\n"
    "const char fmt_pct[] = \"100%% done\";\n"
    "const char fmt_unsup[] = \"%d %y %d\";\n"
    "const char fmt_lf[] = \"line\\nnext\";\n"
    "const char fmt_ten[] = \"%d%d%d%d%d%d%d%d%d%d\";\n"
    "const char fmt_long[] = \"" + kLong300 + "%d\";\n"
    "const char fmt_kv[] = \"%s=%d\";\n"
    "const char fmt_two_str[] = \"%s, %s: %d\";\n"
    "const char fmt_width_str[] = \"%5s|%d\";\n"
    "const char fmt_plain[] = \"v=%d w=%u\";\n"
    "const char fmt_21[] = \"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\";\n"
    "const char fmt_pct_kv[] = \"%%%s\";\n"
    "const char str_abc[] = \"abc\";\n"
    "const char str_fmt[] = \"got %x\";\n"
    "const char str_long[] = \"" + kLong255 + "\";\n"
    "const char rad_tx[] = \"TX\";\n"
    "const char rad_long[] = \"a name of more than forty-five characters, never padded\";\n"
    "int counter = 5;\n";

// The gcc image, compiled once for all tests of this file.
struct GccImage {
    qt::TempDir dir;
    std::string path;
    std::string bytes;
    std::map<std::string, uint32_t> sym;
};

const GccImage& gccImage() {
    static std::unique_ptr<GccImage> img;
    if (!img) {
        img = std::make_unique<GccImage>();
        img->path = qt::compileFixture(img->dir, "fmt", kSource);
        img->bytes = img->dir.read("fmt.so");
        img->sym = qt::nmSymbols(img->path);
    }
    return *img;
}

uint32_t addr(const std::string& name) {
    const auto& s = gccImage().sym;
    auto it = s.find(name);
    EXPECT_NE(it, s.end()) << name;
    return it == s.end() ? 0 : it->second;
}

struct Decoded {
    std::string walk;  // the walk's output from the first entry, without the closing summary
    RunResult run;
};

// Decodes `d` (a TaskStart follower and the validity flag are appended) with `files` in the run
// directory and the extra arguments `args`.
Decoded decode(Dump d, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& files = {}) {
    if (d.si.targetSwVersion == "TEST_SW_1.0") d.si.targetSwVersion = "MAC";  // no PhyTxLog.csv wanted
    d.entry(1, 0x99, 0, 0xcafe).validity();
    qt::TempDir dir;
    dir.write("hb.bin", d.binary());
    for (const auto& f : files) dir.write(f.first, f.second);
    std::vector<std::string> all{"-b", "hb.bin"};
    all.insert(all.end(), args.begin(), args.end());
    Decoded r{"", qt::decodeIn(dir, all)};
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    size_t at = r.run.out.find(kNoSync);
    std::string w = at == std::string::npos ? r.run.out : r.run.out.substr(at + kNoSync.size());
    size_t fin = w.find("Program finished\n");
    r.walk = fin == std::string::npos ? w : w.substr(0, fin);
    return r;
}

// One entry decoded with the gcc image given by -o; returns the entry's own text (without the
// timestamp prefix) when the follower and the end are where they belong.
std::string decodeWithImage(Dump d) {
    Decoded r = decode(std::move(d), {"-o", "fmt.out"}, {{"fmt.out", gccImage().bytes}});
    EXPECT_NE(r.run.out.find("out file fmt.out successfully loaded, format ELF\n"), std::string::npos) << r.run.out;
    const std::string& w = r.walk;
    const std::string pre = ticks(kEntryTicks), post = kFollower + kEnd;
    if (w.compare(0, pre.size(), pre) != 0 || w.size() < pre.size() + post.size() ||
        w.compare(w.size() - post.size(), post.size(), post) != 0)
        return "<walk broken>\n" + w;
    return w.substr(pre.size(), w.size() - pre.size() - post.size());
}

std::string quoted(const char* kind, const std::string& text) { return std::string(kind) + ": \"" + text + "\"\n"; }


Words operator+(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint16_t EID_LARGE_STR = 21, EID_RAD = 33;  // EID_FORMATTED is dump/entry.h's

}  // namespace

TEST(FormattedEntries, FormattedExpansionAndErrorBlock) {
    struct Case {
        const char* what;
        std::string format;  // symbol of the format
        uint32_t param;
        Words args;
        std::string want;
        int64_t dataLength = -1;
    };
    const std::string err = kErrorHead;
    const Case cases[] = {
        {"two values", "fmt_two", 2, {7, 0xFFFFFFFDu}, quoted("EIDFormatted", "7 and -3")},
        {"too few values", "fmt_two", 1, {7},
         err + mismatch(2, 1) + quotedFormat("%d and %d") + "\n"},
        {"too many values", "fmt_items", 2, {7, 8},
         err + mismatch(1, 2) + quotedFormat("%d items") + "\n"},
        {"one value", "fmt_items", 1, {12}, quoted("EIDFormatted", "12 items")},
        {"string conversion", "fmt_str", 1, {0x1000}, err + kInvalidElement + quotedFormat("name %s") + "\n"},
        {"string conversion with a width", "fmt_wstr", 1, {0x1000},
         err + kInvalidElement + quotedFormat("name %12s") + "\n"},
        // Not caught by the check; the words are target pointers and are never followed.
        {"string and write conversions the check lets through", "fmt_sneaky", 4, {0x1000, 0x2000, 0x3000, 0x4000},
         quoted("EIDFormatted", "%-5s|%.2s|%ls|%n")},
        {"percent after a backslash counts no element", "fmt_esc", 0, {}, quoted("EIDFormatted", "a \\0 b")},
        // `param` counts the elements; a 64-bit value takes two of the entry's words all the same.
        {"64-bit integers take two words, low first", "fmt_wide", 2,
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0x89ABCDEFu, 0x01234567u}, quoted("EIDFormatted", "big -1 hex 123456789abcdef")},
        {"high half beyond the entry is 0", "fmt_wide", 2, {5, 0, 0xF}, quoted("EIDFormatted", "big 5 hex f")},
        {"doubles take two words, low first", "fmt_dbl", 2, {qt::loWord(3.14159), qt::hiWord(3.14159), qt::loWord(2.5), qt::hiWord(2.5)},
         quoted("EIDFormatted", "pi 3.142, e 2.5")},
        {"integer conversions, flags and widths", "fmt_mixed", 9,
         {0xFFFFFFFFu, 0xbeef, 0xbeef, 8, 'Q', 42, 42, 5, 0x1FF},
         quoted("EIDFormatted", "4294967295/beef/BEEF/10/Q/   42|42   |+5|-1")},
        // "%*d" is one element whose width is a word of its own.
        {"width from a word", "fmt_star", 1, {5, 42}, quoted("EIDFormatted", "[   42]")},
        {"negative width from a word", "fmt_star", 1, {0xFFFFFFFCu, 7}, quoted("EIDFormatted", "[7   ]")},
        {"huge width: the text is cut at 255 characters", "fmt_star", 1, {0x7FFFFFFF, 1},
         quoted("EIDFormatted", "[" + std::string(254, ' '))},
        {"percent sign", "fmt_pct", 2, {}, quoted("EIDFormatted", "100% done")},
        {"unsupported conversion printed as written", "fmt_unsup", 3, {1, 2, 3}, quoted("EIDFormatted", "1 %y 2")},
        // The word after the entry is the follower's marker: it must not be taken.
        {"argument words beyond the entry are 0", "fmt_two", 2, {7}, quoted("EIDFormatted", "7 and 0")},
        {"format cut after its line feed", "fmt_lf", 0, {}, quoted("EIDFormatted", "line\n")},
        {"format cut at 255 characters", "fmt_long", 0, {}, quoted("EIDFormatted", kLong300.substr(0, 255))},
        {"more than nine values", "fmt_ten", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         quoted("EIDFormatted", "0123456789")},
        // With an image the data length is not held against maxTraceLength (16 here).
        {"data length beyond maxTraceLength", "fmt_items", 1, Words{3} + Words(15, 0),
         quoted("EIDFormatted", "3 items")},
    };
    for (const Case& c : cases) {
        Dump d;
        d.si.maxTraceLength = 16;
        d.entryData(EID_FORMATTED, kEntryTicks, 0, c.param, Words{addr(c.format)} + c.args, c.dataLength);
        EXPECT_EQ(decodeWithImage(d), c.want) << c.what;
    }
}

// Formats are kept by address for a few thousand addresses; a dump naming more has the rest read
// and parsed each time, with the same texts.
TEST(FormattedEntries, FormatsBeyondTheCacheAreExpandedAlike) {
    Dump d;
    d.si.maxTraceLength = 16;
    const uint32_t two = addr("fmt_two"), plain = addr("fmt_plain");
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {two, 1, 2});
    for (uint32_t k = 0; k < 5000; ++k) d.entryData(EID_FORMATTED, kEntryTicks, 0, 0, {0x7FFF0000 + 4 * k});
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {plain, 3, 4});
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {plain, 5, 6});
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {two, 7, 8});
    std::string want = ticks(kEntryTicks) + quoted("EIDFormatted", "1 and 2");
    for (uint32_t k = 0; k < 5000; ++k) want += ticks(kEntryTicks) + quoted("EIDFormatted", "");
    want += ticks(kEntryTicks) + quoted("EIDFormatted", "v=3 w=4") + ticks(kEntryTicks) +
            quoted("EIDFormatted", "v=5 w=6") + ticks(kEntryTicks) + quoted("EIDFormatted", "7 and 8");
    Decoded r = decode(d, {"-o", "fmt.out"}, {{"fmt.out", gccImage().bytes}});
    EXPECT_EQ(r.walk, want + kFollower + kEnd);
}

TEST(FormattedEntries, FormattedWithoutTextOrData) {
    const uint32_t nowhere = 0x7FFF0000;
    struct Case {
        const char* what;
        uint16_t hasData;
        uint32_t param;
        Words data;
        std::string want;
    };
    const Case cases[] = {
        {"address the image does not hold", 1, 0, {nowhere}, quoted("EIDFormatted", "")},
        {"empty text with a value", 1, 1, {nowhere, 4},
         kErrorHead + mismatch(0, 1) + quotedFormat("") + "\n"},
        {"no data part", 0, 2, {}, "\n"},
    };
    for (const Case& c : cases) {
        Dump d;
        if (c.hasData)
            d.entryData(EID_FORMATTED, kEntryTicks, 0, c.param, c.data);
        else
            d.entry(EID_FORMATTED, kEntryTicks, 0, c.param);
        EXPECT_EQ(decodeWithImage(d), c.want) << c.what;
    }
    // A data length that no dump can hold ends the walk as an entry longer than the words left,
    // not as a failed marker search.
    for (uint32_t huge : {0x7FFFFFF0u, 0x90000000u, 0xFFFFFFFFu}) {
        Dump d;
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 0, {0x7FFF0000}, huge);
        Decoded r = decode(d, {"-o", "fmt.out"}, {{"fmt.out", gccImage().bytes}});
        EXPECT_NE(r.walk.find(quoted("EIDFormatted", "")), std::string::npos) << r.walk;
        EXPECT_NE(r.walk.find("more than the"), std::string::npos) << huge << r.walk;
        EXPECT_EQ(r.walk.find("HISTBUF_VALIDITY_FLAG reached"), std::string::npos) << huge << r.walk;
    }
    // hasData set but a data length of 0: a 5-word entry whose length word stands where the next
    // marker should be.
    Dump d;
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 1, {}, 0);
    Decoded r = decode(d, {"-o", "fmt.out"}, {{"fmt.out", gccImage().bytes}});
    EXPECT_EQ(r.walk.substr(0, ticks(kEntryTicks).size() + 2), ticks(kEntryTicks) + "\n\n") << r.walk;
    EXPECT_NE(r.walk.find("first u32 word 0x00000000 not equal to HISTBUF_MARKER"), std::string::npos) << r.walk;
}

TEST(FormattedEntries, LargeDataKindsAndLinearisation) {
    const uint32_t abc = addr("str_abc"), longStr = addr("str_long");
    const std::string kv = "fmt_kv";
    struct Case {
        const char* what;
        uint16_t id;
        std::string format;
        Words data;  // data word 0 is the identifier
        std::string want;
    };
    const Case cases[] = {
        {"string argument", 21, kv, {0xABCD, abc, 5}, "EIDLargeDataStr: (0000ABCD) \"abc=5\"\n"},
        {"EIDLargeDataID", 22, kv, {0x1, abc, 5}, "EIDLargeDataID: (00000001) \"abc=5\"\n"},
        {"Vip", 28, kv, {0x2, abc, 5}, "EIDLargeDataStr_Vip: (00000002) \"abc=5\"\n"},
        {"Error", 29, kv, {0x3, abc, 5}, "EIDLargeDataStr_Error: (00000003) \"abc=5\"\n"},
        {"Warning", 30, kv, {0x4, abc, 5}, "EIDLargeDataStr_Warning: (00000004) \"abc=5\"\n"},
        {"Info", 31, kv, {0xdeadbeef, abc, 5}, "EIDLargeDataStr_Info: (DEADBEEF) \"abc=5\"\n"},
        {"Debug", 32, kv, {0x6, abc, 5}, "EIDLargeDataStr_Debug: (00000006) \"abc=5\"\n"},
        // "%s=%d" is 5 characters: a string fits while 5 + n - 2 stays below 256.
        {"string of 252 characters fits", 21, kv, {1, longStr + 3, 9},
         "EIDLargeDataStr: (00000001) \"" + kLong255.substr(3) + "=9\"\n"},
        {"string of 253 characters shown by its address", 21, kv, {1, longStr + 2, 9},
         "EIDLargeDataStr: (00000001) \"" + hex(longStr + 2) + "=9\"\n"},
        {"string of 255 characters shown by its address", 21, kv, {1, longStr, 9},
         "EIDLargeDataStr: (00000001) \"" + hex(longStr) + "=9\"\n"},
        {"conversions inside an inserted string take the next words", 21, kv, {1, addr("str_fmt"), 0x5a, 7},
         "EIDLargeDataStr: (00000001) \"got 5a=7\"\n"},
        {"two strings", 21, "fmt_two_str", {1, abc, addr("rad_tx"), 42},
         "EIDLargeDataStr: (00000001) \"abc, TX: 42\"\n"},
        // Each '%' of "%%" takes a word while the text is linearised, as the target packs them.
        {"percent sign before a string", 21, "fmt_pct_kv", {1, 0x77, 0x78, abc},
         "EIDLargeDataStr: (00000001) \"%abc\"\n"},
        {"string conversion with a width is never followed", 21, "fmt_width_str", {1, abc, 8},
         "EIDLargeDataStr: (00000001) \"%5s|8\"\n"},
        {"no string: words as they stand", 21, "fmt_plain", {1, 0xFFFFFFFFu, 0xFFFFFFFFu},
         "EIDLargeDataStr: (00000001) \"v=-1 w=4294967295\"\n"},
        {"twenty argument words, then 0", 21, "fmt_21",
         {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
         "EIDLargeDataStr: (00000001) \"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,0\"\n"},
        {"argument words beyond the entry are 0", 21, kv, {1, abc}, "EIDLargeDataStr: (00000001) \"abc=0\"\n"},
    };
    for (const Case& c : cases) {
        Dump d;
        d.si.maxTraceLength = 32;
        d.entryData(c.id, kEntryTicks, 0, addr(c.format), c.data);
        EXPECT_EQ(decodeWithImage(d), c.want) << c.what;
    }
    Dump unknown;
    unknown.entryData(EID_LARGE_STR, kEntryTicks, 0, 0x7FFF0000, {0x10, abc});
    EXPECT_EQ(decodeWithImage(unknown), "EIDLargeDataStr: (00000010) \"\"\n");
    Dump bare;
    bare.entry(EID_LARGE_STR, kEntryTicks, 0, addr(kv));
    EXPECT_EQ(decodeWithImage(bare), "\n");
}

TEST(FormattedEntries, RadioData) {
    struct Case {
        const char* what;
        Words data;
        std::string want;
    };
    const std::string longName = "a name of more than forty-five characters, never padded";
    const Case cases[] = {
        {"short name padded to 45", {addr("rad_tx"), 0xFFFFFFFBu},
         "EIDRadData: \"TX" + std::string(43, ' ') + " " + "     -5\"\n"},
        {"long name kept whole", {addr("rad_long"), 1234567}, "EIDRadData: \"" + longName + " 1234567\"\n"},
        {"unknown name", {0x7FFF0000, 3}, "EIDRadData: \"" + std::string(45, ' ') + "       3\"\n"},
        {"value beyond the entry is 0", {addr("rad_tx")}, "EIDRadData: \"TX" + std::string(43, ' ') + "       0\"\n"},
    };
    for (const Case& c : cases) {
        Dump d;
        d.entryData(EID_RAD, kEntryTicks, 0, 0, c.data);
        EXPECT_EQ(decodeWithImage(d), c.want) << c.what;
    }
    Dump bare;
    bare.entry(EID_RAD, kEntryTicks, 0, 0);
    EXPECT_EQ(decodeWithImage(bare), "\n");
}

// The program's lookups against objdump's reading of the same image: every text as it lies in
// .rodata, from its start and from inside it, and a format expanded by the host's printf.
// What a record of each kind holds, by name, as a printer other than the text sees it: the
// decoder is run in process on one entry (followed by another entry's marker), with or without the
// gcc image, and its fields, damage, notice and step are compared with what the entry says.
struct RecordCase {
    const char* what;
    bool withImage;
    Words words;
    std::string fields;
    int64_t step;
};

std::string describe(const EntryRecord& r) {
    std::string s;
    if (r.damage) s += std::string("damage: ") + r.damage + "; ";
    if (r.notice) s += std::string("notice: ") + r.notice + "; ";
    for (size_t i = 0; i < r.nFields; ++i) {
        const Field& f = r.field(i);
        s += std::string(i ? " " : "") + f.name + "=";
        switch (f.type) {
        case FieldType::Address: s += "0x" + hex(static_cast<uint32_t>(f.u), "%08x"); break;
        case FieldType::Unsigned: s += std::to_string(f.u); break;
        case FieldType::Signed: s += std::to_string(static_cast<int64_t>(f.u)); break;
        case FieldType::Bool: s += f.u ? "true" : "false"; break;
        case FieldType::Text: s += "\"" + std::string(f.s) + "\""; break;
        case FieldType::Words:
            s += "[";
            for (uint64_t k = 0; k < f.count; ++k) s += (k ? " " : "") + hex(r.e.word(f.u + k));
            s += "]";
            break;
        }
    }
    return s;
}

Words header(uint16_t id, uint32_t param, const Words& data) {
    Words w = {qt::MARKER, id | 1u << 16, kEntryTicks, 0, param, static_cast<uint32_t>(data.size()) + 1};
    return w + data;
}

TEST(FormattedEntries, RecordsNameWhatTheEntryHolds) {
    const uint32_t two = addr("fmt_two"), str = addr("fmt_str"), kv = addr("fmt_kv"), plain = addr("fmt_plain");
    const uint32_t abc = addr("str_abc"), tx = addr("rad_tx");
    const auto a = [](uint32_t v) { return "0x" + hex(v, "%08x"); };
    const RecordCase cases[] = {
        {"formatted", true, header(19, 2, {two, 7, 0xFFFFFFFD}),
         "format_address=" + a(two) + " format=\"%d and %d\" args=[7 fffffffd] text=\"7 and -3\"", 9},
        {"formatted, fewer arguments than elements", true, header(19, 1, {two, 7}),
         "damage: format does not match its arguments; format_address=" + a(two) +
             " format=\"%d and %d\" format_check=2 elements=2 arg_count=1", 8},
        {"formatted with a string conversion", true, header(19, 1, {str, abc}),
         "damage: format holds a string conversion; format_address=" + a(str) +
             " format=\"name %s\" format_check=1 elements=1 arg_count=1", 8},
        {"formatted without an image", false, header(19, 1, {0x100, 5}),
         "notice: no image to look the format up in; format_address=0x00000100 data=[100 5]", 8},
        {"large data with a string argument", true, header(21, kv, {0xABCD, abc, 5}),
         "format_address=" + a(kv) + " identifier=0x0000abcd format=\"abc=%d\" args=[" + hex(abc) +
             " 5] text=\"abc=5\"", 9},
        {"large data", true, header(32, plain, {1, 3, 4}),
         "format_address=" + a(plain) + " identifier=0x00000001 format=\"v=%d w=%u\" args=[3 4] text=\"v=3 w=4\"", 9},
        {"large data without an image", false, header(28, plain, {1, 3}),
         "notice: no image to look the format up in; format_address=" + a(plain) +
             " identifier=0x00000001 data=[1 3]", 8},
        {"radio data", true, header(33, 0, {tx, 0xFFFFFFF6}), "name_address=" + a(tx) + " name=\"TX\" value=-10", 8},
        {"radio data without an image", false, header(33, 0, {tx, 2}),
         "notice: no image to look the name up in; data=[" + hex(tx) + " 2]", 8},
        {"lom freeze", false, header(16, 0xABC, {0x55}), "address=0x00000abc data=[55]", 7},
        {"decimal data", false, header(11, 0x40, {1, 0xFFFFFFFF}), "address=0x00000040 data=[1 ffffffff]", 8},
        {"unnamed entry", false, header(20, 0, {9}), "entry_id=20 data_length=2 data=[9]", 7},
        {"unnamed entry above the maximum length", false, {qt::MARKER, 7 | 1u << 16, kEntryTicks, 0, 0, 40},
         "damage: data length above the maximum of the State Info; entry_id=7 data_length=40 max_length=16", 16},
        {"address entry above the maximum length", false, {qt::MARKER, 12 | 1u << 16, kEntryTicks, 0, 0x40, 16},
         "damage: data length above the maximum of the State Info; address=0x00000040 data_length=16 max_length=16",
         16},
    };
    OutFileData* image = nullptr;
    {
        Writer loadOut;
        image = openOutFile(gccImage().path.c_str(), false, loadOut);
    }
    ASSERT_NE(image, nullptr);
    for (const RecordCase& c : cases) {
        Words words = c.words;
        words.insert(words.end(), {qt::MARKER, 1, 0, 0, 0});
        HbImage img(words);
        RunOptions opt;
        Writer out, err;
        Session run(opt, out, err);
        DumpContext ctx(run);
        SStateInfo si{};
        si.maxTraceLength = 16;
        ctx.stateInfo = &si;
        if (c.withImage) ctx.target.image = image;
        SEntry e{&img, 0};
        e.end = entryExtent(ctx, e);
        const EntryKind& kind = entryKind(e.entryId());
        ASSERT_NE(kind.extract, nullptr) << c.what;
        auto r = std::make_unique<EntryRecord>();
        r->begin(e, kind);
        const Step step = kind.extract(ctx, e, kind, *r);
        EXPECT_EQ(describe(*r), c.fields) << c.what;
        EXPECT_EQ(step.kind, Step::Kind::Words) << c.what;
        EXPECT_EQ(step.words, c.step) << c.what;
        EXPECT_TRUE(r->stamped) << c.what;
        EXPECT_EQ(out.str(), "") << c.what << ": reading prints nothing";
    }
    releaseOutFile(image);
}

TEST(FormattedEntries, LookupsAgreeWithObjdump) {
    const std::map<uint32_t, uint8_t> rodata = qt::objdumpSection(gccImage().path, ".rodata");
    ASSERT_FALSE(rodata.empty());
    // Text at `a` as objdump shows it: up to the NUL or after the first line feed, at most 255.
    auto objdumpText = [&](uint32_t a) {
        std::string t;
        for (auto it = rodata.find(a); it != rodata.end() && it->first == a + t.size() && t.size() < 255; ++it) {
            if (it->second == 0) break;
            t += static_cast<char>(it->second);
            if (it->second == '\n') break;
        }
        return t;
    };
    Dump d;
    std::string want;
    for (const char* name : {"fmt_lf", "fmt_long", "str_abc", "str_long", "rad_tx", "rad_long", "fmt_pct"}) {
        for (uint32_t skip : {0u, 1u}) {
            const uint32_t a = addr(name) + skip;
            const std::string text = objdumpText(a);
            ASSERT_FALSE(text.empty()) << name;
            // A text without conversions through EIDFormatted with no values; a radio-data name.
            if (text.find('%') == std::string::npos) {
                d.entryData(EID_FORMATTED, kEntryTicks, 0, 0, {a});
                want += ticks(kEntryTicks) + quoted("EIDFormatted", text);
            }
            d.entryData(EID_RAD, kEntryTicks, 0, 0, {a, 1});
            std::string padded = text.size() < 45 ? text + std::string(45 - text.size(), ' ') : text;
            want += ticks(kEntryTicks) + "EIDRadData: \"" + padded + "       1\"\n";
        }
    }
    const uint32_t two = addr("fmt_two");
    char expanded[256];
    std::snprintf(expanded, sizeof expanded, objdumpText(two).c_str(), 11, -12);
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {two, 11, static_cast<uint32_t>(-12)});
    want += ticks(kEntryTicks) + quoted("EIDFormatted", expanded);

    Decoded r = decode(d, {"-o", "fmt.out"}, {{"fmt.out", gccImage().bytes}});
    EXPECT_EQ(r.walk, want + kFollower + kEnd);
}

TEST(FormattedEntries, AddressKindsAndTheirDataDump) {
    Words sixtyTwo;
    std::string sixtyTwoHex;
    for (uint32_t i = 0; i < 62; ++i) {
        sixtyTwo.push_back(0x1000 + i);
        sixtyTwoHex += hex(0x1000 + i, "%08x") + " " + (i == 60 ? "\n" : "");
    }
    const std::string frozen =
        "\n\nMessage buffer frozen for dumps: no more messages will be written to the HB during this interval.\n";
    const std::string unfrozen = "\n\nMessage buffer unfrozen: messages continue to be written in the HB.\n";
    struct Case {
        const char* what;
        uint16_t id;
        uint16_t hasData;
        Words data;  // data words, dataLength in front
        std::string want;
    };
    const Case cases[] = {
        {"decimal words", 11, 1, {3, 5, 0xFFFFFFFFu}, "EIDDecData, address: 0x00001234 data: 00000005 -0000001 \n"},
        {"decimal words stay on one line", 11, 1, Words{63} + sixtyTwo,
         "EIDDecData, address: 0x00001234 data: " + [&] {
             std::string s;
             for (uint32_t w : sixtyTwo) s += "0000" + std::to_string(w) + " ";
             return s;
         }() + "\n"},
        {"hexadecimal words, 61 on the first line", 12, 1, Words{63} + sixtyTwo,
         "EIDHexData, address: 0x00001234 data: " + sixtyTwoHex + "\n"},
        {"freeze", 16, 1, {2, 0xa}, "EIDLomFreeze, address: 0x00001234 " + frozen + "data: 0000000a \n"},
        {"unfreeze", 17, 1, {2, 0xb}, "EIDLomUnfreeze, address: 0x00001234 " + unfrozen + "data: 0000000b \n"},
        {"trace reset", 18, 1, {3, 0xc, 0xd}, "EIDTraceReset, address: 0x00001234 data: 0000000c 0000000d \n"},
        {"interval monitor", 23, 1, {2, 0xe}, "EIDIntervalMon, address: 0x00001234 data: 0000000e \n"},
        {"data length 1", 12, 1, {1}, "EIDHexData, address: 0x00001234 data: \n"},
        // The word after the header is the follower's marker, whatever it says.
        {"no data part", 18, 0, {}, "EIDTraceReset, address: 0x00001234 \n"},
    };
    for (const Case& c : cases) {
        for (bool withImage : {false, true}) {
            Dump d;
            d.si.maxTraceLength = 64;
            d.entry(c.id, kEntryTicks, 0, 0x1234, c.hasData).words(c.data);
            Decoded r = withImage ? decode(d, {"-o", "fmt.out"}, {{"fmt.out", gccImage().bytes}}) : decode(d, {});
            EXPECT_EQ(r.walk, ticks(kEntryTicks) + c.want + kFollower + kEnd) << c.what << (withImage ? " (image)" : "");
        }
    }
    // A data length not below maxTraceLength: the text, no line feed, and the walk moves
    // maxTraceLength words on.
    Dump d;
    d.si.maxTraceLength = 16;
    d.entry(12, kEntryTicks, 0, 0x1234, 1).words(Words{16} + Words(10, 0));
    EXPECT_EQ(decode(d, {}).walk, ticks(kEntryTicks) +
                                      "EIDHexData, address: 0x00001234 \nCORRUPTION DETECTED: Entry data length (16) is "
                                      "greater than the max allowed (16)." +
                                      kFollower + kEnd);
}

// A line is composed in the output buffer a piece at a time when its data words are many: a dump
// of 9000 words, longer than the program's output buffer, comes out whole in each word style, in
// memory and through the program's standard output.
TEST(FormattedEntries, DataDumpsLongerThanTheOutputBufferComeOutWhole) {
    Words words;
    std::string hexLines, decimal, hexPlain;
    for (uint32_t i = 0; i < 9000; ++i) {
        const uint32_t w = i * 2654435761u;
        words.push_back(w);
        char text[32];
        std::snprintf(text, sizeof text, "%08x ", w);
        hexPlain += text;
        hexLines += text + std::string(i != 0 && i % 60 == 0 ? "\n" : "");
        std::snprintf(text, sizeof text, "%08d ", static_cast<int32_t>(w));
        decimal += text;
    }
    const struct {
        uint16_t id;
        std::string want;
    } cases[] = {
        {12, "EIDHexData, address: 0x00001234 data: " + hexLines + "\n"},
        {11, "EIDDecData, address: 0x00001234 data: " + decimal + "\n"},
        {15, "EIDTestEntry: Trace 0x00001234, data: " + hexPlain + "\n"},
    };
    for (const auto& c : cases) {
        Dump d;
        d.si.maxTraceLength = 10000;
        d.entry(c.id, kEntryTicks, 0, 0x1234, 1).words(Words{9001} + words);
        EXPECT_EQ(decode(d, {}).walk, ticks(kEntryTicks) + c.want + kFollower + kEnd) << c.id;
        d.entry(1, 0x99, 0, 0xcafe).validity();
        RunResult r = qt::runWith({{"hb.bin", d.binary()}}, {"-b", "hb.bin"});
        EXPECT_NE(r.out.find("\n" + ticks(kEntryTicks) + c.want + kFollower + kEnd), std::string::npos) << c.id;
    }
}

TEST(FormattedEntries, UnknownEntryIds) {
    char marker[96];
    std::snprintf(marker, sizeof marker, "Data Length (including data header) %d: (0x%x) ",
                  static_cast<int>(qt::MARKER), qt::MARKER);
    for (uint16_t id : std::initializer_list<uint16_t>{0, 7, 14, 20, 24}) {
        char head[64];
        std::snprintf(head, sizeof head, "UNKNOWN EntryId %d (0x%02x), ", id, id);
        Dump withData;
        withData.entryData(id, kEntryTicks, 0, 0x55, {1, 0xFFFFFFFFu});
        EXPECT_EQ(decode(withData, {}).walk,
                  ticks(kEntryTicks) + head + "Data Length (including data header) 3: (0x3) data: 00000001 ffffffff \n" +
                      kFollower + kEnd)
            << id;
        // Without a data part word 5 is printed all the same: here the follower's marker.
        Dump bare;
        bare.entry(id, kEntryTicks, 0, 0x55);
        EXPECT_EQ(decode(bare, {}).walk, ticks(kEntryTicks) + head + marker + "\n" + kFollower + kEnd) << id;
    }
}

TEST(FormattedEntries, NoImageTexts) {
    const std::string largeNoImage = "EIDFormatted: no .out filename specified, format decoding not possible\n";
    struct Case {
        const char* what;
        uint16_t id;
        uint16_t hasData;
        Words data;
        std::string want;
    };
    const Case cases[] = {
        {"formatted", 19, 1, {0x1000, 7}, kFormattedNoImage + "data: 00001000 00000007 \n"},
        {"formatted without data", 19, 0, {}, kFormattedNoImage + "\n"},
        {"large data", 21, 1, {1, 2}, largeNoImage + "data: 00000001 00000002 \n"},
        {"large data debug", 32, 1, {3}, largeNoImage + "data: 00000003 \n"},
        {"large data without data", 22, 0, {}, "\n"},
        {"radio data", 33, 1, {0x1000, 0xFFFFFFFFu}, kStrAndDataNoImage + "data: 00001000 ffffffff \n"},
        {"radio data without data", 33, 0, {}, kStrAndDataNoImage + "\n"},
    };
    for (const Case& c : cases) {
        Dump d;
        d.si.maxTraceLength = 16;
        if (c.hasData)
            d.entryData(c.id, kEntryTicks, 0, 0x2000, c.data);
        else
            d.entry(c.id, kEntryTicks, 0, 0x2000);
        Decoded r = decode(d, {});
        EXPECT_EQ(r.walk, ticks(kEntryTicks) + c.want + kFollower + kEnd) << c.what;
        EXPECT_EQ(r.run.out.find("successfully loaded"), std::string::npos);
    }
    // Without an image the data dump's length limit applies.
    Dump d;
    d.si.maxTraceLength = 8;
    d.entryData(19, kEntryTicks, 0, 1, {0x1000, 1, 2, 3, 4, 5, 6, 7});
    d.body().resize(d.body().size() - 6);  // the walk moves maxTraceLength words on
    EXPECT_EQ(decode(d, {}).walk, ticks(kEntryTicks) + kFormattedNoImage +
                                      "\nCORRUPTION DETECTED: Entry data length (9) is greater than the max allowed "
                                      "(8)." +
                                      kFollower + kEnd);
}

// An ARM target writes run-time addresses: every lookup subtracts the shared object's load offset.
TEST(FormattedEntries, ArmSharedObjectOffset) {
    const uint32_t off = 0x10000000;
    auto armDump = [&] {
        Dump d;
        d.si.dspType = 18;
        d.si.cpuFrequency = 19200000;
        d.si.sharedObjectName = "/opt/app/lib/fmt.so";
        d.si.sharedObjectOffset = off;
        d.si.maxTraceLength = 16;
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 1, {addr("fmt_items") + off, 4});
        d.entryData(EID_LARGE_STR, kEntryTicks, 0, addr("fmt_kv") + off, {9, addr("str_abc") + off, 5});
        d.entryData(EID_RAD, kEntryTicks, 0, 0, {addr("rad_tx") + off, 2});
        // An image address as such is not found once the offset is taken off.
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 0, {addr("fmt_lf")});
        return d;
    };
    const std::string pre = ticks(kEntryTicks);
    Decoded r = decode(armDump(), {"-so", "fmt.so"}, {{"fmt.so", gccImage().bytes}});
    EXPECT_NE(r.run.out.find("Shared object name:fmt.so  Offset:268435456  0x10000000\n"), std::string::npos)
        << r.run.out;
    EXPECT_EQ(r.run.out.find("successfully loaded"), std::string::npos);  // an ARM load prints nothing
    EXPECT_EQ(r.walk, pre + quoted("EIDFormatted", "4 items") + pre +
                          "EIDLargeDataStr: (00000009) \"abc=5\"\n" + pre + "EIDRadData: \"TX" +
                          std::string(43, ' ') + "       2\"\n" + pre + quoted("EIDFormatted", "") +
                          kFollower + kEnd);

    // Another shared object name: no image, and the large-data text names the shared object.
    Decoded other = decode(armDump(), {"-so", "other.so"}, {{"other.so", gccImage().bytes}});
    EXPECT_NE(other.run.out.find("\nWarning: Shared object filename chosen:\"-so other.so\" is different from the "
                                 "one used during application run \"/opt/app/lib/fmt.so\"."),
              std::string::npos)
        << other.run.out;
    auto w = [](uint32_t v) { return hex(v, "%08x") + " "; };
    EXPECT_EQ(other.walk,
              pre + kFormattedNoImage + "data: " + w(addr("fmt_items") + off) + w(4) + "\n" + pre +
                  "EIDFormatted: no shared object filename specified, format decoding not possible\n" + "data: " +
                  w(9) + w(addr("str_abc") + off) + w(5) + "\n" + pre + kStrAndDataNoImage + "data: " +
                  w(addr("rad_tx") + off) + w(2) + "\n" + pre + kFormattedNoImage + "data: " + w(addr("fmt_lf")) +
                  "\n" + kFollower + kEnd);
}

// Formats in a TI COFF image written by the test writer.
TEST(FormattedEntries, CoffImage) {
    qt::CoffImage c;
    c.sections.push_back({".text", 0x00800000, std::string(16, '\x90'), 0x20});
    c.sections.push_back({".const", 0x00810000, std::string("cnt %d of %u\0%s=%x\0antenna 2\0", 29), 0x40});
    c.symbols.push_back({"_main", 0x00800000});
    Dump d;
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {0x00810000, 3, 4});
    d.entryData(EID_LARGE_STR, kEntryTicks, 0, 0x0081000D, {1, 0x00810013, 255});
    d.entryData(EID_RAD, kEntryTicks, 0, 0, {0x00810013, 7});
    Decoded r = decode(d, {"-o", "dsp.out"}, {{"dsp.out", c.build()}});
    EXPECT_NE(r.run.out.find("out file dsp.out successfully loaded, format COFF\n"), std::string::npos) << r.run.out;
    const std::string pre = ticks(kEntryTicks);
    EXPECT_EQ(r.walk, pre + quoted("EIDFormatted", "cnt 3 of 4") + pre +
                          "EIDLargeDataStr: (00000001) \"antenna 2=ff\"\n" + pre + "EIDRadData: \"antenna 2" +
                          std::string(36, ' ') + "       7\"\n" + kFollower + kEnd);
}

// A TI ELF image whose formats live in run-length compressed initialised data: the expanded text
// wins over the file's contents at the same address and keeps its line feeds.
TEST(FormattedEntries, TiElfWithCinit) {
    const uint32_t cinitAddr = 0x00880000, run = 0x00900000;
    const std::string text = std::string("%d frames\nand %d more", 21) + '\0' + "cell %s" + '\0' + "sector" + '\0';
    auto image = [&](uint8_t handler) {
        std::vector<uint8_t> block = qt::rleEncode(std::vector<uint8_t>(text.begin(), text.end()), 0xFE);
        block[0] = handler;
        uint32_t base = 0;
        qt::ElfImage img;
        img.sections.push_back({".text", 0x00800000, std::string(64, '\x11'), 6});
        img.sections.push_back({".cinit", cinitAddr, qt::cinitSection(cinitAddr, {{block, run}}, &base), 2});
        img.sections.push_back({".fardata", run, "file text\nnot expanded" + std::string(20, '\0'), 3});
        img.symbols.push_back({"__TI_CINIT_Base", base});
        return img.build();
    };
    auto dump = [&] {
        Dump d;
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {run, 2, 3});
        d.entryData(EID_LARGE_STR, kEntryTicks, 0, run + 22, {1, run + 30});
        return d;
    };
    const std::string pre = ticks(kEntryTicks);
    Decoded r = decode(dump(), {"-o", "dsp.out"}, {{"dsp.out", image(0)}});
    EXPECT_EQ(r.walk, pre + quoted("EIDFormatted", "2 frames\nand 3 more") + pre +
                          "EIDLargeDataStr: (00000001) \"cell sector\"\n" + kFollower + kEnd);

    // A section that does not start with the run-length handler is not expanded: the file answers,
    // one line at a time.
    Decoded plain = decode(dump(), {"-o", "dsp.out"}, {{"dsp.out", image(1)}});
    EXPECT_NE(plain.run.out.find("indexByte is not 0, but uncomressed .cinit is not yet supported\n"
                                 "out file dsp.out successfully loaded, format ELF\n"),
              std::string::npos)
        << plain.run.out;
    EXPECT_EQ(plain.walk, pre + kErrorHead + mismatch(0, 2) + quotedFormat("file text\n") + "\n" + pre +
                              "EIDLargeDataStr: (00000001) \"\"\n" + kFollower + kEnd);
}

// EIDLomFreeze silences the sync warning until the next tick sync; EIDLomUnfreeze does not end it.
TEST(FormattedEntries, LomFreezeSilencesSyncWarningsUntilTheNextTickSync) {
    const uint32_t t0 = 1000, ms = 1228800;  // Kepler: 1228.8 ticks per microsecond
    auto dump = [&](uint16_t freezeId) {
        Dump d;
        d.tickSync(t0, 0, qt::tcplTime(0, 0, 0, 0));
        d.entry(1, t0 + 1 * ms, 0, 0x01);
        d.entry(freezeId, t0 + 2 * ms, 0, 0x02);
        d.entry(1, t0 + 20 * ms, 0, 0x20);
        d.entry(17, t0 + 21 * ms, 0, 0x21);
        d.entry(1, t0 + 25 * ms, 0, 0x25);
        d.tickSync(t0 + 30 * ms, 0, qt::tcplTime(0, 3, 0, 0));
        d.entry(1, t0 + 45 * ms, 0, 0x45);
        return d;
    };
    const std::string lost = "\n!!!!! time sync. might be lost for the following events !!!!!\n\n";
    // The warning stands right before the prefix of the entry it is printed for.
    auto warnedEntry = [&](const std::string& out) {
        size_t at = out.find(lost);
        if (at == std::string::npos) return std::string("none");
        if (out.find(lost, at + 1) != std::string::npos) return std::string("more than one");
        size_t eol = out.find('\n', at + lost.size());
        std::string line = out.substr(at + lost.size(), eol - at - lost.size());
        size_t task = line.find("TaskStart");
        return task == std::string::npos ? line : line.substr(task);
    };
    Decoded frozen = decode(dump(16), {});
    EXPECT_NE(frozen.run.out.find("Message buffer frozen for dumps"), std::string::npos);
    EXPECT_EQ(warnedEntry(frozen.run.out), "TaskStart  address: 0x00000045") << frozen.run.out;
    // The same dump with an EIDTraceReset in its place warns at the first late entry.
    Decoded control = decode(dump(18), {});
    EXPECT_EQ(warnedEntry(control.run.out), "TaskStart  address: 0x00000020") << control.run.out;
}

// Every word of a dump of formatted, large-data, radio-data and address entries replaced by
// hostile values in turn: the program ends normally every time (the sanitizer build checks that
// nothing outside the dump or the image is read).
TEST(FormattedEntries, HostileWordsEndNormally) {
    Dump d;
    d.si.maxTraceLength = 32;
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {addr("fmt_two"), 1, 2});
    d.entryData(EID_FORMATTED, kEntryTicks, 0, 1, {addr("fmt_star"), 0x7FFFFFFF, 3});
    d.entryData(EID_LARGE_STR, kEntryTicks, 0, addr("fmt_two_str"), {1, addr("str_long"), addr("str_fmt"), 4});
    d.entryData(EID_RAD, kEntryTicks, 0, 0, {addr("rad_long"), 5});
    d.entryData(12, kEntryTicks, 0, 0x1234, {6, 7});
    d.entryData(20, kEntryTicks, 0, 0, {8});
    d.entry(1, 0x99, 0, 0xcafe).validity();
    const std::vector<uint32_t> clean = d.build();
    const size_t bodyWords = d.pos();
    qt::TempDir dir;
    dir.write("fmt.out", gccImage().bytes);
    for (size_t i = 0; i < bodyWords; ++i) {
        for (uint32_t v : {0xFFFFFFFFu, 0x7FFFFFF0u, addr("fmt_sneaky"), addr("str_fmt")}) {
            std::vector<uint32_t> w = clean;
            w[i] = v;
            dir.write("hb.bin", qt::toBinary(w));
            RunResult r = qt::decodeIn(dir, {"-b", "hb.bin", "-o", "fmt.out"});
            EXPECT_TRUE(r.status == 0 || r.status == 255) << "word " << i << " = " << v << ": " << r.status << r.err;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << "word " << i << ": " << r.err;
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << "word " << i << ": " << r.err;
        }
    }
}

// ---- Images of every producer of the matrix ----

namespace {

class FormattedProducers : public testing::TestWithParam<size_t> {
protected:
    const qt::Producer& producer() const { return qt::producers()[GetParam()]; }
};

INSTANTIATE_TEST_SUITE_P(Matrix, FormattedProducers, testing::Range<size_t>(0, qt::producers().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return qt::producers()[i.param].name; });

// An ARM dump: the State Info names the shared object and the offset it was loaded at.
Dump armDump(const std::string& sharedObject, uint32_t offset) {
    Dump d;
    d.si.dspType = 18;
    d.si.cpuFrequency = 19200000;
    d.si.sharedObjectName = sharedObject;
    d.si.sharedObjectOffset = offset;
    return d;
}

// The texts at the addresses nm gives, from the image as each producer lays it out: an i386
// image through -o, an ARM one through -so at a load offset.
TEST_P(FormattedProducers, FormatStringsAreFoundInEveryImage) {
    for (int version : qt::dwarfVersions()) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        qt::TempDir dir;
        const std::string so = qt::compileBy(dir, "fmt", kSource, producer(), version);
        ASSERT_FALSE(so.empty());
        const auto sym = qt::nmSymbols(so);
        auto at = [&](const char* name) {
            auto it = sym.find(name);
            EXPECT_NE(it, sym.end()) << name;
            return it == sym.end() ? 0u : it->second;
        };
        const uint32_t off = producer().arm ? 0x10000000u : 0u;
        Dump d = producer().arm ? armDump("/opt/app/lib/fmt.so", off) : Dump();
        d.si.maxTraceLength = 16;
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {at("fmt_two") + off, 7, 0xFFFFFFFDu});
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 2, {at("fmt_plain") + off, 5, 6});
        d.entryData(EID_LARGE_STR, kEntryTicks, 0, at("fmt_kv") + off, {9, at("str_abc") + off, 5});
        d.entryData(EID_RAD, kEntryTicks, 0, 0, {at("rad_tx") + off, 2});
        const std::vector<std::string> args = producer().arm ? std::vector<std::string>{"-so", "fmt.so"}
                                                             : std::vector<std::string>{"-o", "fmt.out"};
        Decoded r = decode(d, args, {{args[1], dir.read("fmt.so")}});
        const std::string pre = ticks(kEntryTicks);
        EXPECT_EQ(r.walk, pre + quoted("EIDFormatted", "7 and -3") + pre + quoted("EIDFormatted", "v=5 w=6") + pre +
                              "EIDLargeDataStr: (00000009) \"abc=5\"\n" + pre + "EIDRadData: \"TX" +
                              std::string(43, ' ') + "       2\"\n" + kFollower + kEnd);
    }
}

// An ARM shared object as a Linux target builds it: position-independent code calling through
// the PLT, string literals merged into one section, a SONAME, loaded at an offset. Formatted
// traces take their texts from it and message payloads their structure, both through -so.
const char* const kPicSource = R"(
extern void trace(const char *fmt, ...);
typedef enum { EDir_Up, EDir_Down } EDir;
typedef struct { unsigned int id; EDir dir; char tag; unsigned short n; } PHY_CcpchSendReq;
PHY_CcpchSendReq g_req = {77, EDir_Down, 'q', 513};
const char *const g_formats[] = {"%d items", "%s=%d", "abc"};
void report(int n) { trace("%d items", n); trace("%s=%d", "abc", n); trace("%d items", n + 1); }
)";

TEST(FormattedEntries, ArmPicSharedObjectWithSoname) {
    for (const qt::Producer& p : qt::producers()) {
        if (p.name != "arm_linux_gnueabihf_gcc" && p.name != "clang_armhf") continue;
        SCOPED_TRACE(p.name);
        qt::TempDir dir;
        const std::string so = qt::compileBy(dir, "libapp", kPicSource, p, 4, {"-O2", "-fPIC", "-Wl,-soname,libapp.so.1"});
        ASSERT_FALSE(so.empty());
        std::string info;
        qt::runTool({"readelf", "-d", "-S", so}, &info);
        ASSERT_NE(info.find("Library soname: [libapp.so.1]"), std::string::npos) << info;
        ASSERT_NE(info.find(" .plt "), std::string::npos) << info;

        // The literals' addresses as the pointers in the image hold them (the same "%d items"
        // for the table and the calls), and the structure's bytes.
        const auto vars = qt::gdbRead(p.gdb, so, {"g_formats", "g_req"});
        const auto formats = qt::gdbLeaves(vars[0].value);
        ASSERT_EQ(3u, formats.size()) << vars[0].value;
        const uint32_t items = static_cast<uint32_t>(std::stoul(formats[0].second, nullptr, 16));
        const uint32_t kv = static_cast<uint32_t>(std::stoul(formats[1].second, nullptr, 16));
        const uint32_t abc = static_cast<uint32_t>(std::stoul(formats[2].second, nullptr, 16));
        ASSERT_EQ(12u, vars[1].bytes.size());

        const uint32_t off = 0x40000000u;
        Dump d = armDump("/opt/lib/libapp.so.1", off);
        d.si.maxTraceLength = 16;
        d.entryData(EID_FORMATTED, kEntryTicks, 0, 1, {items + off, 4});
        d.entryData(EID_LARGE_STR, kEntryTicks, 0, kv + off, {9, abc + off, 5});
        Words msg = {8449, 0, 0, 0};
        const auto& b = vars[1].bytes;
        for (size_t i = 0; i < b.size(); i += 4)
            msg.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24);
        d.entryData(4, kEntryTicks, 0, 0x20, msg);
        Decoded r = decode(d, {"-so", "libapp.so.1"}, {{"libapp.so.1", dir.read("libapp.so")}});
        EXPECT_NE(r.run.out.find("Shared object name:libapp.so.1  Offset:1073741824  0x40000000\n"), std::string::npos)
            << r.run.out;
        const std::string pre = ticks(kEntryTicks);
        std::string words;
        for (uint32_t w : msg) words += hex(w, "%08x") + " ";
        EXPECT_EQ(r.walk, pre + quoted("EIDFormatted", "4 items") + pre + "EIDLargeDataStr: (00000009) \"abc=5\"\n" +
                              pre + "MsgSent address: 0x00000020 PHY_CCPCH_SEND_REQ_MSG data: " + words + "\n" +
                              "PHY_CcpchSendReq = \n"
                              "{\n"
                              "    id = 0x0000004D = 77\n"
                              "    dir = 1 = EDir_Down\n"
                              "    tag = 0x71 = 113 = 'q'\n"
                              "    n = 0x0201 = 513\n"
                              "}\n" +
                              kFollower + kEnd);
    }
}

}  // namespace
