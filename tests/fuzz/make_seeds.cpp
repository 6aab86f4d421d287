// Writes the seed corpora of the fuzz targets from the tests' builders: dumps (qt::Dump), TI COFF
// and ELF images (qt::CoffImage, qt::ElfImage with a run-length compressed ".cinit") and gcc -m32
// images with DWARF. Usage: fuzz_make_seeds CORPUS_FOLDER (scripts/fuzz.sh --seeds runs it).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fmt_image.h"
#include "support/dump_builder.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"
#include "support/image_fixtures.h"

namespace {

using Words = std::vector<uint32_t>;
// Set by main before the first put(), which builds its paths from it.
std::string root;

// mkdir fails without effect when the target's folder is already there, so its result is not
// needed. The bytes go out by the string's size, NULs included.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    mkdir((root + "/" + target).c_str(), 0755);
    std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// Every kind of entry the walk knows, a tick sync first so that times are printed.
qt::Dump mixedDump() {
    // Returned without the validity flag, so that a caller can change the State Info or
    // autoCurrOffset before it calls validity().
    qt::Dump d;
    d.tickSync(0x1000, 0, qt::tcplTime(1, 2, 3, 4));
    d.entry(1, 0x1100, 0, 0xcafe).entry(2, 0x1101, 0, 0xcafe).entry(10, 0x1102, 0, 0xbeef);
    d.entryData(4, 0x1200, 0, 0, {0x0021, 1, 2, 3, 4, 5, 6});
    d.entryData(3, 0x1201, 0, 0, {0x0020, 7, 8});
    d.entryData(5, 0x1300, 0, 0x10, {1, 2});
    d.entryData(6, 0x1301, 0, 0, qt::textWords("hello"));
    d.entry(8, 0x1302, 0, 0x77);
    d.entry(13, 0x1303, 0, 0x1234);
    d.entryData(15, 0x1304, 0, 0, {9, 9});
    d.entryData(25, 0x1305, 0, 2, {1, 2, 3});
    d.entryData(26, 0x1306, 0, 0, {0x20, 1});
    d.entryData(27, 0x1307, 0, 0, {0x20, 1, 2});
    d.entryData(40, 0x1308, 0, 0, {1});
    d.tickSync(0x2000, 0, qt::tcplTime(1, 3, 0, 0));
    d.entry(1, 0x2001, 0, 0xcafe);
    return d;
}

void dumpSeeds() {
    // The variants share one body and differ in the State Info, which build() appends after it;
    // fields may therefore be set after the entries.
    qt::Dump plain = mixedDump();
    plain.validity();
    qt::Dump phy = mixedDump();
    phy.si.targetSwVersion = "PHY_SW";
    phy.validity();
    qt::Dump arm = mixedDump();
    arm.si.dspType = 18;
    arm.si.cpuFrequency = 1000000;
    arm.validity();
    // Wrapped ring: the newest entries at the front, older ones after the flag up to wrapOffset.
    qt::Dump wrapped;
    // Two entries of 5 words put the flag at index 10, which validity() stores in currOffset. The
    // extra word is at 11, the older entries fill 12 to 21, and wrapOffset becomes 22.
    wrapped.entry(1, 0x3000, 0, 1).entry(2, 0x3001, 0, 1).validity();
    wrapped.word(0x12345678);
    wrapped.entry(1, 0x2000, 0, 2).entry(2, 0x2001, 0, 2);
    wrapped.si.wrapOffset = wrapped.pos();
    // Freeze failure: no flag where currOffset points.
    qt::Dump broken = mixedDump();
    // Must come before validity(), which would otherwise replace the 3. Word 3 is the high tick
    // word of the first entry, a 0.
    broken.autoCurrOffset = false;
    broken.si.currOffset = 3;
    broken.validity();

    const std::vector<std::pair<std::string, qt::Dump*>> dumps = {
        {"plain", &plain}, {"phy", &phy}, {"arm", &arm}, {"wrapped", &wrapped}, {"broken", &broken}};
    // dump_walk: option bytes, then the binary dump.
    const std::vector<std::pair<std::string, std::string>> options = {
        {"none", std::string("\x00\x00", 2)}, {"strict_sync", std::string("\x13\x01", 2)},
        {"stream", std::string("\x08\x00", 2)}, {"nostruct_mac", std::string("\x04\x03", 2)},
        {"timeline", std::string("\x20\x00", 2)}, {"timeline_sync_csv_phy", std::string("\x32\x01", 2)},
        {"resync", std::string("\x40\x00", 2)}};
    // Five dumps with seven option pairs give 35 dump_walk seeds, named like "plain_none". The
    // length 2 given with each option literal keeps its NUL bytes. The ASCII seeds carry no option
    // bytes.
    for (const auto& d : dumps) {
        const std::string bin = d.second->binary();
        for (const auto& o : options) put("dump_walk", d.first + "_" + o.first, o.second + bin);
        put("ascii_dump", d.first + ".txt", d.second->ascii());
    }
}

// stream_decode: option bytes (flags, -SC and N - 2 shifted by 2, first number), then the stream
// files separated by "|NEXTFILE|".
void streamSeeds() {
    // The number goes into ticks and parameters so that each file's entries can be told apart:
    // file 8 has its tick sync at 0x800 and entries at 8000 and 8001.
    auto file = [](uint32_t number) {
        qt::Dump d;
        d.tickSync(0x100 * number, 0, qt::tcplTime(1, 2, 3, number));
        d.entry(1, 1000 * number, 0, number).entry(2, 1000 * number + 1, 0, number);
        return d;
    };
    auto seed = [](uint8_t flags, uint8_t modes, uint8_t first, const std::vector<std::string>& files) {
        std::string s{static_cast<char>(flags), static_cast<char>(modes), static_cast<char>(first)};
        // The separator goes between files only; one at the end would make the target write an
        // additional empty file.
        for (size_t i = 0; i < files.size(); ++i) s += (i ? "|NEXTFILE|" : "") + files[i];
        return s;
    };
    std::vector<std::string> four, ascii;
    // Numbers 8 to 11 match the first number 8 given to most of the seeds below.
    for (uint32_t n = 8; n < 12; ++n) {
        four.push_back(file(n).binary());
        ascii.push_back(file(n).ascii());
    }
    // The target adds 2 to the three bits from bit 2 up, so 1 means 3 files and 3 means 5.
    const uint8_t n3 = 1 << 2, n5 = 3 << 2;
    // N is 3 and four files exist, so file 11 lies beyond the run as its following file.
    put("stream_decode", "following", seed(0, n3, 8, four));
    // N is 2 + 2 = 4, just the number of files there are.
    put("stream_decode", "exact_count", seed(0x02, 2 << 2, 8, four));
    // Bit 5 makes the target skip a number after the first file: the names get 8, 10, 11 and 12.
    put("stream_decode", "hole", seed(0x20, n3, 8, four));
    // N is 5 with two files present; bit 4 also picks the names without "hbstr".
    put("stream_decode", "fewer", seed(0x10, n5, 8, {four[0], four[1]}));
    put("stream_decode", "ascii", seed(0x08, n3, 1, ascii));
    // An entry cut in two: its data goes on at the head of the next file.
    qt::Dump phy = mixedDump();
    phy.si.targetSwVersion = "PHY_SW";
    const std::string whole = phy.binary();
    // Division binds before the mask, so this is half the size rounded down to a whole word. The
    // dump has 119 body words and 61 of State Info, 720 bytes; the cut at 360 is word 90, the
    // length word of the EntryId 26 entry. Changing mixedDump() moves the cut, perhaps onto an
    // entry boundary.
    const size_t cut = whole.size() / 2 & ~size_t(3);
    put("stream_decode", "spanned_phy_csv", seed(0x40, 1 | n3, 20, {whole.substr(0, cut), whole.substr(cut), four[2]}));
    qt::Dump arm = mixedDump();
    arm.si.dspType = 18;
    arm.si.cpuFrequency = 1000000;
    put("stream_decode", "arm_then_dsp_mac", seed(0x05, 3 | n3, 30, {arm.binary(), four[1], four[2], four[3]}));
}

void formattedSeeds() {
    auto a = [](size_t i) { return qf::fmtAddr(i); };
    qt::Dump d;
    d.si.targetSwVersion = "MAC";
    // In the EntryId 19 entries the parameter counts the words after the address: 2 here, for 1
    // and -2.
    d.entryData(19, 0x10, 0, 2, {a(0), 1, static_cast<uint32_t>(-2)});
    d.entryData(19, 0x11, 0, 1, {a(1), a(9)});
    d.entryData(19, 0x12, 0, 4, {a(3), 1, 2, 3, 4});
    // A double takes two words, low one first, so two doubles make the parameter 4.
    d.entryData(19, 0x13, 0, 4, {a(4), qt::loWord(3.14159), qt::hiWord(3.14159), qt::loWord(2.5), qt::hiWord(2.5)});
    d.entryData(19, 0x14, 0, 2, {a(5), 7, 42});
    d.entryData(19, 0x15, 0, 9, {a(6), 1, 2, 3, 4, 'x', 6, 7, 8, 9});
    d.entryData(19, 0x16, 0, 0, {a(7)});
    d.entryData(19, 0x17, 0, 0, {a(8)});
    d.entryData(19, 0x18, 0, 2, {a(12), 1, 2});
    d.entryData(19, 0x19, 0, 4, {a(13), a(9), a(9), a(9), 0});
    d.entryData(19, 0x1A, 0, 1, {a(15), 5});
    // Here the format address is the parameter, and the data holds other words.
    d.entryData(21, 0x20, 0, a(2), {9, a(9), 5});
    d.entryData(22, 0x21, 0, a(14), {1, a(9), a(10), 4});
    // Adding the id gives each entry its own tick and keeps ticks rising: 0x3E to 0x42 here, 0x4B
    // to 0x57 in the next loop, then 0x60.
    for (uint16_t id = 28; id <= 32; ++id) d.entryData(id, 0x22 + id, 0, a(0), {1, 2, 3});
    for (uint16_t id : {11, 12, 16, 17, 18, 23}) d.entryData(id, 0x40 + id, 0, 0x2000, {a(9), 1, 2, 3});
    d.entryData(33, 0x60, 0, 0, {a(10), 2});
    d.entryData(33, 0x61, 0, 0, {a(11), 5});
    d.entry(1, 0x99, 0, 0xcafe).validity();
    const std::string bin = d.binary();
    // The target's option byte comes first; it is built by count because a plain "\0" literal
    // would add nothing.
    put("formatted_entries", "all", std::string(1, '\0') + bin);
    put("formatted_entries", "all_strict_sync", std::string(1, '\3') + bin);
}

// A gcc -m32 image of `source` built with `flags` (words apart by spaces); the seeds cannot be
// written without it.
std::string compile(const qt::TempDir& dir, const std::string& name, const std::string& source,
                    const std::string& flags) {
    std::vector<std::string> words;
    std::istringstream in(flags);
    for (std::string w; in >> w;) words.push_back(w);
    const std::string so = qt::compileFixture(dir, name, source, words);
    // Ends the whole program with status 1 rather than writing an empty seed.
    if (so.empty()) std::exit(1);
    return qt::readFile(so);
}

// Awkward types for the DWARF reader: a chain of typedefs, an array of 123456 words (493824 bytes)
// and a struct that points to itself. Each has a global, because gcc by default leaves unused
// types out of the debug information.
const char* const kHostile = R"(
typedef int TA;
typedef TA TB;
typedef struct { TB v; } SCyclic;
SCyclic g_cyclic;
typedef struct { unsigned int w[123456]; } SHugeWords;
SHugeWords g_words;
typedef struct SSelf { int before; struct SSelf* next; int after; } SSelf;
SSelf g_self;
)";

