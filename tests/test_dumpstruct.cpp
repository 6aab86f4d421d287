// Structure dumper on compiled fixtures: images of every producer of the matrix (gcc and clang
// for i386, clang and gcc for ARM; DWARF 2, 4 and 5) with gdb as the oracle of their values, the
// printing rules, the search and cache, the image readers and the diagnostics.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "struct_dump/dumper.h"
#include "struct_dump/diagnostics.h"
#include "base/writer.h"
#include "messages/catalogue.h"
#include "support/dump_builder.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"

namespace {

struct Dumped {
    int rc;
    std::string out;  // what the dump printed
    std::string err;  // its diagnostics
};

// A dumper on memory writers, kept by a test as a decoding run keeps one: the images it loads and
// what it looks up in them stay with it from dump to dump, and with no other dumper.
class TestDumper {
public:
    // Dumps exactly `bytes` (a buffer of that size, so that a read past it is a sanitizer error).
    Dumped operator()(const std::string& image, const char* name, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> copy(bytes);
        Writer out;
        err_.clear();
        const int rc = dumper_.dump(out, copy.empty() ? nullptr : copy.data(), name, image.c_str(),
                                    static_cast<unsigned>(copy.size()));
        return {rc, out.str(), err_.str()};
    }
    // The same with the running program's own file as the image.
    Dumped ownImage(const char* name, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> copy(bytes);
        Writer out;
        err_.clear();
        const int rc = dumper_.dump(out, copy.data(), name, static_cast<unsigned>(copy.size()));
        return {rc, out.str(), err_.str()};
    }
    DumpStruct::Dumper& dumper() { return dumper_; }
    std::string err() const { return err_.str(); }

private:
    Writer err_;
    DumpStruct::Dumper dumper_{err_};
};

// A DWARF 2 unit for 32-bit addresses holding `dies`, its abbreviations at offset 0.
std::string dwarf2Unit(const std::string& dies) {
    const std::string body = std::string("\x02\x00" "\x00\x00\x00\x00" "\x04", 7) + dies;
    std::string unit(4, '\0');
    qt::putLe32(unit, 0, static_cast<uint32_t>(body.size()));
    return unit + body;
}

void expectSameDump(const Dumped& a, const Dumped& b) {
    EXPECT_EQ(a.rc, b.rc);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
}

// Whether `err` is exactly one diagnostic: "Error in dumpStruct line N: " and `text`.
bool isDiagnostic(const std::string& err, const std::string& text) {
    const std::string head = "Error in dumpStruct line ";
    if (err.compare(0, head.size(), head) != 0) return false;
    size_t at = head.size();
    while (at < err.size() && err[at] >= '0' && err[at] <= '9') ++at;
    return at > head.size() && err.compare(at, std::string::npos, ": " + text) == 0;
}

std::vector<uint8_t> le(std::initializer_list<std::pair<uint64_t, unsigned>> fields) {
    std::vector<uint8_t> b;
    for (auto f : fields)
        for (unsigned i = 0; i < f.second; ++i) b.push_back(static_cast<uint8_t>(f.first >> (8 * i)));
    return b;
}


// transactionId 42, state 1, enabled, numOfItems 2, items {-3,'A'} {7,10}, ratio 0.5, next 0
std::vector<uint8_t> exampleBytes() {
    return le({{42, 4}, {1, 4}, {1, 1}, {0, 1}, {2, 2},
               {0xFFFD, 2}, {'A', 1}, {0, 1}, {7, 2}, {10, 1}, {0, 1}, {0, 8},
               {0x3F000000, 4}, {0, 4}});
}

const char* const EXAMPLE_TEXT =
    "SExampleMsg = \n"
    "{\n"
    "    transactionId = 0x0000002A = 42\n"
    "    state = 1 = STATE_ACTIVE\n"
    "    enabled = true\n"
    "    numOfItems = 0x0002 = 2\n"
    "    items[0] = \n"
    "    {\n"
    "        delta = -3\n"
    "        code = 0x41 = 65 = 'A'\n"
    "    }\n"
    "    items[1] = \n"
    "    {\n"
    "        delta = 7\n"
    "        code = 0x0A = 10\n"
    "    }\n"
    "    ratio = 0.5\n"
    "    next = 0x00000000\n"
    "}\n";

TEST(DumpStructExample, SentMessageCarriesTheDocumentedExample) {
    // The same structure under the struct name the catalogue gives identifier 8449.
    qt::TempDir dir;
    const std::string so = qt::compileFixture(
        dir, "example", std::string(qt::EXAMPLE_SOURCE) + "typedef SExampleMsg PHY_CcpchSendReq; PHY_CcpchSendReq g_msg;\n");
    ASSERT_FALSE(so.empty());
    const std::vector<uint8_t> p = exampleBytes();
    std::vector<uint32_t> data = {8449, 0, 0, 0};
    for (size_t at = 0; at < p.size(); at += 4)
        data.push_back(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24);
    qt::Dump d;
    d.entryData(4, 0x10, 0, 0x20, data);
    d.entryData(3, 0x11, 0, 0x21, data);
    d.validity();
    dir.write("hb.bin", d.binary());
    dir.write("example.out", dir.read("example.so"));
    qt::RunResult r = qt::runIn(dir, {"-b", "hb.bin", "-o", "example.out"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    std::string text = EXAMPLE_TEXT;
    text.replace(0, std::strlen("SExampleMsg"), "PHY_CcpchSendReq");
    std::string words;
    for (uint32_t w : data) {
        char b[12];
        snprintf(b, sizeof b, "%08x ", w);
        words += b;
    }
    for (const char* kind : {"MsgSent address: 0x00000020 ", "MsgRcvd address: 0x00000021 "}) {
        const std::string line = std::string(kind) + "PHY_CCPCH_SEND_REQ_MSG data: " + words + "\n";
        EXPECT_NE(r.out.find(line + text), std::string::npos) << r.out;
    }
}


// ---- Printing rules, end to end: one sent message per case, payloads named by the catalogue ----

struct RuleCase {
    const char* what;
    const char* decl;              // "typedef ... " completed by the catalogue's struct name
    std::vector<uint8_t> payload;  // padded to whole words in the dump
    const char* text;              // the lines between the opening and the closing brace
    bool stops;                    // the dump ends in " = ...STOP" (no closing brace)
};

const char* const RULES_PRELUDE = R"(
typedef unsigned int U32;
typedef U32 TWord;
typedef unsigned short TNumberOfItems;
typedef enum { RED, GREEN, BLUE = 5, NEG = -2 } EColor;
typedef enum __attribute__((packed)) { SMALL = 1, BIG = 200 } EByte;
typedef enum { EDiscU_Config, EDiscU_Data, EPlain } EDisc;
typedef union { unsigned int Config; unsigned short Data; } UDisc;
typedef struct { short delta; unsigned char code; } SItem;
typedef struct { unsigned int count; SItem items[1]; } SCounted;
typedef unsigned char TRow[3];
)";

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
std::vector<uint8_t> seq(uint8_t from, size_t n) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

const std::vector<RuleCase>& ruleCases() {
    static const std::vector<RuleCase> cases = {
        {"base types, encodings and byte sizes; a typedef of a typedef",
         "typedef struct { unsigned char u8; signed char s8; char c; _Bool b; unsigned short u16;"
         " short s16; TWord u32; int s32; unsigned long long u64; long long s64; float f;"
         " double d; long double ld; } ",
         cat({bytes({0xC8, 0x41, 0xFF, 0x02}), le({{0xFFFF, 2}, {0xFFFD, 2}, {0xFFFFFFFF, 4},
              {0xFFFFFFFF, 4}, {0x0123456789ABCDEFull, 8}, {0x8000000000000000ull, 8},
              {0x3FA00000, 4}, {0xC006000000000000ull, 8}, {0xE000000000000000ull, 8},
              {0x4000, 2}, {0, 2}})}),
         "    u8 = 0xC8 = 200\n"
         "    s8 = 65 = 'A'\n"
         "    c = -1\n"
         "    b = true\n"
         "    u16 = 0xFFFF = 65535\n"
         "    s16 = -3\n"
         "    u32 = 0xFFFFFFFF = 4294967295\n"
         "    s32 = -1\n"
         "    u64 = 0x0123456789ABCDEF = 81985529216486895\n"
         "    s64 = -9223372036854775808\n"
         "    f = 1.25\n"
         "    d = -2.75\n"
         "    ld = 3.5\n",
         false},
        {"bit fields: unsigned, signed, bool, enumeration, signed and unsigned char; neighbours "
         "and padding bits set",
         "typedef struct { unsigned int u3 : 3; int s5 : 5; _Bool b1 : 1; EColor e3 : 3;"
         " unsigned int rest : 20; signed char sc : 4; unsigned char uc : 3; _Bool b2 : 1; } ",
         le({{0xABCDEDD7, 4}, {0x5D, 1}, {0xFFFFFF, 3}}),
         "    u3 = 0x00000007 = 7\n"
         "    s5 = -6\n"
         "    b1 = true\n"
         "    e3 = -2 = NEG\n"
         "    rest = 0x000ABCDE = 703710\n"
         "    sc = -3\n"
         "    uc = 0x05 = 5\n"
         "    b2 = false\n",
         false},
        {"pointers, enumerations (negative, unmatched, unsigned 1-byte enumerator), qualifiers",
         "typedef struct { void* p; const int* q; EColor c1; EColor c2; EColor c3; EByte eb;"
         " const volatile unsigned short cv; } ",
         le({{0x12345678, 4}, {0, 4}, {5, 4}, {0xFFFFFFFE, 4}, {7, 4}, {200, 1}, {0, 1},
             {0xBEEF, 2}}),
         "    p = 0x12345678\n"
         "    q = 0x00000000\n"
         "    c1 = 5 = BLUE\n"
         "    c2 = -2 = NEG\n"
         "    c3 = 7 = ?\n"
         "    eb = 200 = BIG\n"
         "    cv = 0xBEEF = 48879\n",
         false},
        {"nested structure, union with all members, \"__\" skipped, anonymous and \"$\" members",
         "typedef struct { struct { unsigned char x; unsigned char y; } inner;"
         " union { unsigned int w; unsigned short h[2]; } u; unsigned int __reserved;"
         " struct { unsigned char a; unsigned char b; }; unsigned int a$b; } ",
         le({{0x4101, 4}, {0x00020001, 4}, {0xDEAD, 4}, {0x0403, 4}, {9, 4}}),
         "    inner = \n"
         "    {\n"
         "        x = 0x01 = 1\n"
         "        y = 0x41 = 65 = 'A'\n"
         "    }\n"
         "    u = \n"
         "    {\n"
         "        w = 0x00020001 = 131073\n"
         "        h[0] = 0x0001 = 1\n"
         "        h[1] = 0x0002 = 2\n"
         "    }\n"
         "    {\n"
         "        a = 0x03 = 3\n"
         "        b = 0x04 = 4\n"
         "    }\n"
         " = 0x00000009 = 9\n",
         false},
        {"TNumberOfItems counts 0, 3 and 12 before arrays of 10; a plain count does not count",
         "typedef struct { TNumberOfItems n0; unsigned char a0[10]; TNumberOfItems n3;"
         " unsigned char a3[10]; TNumberOfItems n12; unsigned char a12[10];"
         " unsigned short plain; unsigned char ap[2]; } ",
         cat({le({{0, 2}}), seq(0x11, 10), le({{3, 2}}), seq(1, 10), le({{12, 2}}), seq(10, 10),
              le({{1, 2}}), bytes({7, 8})}),
         "    n0 = 0x0000 = 0\n"
         "    n3 = 0x0003 = 3\n"
         "    a3[0] = 0x01 = 1\n"
         "    a3[1] = 0x02 = 2\n"
         "    a3[2] = 0x03 = 3\n"
         "    n12 = 0x000C = 12\n"
         "    a12[0] = 0x0A = 10\n"
         "    a12[1] = 0x0B = 11\n"
         "    a12[2] = 0x0C = 12\n"
         "    a12[3] = 0x0D = 13\n"
         "    a12[4] = 0x0E = 14\n"
         "    a12[5] = 0x0F = 15\n"
         "    a12[6] = 0x10 = 16\n"
         "    a12[7] = 0x11 = 17\n"
         "    a12[8] = 0x12 = 18\n"
         "    a12[9] = 0x13 = 19\n"
         "    plain = 0x0001 = 1\n"
         "    ap[0] = 0x07 = 7\n"
         "    ap[1] = 0x08 = 8\n",
         false},
        {"trailing one-element array of the top-level structure takes its length from the member "
         "before it",
         "typedef SCounted ",
         le({{3, 4}, {1, 2}, {0x0B, 2}, {0xFFFE, 2}, {0x0C, 2}, {3, 2}, {0x0D, 2}}),
         "    count = 0x00000003 = 3\n"
         "    items[0] = \n"
         "    {\n"
         "        delta = 1\n"
         "        code = 0x0B = 11\n"
         "    }\n"
         "    items[1] = \n"
         "    {\n"
         "        delta = -2\n"
         "        code = 0x0C = 12\n"
         "    }\n"
         "    items[2] = \n"
         "    {\n"
         "        delta = 3\n"
         "        code = 0x0D = 13\n"
         "    }\n",
         false},
        {"a trailing count of 0 makes the array vanish",
         "typedef SCounted ",
         le({{0, 4}, {1, 4}}),
         "    count = 0x00000000 = 0\n",
         false},
        {"the same array nested, or after a \"__\" member, keeps its one element",
         "typedef struct { SCounted nested; unsigned int n; unsigned int __gap; SItem tail[1]; } ",
         le({{2, 4}, {5, 2}, {0x0E, 2}, {4, 4}, {9, 4}, {6, 2}, {0x0F, 2}}),
         "    nested = \n"
         "    {\n"
         "        count = 0x00000002 = 2\n"
         "        items[0] = \n"
         "        {\n"
         "            delta = 5\n"
         "            code = 0x0E = 14\n"
         "        }\n"
         "    }\n"
         "    n = 0x00000004 = 4\n"
         "    tail[0] = \n"
         "    {\n"
         "        delta = 6\n"
         "        code = 0x0F = 15\n"
         "    }\n",
         false},
        {"an EDiscU enumerator selects the union member it names; another shows all",
         "typedef struct { EDisc kind; UDisc body; EDisc kind2; UDisc body2; } ",
         le({{0, 4}, {0x00010002, 4}, {2, 4}, {0x00030004, 4}}),
         "    kind = 0 = EDiscU_Config\n"
         "    body = \n"
         "    {\n"
         "        Config = 0x00010002 = 65538\n"
         "    }\n"
         "    kind2 = 2 = EPlain\n"
         "    body2 = \n"
         "    {\n"
         "        Config = 0x00030004 = 196612\n"
         "        Data = 0x0004 = 4\n"
         "    }\n",
         false},
        {"arrays of 2 and 5 dimensions in row-major order; an array of typedef'd rows steps by "
         "the row",
         "typedef struct { unsigned char m[2][3]; TRow t[2]; unsigned char five[1][1][1][2][1]; } ",
         seq(1, 16),
         "    m[0][0] = 0x01 = 1\n"
         "    m[0][1] = 0x02 = 2\n"
         "    m[0][2] = 0x03 = 3\n"
         "    m[1][0] = 0x04 = 4\n"
         "    m[1][1] = 0x05 = 5\n"
         "    m[1][2] = 0x06 = 6\n"
         "    t[0][0] = 0x07 = 7\n"
         "    t[0][1] = 0x08 = 8\n"
         "    t[0][2] = 0x09 = 9\n"
         "    t[1][0] = 0x0A = 10\n"
         "    t[1][1] = 0x0B = 11\n"
         "    t[1][2] = 0x0C = 12\n"
         "    five[0][0][0][0][0] = 0x0D = 13\n"
         "    five[0][0][0][1][0] = 0x0E = 14\n",
         false},
        {"a payload ending inside an array element stops before the value it cannot hold",
         "typedef struct { unsigned int a; SItem items[4]; } ",
         le({{1, 4}, {0xFFFD, 2}, {'A', 1}, {0, 1}}),
         "    a = 0x00000001 = 1\n"
         "    items[0] = \n"
         "    {\n"
         "        delta = -3\n"
         "        code = 0x41 = 65 = 'A'\n"
         "    }\n"
         "    items[1] = \n"
         "    {\n"
         "        delta = ...STOP\n",
         true},
    };
    return cases;
}

// Catalogued identifiers whose struct names the cases take, one per case.
const uint16_t RULE_IDS[] = {8449, 8450, 8451, 8452, 8453, 8454, 8455, 8456, 8457, 8459, 8460};

std::string catalogueStruct(uint16_t id) {
    const char* msg = nullptr;
    const char* st = nullptr;
    MsgNameBuf unknown;
    getMsgStrings(id, false, unknown, &msg, &st);
    return st ? st : "";
}

// The payloads are written in the i386 layout: every i386 producer in every DWARF version.
TEST(DumpStructRules, SentMessagesPrintTheirPayloadsForEveryI386Producer) {
    const auto& cases = ruleCases();
    ASSERT_EQ(cases.size(), sizeof RULE_IDS / sizeof RULE_IDS[0]);
    std::string source = RULES_PRELUDE;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = catalogueStruct(RULE_IDS[i]);
        ASSERT_FALSE(name.empty()) << RULE_IDS[i];
        source += std::string(cases[i].decl) + name + "; " + name + " g_case" + std::to_string(i) + ";\n";
    }

    // Every case twice: the second dump of a structure works from what the first one cached.
    qt::Dump d;
    for (size_t i = 0; i < 2 * cases.size(); ++i) {
        const size_t c = i % cases.size();
        std::vector<uint32_t> data = {RULE_IDS[c], 0, 0, 0};
        const auto& p = cases[c].payload;
        for (size_t at = 0; at < p.size(); at += 4) {
            uint32_t w = 0;
            for (size_t k = 0; k < 4 && at + k < p.size(); ++k) w |= static_cast<uint32_t>(p[at + k]) << (8 * k);
            data.push_back(w);
        }
        d.entryData(4, static_cast<uint32_t>(1000 + i), 0, static_cast<uint32_t>(i), data);
    }
    d.validity();

    qt::TempDir dir;
    dir.write("hb.bin", d.binary());
    for (const qt::Producer& producer : qt::producers()) {
        if (producer.arm) continue;
        for (int version : qt::dwarfVersions()) {
            SCOPED_TRACE(producer.name + " DWARF " + std::to_string(version));
            const std::string so = qt::compileBy(dir, "rules", source, producer, version);
            ASSERT_FALSE(so.empty());
            dir.write("rules.out", dir.read("rules.so"));
            qt::RunResult r = qt::runIn(dir, {"-b", "hb.bin", "-o", "rules.out"});
            ASSERT_EQ(r.status, 0) << r.err << r.out;
            const std::vector<std::string> ls = qt::lines(r.out);
            for (size_t i = 0; i < 2 * cases.size(); ++i) {
                const size_t c = i % cases.size();
                SCOPED_TRACE(cases[c].what);
                char address[40];
                snprintf(address, sizeof address, "MsgSent address: 0x%08zx ", i);
                size_t at = 0;
                while (at < ls.size() && ls[at].find(address) == std::string::npos) ++at;
                ASSERT_LT(at, ls.size()) << r.out;
                std::string got;
                for (++at; at < ls.size() && !ls[at].empty() && ls[at].compare(0, 7, "ticks: ") != 0; ++at)
                    got += ls[at] + "\n";
                const std::string name = catalogueStruct(RULE_IDS[c]);
                EXPECT_EQ(name + " = \n{\n" + cases[c].text + (cases[c].stops ? "" : "}\n"), got);
            }
            EXPECT_NE(r.out.find("History Buffer end successfully detected, EXITING!"), std::string::npos);
        }
    }
}

// ---- Where the data ends: nothing at or past the end is read (the sanitizer build checks it) ----

TEST(DumpStructStop, EveryCutOfTheExampleStopsBeforeTheFirstValueItCannotHold) {
    TestDumper dump;
    qt::TempDir dir;
    const std::string so = qt::compileFixture(dir, "example", qt::EXAMPLE_SOURCE);
    ASSERT_FALSE(so.empty());
    const std::vector<uint8_t> full = exampleBytes();
    // Offset of each value line's first byte in the example and how many bytes it needs.
    struct Value { size_t at, size; const char* line; };
    const Value values[] = {{0, 4, "    transactionId"}, {4, 4, "    state"}, {8, 1, "    enabled"},
                            {10, 2, "    numOfItems"}, {12, 2, "        delta"},
                            {14, 1, "        code"}, {16, 2, "        delta"},
                            {18, 1, "        code"}, {28, 4, "    ratio"}, {32, 4, "    next"}};
    for (size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        Dumped d = dump(so, "SExampleMsg", std::vector<uint8_t>(full.begin(), full.begin() + len));
        EXPECT_EQ(-3, d.rc);
        const Value* first = nullptr;
        for (const Value& v : values)
            if (v.at + v.size > len) { first = &v; break; }
        ASSERT_NE(first, nullptr);
        // Everything before the stop is the complete dump's text up to the value's path.
        const std::string stop = " = ...STOP\n";
        ASSERT_GT(d.out.size(), stop.size());
        EXPECT_EQ(stop, d.out.substr(d.out.size() - stop.size())) << d.out;
        const std::string head = d.out.substr(0, d.out.size() - stop.size());
        EXPECT_EQ(0, std::string(EXAMPLE_TEXT).compare(0, head.size(), head)) << d.out;
        EXPECT_EQ(first->line, head.substr(head.rfind('\n') + 1)) << d.out;
    }
    // A null payload stops at the first value.
    Dumped none = dump(so, "SExampleMsg", {});
    EXPECT_EQ("SExampleMsg = \n{\n    transactionId = ...STOP\n", none.out);
}

// ---- Lookup, cache and diagnostics ----

// An item of .debug_info as readelf lists it: a DIE (its tag) or one of its attributes.
struct InfoItem {
    size_t offset;
    std::string what;   // "DW_TAG_..." or "DW_AT_..."
    std::string value;  // attribute value text
    size_t width;       // bytes up to the next listed item
};

std::vector<InfoItem> readelfInfo(const std::string& image) {
    std::string out;
    qt::runToolCached({"readelf", "--debug-dump=info", image}, &out, {image});
    std::vector<InfoItem> items;
    for (const std::string& l : qt::lines(out)) {
        unsigned depth = 0, off = 0;
        char what[64] = {};
        int used = 0;
        if (sscanf(l.c_str(), " <%u><%x>: Abbrev Number: %*u (%63[A-Za-z_0-9])", &depth, &off, what) == 3) {
            items.push_back({off, what, "", 0});
        } else if (sscanf(l.c_str(), " <%x> %63s :%n", &off, what, &used) == 2 && used > 0) {
            std::string value = l.substr(static_cast<size_t>(used));
            value.erase(0, value.find_first_not_of(' '));
            items.push_back({off, what, value, 0});
        }
    }
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i].width = items[i + 1].offset - items[i].offset;
    return items;
}

