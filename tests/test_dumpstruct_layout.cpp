// Compiled layouts of the structure dumper: a layout made by a name's first dump prints every
// later payload of it, whatever its length. The walk over the DWARF types (a dumper without
// layouts) is the reference: for every producer of the matrix, every type of a broad fixture and
// payloads of every length, both print the same text, status and diagnostics, the output and value
// limits included. Texts written out here come from the printing rules.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "struct_dump/dumper.h"
#include "support/walk_reference.h"
#include "base/writer.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"

namespace {

struct Dumped {
    int rc;
    std::string out, err;
};

// A dumper on memory writers that keeps its images and layouts from dump to dump.
class MemoryDumper {
public:
    explicit MemoryDumper(bool layouts) : dumper_(err_, layouts ? nullptr : &qt::WALK_REFERENCE) {}
    Dumped operator()(const std::string& image, const char* name, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> copy(bytes);  // exactly this long, for the sanitizer build
        Writer out;
        err_.clear();
        const int rc = dumper_.dump(out, copy.empty() ? nullptr : copy.data(), name, image.c_str(),
                                    static_cast<unsigned>(copy.size()));
        return {rc, out.str(), err_.str()};
    }
    const DumpStruct::Dumper& dumper() const { return dumper_; }

private:
    Writer err_;
    DumpStruct::Dumper dumper_;
};

// Where two texts first differ, with a little context, instead of megabytes of both.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t from = at > 80 ? at - 80 : 0;
    return "at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size()) + ":\nwalk:   ..." + a.substr(from, 160) + "\nlayout: ..." + b.substr(from, 160);
}

// Every shape the printer knows, for every producer: base types, bit fields (packed, signed,
// wide, a unit reaching past the structure), enumerations (negative, one- and two-byte, above
// 2^31, duplicate values), qualifiers, nested and anonymous structures and unions, discriminated
// unions, counted and trailing arrays, arrays of arrays, of typedefs, of structures with bit
// fields and of empty structures, "__" and "$" members, and top-level typedefs of a scalar, an
// array and an enumeration. The last three types are ones the walk fails on.
const char* const LAYOUT_SOURCE = R"(
typedef unsigned char U8;
typedef unsigned short U16;
typedef unsigned int U32;
typedef U16 TNumberOfItems;
typedef enum { RED, GREEN, BLUE = 5, NEG = -2 } EColor;
typedef enum __attribute__((packed)) { SMALL = 1, BIG = 200 } EByte;
typedef enum __attribute__((packed)) { EShort_Minus = -300, EShort_Plus = 300 } EShort;
typedef enum { EBig_Low = 1, EBig_High = 0x80000001u } EBig;
typedef enum { DUP_A = 1, DUP_B = 1, DUP_C = 2 } EDup;
typedef enum { EDiscU_Config, EDiscU_Data, EDiscU_ConfigData, EPlain } EDisc;
typedef union { U32 Config; U16 Data; struct { U8 a, b; } ConfigData; } UDisc;
typedef struct { short delta; unsigned char code; } SItem;
typedef struct { U32 count; SItem items[1]; } SCounted;
typedef unsigned char TRow[3];
typedef const volatile TRow TCRow;
typedef struct { unsigned int u3 : 3; int s5 : 5; _Bool b1 : 1; EColor e3 : 3; unsigned int rest : 20;
    signed char sc : 4; unsigned char uc : 3; _Bool b2 : 1; unsigned long long wide : 40;
    long long swide : 24; EByte eb : 8; } SBits;
SBits g_bits;
typedef struct __attribute__((packed)) { unsigned char h[7]; unsigned long long x : 12; unsigned char tail; } SPackedBits;
SPackedBits g_packedBits;
typedef struct { unsigned char head; unsigned long long lo : 24, mid : 28, top : 12; } SEndBits;
SEndBits g_endBits;
typedef struct { unsigned char u8; signed char s8; char c; _Bool b; unsigned short u16; short s16;
    U32 u32; int s32; unsigned long long u64; long long s64; float f; double d; long double ld;
    void *p; const int *q; EColor e; EByte eb; EShort es; EBig ebig; EDup dup;
    const volatile unsigned short cv; } SScalars;
SScalars g_scalars;
typedef struct { EDisc kind; UDisc body; EDisc kind2; UDisc body2; TNumberOfItems n; SItem items[3];
    UDisc arr[2]; EDisc kind3; struct { UDisc inner; } notAUnion; } SDisc;
SDisc g_disc;
typedef struct { TNumberOfItems n0; U8 a0[4]; TNumberOfItems n3; U8 a3[10]; U16 plain; U8 ap[2];
    U32 __gap; SCounted nested; U32 n; SItem tail[1]; } SCounts;
