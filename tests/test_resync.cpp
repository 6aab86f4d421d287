// --resync: a walk that would end at damage goes on at the next entry it can trust. Each case
// damages a small built dump of numbered task switches (entry i names address 0x1000 + i) and
// checks exactly which entries are decoded, in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/dump_builder.h"
#include "support/in_process.h"

namespace {

constexpr uint32_t kEntries = 60;
constexpr uint32_t kWords = 5;  // a task switch without data

// Task switches 0 .. kEntries-1 at words 5*i, ticks 0x100 apart, the validity flag after them;
// with `syncAt`, entry syncAt is a tick synchronisation instead.
qt::Dump numbered(int syncAt = -1) {
    qt::Dump d;
    for (uint32_t i = 0; i < kEntries; ++i) {
        if (static_cast<int>(i) == syncAt)
            d.tickSync(0x1000 + 0x100 * i, 0, qt::tcplTime(1, 2, 3, 0));
        else
            d.entry(i % 2 ? 2 : 1, 0x1000 + 0x100 * i, 0, 0x1000 + i);
    }
    return d.validity();
}

// The numbers of the task switches the text names, in order (an address that names none, from a
// damaged entry, is left out).
std::vector<uint32_t> decoded(const std::string& text) {
    static const std::regex line("Task(Start|End)  address: 0x([0-9a-f]{8})");
    std::vector<uint32_t> n;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        const uint32_t address = static_cast<uint32_t>(std::stoul((*it)[2].str(), nullptr, 16));
        if (address >= 0x1000 && address < 0x1000 + kEntries) n.push_back(address - 0x1000);
    }
    return n;
}

std::vector<uint32_t> allBut(std::vector<uint32_t> lost, int syncAt = -1) {
    if (syncAt >= 0) lost.push_back(static_cast<uint32_t>(syncAt));
    std::vector<uint32_t> n;
    for (uint32_t i = 0; i < kEntries; ++i)
        if (std::find(lost.begin(), lost.end(), i) == lost.end()) n.push_back(i);
    return n;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> n;
    for (uint32_t i = from; i < to; ++i) n.push_back(i);
    return n;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const std::string kReconstruction =
    "\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the HB\n";

}  // namespace