void imageSeeds() {
    qt::TempDir dir;
    const std::string ex2 = compile(dir, "ex2", qt::EXAMPLE_SOURCE, "-gdwarf-2");
    const std::string ex4 = compile(dir, "ex4", qt::EXAMPLE_SOURCE, "-gdwarf-4");
    const std::string ex5 = compile(dir, "ex5", qt::EXAMPLE_SOURCE, "-gdwarf-5");
    const std::string hostile = compile(dir, "hostile", kHostile, "-gdwarf-4");
    put("dumpstruct", "example_dwarf2", ex2);
    put("dumpstruct", "example_dwarf4", ex4);
    put("dumpstruct", "example_dwarf5", ex5);
    put("dumpstruct", "hostile_dwarf4", hostile);
    // Types in type units, and compressed sections (zlib by gcc, zstd by objcopy).
    put("dumpstruct", "type_units_dwarf4", compile(dir, "tu4", qt::EXAMPLE_SOURCE, "-gdwarf-4 -fdebug-types-section"));
    put("dumpstruct", "type_units_dwarf5", compile(dir, "tu5", qt::EXAMPLE_SOURCE, "-gdwarf-5 -fdebug-types-section"));
    put("dumpstruct", "compressed_zlib", compile(dir, "gz", qt::EXAMPLE_SOURCE, "-gz"));
    {
        std::string out;
        const std::string zstd = dir.file("zstd.so");
        // Reads the ex4.so left in the folder by the DWARF 4 compile above, so that compile must
        // come first and keep its name.
        if (qt::runTool({"objcopy", "--compress-debug-sections=zstd", dir.file("ex4.so"), zstd}, &out) != 0) std::exit(1);
        put("dumpstruct", "compressed_zstd", qt::readFile(zstd));
    }
    // The DWARF 4 sections of ex4 again, in a COFF container instead of ELF.
    put("dumpstruct", "example_coff",
        qt::tiCoff({{".debug_info", qt::elfSection(ex4, ".debug_info")},
                    {".debug_abbrev", qt::elfSection(ex4, ".debug_abbrev")}},
                   qt::elfSection(ex4, ".debug_str")));

    // The linker flag pins .fmt to a fixed address, so the seed does not depend on the linker's
    // own layout.
    put("image_loader", "gcc_elf", std::string(1, '\0') + compile(dir, "fmt", qf::fmtSource(),
                                                                 "-Wl,--section-start=.fmt=0x20000"));
    qt::CoffImage c;
    c.sections.push_back({".text", 0x00800000, std::string(32, '\x90'), 0x20});
    // The explicit length keeps the inner NULs; 30 also counts the literal's closing NUL after
    // "tail".
    c.sections.push_back({".const", 0x00810000, std::string("fmt one %d\0line a\nline b\0tail", 30), 0x40});
    // Same address as .const, so two sections claim the same bytes.
    c.sections.push_back({".shadow", 0x00810000, std::string("shadow text\0", 12), 0x40});
    c.symbols.push_back({"_main", 0x00800000});
    // Longer than the 8 characters a COFF symbol entry holds itself, so the name has to go through
    // the string table.
    c.symbols.push_back({"_c_int00_very_long_name", 0x00800010});
    put("image_loader", "coff", std::string(1, '\0') + c.build());

    uint32_t base = 0;
    // The first record holds 16 bytes with a run of eight zeros for the run-length coder. Its
    // target, 0x00900000, is also where .fardata lies, so that address has contents from both the
    // file and the record.
    const std::vector<qt::CinitRecord> recs = {
        {qt::rleEncode(std::vector<uint8_t>{'r', 'u', 'n', ' ', '%', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0}, 0xFE),
         0x00900000},
        {{0x01, 0xFE, 0x41, 0xFE, 0x00, 0x00, 0x00}, 0x00910000}};
    qt::ElfImage e;
    e.sections.push_back({".text", 0x00800000, std::string(64, '\x11'), 6});
    // Fills in base, which the __TI_CINIT_Base symbol below needs, so this line must stay ahead of
    // it.
    e.sections.push_back({".cinit", 0x00880000, qt::cinitSection(0x00880000, recs, &base), 2});
    e.sections.push_back({".fardata", 0x00900000, std::string("file text A\nline two\0", 21), 3});
    e.symbols.push_back({"main", 0x00800000});
    e.symbols.push_back({"__TI_CINIT_Base", base});
    put("image_loader", "ti_elf_cinit", std::string(1, '\0') + e.build());
    put("image_loader", "ti_elf_cinit_arm", std::string(1, '\1') + e.build());
    // No image here: after the option byte come the same seven bytes as in the second record
    // above.
    put("image_loader", "block", std::string("\x02\x01\xFE\x41\xFE\x00\x00\x00", 8));
}

