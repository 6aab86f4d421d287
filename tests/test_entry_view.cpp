// The entry view: a decoder reads inside the entry its header declares, and a read beyond it is
// counted rather than silent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/entry_kinds.h"
#include "dump/context.h"
#include "dump/record.h"
#include "support/dump_builder.h"

namespace {

struct Decoded {
    uint64_t overreads;
    Step step;
};

// Decodes the entry at word 0 of `words` (followed by another entry's marker, so that a read past
// the entry meets real words) as the walk would.
Decoded decodeFirst(std::vector<uint32_t> words) {
    words.insert(words.end(), {qt::MARKER, 1, 0, 0, 0});
    HbImage img(words);
    RunOptions opt;
    opt.scType = ScType::PHY;
    Writer out, err;
    Session run(opt, out, err);
    DumpContext ctx(run);
    SStateInfo si{};
    si.maxTraceLength = 64;
    ctx.stateInfo = &si;
    SEntry e{&img, 0};
    e.end = entryExtent(ctx, e);
    const EntryKind& kind = entryKind(e.entryId());
    // The record holds its own copy of the view, which counts what the printer reads.
    auto r = std::make_unique<EntryRecord>();
    r->begin(e, kind);
    const Step step = kind.extract(ctx, e, kind, *r);
    kind.text(ctx, *r);
    return {e.overreads + r->e.overreads, step};
}

std::vector<uint32_t> entry(uint16_t id, uint32_t param, std::vector<uint32_t> data) {
    std::vector<uint32_t> w = {qt::MARKER, id | (data.empty() ? 0u : 1u << 16), 0x10, 0, param};
    if (!data.empty()) {
        w.push_back(static_cast<uint32_t>(data.size()) + 1);
        w.insert(w.end(), data.begin(), data.end());
    }
    return w;
}

TEST(EntryView, WellFormedEntriesOfEveryKindAreReadInsideThemselves) {
    const std::vector<std::vector<uint32_t>> cases = {
        entry(1, 0x1000, {}), entry(2, 0x1000, {7, 8}), entry(10, 0x1000, {0x11, 0x22}),
        entry(3, 0x9000, {0x2101, 1, 2, 3, 4}), entry(4, 0x9000, {0x0ae8, 1, 0, 0}),
        entry(5, 4101, {0x80002101}), entry(5, 0, {3, 0xabcd, 1023, 9}), entry(5, 0x15, {1, 2}),
        entry(6, 1, {0x64636261, 0}), entry(9, 0, {}), entry(11, 0x40, {1, 2}), entry(12, 0x40, {3}),
        entry(13, 0x1234, {}), entry(15, 5, {10, 11}), entry(16, 0x40, {}), entry(19, 1, {0x100, 5}),
        entry(21, 0x200, {9, 5}), entry(26, 0, {0x80002101}), entry(27, 0, {0xF001, 7}), entry(33, 0, {0x300, 42}),
        entry(0, 0, {1}), entry(34, 0, {1, 2}),
        // An event: eventLength 8 (two header words, a two-word file name, one value, a three-word
        // text), one value, severity 3, two name words.
        {qt::MARKER, 8 | 1u << 16, 0x10, 0, 321, 8 | 1u << 16 | 3u << 24, 2u << 24, 0x65686373, 0x00632e64, 0x1f,
         0x6574616c, 0x6d, 0},
    };
    for (const auto& c : cases) {
        const Decoded d = decodeFirst(c);
        EXPECT_EQ(d.overreads, 0u) << "EntryId " << (c[1] & 0xFFFF) << " param " << c[4];
    }
}

// A latency point whose data part holds only its length word still has its fixed field read, as
// the layout says: the read lands on the next entry and is counted.
TEST(EntryView, FixedLayoutsReadOnAShortEntryAreCounted) {
    const Decoded d = decodeFirst({qt::MARKER, 26 | 1u << 16, 0x10, 0, 0, 1});
    EXPECT_GT(d.overreads, 0u);
    EXPECT_EQ(d.step.kind, Step::Kind::Words);
    EXPECT_EQ(d.step.words, 6);
}

// A file's words live on the heap below a huge page and in a mapping from one on: both hold what
// was written, move with the image and read as 0 past the end.
TEST(HbImageStorage, WordsOnEitherSideOfAHugePageStayWithTheImage) {
    const uint64_t hugePageWords = (2u << 20) / 4;
    for (uint64_t words : {uint64_t{1}, uint64_t{1000}, hugePageWords - 1, hugePageWords, 5 * hugePageWords / 2 + 3}) {
        HbImage img;
        uint32_t* w = img.allocate(words);
        for (uint64_t i = 0; i < words; ++i) w[i] = static_cast<uint32_t>(i * 2654435761u);
        HbImage moved(std::move(img));
        EXPECT_EQ(img.size(), 0u);
        ASSERT_EQ(moved.size(), words);
        for (uint64_t i : {uint64_t{0}, words / 2, words - 1}) EXPECT_EQ(moved.at(i), static_cast<uint32_t>(i * 2654435761u)) << words;
        EXPECT_EQ(moved.at(words), 0u);
        // A new allocation gives the old words back first.
        moved.allocate(3)[2] = 7;
        EXPECT_EQ(moved.size(), 3u);
        EXPECT_EQ(moved.at(2), 7u);
    }
}

}  // namespace