// Index of the DIE of `tag` named `name`.
size_t findDie(const std::vector<InfoItem>& items, const std::string& tag, const std::string& name,
               size_t from = 0) {
    for (size_t i = from; i < items.size(); ++i) {
        if (items[i].what != tag) continue;
        for (size_t k = i + 1; k < items.size() && items[k].what.compare(0, 6, "DW_AT_") == 0; ++k) {
            const std::string& v = items[k].value;
            if (items[k].what == "DW_AT_name" &&
                (v == name || (v.size() > name.size() + 3 && v.compare(v.size() - name.size() - 3, std::string::npos, "): " + name) == 0)))
                return i;
        }
    }
    ADD_FAILURE() << "no " << tag << " " << name;
    return items.size();
}

// The attribute `at` of the DIE at index `die`.
const InfoItem* attrOf(const std::vector<InfoItem>& items, size_t die, const std::string& at) {
    for (size_t k = die + 1; k < items.size() && items[k].what.compare(0, 6, "DW_AT_") == 0; ++k)
        if (items[k].what == at) return &items[k];
    ADD_FAILURE() << "no " << at;
    return nullptr;
}

void patch(std::string& info, const InfoItem* at, uint64_t value) {
    ASSERT_NE(at, nullptr);
    ASSERT_LE(at->offset + at->width, info.size());
    for (size_t i = 0; i < at->width; ++i) info[at->offset + i] = static_cast<char>(value >> (8 * i));
}

