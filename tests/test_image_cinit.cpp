// Run-length compressed ".cinit" data: the token decoder, the test encoder checked against the
// documented examples, and the initialised-data list of TI ELF images built by the loader.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/writer.h"
#include "image/cinit.h"
#include "image/outfile.h"
#include "image/outfile_data.h"
#include "support/e2e.h"
#include "support/image_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes block(const Bytes& tokens) {
    Bytes b(tokens.size() + 6, 0x00);
    b[1] = 0xFE;
    for (size_t i = 0; i < tokens.size(); ++i) b[2 + i] = tokens[i];
    b[2 + tokens.size()] = 0xFE;
    return b;
}

Bytes expandAll(const Bytes& b) {
    Bytes out(static_cast<size_t>(getUncompressedSize(b.data(), b.size())), 0xCC);
    EXPECT_EQ(uncompress(b.data(), b.size(), out.data(), out.size()), out.size());
    return out;
}

struct Example {
    Bytes tokens;
    Bytes plain;
};

// The documented examples, each in a block with delimiter FE.
std::vector<Example> examples() {
    return {
        {{0x41, 0x42}, {0x41, 0x42}},
        {{0xFE, 0x02}, {0xFE, 0xFE}},
        {{0xFE, 0x05, 0x20}, Bytes(5, 0x20)},
        {{0xFE, 0x00, 0x01, 0x00, 0x2A}, Bytes(256, 0x2A)},
        {{0xFE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, Bytes(65536, 0x00)},
    };
}

TEST(ImageCinit, DocumentedTokensExpand) {
    for (const Example& ex : examples()) {
        Bytes b = block(ex.tokens);
        EXPECT_EQ(getUncompressedSize(b.data(), b.size()), ex.plain.size());
        EXPECT_EQ(expandAll(b), ex.plain);
    }
    // The first example byte for byte, as a whole block.
    EXPECT_EQ(expandAll({0x00, 0xFE, 0x41, 0x42, 0xFE, 0x00, 0x00, 0x00}), (Bytes{0x41, 0x42}));
}

TEST(ImageCinit, TestEncoderWritesTheDocumentedTokens) {
    for (const Example& ex : examples()) EXPECT_EQ(qt::rleEncode(ex.plain, 0xFE), block(ex.tokens));
    // Runs of every length class, delimiter bytes among the literals, and back again.
    Bytes mixed;
    for (int len : {1, 2, 3, 4, 5, 255, 256, 257, 65535, 65536, 70000}) {
        mixed.insert(mixed.end(), static_cast<size_t>(len), static_cast<uint8_t>(len * 7));
        mixed.insert(mixed.end(), static_cast<size_t>(len % 5 + 1), 0xFE);
        mixed.push_back(0x41);
    }
    EXPECT_EQ(expandAll(qt::rleEncode(mixed, 0xFE)), mixed);
}

TEST(ImageCinit, ReadingStopsAtTheEndOfTheInput) {
    // No end token: the literals up to the end count.
    Bytes open{0x00, 0xFE, 0x41, 0x42, 0x43};
    EXPECT_EQ(expandAll(open), (Bytes{0x41, 0x42, 0x43}));
    // A run token cut short yields nothing.
    for (Bytes cut : {Bytes{0x00, 0xFE, 0x41, 0xFE}, Bytes{0x00, 0xFE, 0x41, 0xFE, 0x05},
                      Bytes{0x00, 0xFE, 0x41, 0xFE, 0x00, 0x01, 0x00},
                      Bytes{0x00, 0xFE, 0x41, 0xFE, 0x00, 0x00, 0x01, 0x00, 0x00}})
        EXPECT_EQ(expandAll(cut), (Bytes{0x41})) << cut.size();
    Bytes tiny{0x00};
    EXPECT_EQ(getUncompressedSize(tiny.data(), tiny.size()), 0u);
    // The output room is never exceeded.
    Bytes big = block({0xFE, 0x00, 0x01, 0x00, 0x2A});
    Bytes out(10, 0);
    EXPECT_EQ(uncompress(big.data(), big.size(), out.data(), 4), 4u);
    EXPECT_EQ(out, (Bytes{0x2A, 0x2A, 0x2A, 0x2A, 0, 0, 0, 0, 0, 0}));
}

// A TI ELF image with a ".cinit" section and run-time data sections at the run addresses.
using qt::CinitRecord;

constexpr uint32_t CINIT_ADDR = 0x00880000;

qt::ElfImage tiImage(const std::vector<CinitRecord>& recs, int64_t baseOverride = -1) {
    uint32_t base = 0;
    const std::string sec = qt::cinitSection(CINIT_ADDR, recs, &base);
    qt::ElfImage img;
    img.sections.push_back({".text", 0x00800000, std::string(64, '\x11'), 6});
    img.sections.push_back({".cinit", CINIT_ADDR, sec, 2});
    // Run-time data sections: their file contents are not what the target sees after start-up.
    img.sections.push_back({".fardata", 0x00900000, std::string("file text A\nline two\0", 21) + std::string(40, 'x'), 3});
    img.sections.push_back({".neardata", 0x00910000, std::string("zero-init area\0", 15), 3});
    img.symbols.push_back({"main", 0x00800000});
    img.symbols.push_back({"__TI_CINIT_Base", baseOverride >= 0 ? static_cast<uint32_t>(baseOverride) : base});
    return img;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string lookup(OutFileData* img, uint32_t addr) {
    char buf[256];
    return getStringFromOutFile(img, addr, buf, sizeof buf);
}

struct Loaded {
    qt::TempDir dir;
    std::string path;
    OutFileData* img = nullptr;
    std::string out;  // what loading printed
    explicit Loaded(const std::string& bytes) {
        dir.write("dsp.out", bytes);
        path = dir.file("dsp.out");
        Writer loadOut;
        img = openOutFile(path.c_str(), false, loadOut);
        out = loadOut.str();
    }
    ~Loaded() { releaseOutFile(img); }
};

TEST(ImageCinit, EveryRunLengthRecordIsExpandedAndSearchedFirst) {
    Bytes textA = text("cinit text A\nwith a second line");
    textA.push_back(0);
    Bytes textB = text("%d frames");
    textB.push_back(0);
    Bytes textB2(300, 'q');  // longer than a lookup: cut at 255
    textB.insert(textB.end(), textB2.begin(), textB2.end());
    textB.push_back(0);
    // A zero-fill block (handler 1) whose bytes would decode to text if run through the decoder.
    Bytes zeroFill{0x01, 0xFE, 0x5A, 0x5A, 0x5A, 0xFE, 0x00, 0x00, 0x00};
    Bytes empty = block({});
    Loaded l(tiImage({{qt::rleEncode(textA, 0xFE), 0x00900000},
                      {zeroFill, 0x00910000},
                      {empty, 0x00920000},
                      {qt::rleEncode(textB, 0x7C), 0x00930000},
                      {qt::rleEncode(text("elsewhere"), 0xFE), 0x00940000, true}})
                 .build());
    ASSERT_NE(l.img, nullptr) << l.out;
    EXPECT_EQ(l.out, "out file " + l.path + " successfully loaded, format ELF\n");

    // Two records (the zero-fill, empty and outside ones are left out), then the closing 0.
    const std::vector<uint32_t>& list = l.img->cinitData;
    size_t wordsA = (textA.size() + 3) / 4, wordsB = (textB.size() + 3) / 4;
    ASSERT_EQ(list.size(), 2 + wordsA + 2 + wordsB + 1);
    EXPECT_EQ(list[0], wordsA);
    EXPECT_EQ(list[1], 0x00900000u);
    EXPECT_EQ(list[2 + wordsA], wordsB);
    EXPECT_EQ(list[3 + wordsA], 0x00930000u);
    EXPECT_EQ(list.back(), 0u);

    // Expanded data wins over the section at the same address and keeps its line feeds.
    EXPECT_EQ(lookup(l.img, 0x00900000), "cinit text A\nwith a second line");
    EXPECT_EQ(lookup(l.img, 0x00900006), "text A\nwith a second line");
    EXPECT_EQ(lookup(l.img, 0x00930000), "%d frames");
    EXPECT_EQ(lookup(l.img, 0x0093000A), std::string(255, 'q'));
    // Not expanded: the sections answer, one line at a time.
    EXPECT_EQ(lookup(l.img, 0x00910000), "zero-init area");
    // Past the last expanded byte of a record, but inside the section.
    EXPECT_EQ(lookup(l.img, 0x00900000 + 4 * static_cast<uint32_t>(wordsA)), std::string(40 - (4 * wordsA - 21), 'x'));
    EXPECT_EQ(lookup(l.img, 0x00940000), "");
}

TEST(ImageCinit, TableAtTheEndOrOutsideLeavesAnEmptyList) {
    Bytes textA = text("expanded");
    textA.push_back(0);
    for (int64_t base : {int64_t{-2}, int64_t{0}, int64_t{0x00700000}, int64_t{0x0F000000}}) {
        std::vector<CinitRecord> recs{{qt::rleEncode(textA, 0xFE), 0x00900000}};
        qt::ElfImage img = tiImage(recs, base == -2 ? -1 : base);
        if (base == -2) {
            // Table exactly at the end of the section: no records.
            img.sections[1].data.resize(img.sections[1].data.size() - 8);
            img.symbols[1].value = CINIT_ADDR + static_cast<uint32_t>(img.sections[1].data.size());
        }
        Loaded l(img.build());
        ASSERT_NE(l.img, nullptr) << base;
        EXPECT_EQ(l.img->cinitData, std::vector<uint32_t>{0}) << base;
        EXPECT_EQ(lookup(l.img, 0x00900000), "file text A\n") << base;
    }
}

TEST(ImageCinit, NonRunLengthSectionHasNoList) {
    qt::ElfImage img = tiImage({{{0x01, 0xFE, 0x41, 0xFE, 0x00, 0x00, 0x00}, 0x00900000}});
    Loaded l(img.build());
    ASSERT_NE(l.img, nullptr);
    EXPECT_EQ(l.out, "indexByte is not 0, but uncomressed .cinit is not yet supported\n"
                     "out file " + l.path + " successfully loaded, format ELF\n");
    EXPECT_TRUE(l.img->cinitData.empty());
    EXPECT_EQ(lookup(l.img, 0x00900000), "file text A\n");
}

// A few bytes name runs of megabytes: the first record that would pass the cap on the total ends
// the list, so the records after it are neither kept nor sized (a table of many records naming
// one long block would otherwise be walked once per record), and the list is held once, without
// room to grow.
TEST(ImageCinit, HostileRunsEndTheListAtTheCapAndTheListIsAllocatedOnce) {
    // Runs of 64 KiB of 'A' making 5/16 of the cap (80 MiB): the fourth such record passes it.
    const uint64_t big = CINIT_MAX_EXPANDED / 16 * 5;
    Bytes runs;
    for (uint64_t i = 0; i < big >> 16; ++i) runs.insert(runs.end(), {0xFE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x41});
    Bytes small = text("after the cap");
    small.push_back(0);
    std::vector<CinitRecord> recs;
    for (uint32_t i = 0; i < 4; ++i) recs.push_back({block(runs), 0x10000000u * (i + 1)});
    recs.push_back({qt::rleEncode(small, 0xFE), 0x70000000});
    // A thousand records with empty blocks load from where the next block starts: all name one
    // block of literals without an end token, 1/256 of the cap long.
    for (uint32_t i = 0; i < 1000; ++i) recs.push_back({{}, 0x50000000u + i});
    Bytes literals{0x00, 0xFE};
    literals.resize(2 + CINIT_MAX_EXPANDED / 256, 0x42);
    recs.push_back({literals, 0x60000000});
    ASSERT_GT(4 * big, CINIT_MAX_EXPANDED);
    ASSERT_LE(3 * big + small.size(), CINIT_MAX_EXPANDED);

    Loaded l(tiImage(recs).build());
    ASSERT_NE(l.img, nullptr) << l.out;
    const std::vector<uint32_t>& list = l.img->cinitData;
    const size_t bigWords = static_cast<size_t>((big + 3) / 4);
    ASSERT_EQ(list.size(), 3 * (2 + bigWords) + 1);
    EXPECT_EQ(list.capacity(), list.size());
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(list[r * (2 + bigWords)], bigWords);
        EXPECT_EQ(list[r * (2 + bigWords) + 1], 0x10000000u * (r + 1));
    }
    EXPECT_EQ(list.back(), 0u);
    EXPECT_EQ(lookup(l.img, 0x20000000 + static_cast<uint32_t>(big) - 7), "AAAAAAA");
    for (uint32_t addr : {0x40000000u, 0x70000000u, 0x50000000u, 0x60000000u}) EXPECT_EQ(lookup(l.img, addr), "") << addr;
}

TEST(ImageCinit, ImageWithoutCinitReadsTheFile) {
    qt::ElfImage img = tiImage({});
    img.sections.erase(img.sections.begin() + 1);
    Loaded l(img.build());
    ASSERT_NE(l.img, nullptr);
    EXPECT_TRUE(l.img->cinitData.empty());
    EXPECT_EQ(lookup(l.img, 0x00900005), "text A\n");
    EXPECT_EQ(lookup(l.img, 0x0090000C), "line two");
}

}  // namespace
