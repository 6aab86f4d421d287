// Target image loader: COFF images from the test writer, ELF images compiled by gcc and read back
// by binutils, and damaged images that must be refused without reading outside the file.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/writer.h"
#include "image/outfile.h"
#include "image/outfile_data.h"
#include "support/e2e.h"
#include "support/image_fixtures.h"

namespace {

std::string lookup(OutFileData* img, uint32_t addr, uint32_t len = 256) {
    std::vector<char> buf(len + 1, 'Z');
    char* r = getStringFromOutFile(img, addr, buf.data(), len);
    EXPECT_EQ(r, buf.data());
    return r;
}

// Loads `bytes` from a file of its own and keeps the handle for the test.
struct Loaded {
    qt::TempDir dir;
    std::string path;
    OutFileData* img = nullptr;
    std::string out;
    explicit Loaded(const std::string& bytes, const std::string& name = "dsp.out", bool isARM = false) {
        dir.write(name, bytes);
        path = dir.file(name);
        Writer loadOut;
        img = openOutFile(path.c_str(), isARM, loadOut);
        out = loadOut.str();
    }
    ~Loaded() { releaseOutFile(img); }
    bool refused() const { return img == nullptr && out == "problems reading outFile " + path + "\n"; }
};

qt::CoffImage coffImage() {
    qt::CoffImage c;
    c.sections.push_back({".text", 0x00800000, std::string(32, '\x90'), 0x20});
    c.sections.push_back({".const", 0x00810000, std::string("fmt one %d\0line a\nline b\0tail", 30), 0x40});
    // Starts exactly where .const ends.
    c.sections.push_back({".switch_tables", 0x0081001E, std::string("next section\0", 13), 0x40});
    // Overlaps .const: the earlier section wins.
    c.sections.push_back({".shadow", 0x00810000, std::string("shadow text\0", 12), 0x40});
    c.symbols.push_back({"_main", 0x00800000});
    c.symbols.push_back({"_c_int00_very_long_name", 0x00800010});
    return c;
}

TEST(ImageLoader, CoffSectionsSymbolsAndLookups) {
    qt::CoffImage c = coffImage();
    // A name of exactly 8 characters fills its name field: no NUL there, the next name right after.
    c.symbols.push_back({"_taskTx8", 0x00800018});
    c.symbols.push_back({"_idle", 0x0080001C});
    // Uninitialised data: no raw data in the file, whose header lies at the offset a lookup would read.
    c.sections.push_back({".bss", 0x00820000, "", 0x80, 0x100});
    Loaded l(c.build());
    ASSERT_NE(l.img, nullptr) << l.out;
    EXPECT_EQ(l.out, "out file " + l.path + " successfully loaded, format COFF\n");

    ASSERT_EQ(l.img->sections.size(), 5u);
    EXPECT_STREQ(outFileName(l.img, l.img->sections[1].nameOffset), ".const");
    EXPECT_STREQ(outFileName(l.img, l.img->sections[2].nameOffset), ".switch_tables");
    EXPECT_EQ(l.img->sections[1].address, 0x00810000u);
    EXPECT_EQ(l.img->sections[1].size, 30u);
    EXPECT_EQ(l.img->sections[1].flags, 0x40u);
    ASSERT_EQ(l.img->symbols.size(), 4u);
    EXPECT_STREQ(outFileName(l.img, l.img->symbols[0].nameOffset), "_main");
    EXPECT_STREQ(outFileName(l.img, l.img->symbols[1].nameOffset), "_c_int00_very_long_name");
    EXPECT_EQ(l.img->symbols[1].value, 0x00800010u);
    EXPECT_STREQ(outFileName(l.img, l.img->symbols[2].nameOffset), "_taskTx8");
    EXPECT_STREQ(outFileName(l.img, l.img->symbols[3].nameOffset), "_idle");
    // Task names: the symbol whose value is the task's address.
    EXPECT_STREQ(symbolAtAddress(l.img, 0x00800018), "_taskTx8");
    EXPECT_STREQ(symbolAtAddress(l.img, 0x0080001C), "_idle");

    EXPECT_EQ(lookup(l.img, 0x00810000), "fmt one %d");
    EXPECT_EQ(lookup(l.img, 0x00810004), "one %d");
    EXPECT_EQ(lookup(l.img, 0x0081000B), "line a\n");  // cut after its line feed
    EXPECT_EQ(lookup(l.img, 0x0081001E), "next section");  // section address + size is the next one's
    EXPECT_EQ(lookup(l.img, 0x0081002B), "");  // one past the last: no section's, whatever the file holds there
    EXPECT_EQ(lookup(l.img, 0x00820000), "");  // a section without contents in the file holds no text
    EXPECT_EQ(lookup(l.img, 0x00820000 + 50), "");
    EXPECT_EQ(lookup(l.img, 0x008200FF), "");
    EXPECT_EQ(lookup(l.img, 0x00810019), "tail");
    EXPECT_EQ(lookup(l.img, 0x0081000B, 4), "lin");
    EXPECT_EQ(lookup(l.img, 0x0081000B, 1), "");
    EXPECT_EQ(lookup(l.img, 0x00900000), "");
    EXPECT_EQ(lookup(l.img, 0x007FFFFF), "");
    EXPECT_EQ(lookup(nullptr, 0x00810000), "");
}

TEST(ImageLoader, TextRunsToTheEndOfTheFile) {
    qt::ElfImage e;
    e.sections.push_back({".const", 0x1000, "last words", 2});
    std::string bytes = e.build();
    // Move .const's contents to the very end of the file, without a NUL after them.
    const uint32_t shoff = qt::le32(bytes, 32);
    qt::putLe32(bytes, shoff + 40 + 16, static_cast<uint32_t>(bytes.size()));
    bytes += "last words";
    Loaded l(bytes);
    ASSERT_NE(l.img, nullptr) << l.out;
    EXPECT_EQ(lookup(l.img, 0x1000), "last words");
    EXPECT_EQ(lookup(l.img, 0x1005), "words");
}

TEST(ImageLoader, GccImageAgreesWithObjdump) {
    qt::TempDir dir;
    const std::string src =
        "const char fmt_counts[] = \"cell %d: %u frames, %x\";\n"
        "const char fmt_two_lines[] = \"first line\\nsecond line\";\n"
        "const char name_tx[] = \"TX power\";\n"
        "char buffer_data[] = \"writable %d\";\n"
        "int f(void) { return fmt_counts[0] + name_tx[0] + buffer_data[0] + fmt_two_lines[0]; }\n";
    std::string so = qt::compileFixture(dir, "fmt", src);
    auto syms = qt::nmSymbols(so);
    std::map<uint32_t, uint8_t> rodata = qt::objdumpSection(so, ".rodata");
    std::map<uint32_t, uint8_t> data = qt::objdumpSection(so, ".data");
    ASSERT_FALSE(rodata.empty());
    ASSERT_FALSE(data.empty());
    // The text objdump shows at `addr`, up to its NUL or after its first line feed.
    auto objdumpText = [](const std::map<uint32_t, uint8_t>& bytes, uint32_t addr) {
        std::string s;
        for (auto it = bytes.find(addr); it != bytes.end() && it->second != 0; ++it) {
            s += static_cast<char>(it->second);
            if (it->second == '\n') break;
        }
        return s;
    };

    const std::string path = dir.file("fmt.so");
    Writer loadOut;
    OutFileData* img = openOutFile(path.c_str(), false, loadOut);
    EXPECT_EQ(loadOut.str(), "out file " + path + " successfully loaded, format ELF\n");
    ASSERT_NE(img, nullptr);
    for (const char* name : {"fmt_counts", "fmt_two_lines", "name_tx"}) {
        ASSERT_TRUE(syms.count(name)) << name;
        uint32_t a = syms[name];
        EXPECT_EQ(lookup(img, a), objdumpText(rodata, a)) << name;
        EXPECT_EQ(lookup(img, a + 3), objdumpText(rodata, a + 3)) << name;
    }
    EXPECT_EQ(lookup(img, syms["fmt_counts"]), "cell %d: %u frames, %x");
    EXPECT_EQ(lookup(img, syms["fmt_two_lines"]), "first line\n");
    EXPECT_EQ(lookup(img, syms["buffer_data"]), objdumpText(data, syms["buffer_data"]));
    EXPECT_EQ(lookup(img, syms["buffer_data"]), "writable %d");
    releaseOutFile(img);
}

// Lookups are kept per image: asking for every address of a section twice, more addresses than
// the cache holds, must give what objdump shows each time, whether the text came from the file,
// from the cache, or from the file again because the cache had no room for it.
TEST(ImageLoader, RepeatedLookupsOfEveryAddressAgreeWithObjdump) {
    qt::TempDir dir;
    std::string src;
    for (int i = 0; i < 900; ++i)
        src += "const char t" + std::to_string(i) + "[] = \"text " + std::to_string(i) +
               (i % 3 ? " %d\\n" : " %u") + "\";\n";
    std::string so = qt::compileFixture(dir, "many", src);
    std::map<uint32_t, uint8_t> rodata = qt::objdumpSection(so, ".rodata");
    ASSERT_GT(rodata.size(), 2 * OUTFILE_CACHE_SLOTS);
    auto objdumpText = [&](uint32_t addr) {
        std::string s;
        for (auto it = rodata.find(addr); it != rodata.end() && it->second != 0; ++it) {
            s += static_cast<char>(it->second);
            if (it->second == '\n') break;
        }
        return s;
    };
    Loaded l(dir.read("many.so"));
    ASSERT_NE(l.img, nullptr) << l.out;
    for (int round = 0; round < 2; ++round)
        for (const auto& b : rodata) ASSERT_EQ(lookup(l.img, b.first), objdumpText(b.first)) << round << " " << b.first;
}

TEST(ImageLoader, ArmLoadPrintsNothing) {
    Loaded plain(coffImage().build());
    ASSERT_NE(plain.img, nullptr);
    Loaded arm(coffImage().build(), "dsp.out", true);
    ASSERT_NE(arm.img, nullptr);
    EXPECT_EQ(arm.out, "");
    EXPECT_EQ(lookup(arm.img, 0x00810000), "fmt one %d");
}

// A small ELF image with symbols, for the damage tests.
std::string elfBytes() {
    qt::ElfImage e;
    e.sections.push_back({".const", 0x1000, std::string("elf text\0", 9), 2});
    e.symbols.push_back({"sym_a", 0x1000});
    e.symbols.push_back({"__TI_CINIT_Base", 0x2000});
    return e.build();
}

// Offset of section header `i` of an image built by qt::ElfImage.
size_t sh(const std::string& b, int i) { return qt::le32(b, 32) + 40 * static_cast<size_t>(i); }

TEST(ImageLoader, DamagedImagesAreRefused) {
    using Patch = std::function<void(std::string&)>;
    const std::string coff = coffImage().build();
    const qt::CoffImage layout = coffImage();
    const uint32_t strOff = layout.stringTableOffset();
    struct Case {
        const char* what;
        bool isCoff;
        Patch patch;
    };
    const Case cases[] = {
        {"string table length below 4", true, [&](std::string& b) { qt::putLe32(b, strOff, 3); }},
        {"string table longer than the file", true, [&](std::string& b) { qt::putLe32(b, strOff, 0x10000); }},
        {"string table cut short", true, [&](std::string& b) { b.resize(b.size() - 3); }},
        {"symbol table larger than the file", true, [](std::string& b) { qt::putLe32(b, 12, 0x0FFFFFFF); }},
        {"symbol table offset beyond the file", true, [](std::string& b) { qt::putLe32(b, 8, 0xFFFFFFF0u); }},
        {"section headers beyond the file", true, [](std::string& b) { qt::putLe16(b, 2, 0xFFFF); }},
        {"section headers not at byte 50", true, [](std::string& b) { qt::putLe16(b, 16, 30); }},
        {"section name offset beyond the names", true,
         [&](std::string& b) {
             qt::putLe32(b, 50 + 48, 0);
             qt::putLe32(b, 50 + 48 + 4, 0x7000);
         }},
        {"big-endian ELF", false, [](std::string& b) { b[5] = 2; }},
        {"64-bit ELF", false, [](std::string& b) { b[4] = 2; }},
        {"section header size other than 40", false, [](std::string& b) { qt::putLe16(b, 46, 64); }},
        {"section headers beyond the file", false, [](std::string& b) { qt::putLe32(b, 32, 0xFFFFFF00u); }},
        {"too many section headers", false, [](std::string& b) { qt::putLe16(b, 48, 0x4000); }},
        {"section-name table index out of range", false, [](std::string& b) { qt::putLe16(b, 50, 0x4000); }},
        {"section-name table beyond the file", false,
         [](std::string& b) { qt::putLe32(b, sh(b, 4) + 20, 0x7FFFFFFF); }},
        {"section name beyond the section-name table", false,
         [](std::string& b) { qt::putLe32(b, sh(b, 1), 0x00FFFFFF); }},
        {"symbol table larger than the file", false, [](std::string& b) { qt::putLe32(b, sh(b, 2) + 20, 0x00FFFFF0); }},
        {"symbol table offset beyond the file", false,
         [](std::string& b) { qt::putLe32(b, sh(b, 2) + 16, 0xFFFFFFF0u); }},
        {"symbol name beyond the string table", false,
         [](std::string& b) { qt::putLe32(b, qt::le32(b, sh(b, 2) + 16) + 16, 0x10000); }},
        {"string table beyond the file", false, [](std::string& b) { qt::putLe32(b, sh(b, 3) + 20, 0x10000000); }},
    };
    const std::string elf = elfBytes();
    {
        Loaded ok(elf);  // the undamaged ELF image loads
        ASSERT_NE(ok.img, nullptr) << ok.out;
        EXPECT_EQ(lookup(ok.img, 0x1000), "elf text");
    }
    for (const Case& c : cases) {
        std::string b = c.isCoff ? coff : elf;
        c.patch(b);
        Loaded l(b);
        EXPECT_TRUE(l.refused()) << (c.isCoff ? "COFF: " : "ELF: ") << c.what << " / " << l.out;
    }
}

// Symbol records include auxiliary entries, whose bytes are no name: a function's aux entry starts
// with a zero tag index and then holds the function size where a name offset would be. Such an
// image still loads; the record just has no name.
TEST(ImageLoader, CoffAuxiliaryRecordIsNoName) {
    const qt::CoffImage layout = coffImage();
    std::string b = layout.build();
    const uint32_t aux = layout.symbolTableOffset() + 18;
    qt::putLe32(b, aux, 0);
    qt::putLe32(b, aux + 4, 0x00012345);
    Loaded l(b);
    ASSERT_NE(l.img, nullptr) << l.out;
    EXPECT_EQ(l.out, "out file " + l.path + " successfully loaded, format COFF\n");
    ASSERT_EQ(l.img->symbols.size(), 2u);
    EXPECT_STREQ(outFileName(l.img, l.img->symbols[0].nameOffset), "_main");
    EXPECT_STREQ(outFileName(l.img, l.img->symbols[1].nameOffset), "");
    EXPECT_EQ(lookup(l.img, 0x00810000), "fmt one %d");
}

TEST(ImageLoader, ElfWithoutSectionsLoadsEmpty) {
    std::string b = elfBytes();
    qt::putLe16(b, 48, 0);
    Loaded l(b);
    ASSERT_NE(l.img, nullptr) << l.out;
    EXPECT_TRUE(l.img->sections.empty());
    EXPECT_EQ(lookup(l.img, 0x1000), "");
}

// Every prefix of a valid image and every single damaged byte must load or be refused cleanly, and
// lookups through whatever loaded stay inside the file (the sanitizer build checks the reads).
TEST(ImageLoader, TruncatedAndFlippedImagesNeverReadOutside) {
    qt::ElfImage ti;
    std::string cinit;
    std::vector<uint8_t> blk = qt::rleEncode({'r', 'l', 'e', 0}, 0xFE);
    cinit.assign(blk.begin(), blk.end());
    while (cinit.size() % 4) cinit.push_back('\0');
    std::string rec;
    qt::putLe32(rec, 0, 0x3000);
    qt::putLe32(rec, 4, 0x1000);
    ti.sections.push_back({".const", 0x1000, std::string("elf text\0", 9), 2});
    ti.sections.push_back({".cinit", 0x3000, cinit + rec, 2});
    ti.symbols.push_back({"__TI_CINIT_Base", 0x3000 + static_cast<uint32_t>(cinit.size())});
    for (const std::string& whole : {coffImage().build(), ti.build()}) {
        {
            Loaded ok(whole);
            ASSERT_NE(ok.img, nullptr);
        }
        size_t loaded = 0;
        auto probe = [&](const std::string& bytes) {
            Loaded l(bytes);
            if (!l.img) {
                EXPECT_TRUE(l.refused()) << l.out;
                return;
            }
            ++loaded;
            for (uint32_t a : {0x1000u, 0x1004u, 0x3000u, 0x00810000u, 0x0081000Bu, 0x0081001Eu, 0u})
                EXPECT_LE(lookup(l.img, a).size(), 255u);
        };
        for (size_t n = OUTFILE_HEAD_BYTES; n < whole.size(); ++n) probe(whole.substr(0, n));
        for (size_t i = 0; i < whole.size(); ++i) {
            std::string b = whole;
            b[i] = static_cast<char>(b[i] ^ 0xFF);
            if (i < 4 || (i >= 20 && i < 24)) continue;  // would not be recognised at all
            probe(b);
        }
        EXPECT_GT(loaded, 0u);
    }
}

}  // namespace