SCounts g_counts;
typedef struct { U8 m[2][3]; TRow t[2]; TCRow ct[2]; U8 five[1][1][1][2][1]; SBits bits[2];
    struct { U8 x; union { U16 h; U8 b[2]; }; } anon[2]; U32 a$b; } SArrays;
SArrays g_arrays;
struct SNone {};
typedef struct { SItem one; } SWrap;
typedef SWrap TWrap;
typedef const TWrap TWrap2;
typedef struct { TWrap2 w[2]; struct SNone e[3]; U8 after; TNumberOfItems n; U32 last[1]; } SNestedTypedefs;
SNestedTypedefs g_nestedTypedefs;
typedef SCounted TCountedAlias;
TCountedAlias g_countedAlias;
typedef U32 TRootWord;
TRootWord g_rootWord;
typedef SItem TRootItems[2][2];
TRootItems g_rootItems;
typedef EColor TRootColor;
TRootColor g_rootColor;

typedef enum { MOD_QPSK, MOD_QAM16, MOD_QAM64, MOD_QAM256 } EModulation;
typedef enum { EDiscU_Localized, EDiscU_Distributed } EAllocationType;
typedef struct { U8 firstPrb; U8 numOfPrb; } SLocalized;
typedef struct { U32 rbgBitmap; } SDistributed;
typedef union { SLocalized Localized; SDistributed Distributed; } UAllocation;
typedef struct {
    U16 crnti; U8 harqProcess : 4; U8 newData : 1; U8 redundancyVersion : 2; U8 spare : 1;
    EModulation modulation; U32 transportBlockSize; short powerOffset; EAllocationType allocationType;
    UAllocation allocation; U8 precoding[2][4];
} SPdschUe;
typedef struct {
    U32 cellId; U16 sfn; U8 subframe; U8 cfi; float referencePower; TNumberOfItems numOfUe;
    SPdschUe ue[8]; U32 numOfExtra; U32 extra[1];
} SPdschReq;
SPdschReq g_pdsch;

typedef struct { int six[1][1][1][1][1][1]; } SSixDims;
SSixDims g_six;
typedef struct { U8 first; _Complex float z; } SComplex;
SComplex g_complex;
typedef struct { int n; int flex[]; } SFlex;
SFlex g_flex;
)";

struct TypeCase {
    const char* name;
    size_t longest;  // payload lengths swept: 0 up to this (beyond the type's size)
};

const TypeCase TYPE_CASES[] = {
    {"SBits", 40},       {"SPackedBits", 24},     {"SEndBits", 24},  {"SScalars", 96},
    {"SDisc", 72},       {"SCounts", 80},         {"SArrays", 96},   {"SNestedTypedefs", 48},
    {"TCountedAlias", 40}, {"TRootWord", 8},      {"TRootItems", 24}, {"TRootColor", 8},
    {"SPdschReq", 300},  {"SSixDims", 8},         {"SComplex", 16},  {"SFlex", 12},
};

// Payload bytes: random, small (counts and enumerators in range, so that arrays are counted and
// unions discriminated), or mostly zero.
std::vector<uint8_t> payload(std::mt19937& rng, size_t length, unsigned mode) {
    std::vector<uint8_t> b(length);
    for (auto& x : b) {
        const uint32_t r = rng();
        x = static_cast<uint8_t>(mode == 0 ? r : mode == 1 ? r % 4 : (r & 0x100) ? r : 0);
    }
    return b;
}

class DumpStructLayoutProducers : public testing::TestWithParam<size_t> {
protected:
    const qt::Producer& producer() const { return qt::producers()[GetParam()]; }
};

INSTANTIATE_TEST_SUITE_P(Matrix, DumpStructLayoutProducers, testing::Range<size_t>(0, qt::producers().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return qt::producers()[i.param].name; });