void textSeeds() {
    auto args = [](const std::string& fmt, const Words& w) {
        // Byte 0x80 is 128, for which the target picks its 4096-byte room. The format follows up
        // to its NUL, then the words, lowest byte first.
        std::string s(1, '\x80');
        s += fmt;
        s.push_back('\0');
        for (uint32_t v : w)
            for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
        return s;
    };
    // Eleven conversions and eleven words; the 65 falls to %c as "A".
    put("target_printf", "ints", args("%d and %u %x %X %o %c %5d|%-5d|%+d|%hhd|%hd", {1, 2, 3, 4, 5, 65, 6, 7, 8, 9, 10}));
    put("target_printf", "wide", args("big %lld hex %llx %jd %Lf %qd", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Four words for five conversions: 3.14, then 2.0 (low word 0, high word 0x40000000). The last
    // three find no words left.
    put("target_printf", "float", args("pi %.3f, e %g %e %a %10.4G", {qt::loWord(3.14), qt::hiWord(3.14), 0, 0x40000000}));
    // Each star takes a word of its own: 5 is the width for 42, then 8 and 2 are width and
    // precision for the double made of two zeros.
    put("target_printf", "star", args("[%*d] [%-*.*f] %#x %#o % d", {5, 42, 8, 2, 0, 0, 3, 4, 5}));
    put("target_printf", "strings", args("%s %-5s|%.2s|%ls|%n %p %% %y", {1, 2, 3, 4, 5, 6}));
    // A room of 5 bytes cuts the text, and no words follow for %d. The literal is split because
    // "\x05abcdef" would read as one long hex escape.
    put("target_printf", "small_room", std::string("\x05" "abcdefgh %d\0", 13));

    // The ids in the rows below are all among those the phytxlog target's fixed dump logs, so each
    // row can be looked up; a new row should use one of them.
    const std::string head = "Log Id;Message Text;\"Output Type\";Var 1;Var 2;Var 3\n";
    put("phytxlog", "basic", head + "1;tx start;SysLog;cell;;\n2;UL grant;SysLog;ueIdx;rb;mcs\n7;empty;SysLog;;;\n");
    // A separator inside quotes, CRLF mixed with LF, and a last row with fewer fields than the
    // header.
    put("phytxlog", "crlf_quotes", head + "3;\"quoted; text\";SysLog;a;b;\r\n12;UL grant;SysLog;ueIdx;;\r\n99;x;y;z\n");
    // The columns stand in another order, so Log Id is the fourth field and the row's id is 1000.
    put("phytxlog", "reordered", "Var 1;\"Output x\";Message Text;Log Id;Var 2\nv;SysLog;moved;1000;w\n");
    put("phytxlog", "large_id", head + "65535;last;SysLog;a;b;c\n0;zero;SysLog;;;\n");

    std::string a = "Quarnel version 20.0 started\nDSP SW Version: A@1 C@2\n";
    // With the two lines above this makes 12 lines, so the a13 line is the thirteenth.
    for (int i = 3; i <= 12; ++i) a += "a" + std::to_string(i) + "\n";
    a += "<30.01 15:35:26.000000> a13 is dropped\n<30.01 15:35:26.000001>(t1) a trace one\n  header of the dump\n"
         "{\n  field1\n\n  field2\n}\nx\n<30.01 15:35:26.000003>(t3) a trace three\n";
    // Its traces interleave with those of a: stamp 2 falls between 1 and 3, and the t1 line is in
    // both files. Here 2 also stands before 1, out of order.
    std::string c = "c1\nDSP SW Version: core D@x\n";
    for (int i = 3; i <= 12; ++i) c += "c" + std::to_string(i) + "\n";
    c += "c13\n{\n<30.01 15:35:26.000002>(t2) c trace two\n<30.01 15:35:26.000001>(t1) a trace one\n  dump of c\n";
    const std::string b = "b1\n@DSP SW Version\n<30.01 15:35:26.000000> b in header\n";
    // NUL is where the target splits its input into files.
    put("merge", "three", a + std::string(1, '\0') + b + std::string(1, '\0') + c);
    put("merge", "one", a);

    // The target reads first 1, last 1 + 5 = 6 and count 3 % 8 + 1 = 4.
    put("stream_list", "numbered", std::string("\x01\x05\x03", 3) +
                                       "hbstr_p001.bin\nhbstr_p002.bin\nhbstr_p003.bin\nHBSTR_p004.bin\nother.txt\n");
    // Number 2 is missing, and 1000 has more than three digits; the range is 1 to 10, the count 5.
    put("stream_list", "hole", std::string("\x01\x09\x04", 3) + "x_hbstr_p001.bin\nx_hbstr_p003.bin\nx_hbstr_p1000.bin\n");
    put("stream_list", "no_hbstr", std::string("\x00\x02\x01", 3) + "dump_p000.bin\ndump_p001.bin\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    root = argv[1];
    // Makes one level only: the parent of the corpus folder must exist.
    mkdir(root.c_str(), 0755);
    dumpSeeds();
    streamSeeds();
    formattedSeeds();
    // Exits the program if gcc or objcopy fails, and the text seeds are then not written.
    imageSeeds();
    textSeeds();
    return 0;
}