const char* const LOOKUP_SOURCE = R"(
struct SShared { int fromTag; };
struct SShared g_tag;
typedef struct { char fromTypedef; } SShared;
SShared g_typedef;
union UOnly { int a; };
union UOnly g_union;
enum EOnly { E_ONLY };
enum EOnly g_enum;
typedef struct { int six[1][1][1][1][1][1]; } SSixDims;
SSixDims g_six;
typedef struct { _Complex float z; } SComplex;
SComplex g_complex;
typedef struct { int n; int flex[]; } SFlex;
SFlex g_flex;
void f(void) { typedef struct { unsigned char inFunction; } SLocal; SLocal l; (void)l; }
)";

TEST(DumpStructLookup, NamesResultsAndDiagnostics) {
    TestDumper dump;
    qt::TempDir dir;
    for (const auto& flags : qt::dwarfVariants()) {
        SCOPED_TRACE(qt::variantName(flags));
        const std::string so = qt::compileFixture(dir, "lookup" + std::to_string(flags.size()) +
                                                           (flags.empty() ? "" : flags[0]), LOOKUP_SOURCE, flags);
        ASSERT_FALSE(so.empty());
        // Which of the two SShared comes first in the debugging information decides.
        const std::vector<InfoItem> items = readelfInfo(so);
        const bool structFirst = findDie(items, "DW_TAG_structure_type", "SShared") <
                                 findDie(items, "DW_TAG_typedef", "SShared");
        const std::vector<uint8_t> four = le({{0x41, 4}});
        struct Case {
            const char* name;
            int rc;
            std::string out, err;  // err: a text the diagnostic holds
        } cases[] = {
            {"", -2, "", ""},
            {"NoSuchStruct", -2, "", ""},
            {"NoSuchStruct", -2, "", ""},  // again, from the cache
            {"UOnly", -2, "", ""},
            {"EOnly", -2, "", ""},
            {"SShared", 0,
             structFirst ? "SShared = \n{\n    fromTag = 65\n}\n"
                         : "SShared = \n{\n    fromTypedef = 65 = 'A'\n}\n", ""},
            {"SLocal", 0, "SLocal = \n{\n    inFunction = 0x41 = 65 = 'A'\n}\n", ""},
            {"SSixDims", -1, "SSixDims = ?\n", "too many array dimensions; buf=SSixDims = \n{\n    six\n"},
            {"SComplex", -1, "SComplex = ?\n", "unexpected encoding 0x3; buf=SComplex = \n{\n    z\n"},
            // A flexible array member, counted by the member before it.
            {"SFlex", 0, "SFlex = \n{\n    n = 1\n    flex[0] = 2\n}\n", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool twoWords = c.rc == -1 || std::string(c.name) == "SFlex";
            Dumped r = dump(so, c.name, twoWords ? le({{1, 4}, {2, 4}}) : four);
            EXPECT_EQ(c.rc, r.rc);
            EXPECT_EQ(c.out, r.out);
            if (c.err.empty()) {
                EXPECT_EQ("", r.err);
            } else {
                EXPECT_EQ(0u, r.err.find("Error in dumpStruct line ")) << r.err;
                EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
            }
        }
    }
    // An empty name touches no image, not even one that does not exist.
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        const Dumped r = dump("/nonexistent/image.out", name, {'x'});
        EXPECT_EQ(-2, r.rc);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST(DumpStructLookup, SearchResumesInTheLastCuAndWrapsAround) {
    TestDumper dump;
    qt::TempDir dir;
    dir.write("a.c", "typedef struct { unsigned char a; } SInA; SInA g_a;\n"
                     "typedef struct { unsigned char dupA; } SInBoth; SInBoth g_da;\n");
    dir.write("b.c", "typedef struct { unsigned char b; } SInB; SInB g_b;\n"
                     "typedef struct { unsigned char dupB; } SInBoth; SInBoth g_db;\n");
    std::string log;
    ASSERT_EQ(0, qt::runTool({"gcc", "-m32", "-g", "-shared", "-nostdlib", "-o", dir.file("two.so"),
                              dir.file("a.c"), dir.file("b.c")}, &log)) << log;
    const std::string so = dir.file("two.so");
    const std::vector<uint8_t> b = {7};
    EXPECT_EQ("SInB = \n{\n    b = 0x07 = 7\n}\n", dump(so, "SInB", b).out);
    // The search now starts in b.c's CU: its SInBoth wins over a.c's.
    EXPECT_EQ("SInBoth = \n{\n    dupB = 0x07 = 7\n}\n", dump(so, "SInBoth", b).out);
    EXPECT_EQ("SInA = \n{\n    a = 0x07 = 7\n}\n", dump(so, "SInA", b).out);
    // Searched once: a new search would now start in a.c's CU and find a.c's SInBoth.
    EXPECT_EQ("SInBoth = \n{\n    dupB = 0x07 = 7\n}\n", dump(so, "SInBoth", b).out);
}

TEST(DumpStructLookup, ImagesAreCachedByTheNameGiven) {
    TestDumper dump;
    qt::TempDir dir;
    const std::string so = qt::compileFixture(dir, "example", qt::EXAMPLE_SOURCE);
    ASSERT_FALSE(so.empty());
    const std::string good = dir.read("example.so");
    std::string log;
    ASSERT_EQ(0, qt::runTool({"objcopy", "--remove-section=.debug_str", so, dir.file("nostr.so")}, &log)) << log;
    const std::string other = dir.path() + "/./example.so";

    ASSERT_EQ(0, dump(so, "SExampleMsg", exampleBytes()).rc);
    dir.write("example.so", dir.read("nostr.so"));
    // The first name of the file keeps what it loaded; a second name of it loads it anew, and so
    // does another dumper: nothing is shared between dumpers.
    EXPECT_EQ(0, dump(so, "SExampleMsg", exampleBytes()).rc);
    TestDumper second;
    const Dumped fresh = second(so, "SExampleMsg", exampleBytes());
    EXPECT_EQ(-1, fresh.rc);
    EXPECT_TRUE(isDiagnostic(fresh.err, "section not found; filename=" + so + " sectionName=.debug_str\n"))
        << fresh.err;
    EXPECT_EQ("", dump.err());
    Dumped r = dump(other, "SExampleMsg", exampleBytes());
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("SExampleMsg = ?\n", r.out);
    EXPECT_NE(std::string::npos,
              r.err.find(": section not found; filename=" + other + " sectionName=.debug_str\n")) << r.err;
    // A failed load is not kept: the next dump of that name tries again.
    EXPECT_TRUE(dump.dumper().holdsImage(so.c_str()));
    EXPECT_FALSE(dump.dumper().holdsImage(other.c_str()));
    dir.write("example.so", good);
    EXPECT_EQ(EXAMPLE_TEXT, dump(other, "SExampleMsg", exampleBytes()).out);
    EXPECT_TRUE(dump.dumper().holdsImage(other.c_str()));
    // A file that cannot be opened: libbfd's error text completes the diagnostic.
    r = dump(dir.file("missing.out"), "SExampleMsg", exampleBytes());
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("SExampleMsg = ?\n", r.out);
    EXPECT_TRUE(isDiagnostic(r.err, "bfd_openr failed; filename=" + dir.file("missing.out") + ": " +
                                        strerror(ENOENT) + "\n"))
        << r.err;
    // Forgotten images are read again from their files, under every name they were given; the
    // dumper goes on as before.
    dir.write("example.so", dir.read("nostr.so"));
    EXPECT_EQ(0, dump(so, "SExampleMsg", exampleBytes()).rc);
    EXPECT_EQ(0, dump(other, "SExampleMsg", exampleBytes()).rc);
    dump.dumper().forgetImages();
    EXPECT_FALSE(dump.dumper().holdsImage(so.c_str()));
    EXPECT_FALSE(dump.dumper().holdsImage(other.c_str()));
    for (const std::string& name : {so, other}) {
        r = dump(name, "SExampleMsg", exampleBytes());
        EXPECT_EQ(-1, r.rc);
        EXPECT_TRUE(isDiagnostic(r.err, "section not found; filename=" + name + " sectionName=.debug_str\n"))
            << r.err;
    }
    dir.write("example.so", good);
    EXPECT_EQ(EXAMPLE_TEXT, dump(so, "SExampleMsg", exampleBytes()).out);
}

// The dump is added to what the output writer holds. A failure that libbfd reports writes out the
// output still pending first, as libbfd's own report did; the others leave it pending.
TEST(DumpStructWriters, TextIsAppendedAndOnlyLibbfdReportsWriteOutPendingOutput) {
    qt::TempDir dir;
    const std::string so = qt::compileFixture(dir, "example", qt::EXAMPLE_SOURCE);
    ASSERT_FALSE(so.empty());
    std::string log;
    ASSERT_EQ(0, qt::runTool({"objcopy", "--remove-section=.debug_str", so, dir.file("nostr.so")}, &log)) << log;
    const std::vector<uint8_t> bytes = exampleBytes();
    const unsigned length = static_cast<unsigned>(bytes.size());

    Writer err;
    DumpStruct::Dumper dumper(err);
    Writer text;
    text.text("before\n");
    EXPECT_EQ(0, dumper.dump(text, bytes.data(), "SExampleMsg", so.c_str(), length));
    EXPECT_EQ(-3, dumper.dump(text, bytes.data(), "SExampleMsg", so.c_str(), 3));
    EXPECT_EQ(std::string("before\n") + EXAMPLE_TEXT + "SExampleMsg = \n{\n    transactionId = ...STOP\n", text.str());
    EXPECT_EQ("", err.str());

    const struct {
        std::string image;
        bool writtenOut;  // the pending text is in the file when the dump returns
        std::string diagnostic;
    } cases[] = {
        {dir.file("missing.out"), true, "bfd_openr failed; filename=" + dir.file("missing.out") + ": " + strerror(ENOENT) + "\n"},
        {dir.file("nostr.so"), false, "section not found; filename=" + dir.file("nostr.so") + " sectionName=.debug_str\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string path = dir.file("out.txt");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        {
            Writer out(fd);
            out.text("pending\n");
            err.clear();
            EXPECT_EQ(-1, dumper.dump(out, bytes.data(), "SExampleMsg", c.image.c_str(), length));
            EXPECT_TRUE(isDiagnostic(err.str(), c.diagnostic)) << err.str();
            EXPECT_EQ(c.writtenOut ? "pending\n" : "", dir.read("out.txt"));
        }
        close(fd);
        EXPECT_EQ("pending\nSExampleMsg = ?\n", dir.read("out.txt"));
    }
}

// Without an image name the running program's own file is the image: the test program holds
// no such structure; without debugging information it lacks the sections, named by its path.
TEST(DumpStructLookup, OwnExecutableIsTheDefaultImage) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string sections;
    qt::runTool({"readelf", "-S", exe}, &sections);
    const bool hasDwarf = sections.find(".debug_info") != std::string::npos &&
                          sections.find(".debug_str") != std::string::npos;
    TestDumper dump;
    const Dumped r = dump.ownImage("SNoSuchStructInThisProgram", {'a', 'b', 'c', 'd'});
    if (hasDwarf) {
        EXPECT_EQ(-2, r.rc) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
    } else {
        EXPECT_EQ(-1, r.rc);
        EXPECT_EQ("SNoSuchStructInThisProgram = ?\n", r.out);
        EXPECT_NE(std::string::npos, r.err.find("filename=" + std::string(exe))) << r.err;
    }
}

// ---- Images of every producer, gdb as an independent reader of the same bytes ----

// What each producer shapes in its own way: enumerations in udata (clang) and above 2^31,
// one- and two-byte enumerations with and without negative values, pointers without a byte size
// (clang), arrays bounded by DW_AT_count (clang), a packed long long bit field reaching past its
// storage unit (a negative DW_AT_bit_offset) and a DWARF 5 bit field whose unit reaches past the
// end of its structure.
const char* const PRODUCER_SOURCE = R"(
typedef enum { EMode_Off, EMode_On } EMode;
typedef enum { EBig_Low = 1, EBig_High = 0x80000001u } EBig;
typedef enum __attribute__((packed)) { ESigned_Minus = -2, ESigned_Zero, ESigned_Plus } ESigned;
typedef enum __attribute__((packed)) { EUByte_Low = 1, EUByte_High = 200 } EUByte;
typedef enum __attribute__((packed)) { EShort_Minus = -300, EShort_Plus = 300 } EShort;
typedef struct { unsigned char head; EMode mode; EBig big; ESigned neg; EUByte ubyte; EShort sh;
    void *next; int arr[3]; } SProducerMsg;
SProducerMsg g_producerMsg = {7, EMode_On, EBig_High, ESigned_Minus, EUByte_High, EShort_Minus,
    (void *)0x12345678, {1, 2, 3}};
typedef struct __attribute__((packed)) { unsigned char h[7]; unsigned long long x : 12;
    unsigned char tail; } SPackedBits;
SPackedBits g_packedBits = {{0}, 0xABC, 0x5A};
typedef struct { unsigned char head; unsigned long long lo : 24, mid : 28, top : 12; } SEndBits;
SEndBits g_endBits = {1, 0x123456, 0xABCDEF1, 0xFED};
)";