// Two rounds over every type: the first dump of a name (which makes its layout) has no payload,
// the later ones every length up to beyond the type and random contents; the second round runs
// from the kept layouts in another order of lengths.
TEST_P(DumpStructLayoutProducers, LayoutsPrintWhatTheWalkPrints) {
    qt::TempDir dir;
    for (int version : qt::dwarfVersions()) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const std::string so = qt::compileBy(dir, "layout" + std::to_string(version), LAYOUT_SOURCE, producer(), version);
        ASSERT_FALSE(so.empty());
        MemoryDumper walk(false), layout(true);
        std::mt19937 rng(20261214u + static_cast<unsigned>(version));
        for (int round = 0; round < 2; ++round) {
            for (const TypeCase& t : TYPE_CASES) {
                SCOPED_TRACE(t.name);
                std::vector<size_t> lengths;
                for (size_t n = 0; n <= t.longest; ++n) lengths.push_back(round == 0 ? n : t.longest - n);
                for (int k = 0; k < 8; ++k) lengths.push_back(t.longest);
                unsigned failures = 0;
                for (size_t i = 0; i < lengths.size() && failures < 3; ++i) {
                    const std::vector<uint8_t> bytes = payload(rng, lengths[i], static_cast<unsigned>(i % 3));
                    const Dumped w = walk(so, t.name, bytes);
                    const Dumped l = layout(so, t.name, bytes);
                    if (w.rc != l.rc || w.out != l.out || w.err != l.err) {
                        ++failures;
                        ADD_FAILURE() << "length " << bytes.size() << " mode " << i % 3 << ": status " << w.rc
                                      << "/" << l.rc << "\n" << firstDifference(w.out, l.out) << "\n"
                                      << firstDifference(w.err, l.err);
                    }
                }
                EXPECT_TRUE(layout.dumper().printsFromLayout(t.name, so.c_str()));
            }
        }
    }
}

// The limits of a dump through a layout: the output stops at the same byte as the walk's, at
// whichever piece of a line that falls, and the value count at the same value; both end in
// the STOP mark after the walk's diagnostic.
std::string limitsSource() {
    std::string s = R"(
typedef unsigned char U8;
typedef enum { RED, GREEN, BLUE = 5, NEG = -2 } EColor;
typedef struct { short delta; unsigned char code; } SItem;
typedef struct { U8 bytes[1000000]; } SManyBytes;
SManyBytes g_manyBytes;
typedef struct { SItem itemsUnderALongerName[250000]; } SManyItems;
SManyItems g_manyItems;
typedef struct { EColor colours[400000]; } SManyColours;
SManyColours g_manyColours;
struct SNone {};
typedef struct SNone E0;
)";
    // 89 typedef hops above an empty structure: each element costs 91 printer calls and reads
    // nothing, so the value count ends the dump.
    for (int i = 1; i <= 89; ++i) s += "typedef E" + std::to_string(i - 1) + " E" + std::to_string(i) + ";\n";
    return s + "typedef struct { E89 many[20000]; } SManyCalls;\nSManyCalls g_manyCalls;\n";
}