// Each kind of damage on its own: what it touched is lost, every other entry is decoded once, in
// order, after one reconstruction per stretch; without --resync the same dump ends at the damage.
TEST(Resync, EveryIntactEntryIsDecodedPastDamage) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint32_t>&)> damage;
        std::vector<uint32_t> lost;  // entries not decoded, or decoded with what the damage wrote
        int reconstructions;
        bool endsWithout = true;     // without --resync the walk ends at the damage
    };
    const auto set = [](uint32_t from, uint32_t n, uint32_t value) {
        return [=](std::vector<uint32_t>& w) {
            for (uint32_t i = from; i < from + n; ++i) w[i] = value;
        };
    };
    const std::vector<Case> cases = {
        {"three words overwritten",
         [](std::vector<uint32_t>& w) {
             for (uint32_t i : {7u, 23u, 41u}) w[kWords * i] = 0x13572468;
         },
         {7, 23, 41},
         3},
        {"a zeroed stretch", set(kWords * 10, kWords * 6, 0), range(10, 16), 1},
        {"a stretch of all ones", set(kWords * 30, kWords * 20, 0xFFFFFFFF), range(30, 50), 1},
        // Entry 12 keeps its header and is decoded with the zeros; 13 and 14 are gone.
        {"a stretch that starts inside an entry", set(kWords * 12 + 3, 9, 0), {12, 13, 14}, 1},
        {"a flipped bit in a marker", [](std::vector<uint32_t>& w) { w[kWords * 5] ^= 1u << 7; }, {5}, 1},
        // The entry claims data up to far beyond the words left: what follows its marker is searched.
        {"a length past the words left", [](std::vector<uint32_t>& w) { w[kWords * 20 + 1] |= 1u << 16; }, {}, 1},
        // An unknown EntryId: skipped as without --resync, to the next entry that can be trusted.
        {"an EntryId flipped out of the table", [](std::vector<uint32_t>& w) { w[kWords * 33 + 1] |= 0x40; }, {33}, 1,
         false},
        {"the first entry of a ring that never wrapped", set(0, 3, 0), {0}, 1},
        // Nothing left to go on at: the search meets the validity flag and the walk ends there.
        {"the last entry", set(kWords * 59, 2, 0), {59}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qt::Dump d = numbered();
        c.damage(d.body());
        const qt::RunResult r = qt::decodeDump(d, {"--resync"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(decoded(r.out), allBut(c.lost)) << r.out;
        const std::string summary = "\nNumber of reconstruction(s):" + std::to_string(c.reconstructions) + " ";
        EXPECT_EQ(r.out.find(summary) != std::string::npos, c.reconstructions != 0) << r.out;
        EXPECT_EQ(r.err.find("decoding stopped at damage"), std::string::npos) << r.err;

        const qt::RunResult plain = qt::decodeDump(d);
        if (c.endsWithout) {
            EXPECT_LT(decoded(plain.out).size(), allBut(c.lost).size()) << plain.out;
        }
    }
}

// A marker inside a payload is no entry: a candidate is taken only when its header reads as an
// entry whose length leads to the next marker.
TEST(Resync, MarkersInsidePayloadsAreNotTaken) {
    qt::Dump d;
    d.entry(1, 0x1000, 0, 0x1000);
    // A sent message whose payload starts like a task switch naming 0x1999.
    d.entryData(4, 0x1100, 0, 0x1234, {qt::MARKER, 1, 0x1200, 0, 0x1999, 7, 7, 7, 7, 7});
    d.entry(2, 0x1300, 0, 0x1002).validity();
    d.body()[5] = 0;  // the message's own marker
    const qt::RunResult r = qt::decodeDump(d, {"--resync", "-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(decoded(r.out), (std::vector<uint32_t>{0, 2})) << r.out;
    EXPECT_EQ(r.out.find("0x00001999"), std::string::npos) << r.out;
}

// Damage before the first tick synchronisation: the look-ahead for it goes past the damage too,
// so the entries before it still get their UTC timestamps.
TEST(Resync, TimestampsSurviveDamageBeforeTheFirstSync) {
    // A PHY run looks ahead by the entries' lengths, so one lost marker ends the look-ahead.
    qt::Dump d = numbered(8);
    d.body()[kWords * 3] = 0;
    const qt::RunResult r = qt::decodeDump(d, {"--resync", "-SC", "PHY"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(decoded(r.out), allBut({3}, 8)) << r.out;
    EXPECT_EQ(r.out.find("NO LTE Timestamps possible"), std::string::npos) << r.out;
    const size_t first = r.out.find("TaskStart  address: 0x00001000");
    ASSERT_NE(first, std::string::npos);
    const size_t lineStart = r.out.rfind('\n', first) + 1;
    EXPECT_EQ(r.out.compare(lineStart, 7, "<30.01 "), 0) << r.out.substr(lineStart, first - lineStart);

    const qt::RunResult plain = qt::decodeDump(d, {"-SC", "PHY"});
    EXPECT_NE(plain.out.find("NO LTE Timestamps possible, only ticks"), std::string::npos);
}

// A wrapped ring: the walk follows the wrap point as without damage, and damage on either side of
// it costs only what it touched.
TEST(Resync, WrappedRingsAreFollowedAcrossTheWrapPoint) {
    // Newest entries 40..59 at the front, the flag, then the oldest 0..39 up to the wrap point.
    qt::Dump d;
    for (uint32_t i = 40; i < kEntries; ++i) d.entry(i % 2 ? 2 : 1, 0x1000 + 0x100 * i, 0, 0x1000 + i);
    d.validity();
    const uint32_t oldest = d.pos();
    for (uint32_t i = 0; i < 40; ++i) d.entry(i % 2 ? 2 : 1, 0x1000 + 0x100 * i, 0, 0x1000 + i);
    d.si.wrapOffset = d.pos();
    d.word(0);  // the wrap point lies before the State Info
    const qt::RunResult clean = qt::decodeDump(d, {"--resync"});
    ASSERT_EQ(decoded(clean.out), allBut({})) << clean.out;

    d.body()[oldest + kWords * 39] = 0;  // the entry just before the wrap point
    d.body()[0] = 0;                      // the entry just after it
    d.body()[oldest + kWords * 5 + 2] = 0x77777777;  // the ticks of one entry: decoded, with them
    const qt::RunResult r = qt::decodeDump(d, {"--resync"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(decoded(r.out), allBut({39, 40})) << r.out;
    EXPECT_EQ(count(r.out, kReconstruction), 1u) << r.out;
}

// A damaged length that still ends on a marker: the entries it would swallow as its data are
// decoded, whether it ends on a later entry or runs past the wrap point of a wrapped ring. And an
// entry between two damaged stretches, which no marker follows, is taken by its ticks.
TEST(Resync, DamagedLengthsDoNotSwallowEntries) {
    // Task switches 0..19, a test entry with two data words (8 words), task switches 21..39.
    const auto build = [](bool wrapped) {
        qt::Dump d;
        for (uint32_t i = 0; i < 40; ++i) {
            if (i == 20)
                d.entryData(15, 0x1000 + 0x100 * i, 0, 5, {0xA, 0xB});
            else
                d.entry(i % 2 ? 2 : 1, 0x1000 + 0x100 * i, 0, 0x1000 + i);
        }
        if (!wrapped) return d.validity();
        // As the oldest part of a wrapped ring: the newest entries 40..44 at the front.
        qt::Dump ring;
        for (uint32_t i = 40; i < 45; ++i) ring.entry(1, 0x1000 + 0x100 * i, 0, 0x1000 + i);
        ring.validity();
        ring.words(d.body());
        ring.si.wrapOffset = ring.pos();
        return ring.word(0);
    };
    const uint32_t testEntry = kWords * 20;  // its data length is the word after its header
    {
        // Ends on the marker of entry 23: 21 and 22 would be its data.
        qt::Dump d = build(false);
        d.body()[testEntry + 5] += 2 * kWords;
        const qt::RunResult r = qt::decodeDump(d, {"--resync"});
        EXPECT_EQ(r.status, 0);
        std::vector<uint32_t> all = range(0, 40);
        all.erase(all.begin() + 20);
        EXPECT_EQ(decoded(r.out), all) << r.out;
        const qt::RunResult plain = qt::decodeDump(d);
        EXPECT_EQ(decoded(plain.out).size(), all.size() - 2) << plain.out;
    }
    {
        // In the wrapped ring: runs 3 words past the wrap point.
        qt::Dump d = build(true);
        const uint32_t at = 5 * kWords + 1 + testEntry;
        ASSERT_EQ(d.body()[at], qt::MARKER);
        d.body()[at + 5] += 19 * kWords + 3;
        const qt::RunResult r = qt::decodeDump(d, {"--resync"});
        EXPECT_EQ(r.status, 0);
        std::vector<uint32_t> all = range(0, 45);
        all.erase(all.begin() + 20);
        EXPECT_EQ(decoded(r.out), all) << r.out;
    }
    {
        // Damage, entry 30 whole, damage: no marker follows it, its ticks follow entry 28's.
        qt::Dump d = build(false);
        const auto at = [&](uint32_t i) { return testEntry + 8 + kWords * (i - 21); };
        d.body()[at(29)] = 0;
        d.body()[at(31)] = 0;
        const qt::RunResult r = qt::decodeDump(d, {"--resync"});
        std::vector<uint32_t> all = range(0, 40);
        all.erase(all.begin() + 20);
        all.erase(std::find(all.begin(), all.end(), 29));
        all.erase(std::find(all.begin(), all.end(), 31));
        EXPECT_EQ(decoded(r.out), all) << r.out;
    }
}