// The exact dumps of the shaped globals, the same for every producer.
const struct {
const char* var;
const char* type;
const char* text;
} SHAPED_CASES[] = {
    {"g_producerMsg", "SProducerMsg",
     "SProducerMsg = \n"
     "{\n"
     "    head = 0x07 = 7\n"
     "    mode = 1 = EMode_On\n"
     "    big = 2147483649 = EBig_High\n"
     "    neg = -2 = ESigned_Minus\n"
     "    ubyte = 200 = EUByte_High\n"
     "    sh = -300 = EShort_Minus\n"
     "    next = 0x12345678\n"
     "    arr[0] = 1\n"
     "    arr[1] = 2\n"
     "    arr[2] = 3\n"
     "}\n"},
    {"g_packedBits", "SPackedBits",
     "SPackedBits = \n"
     "{\n"
     "    h[0] = 0x00 = 0\n"
     "    h[1] = 0x00 = 0\n"
     "    h[2] = 0x00 = 0\n"
     "    h[3] = 0x00 = 0\n"
     "    h[4] = 0x00 = 0\n"
     "    h[5] = 0x00 = 0\n"
     "    h[6] = 0x00 = 0\n"
     "    x = 0x0000000000000ABC = 2748\n"
     "    tail = 0x5A = 90 = 'Z'\n"
     "}\n"},
    // Exactly the structure's bytes: 12 on i386, where `top`'s unit would reach byte 15.
    {"g_endBits", "SEndBits",
     "SEndBits = \n"
     "{\n"
     "    head = 0x01 = 1\n"
     "    lo = 0x0000000000123456 = 1193046\n"
     "    mid = 0x000000000ABCDEF1 = 180150001\n"
     "    top = 0x0000000000000FED = 4077\n"
     "}\n"},
};