TEST(DumpStructLayoutLimits, OutputAndValueLimitsStopWhereTheWalkStops) {
    qt::TempDir dir;
    const std::string so = qt::compileFixture(dir, "limits", limitsSource());
    ASSERT_FALSE(so.empty());
    MemoryDumper walk(false), layout(true);
    std::mt19937 rng(7);
    const struct {
        const char* name;
        size_t length;
        const char* diagnostic;
    } cases[] = {
        {"SManyBytes", 1000000, "dump longer than 10000000 characters, stopped\n"},
        {"SManyItems", 1000000, "dump longer than 10000000 characters, stopped\n"},
        {"SManyColours", 1600000, "dump longer than 10000000 characters, stopped\n"},
        {"SManyCalls", 4, "more than 1000000 values in one dump, stopped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A few contents: the limit falls on another piece of a line each time.
        for (int k = 0; k < 3; ++k) {
            const std::vector<uint8_t> bytes = payload(rng, c.length, static_cast<unsigned>(k));
            const Dumped w = walk(so, c.name, bytes);
            const Dumped l = layout(so, c.name, bytes);
            EXPECT_TRUE(layout.dumper().printsFromLayout(c.name, so.c_str()));
            EXPECT_EQ(-3, l.rc);
            EXPECT_EQ(w.rc, l.rc);
            EXPECT_TRUE(w.out == l.out) << firstDifference(w.out, l.out);
            EXPECT_EQ(w.err, l.err);
            const std::string head = "Error in dumpStruct line ";
            EXPECT_EQ(0u, l.err.find(head)) << l.err;
            EXPECT_NE(std::string::npos, l.err.find(std::string(": ") + c.diagnostic)) << l.err;
            const std::string stop = " = ...STOP\n";
            ASSERT_GT(l.out.size(), stop.size());
            EXPECT_EQ(stop, l.out.substr(l.out.size() - stop.size()));
        }
    }
}

// One layout for payloads of every length: made by a dump cut inside the second element of a
// counted array, it prints a full payload, then another cut, then full payloads whose counts and
// discriminators differ. i386 layout: n @0, e[i] @4 + 12 i: bit fields @+0 (lo 0-3, hi 4-6, on
// 7), kind @+4, value @+8.
TEST(DumpStructLayoutReuse, OneLayoutPrintsCutAndFullPayloadsOfEveryCount) {
    const char* const source = R"(
typedef unsigned short TNumberOfItems;
typedef enum { EDiscU_Short, EDiscU_Word, EOther } EKind;
typedef union { unsigned short Short; unsigned int Word; } UValue;
typedef struct { unsigned char lo : 4; unsigned char hi : 3; _Bool on : 1; EKind kind; UValue value; } SEntry;
typedef struct { TNumberOfItems n; SEntry e[3]; } SLayoutCase;
SLayoutCase g_case;
)";
    qt::TempDir dir;
    const std::string so = qt::compileFixture(dir, "reuse", source);
    ASSERT_FALSE(so.empty());
    auto entry = [](uint8_t bits, uint32_t kind, uint32_t value) {
        std::vector<uint8_t> b = {bits, 0, 0, 0};
        for (uint32_t v : {kind, value})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    };
    auto message = [&](uint16_t n, std::initializer_list<std::vector<uint8_t>> entries) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
        for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
        return b;
    };
    const std::vector<uint8_t> two = message(2, {entry(0xB5, 1, 0x12345678), entry(0x2A, 0, 0xCAFE0041), entry(0, 2, 0)});
    const std::vector<uint8_t> cut(two.begin(), two.begin() + 4 + 12 + 6);  // inside e[1].kind
    const std::vector<uint8_t> three = message(3, {entry(0x0F, 2, 0x00010002), entry(0xF0, 1, 7), entry(0x80, 0, 0x41)});

    const std::string head = "SLayoutCase = \n{\n";
    const std::string e0 =
        "    e[0] = \n"
        "    {\n"
        "        lo = 0x05 = 5\n"
        "        hi = 0x03 = 3\n"
        "        on = true\n"
        "        kind = 1 = EDiscU_Word\n"
        "        value = \n"
        "        {\n"
        "            Word = 0x12345678 = 305419896\n"
        "        }\n"
        "    }\n";
    const std::string e1Start =
        "    e[1] = \n"
        "    {\n"
        "        lo = 0x0A = 10\n"
        "        hi = 0x02 = 2\n"
        "        on = false\n"
        "        kind = ";
    const std::string cutText = head + "    n = 0x0002 = 2\n" + e0 + e1Start.substr(0, e1Start.size() - 3) + " = ...STOP\n";
    const std::string twoText = head + "    n = 0x0002 = 2\n" + e0 + e1Start +
                                "0 = EDiscU_Short\n"
                                "        value = \n"
                                "        {\n"
                                "            Short = 0x0041 = 65\n"
                                "        }\n"
                                "    }\n"
                                "}\n";
    const std::string threeText = head +
                                  "    n = 0x0003 = 3\n"
                                  "    e[0] = \n"
                                  "    {\n"
                                  "        lo = 0x0F = 15\n"
                                  "        hi = 0x00 = 0\n"
                                  "        on = false\n"
                                  "        kind = 2 = EOther\n"
                                  "        value = \n"
                                  "        {\n"
                                  "            Short = 0x0002 = 2\n"
                                  "            Word = 0x00010002 = 65538\n"
                                  "        }\n"
                                  "    }\n"
                                  "    e[1] = \n"
                                  "    {\n"
                                  "        lo = 0x00 = 0\n"
                                  "        hi = 0x07 = 7\n"
                                  "        on = true\n"
                                  "        kind = 1 = EDiscU_Word\n"
                                  "        value = \n"
                                  "        {\n"
                                  "            Word = 0x00000007 = 7\n"
                                  "        }\n"
                                  "    }\n"
                                  "    e[2] = \n"
                                  "    {\n"
                                  "        lo = 0x00 = 0\n"
                                  "        hi = 0x00 = 0\n"
                                  "        on = true\n"
                                  "        kind = 0 = EDiscU_Short\n"
                                  "        value = \n"
                                  "        {\n"
                                  "            Short = 0x0041 = 65\n"
                                  "        }\n"
                                  "    }\n"
                                  "}\n";
    MemoryDumper dump(true);
    const struct {
        const std::vector<uint8_t>* bytes;
        int rc;
        const std::string* text;
    } steps[] = {{&cut, -3, &cutText}, {&two, 0, &twoText}, {&cut, -3, &cutText}, {&three, 0, &threeText},
                 {&two, 0, &twoText}};
    for (const auto& s : steps) {
        SCOPED_TRACE(&s - steps);
        const Dumped d = dump(so, "SLayoutCase", *s.bytes);
        EXPECT_EQ(s.rc, d.rc);
        EXPECT_EQ(*s.text, d.out);
        EXPECT_EQ("", d.err);
        EXPECT_TRUE(dump.dumper().printsFromLayout("SLayoutCase", so.c_str()));
    }
}

}  // namespace