const char* const ORACLE_SOURCE = R"(
typedef enum { RED, GREEN, BLUE = 5, NEG = -2 } EColor;
typedef struct { unsigned char u8; signed char s8; char c; _Bool b; unsigned short u16; short s16;
    unsigned int u32; int s32; unsigned long long u64; long long s64; float f; double d;
    long double ld; EColor e; } SScalars;
SScalars g_scalars = {200, 'A', -1, 1, 65535, -3, 4294967295u, -1, 0x0123456789ABCDEFull,
    -9223372036854775807LL - 1, 1.25f, -2.75, 3.5L, NEG};
typedef struct { unsigned int u3 : 3; int s5 : 5; _Bool b1 : 1; EColor e3 : 3;
    unsigned int rest : 20; signed char sc : 4; unsigned char uc : 3; _Bool b2 : 1;
    unsigned long long wide : 40; long long swide : 24; } SBits;
SBits g_bits = {7, -6, 1, NEG, 0xABCDE, -3, 5, 0, 0x123456789Aull, -5};
typedef struct { short delta; unsigned short code; } SPair;
typedef struct { SPair inner; union { unsigned int w; unsigned short h[2]; } u; short m[2][3];
    SPair items[2]; EColor e; const volatile int cv; void *p; char c; } SNested;
SNested g_nested = {{-3, 65}, {0x00020001}, {{1, 2, 3}, {4, 5, -6}}, {{7, 8}, {-9, 10}}, BLUE, -7,
    (void *)0x89ABCDEF, -100};
)";

// Every value the dump printed is one gdb prints for the same path, and the other way round. gdb's
// values under a path of `skip` are left out (gdb shows a flexible array as an address).
void expectAgreesWithGdb(const Dumped& d, const qt::GdbVariable& var, const std::vector<std::string>& skip = {}) {
    auto expected = qt::gdbLeaves(var.value);
    if (d.rc != 0 || expected.empty()) {
        ADD_FAILURE() << "status " << d.rc << ":\n" << d.out << d.err << "gdb: " << var.value;
        return;
    }
    auto dumped = qt::dumpedLeaves(d.out);
    for (const auto& leaf : expected) {
        bool skipped = false;
        for (const std::string& prefix : skip) skipped = skipped || leaf.first.compare(0, prefix.size(), prefix) == 0;
        if (skipped) continue;
        // gdb shows a character array as one string; the dumper shows its elements.
        if (leaf.second.compare(0, 1, "\"") == 0) {
            for (auto it = dumped.begin(); it != dumped.end();)
                it = it->first.compare(0, leaf.first.size() + 1, leaf.first + "[") == 0 ? dumped.erase(it) : std::next(it);
            continue;
        }
        auto it = dumped.find(leaf.first);
        if (it == dumped.end()) {
            ADD_FAILURE() << leaf.first << ": gdb " << leaf.second << ", not dumped:\n" << d.out;
            continue;
        }
        EXPECT_TRUE(qt::agrees(leaf.second, it->second))
            << leaf.first << ": gdb " << leaf.second << ", dumped \"" << it->second[0] << "...\"\n" << d.out;
        dumped.erase(it);
    }
    for (const auto& extra : dumped) ADD_FAILURE() << extra.first << ": dumped, gdb has no such value";
}

// The producer matrix runs once per producer, for every DWARF version.
class DumpStructProducers : public testing::TestWithParam<size_t> {
protected:
    const qt::Producer& producer() const { return qt::producers()[GetParam()]; }
};

INSTANTIATE_TEST_SUITE_P(Matrix, DumpStructProducers, testing::Range<size_t>(0, qt::producers().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return qt::producers()[i.param].name; });

// One image per DWARF version with every fixture of the matrix, globals read by the producer's gdb:
// the documented example and the shaped globals print exactly as written; every value the
// dumper prints is one gdb prints for the same path, and the other way round.
TEST_P(DumpStructProducers, DumpsAgreeWithGdb) {
    TestDumper dump;
    const struct {
        const char* var;
        const char* type;
    } oracle[] = {{"g_scalars", "SScalars"}, {"g_bits", "SBits"}, {"g_nested", "SNested"},
                  {"g_producerMsg", "SProducerMsg"}, {"g_packedBits", "SPackedBits"}, {"g_endBits", "SEndBits"}};
    std::vector<std::string> names = {"g_example"};
    for (const auto& c : SHAPED_CASES) names.push_back(c.var);
    for (const auto& v : oracle) names.push_back(v.var);
    qt::TempDir dir;
    for (int version : qt::dwarfVersions()) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const std::string so = qt::compileBy(dir, "matrix" + std::to_string(version),
                                             std::string(qt::EXAMPLE_SOURCE) + ORACLE_SOURCE + PRODUCER_SOURCE,
                                             producer(), version);
        ASSERT_FALSE(so.empty());
        const auto read = qt::gdbRead(producer().gdb, so, names);
        // The example in each producer's layout (bare-metal ARM makes its enumeration one byte).
        {
            Dumped d = dump(so, "SExampleMsg", read[0].bytes);
            EXPECT_EQ(0, d.rc);
            EXPECT_EQ(EXAMPLE_TEXT, d.out);
            if (!producer().arm) {
                EXPECT_EQ(exampleBytes(), read[0].bytes);
            }
        }
        for (size_t i = 0; i < sizeof SHAPED_CASES / sizeof SHAPED_CASES[0]; ++i) {
            SCOPED_TRACE(SHAPED_CASES[i].var);
            Dumped r = dump(so, SHAPED_CASES[i].type, read[1 + i].bytes);
            EXPECT_EQ(0, r.rc) << r.err;
            EXPECT_EQ(SHAPED_CASES[i].text, r.out);
            EXPECT_EQ("", r.err);
        }
        for (size_t i = 0; i < sizeof oracle / sizeof oracle[0]; ++i) {
            const qt::GdbVariable& var = read[names.size() - sizeof oracle / sizeof oracle[0] + i];
            SCOPED_TRACE(oracle[i].var);
            expectAgreesWithGdb(dump(so, oracle[i].type, var.bytes), var);
        }
    }
}

// Flexible array members as C99 declares variable-length messages, for every producer: gdb reads
// the same bytes through a twin type whose array has the counted length (it shows a flexible
// array only as an address). As the last member the array is counted by the member before it,
// with nothing for a count of 0 and a stop where the count runs past the data; inside a member
// structure it prints no element.
TEST_P(DumpStructProducers, FlexibleArrayMembersAreCountedByTheMemberBeforeThem) {
    const char* const source = R"(
typedef struct { unsigned char proto; unsigned short n; unsigned char payload[]; } SFlexMsg;
typedef struct { unsigned char proto; unsigned short n; unsigned char payload[3]; } SFlexView3;
typedef struct { unsigned char proto; unsigned short n; } SFlexView0;
SFlexView3 g_flexView3 = {7, 3, {0x41, 0x42, 0x43}};
SFlexView0 g_flexView0 = {7, 0};
SFlexMsg *g_flexMsg;
typedef struct { unsigned char n; unsigned char data[]; } SFlexInner;
typedef struct { SFlexInner in; unsigned char tail; } SFlexMiddle;
SFlexMiddle g_flexMiddle = {{2}, 9};
)";
    TestDumper dump;
    qt::TempDir dir;
    for (int version : {4, 5}) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const std::string so = qt::compileBy(dir, "flex" + std::to_string(version), source, producer(), version,
                                             {"-Wno-gnu-variable-sized-type-not-at-end"});
        ASSERT_FALSE(so.empty());
        const auto read = qt::gdbRead(producer().gdb, so, {"g_flexView3", "g_flexView0", "g_flexMiddle"});
        ASSERT_EQ(3u, read.size());
        {
            SCOPED_TRACE("three elements");
            expectAgreesWithGdb(dump(so, "SFlexMsg", read[0].bytes), read[0]);
        }
        {
            SCOPED_TRACE("none");
            const Dumped d = dump(so, "SFlexMsg", read[1].bytes);
            EXPECT_EQ(std::string::npos, d.out.find("payload")) << d.out;
            expectAgreesWithGdb(d, read[1]);
        }
        {
            SCOPED_TRACE("a count past the data");
            std::vector<uint8_t> bytes(read[0].bytes.begin(), read[0].bytes.begin() + 7);
            bytes[2] = 5;
            const Dumped d = dump(so, "SFlexMsg", bytes);
            EXPECT_EQ(-3, d.rc);
            EXPECT_EQ("SFlexMsg = \n{\n    proto = 0x07 = 7\n    n = 0x0005 = 5\n"
                      "    payload[0] = 0x41 = 65 = 'A'\n    payload[1] = 0x42 = 66 = 'B'\n"
                      "    payload[2] = 0x43 = 67 = 'C'\n    payload[3] = ...STOP\n",
                      d.out);
            EXPECT_EQ("", d.err);
        }
        {
            SCOPED_TRACE("inside a member");
            const Dumped d = dump(so, "SFlexMiddle", read[2].bytes);
            EXPECT_EQ(std::string::npos, d.out.find("data")) << d.out;
            expectAgreesWithGdb(d, read[2], {"in.data"});
        }
    }
}

// Types that gcc moves into type units (-fdebug-types-section: .debug_types in DWARF 4, units of
// .debug_info in DWARF 5), reached by signature from a member, an array and a typedef, and a name
// found only inside a type unit. clang makes no type units for these targets and must dump the same.
TEST_P(DumpStructProducers, TypesInTypeUnitsAreFollowedBySignature) {
    const char* const source = R"(
struct STuInner { int a; short b[2]; };
typedef struct STuInner TTuInner;
typedef struct { unsigned char proto; struct STuInner in; TTuInner arr[2]; } STuOuter;
STuOuter g_tuOuter = {7, {-1, {2, -3}}, {{4, {5, 6}}, {-7, {8, 9}}}};
)";
    TestDumper dump;
    qt::TempDir dir;
    for (int version : {4, 5}) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const std::string so = qt::compileBy(dir, "types" + std::to_string(version), source, producer(), version,
                                             {"-fdebug-types-section"});
        ASSERT_FALSE(so.empty());
        if (producer().name.compare(0, 5, "clang") != 0) {
            std::string listing;
            qt::runToolCached({"objdump", "--dwarf=info", so}, &listing, {so});
            EXPECT_NE(std::string::npos, listing.find("DW_TAG_type_unit")) << "no type unit was made";
        }
        const auto read = qt::gdbRead(producer().gdb, so, {"g_tuOuter", "g_tuOuter.arr[1]"});
        ASSERT_EQ(2u, read.size());
        expectAgreesWithGdb(dump(so, "STuOuter", read[0].bytes), read[0]);
        expectAgreesWithGdb(dump(so, "TTuInner", read[1].bytes), read[1]);
    }
}

// Compressed debugging sections (SHF_COMPRESSED, zlib: -gz, and the linker asked too, as lld
// does not keep them otherwise) of every producer, and zstd as objcopy writes it, are read
// decompressed.
TEST_P(DumpStructProducers, CompressedDebugSectionsAreReadDecompressed) {
    qt::TempDir dir;
    TestDumper dump;
    for (int version : {4, 5}) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const std::string so = qt::compileBy(dir, "gz" + std::to_string(version), ORACLE_SOURCE, producer(), version,
                                             {"-gz", "-Wl,--compress-debug-sections=zlib"});
        ASSERT_FALSE(so.empty());
        const std::string zstd = dir.file("zstd" + std::to_string(version) + ".so");
        std::string out;
        const std::string objcopy = producer().arm ? "arm-none-eabi-objcopy" : "objcopy";
        ASSERT_EQ(0, qt::runToolCached({objcopy, "--compress-debug-sections=zstd", so, zstd}, &out, {so}, zstd)) << out;
        std::string sections;
        qt::runToolCached({"readelf", "-S", "-W", so}, &sections, {so});
        EXPECT_TRUE(std::regex_search(sections, std::regex(R"(\.debug_info +PROGBITS +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ 00 +C)")))
            << "the image holds no compressed .debug_info:\n" << sections;
        const auto read = qt::gdbRead(producer().gdb, so, {"g_scalars", "g_bits", "g_nested"});
        ASSERT_EQ(3u, read.size());
        const char* const types[] = {"SScalars", "SBits", "SNested"};
        for (const std::string& image : {so, zstd}) {
            SCOPED_TRACE(image);
            for (size_t i = 0; i < 3; ++i) expectAgreesWithGdb(dump(image, types[i], read[i].bytes), read[i]);
        }
    }
}

// ---- Structures no one on this project wrote ----

// The system's Linux UAPI headers that compile on their own for i386 (linux-libc-dev of Debian 12).
const char* const UAPI_HEADERS[] = {
    "adb.h", "amt.h", "arcfb.h", "arm_sdei.h", "atmapi.h", "atmsap.h", "ax25.h", "batman_adv.h",
    "baycom.h", "bpf_common.h", "chio.h", "close_range.h", "coff.h", "comedi.h", "const.h",
    "coresight-stm.h", "cuda.h", "cycx_cfm.h", "devlink.h", "dlmconstants.h", "elf-em.h",
    "fadvise.h", "falloc.h", "fdreg.h", "firewire-constants.h", "fou.h", "fuse.h", "gameport.h",
    "gtp.h", "hash_info.h", "hdlc.h", "hdlcdrv.h", "hid.h", "hpet.h", "hsr_netlink.h",
    "hw_breakpoint.h", "i8k.h", "idxd.h", "if_cablemodem.h", "if_eql.h", "if_infiniband.h",
    "if_ltalk.h", "if_phonet.h", "if_slip.h", "if_team.h", "if_vlan.h", "ife.h", "ila.h",
    "in_route.h", "input-event-codes.h", "ioam6_genl.h", "ioam6_iptunnel.h", "ioprio.h", "ipmi.h",
    "ipmi_msgdefs.h", "irqnr.h", "kcm.h", "kdev_t.h", "kernel-page-flags.h", "kernelcapi.h",
    "keyboard.h", "kfd_sysfs.h", "libc-compat.h", "limits.h", "loadpin.h", "magic.h", "major.h",
    "media-bus-format.h", "membarrier.h", "memfd.h", "meye.h", "mmtimer.h", "module.h",
    "mpls_iptunnel.h", "nbd-netlink.h", "ncsi.h", "net_namespace.h", "netrom.h", "nfs2.h", "nfs3.h",
    "nfs4_mount.h", "nfs_fs.h", "nfsacl.h", "nl80211-vnd-intel.h", "oom.h", "parport.h", "pci.h",
    "pci_regs.h", "pcitest.h", "personality.h", "pg.h", "posix_acl.h", "ppdev.h", "ppp-comp.h",
    "psample.h", "psci.h", "reboot.h", "rose.h", "rpl_iptunnel.h", "securebits.h", "seg6_genl.h",
    "serial_reg.h", "smc.h", "smiapp.h", "snmp.h", "socket.h", "sonet.h", "stddef.h", "string.h",
    "thermal.h", "tiocl.h", "tipc_netlink.h", "toshiba.h", "tty.h", "tty_flags.h", "udf_fs_i.h",
    "uleds.h", "ultrasound.h", "un.h", "usbip.h", "utsname.h", "v4l2-dv-timings.h", "vbox_err.h",
    "vdpa.h", "version.h", "veth.h", "virtio_ids.h", "virtio_mmio.h", "vt.h", "wait.h",
    "wireguard.h", "wwan.h", "xattr.h", "zorro_ids.h",
};

// Every named structure type of the headers, tied to a name through a typedef as a message type is,
// in a global filled with a byte pattern; every value the dumper prints is one gdb prints for the
// same path. gdb shows a flexible array as an address, so its elements are left out (the dumper
// prints them as counted, and a count beyond the pattern stops the dump inside them), and so are
// the members named "__..." that the dumper does not print.
TEST(DumpStructRealWorld, LinuxUapiStructuresAgreeWithGdb) {
    qt::TempDir dir;
    std::string includes;
    for (const char* h : UAPI_HEADERS)
        if (access(("/usr/include/linux/" + std::string(h)).c_str(), R_OK) == 0) includes += "#include <linux/" + std::string(h) + ">\n";
    auto build = [&](const std::string& name, const std::string& source) {
        dir.write(name + ".c", source);
        std::string out;
        const std::string so = dir.file(name + ".so");
        const int rc = qt::runToolCached({"gcc", "-m32", "-g", "-fno-eliminate-unused-debug-types", "-shared", "-nostdlib",
                                          "-w", "-o", so, dir.file(name + ".c")},
                                         &out, {dir.file(name + ".c")}, so);
        EXPECT_EQ(0, rc) << out;
        return rc == 0 ? so : std::string();
    };
    const std::string headers = build("uapi_types", includes);
    ASSERT_FALSE(headers.empty());

    // The named structure types at the top of the unit, with their sizes.
    std::string listing;
    qt::runToolCached({"objdump", "--dwarf=info", headers}, &listing, {headers});
    struct Type {
        std::string name;
        unsigned size = 0;
        bool declaration = false;
    };
    std::vector<Type> types;
    {
        const std::regex die(R"(^ <(\d+)><[0-9a-f]+>: Abbrev Number: \d+ \((\w+)\))");
        const std::regex name(R"(DW_AT_name +: (?:\(.*\): )?(\S+)$)");
        const std::regex size(R"(DW_AT_byte_size +: (\d+))");
        std::istringstream in(listing);
        bool open = false;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, die)) {
                open = m[1] == "1" && m[2] == "DW_TAG_structure_type";
                if (open) types.emplace_back();
            } else if (open && std::regex_search(line, m, name)) {
                types.back().name = m[1];
            } else if (open && std::regex_search(line, m, size)) {
                types.back().size = static_cast<unsigned>(std::stoul(m[1]));
            } else if (open && line.find("DW_AT_declaration") != std::string::npos) {
                types.back().declaration = true;
            }
        }
        types.erase(std::remove_if(types.begin(), types.end(),
                                   [](const Type& t) { return t.name.empty() || t.size == 0 || t.declaration; }),
                    types.end());
    }
    ASSERT_GT(types.size(), 150u);

    std::string source = includes;
    std::vector<std::string> vars;
    for (const Type& t : types) {
        std::string pattern;
        for (unsigned i = 0; i < t.size; ++i) pattern += std::to_string((i * 37 + t.name.size() * 11 + 1) % 256) + ",";
        source += "typedef struct " + t.name + " T_" + t.name + ";\nunion { struct " + t.name + " v; unsigned char b[" +
                  std::to_string(t.size) + "]; } g_" + t.name + " = {.b = {" + pattern + "}};\n";
        vars.push_back("g_" + t.name + ".v");
    }
    const std::string so = build("uapi", source);
    ASSERT_FALSE(so.empty());
    const auto read = qt::gdbRead("gdb", so, vars);
    ASSERT_EQ(types.size(), read.size());

    TestDumper dump;
    unsigned values = 0, anonymous = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(types[i].name);
        const auto leaves = qt::gdbLeaves(read[i].value);
        // gdb's paths of members of anonymous structures and unions ("[0].x") are not the dumper's
        // ("x"): such types are left out.
        if (std::any_of(leaves.begin(), leaves.end(), [](const std::pair<std::string, std::string>& l) {
                return l.first.compare(0, 1, "[") == 0 || l.first.find(".[") != std::string::npos;
            })) {
            ++anonymous;
            continue;
        }
        const Dumped d = dump(so, ("T_" + types[i].name).c_str(), read[i].bytes);
        auto dumped = qt::dumpedLeaves(d.out);
        bool stoppedInFlexible = false;
        for (const auto& leaf : leaves) {
            // Members named "__..." are not printed, by the dumper's rule.
            if (leaf.first.compare(0, 2, "__") == 0 || leaf.first.find(".__") != std::string::npos) continue;
            // A flexible array, as gdb shows one: its address.
            if (leaf.second.compare(0, 2, "0x") == 0 && dumped.find(leaf.first) == dumped.end()) {
                for (auto it = dumped.begin(); it != dumped.end();) {
                    const bool element = it->first.compare(0, leaf.first.size() + 1, leaf.first + "[") == 0;
                    stoppedInFlexible = stoppedInFlexible || (element && it->second[0] == "...STOP");
                    it = element ? dumped.erase(it) : std::next(it);
                }
                continue;
            }
            if (leaf.second.compare(0, 1, "\"") == 0) {  // a character array, as one string
                for (auto it = dumped.begin(); it != dumped.end();)
                    it = it->first.compare(0, leaf.first.size() + 1, leaf.first + "[") == 0 ? dumped.erase(it) : std::next(it);
                continue;
            }
            auto it = dumped.find(leaf.first);
            if (it == dumped.end()) {
                ADD_FAILURE() << leaf.first << ": gdb " << leaf.second << ", not dumped:\n" << d.out << d.err;
                continue;
            }
            EXPECT_TRUE(qt::agrees(leaf.second, it->second))
                << leaf.first << ": gdb " << leaf.second << ", dumped \"" << it->second[0] << "...\"\n" << d.out;
            dumped.erase(it);
            ++values;
        }
        for (const auto& extra : dumped) ADD_FAILURE() << extra.first << ": dumped, gdb has no such value\n" << d.out;
        EXPECT_EQ(stoppedInFlexible ? -3 : 0, d.rc) << d.out << d.err;
    }
    EXPECT_LT(anonymous, types.size() / 5);
    EXPECT_GT(values, 800u);  // the comparison ran: 965 values on Debian 12
}

// ---- TI COFF images around gcc's DWARF sections ----

TEST(DumpStructCoff, FallbackReaderTakesTheLastHeaderOfAName) {
    TestDumper dump;
    qt::TempDir dir;
    for (const auto& flags : qt::dwarfVariants()) {
        SCOPED_TRACE(qt::variantName(flags));
        const std::string so = qt::compileFixture(dir, "coff" + std::to_string(flags.size()) +
                                                           (flags.empty() ? "" : flags[0]), qt::EXAMPLE_SOURCE, flags);
        ASSERT_FALSE(so.empty());
        const std::string elf = dir.read(so.substr(dir.path().size() + 1));
        const std::string info = qt::elfSection(elf, ".debug_info");
        const std::string abbrev = qt::elfSection(elf, ".debug_abbrev");
        const std::string str = qt::elfSection(elf, ".debug_str");
        ASSERT_FALSE(info.empty() || abbrev.empty() || str.empty());
        const std::string out = so + ".coff.out";
        dir.write(out.substr(dir.path().size() + 1),
                  qt::tiCoff({{".text", "\x01\x02\x03\x04"}, {".debug_abbrev", "\x07junk"},
                              {".debug_info", info}, {".debug_abbrev", abbrev}}, str));
        Dumped d = dump(out, "SExampleMsg", exampleBytes());
        EXPECT_EQ(0, d.rc);
        EXPECT_EQ(EXAMPLE_TEXT, d.out);
    }
    // Damaged headers end in a diagnostic; nothing is read or allocated beyond the file.
    const std::string good = qt::tiCoff({{".debug_info", "\x01\x02\x03\x04"}, {".debug_abbrev", "\x00"}}, "str");
    struct Damage {
        const char* what;
        size_t at;          // byte of the image to overwrite
        uint32_t value;
        unsigned width;
        const char* err;
    } damages[] = {
        {"no .debug_abbrev", 22 + 48 + 4, 0x7FFFFFF0, 4, ": section .debug_abbrev not found\n"},
        {"section larger than the file", 22 + 16, 0xFFFFFFF0, 4, ": fread failed; offsetFromBeginning="},
        {"section data beyond the file", 22 + 20, 0xFFFFFFF0, 4, ": fread failed; offsetFromBeginning="},
        {"string table beyond the file", 8, 0xFFFFFFF0, 4, ": section .debug_info not found\n"},
        {"65535 section headers", 2, 0xFFFF, 2, ": fread failed; offsetFromBeginning="},
    };
    for (const Damage& dmg : damages) {
        SCOPED_TRACE(dmg.what);
        std::string image = good;
        for (unsigned i = 0; i < dmg.width; ++i) image[dmg.at + i] = static_cast<char>(dmg.value >> (8 * i));
        const std::string name = std::string("damaged") + std::to_string(&dmg - damages) + ".out";
        dir.write(name, image);
        Dumped r = dump(dir.file(name), "SExampleMsg", exampleBytes());
        EXPECT_EQ(-1, r.rc);
        EXPECT_EQ("SExampleMsg = ?\n", r.out);
        EXPECT_EQ(0u, r.err.find("Error in dumpStruct line ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(dmg.err)) << r.err;
    }
}

// ---- Hostile images: gcc's DWARF with single attributes rewritten ----

const char* const HOSTILE_SOURCE = R"(
typedef int TA;
typedef TA TB;
typedef struct { TB v; } SCyclic;
SCyclic g_cyclic;
typedef struct { unsigned int w[123456]; } SHugeWords;
SHugeWords g_words;
struct SEmpty {};
typedef struct { struct SEmpty e[100000]; } SHugeEmpty;
SHugeEmpty g_empty;
typedef struct SSelf { int before; struct SSelf* next; int after; } SSelf;
SSelf g_self;
)";

TEST(DumpStructHostile, CyclesAndHugeBoundsEndInADiagnosticOrAStop) {
    TestDumper dump;
    qt::TempDir dir;
    for (const auto& flags : qt::dwarfVariants()) {
        SCOPED_TRACE(qt::variantName(flags));
        const std::string name = "hostile" + std::to_string(flags.size()) + (flags.empty() ? "" : flags[0]);
        const std::string so = qt::compileFixture(dir, name, HOSTILE_SOURCE, flags);
        ASSERT_FALSE(so.empty());
        const std::string elf = dir.read(name + ".so");
        const std::string info = qt::elfSection(elf, ".debug_info");
        const std::string abbrev = qt::elfSection(elf, ".debug_abbrev");
        const std::string str = qt::elfSection(elf, ".debug_str");
        const std::vector<InfoItem> items = readelfInfo(so);
        ASSERT_FALSE(items.empty());
        // Compilation unit offsets are 0 in these one-unit images, so references are offsets.
        const size_t ta = findDie(items, "DW_TAG_typedef", "TA");
        const size_t tb = findDie(items, "DW_TAG_typedef", "TB");
        const size_t words = findDie(items, "DW_TAG_typedef", "SHugeWords");
        const size_t empty = findDie(items, "DW_TAG_typedef", "SHugeEmpty");
        const size_t self = findDie(items, "DW_TAG_structure_type", "SSelf");
        ASSERT_LT(std::max({ta, tb, words, empty, self}), items.size());
        // The upper bound of the first member's array: struct typedef -> structure -> member ->
        // array -> subrange.
        auto dieAt = [&](const InfoItem* ref) {
            const size_t off = ref ? std::stoul(ref->value.substr(ref->value.find("0x")), nullptr, 16) : 0;
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].offset == off && items[i].what.compare(0, 7, "DW_TAG_") == 0) return i;
            return items.size();
        };
        auto nextDie = [&](size_t i) {
            for (++i; i < items.size() && items[i].what.compare(0, 7, "DW_TAG_") != 0;) ++i;
            return i;
        };
        auto boundOf = [&](size_t typedefDie) {
            const size_t member = nextDie(dieAt(attrOf(items, typedefDie, "DW_AT_type")));
            return attrOf(items, nextDie(dieAt(attrOf(items, member, "DW_AT_type"))), "DW_AT_upper_bound");
        };
        const size_t before = findDie(items, "DW_TAG_member", "before", self);

        struct Case {
            const char* what;
            const char* structName;
            std::function<void(std::string&)> damage;
            std::vector<uint8_t> payload;
            int rc;
            std::string out;  // the last line printed
            std::string err;  // a text of the diagnostic
        } cases[] = {
            {"typedef cycle TA -> TB -> TA", "SCyclic",
             [&](std::string& i) { patch(i, attrOf(items, ta, "DW_AT_type"), items[tb].offset); },
             le({{1, 4}}), -1, "SCyclic = ?", "type nesting deeper than 100 levels"},
            {"structure whose first member is the structure itself", "SSelf",
             [&](std::string& i) { patch(i, attrOf(items, before, "DW_AT_type"), items[self].offset); },
             le({{1, 4}, {2, 4}, {3, 4}}), -1, "SSelf = ?", "type nesting deeper than 100 levels"},
            {"sibling chain leading back to an earlier DIE, searched through", "SNotThere",
             [&](std::string& i) { patch(i, attrOf(items, self, "DW_AT_sibling"), items[ta].offset); },
             le({{1, 4}}), -1, "SNotThere = ?", "Error in dumpStruct line "},
            {"2^32 words", "SHugeWords",
             [&](std::string& i) { patch(i, boundOf(words), 0xFFFFFFFFull); },
             le({{5, 4}, {6, 4}}), -3, "    w[2] = ...STOP", ""},
            {"2^32 elements of no size", "SHugeEmpty",
             [&](std::string& i) { patch(i, boundOf(empty), 0xFFFFFFFFull); },
             le({{5, 4}}), -3, "", "stopped\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::string damaged = info;
            c.damage(damaged);
            const std::string image = so + "." + std::to_string(&c - cases) + ".out";
            dir.write(image.substr(dir.path().size() + 1),
                      qt::tiCoff({{".debug_info", damaged}, {".debug_abbrev", abbrev}}, str));
            Dumped r = dump(image, c.structName, c.payload);
            EXPECT_EQ(c.rc, r.rc) << r.err;
            const std::vector<std::string> ls = qt::lines(r.out);
            ASSERT_FALSE(ls.empty());
            if (!c.out.empty()) {
                EXPECT_EQ(c.out, ls.back());
            }
            if (!c.err.empty()) {
                EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
            }
        }
    }
}

// 300 nested blocks with a variable each make DIEs 300 levels deep: the search, which recurses
// per level, stops with a diagnostic instead of running deeper.
// A report's number names its site: users quote it, so no two sites share one.
TEST(DumpStructSites, NamesAndNumbersAreUnique) {
    std::map<unsigned, std::string> byNumber;
    std::map<std::string, unsigned> byName;
    for (const DumpStruct::Site& site : DumpStruct::sites::ALL) {
        EXPECT_TRUE(byNumber.emplace(site.number, site.name).second)
            << site.name << " has the number of " << byNumber[site.number];
        EXPECT_TRUE(byName.emplace(site.name, site.number).second) << site.name;
    }
    EXPECT_GT(byNumber.size(), 60u);  // the table was read, not an empty list
}

TEST(DumpStructHostile, DeepDieNestingEndsTheSearchWithADiagnostic) {
    TestDumper dump;
    std::string source = "typedef struct { unsigned char x; } SShallow; SShallow g_shallow;\nint f(int a) {\n";
    for (int i = 0; i < 300; ++i) source += "{ volatile int v" + std::to_string(i) + " = a; a += v" + std::to_string(i) + ";\n";
    source += std::string(300, '}') + "\nreturn a; }\n";
    qt::TempDir dir;
    const std::string so = qt::compileFixture(dir, "deep", source);
    ASSERT_FALSE(so.empty());
    EXPECT_EQ("SShallow = \n{\n    x = 0x01 = 1\n}\n", dump(so, "SShallow", {1}).out);
    Dumped r = dump(so, "SNotThere", {1});
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("SNotThere = ?\n", r.out);
    EXPECT_EQ("Error in dumpStruct line 287: DIE nesting deeper than 256 levels\n", r.err);
}

// A crafted image whose compile-unit DIEs are themselves typedefs of the names looked up. libdwarf
// refuses a unit that does not start with a unit DIE, so no such DIE is ever found and cached; the
// diagnostic is the same for every dump, whatever was searched in between.
TEST(DumpStructHostile, UnitDieThatIsATypedefEndsInTheSameDiagnosticEveryTime) {
    auto unit = [](const std::string& name) { return dwarf2Unit('\x01' + name + '\0'); };
    const std::string abbrev("\x01\x16\x00\x03\x08\x00\x00\x00", 8);  // 1: typedef, no children, name
    qt::TempDir dir;
    dir.write("units.out", qt::tiCoff({{".debug_info", unit("TA") + unit("TB")}, {".debug_abbrev", abbrev}}, ""));
    TestDumper dump;
    const std::string image = dir.file("units.out");
    const Dumped first = dump(image, "TA", {1, 2, 3, 4});
    EXPECT_EQ(-1, first.rc);
    EXPECT_EQ("TA = ?\n", first.out);
    EXPECT_NE(std::string::npos, first.err.find("DW_DLE_FIRST_DIE_NOT_CU")) << first.err;
    const Dumped other = dump(image, "TB", {1, 2, 3, 4});
    EXPECT_EQ(-1, other.rc);
    expectSameDump(first, dump(image, "TA", {1, 2, 3, 4}));
}

// A DIE whose DW_AT_sibling names itself: libdwarf answers that DIE as its own sibling, so the
// search went round it for ever; below a DIE that has children and no DW_AT_sibling, libdwarf's
// own walk past that DIE never returned (the member list of the structure printed). Both end in
// a diagnostic, the same on every dump.
TEST(DumpStructHostile, SiblingThatNamesItsOwnDieEndsInADiagnostic) {
    // 1: unit with children; 2: structure with children, name, byte size; 3: member with children,
    // name; 4: variable without children, DW_AT_sibling ref4.
    const std::string abbrev("\x01\x11\x01\x00\x00"
                             "\x02\x13\x01\x03\x08\x0b\x0b\x00\x00"
                             "\x03\x0d\x01\x03\x08\x00\x00"
                             "\x04\x34\x00\x01\x13\x00\x00\x00",
                             29);
    // Unit header (11 bytes), then at 11 the unit DIE, 12 "S", 16 its member "m", 19 the variable
    // naming offset 19 as its sibling, and the three ends of the lists.
    const std::string unit =
        dwarf2Unit(std::string("\x01" "\x02S\0\x04" "\x03m\0" "\x04\x13\x00\x00\x00" "\0\0\0", 16));
    qt::TempDir dir;
    dir.write("sibling.out", qt::tiCoff({{".debug_info", unit}, {".debug_abbrev", abbrev}}, ""));
    const std::string image = dir.file("sibling.out");
    struct Case {
        const char* name;
        const char* err;
    };
    // Each way of meeting it is a site of its own, with the number it has always reported.
    for (const Case& c : {Case{"S", "line 110: DW_AT_sibling of the DIE at 0x13 does not lead past it; buf=S = \n{\n\n"},
                          Case{"SNotThere", "line 112: DW_AT_sibling of the DIE at 0x13 does not lead past it\n"}}) {
        SCOPED_TRACE(c.name);
        TestDumper dump;
        const Dumped first = dump(image, c.name, {1, 2, 3, 4});
        EXPECT_EQ(-1, first.rc);
        EXPECT_EQ(std::string(c.name) + " = ?\n", first.out);
        EXPECT_NE(std::string::npos, first.err.find(c.err)) << first.err;
        expectSameDump(first, dump(image, c.name, {1, 2, 3, 4}));
    }
}

// A .debug_rnglists whose header libdwarf cannot read: libdwarf 20210528 would free that header
// twice as it opens .debug_info. The section is not given to libdwarf, so the image dumps as it
// does without one.
TEST(DumpStructHostile, UnreadableRangeListsAreNotGivenToLibdwarf) {
    // 1: unit with children; 2: typedef, name, type ref4; 3: base type, name, byte size, encoding.
    const std::string abbrev("\x01\x11\x01\x00\x00"
                             "\x02\x16\x00\x03\x08\x49\x13\x00\x00"
                             "\x03\x24\x00\x03\x08\x0b\x0b\x3e\x0b\x00\x00\x00",
                             26);
    // At 11 the unit DIE, 12 the typedef "T" of the base type at 19, 28 the end of the unit.
    const std::vector<qt::CoffSection> sections{
        {".debug_info", dwarf2Unit(std::string("\x01" "\x02T\0\x13\x00\x00\x00" "\x03uchar\0\x01\x08" "\0", 18))},
        {".debug_abbrev", abbrev}};
    std::vector<qt::CoffSection> broken = sections;
    broken.push_back({".debug_rnglists", std::string("\xff\x00\x00\x00\x05\x00\x04\x00", 8)});
    qt::TempDir dir;
    dir.write("plain.out", qt::tiCoff(sections, ""));
    dir.write("ranges.out", qt::tiCoff(broken, ""));
    TestDumper dump;
    const Dumped plain = dump(dir.file("plain.out"), "T", {0x41});
    EXPECT_EQ(0, plain.rc) << plain.err;
    EXPECT_EQ("T = 0x41 = 65 = 'A'\n", plain.out);
    expectSameDump(plain, dump(dir.file("ranges.out"), "T", {0x41}));

    // gcc writes range lists for a unit whose functions lie in sections of their own.
    const std::string so = qt::compileFixture(dir, "ranges",
                                              "typedef struct { unsigned char a; unsigned short b; } SRanges;\n"
                                              "SRanges g_r;\nint f1(int x) { return x * 3; }\n"
                                              "int f2(int x) { return x + g_r.a; }\n",
                                              {"-gdwarf-5", "-O2", "-ffunction-sections"});
    ASSERT_FALSE(so.empty());
    ASSERT_NE(std::string::npos, qt::readFile(so).find(".debug_rnglists"));
    const Dumped real = dump(so, "SRanges", {1, 0, 2, 3});
    EXPECT_EQ(0, real.rc) << real.err;
    EXPECT_EQ("SRanges = \n{\n    a = 0x01 = 1\n    b = 0x0302 = 770\n}\n", real.out);
}

// A PE COFF object with a COMDAT section and no symbols: libbfd would read the symbols of that
// section through a null table. It is not handed to libbfd, so it goes to the TI COFF reader,
// which does not know it either; the same object with a symbol is still libbfd's.
TEST(DumpStructHostile, PeComdatSectionWithoutSymbolsIsNotHandedToLibbfd) {
    auto object = [](uint32_t symbols, uint32_t table) {
        std::string o(20 + 40 + 18, '\0');
        qt::putLe16(o, 0, 0x14C);  // i386
        qt::putLe16(o, 2, 1);      // one section
        qt::putLe32(o, 8, table);  // symbol table (libbfd counts none without one)
        qt::putLe32(o, 12, symbols);
        o.replace(20, 5, ".text");
        qt::putLe32(o, 20 + 36, 0x60001020);  // code, COMDAT, execute, read
        if (symbols) o.replace(60, 5, ".text");
        return o;
    };
    qt::TempDir dir;
    dir.write("bare.obj", object(0, 0));
    dir.write("untabled.obj", object(1, 0));
    dir.write("named.obj", object(1, 60));
    TestDumper dump;
    for (const char* file : {"bare.obj", "untabled.obj"}) {
        const Dumped bare = dump(dir.file(file), "S", {1});
        EXPECT_EQ(-1, bare.rc);
        EXPECT_NE(std::string::npos, bare.err.find(": section .debug_info not found\n")) << file << bare.err;
    }
    const Dumped named = dump(dir.file("named.obj"), "S", {1});
    EXPECT_EQ(-1, named.rc);
    EXPECT_NE(std::string::npos, named.err.find("section not found; filename=")) << named.err;
}

}  // namespace
