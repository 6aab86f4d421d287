// The one step through the ring that the walk, its pre-scan and --resync's search share: where
// each lands and whether it is still in the valid data. The walk and the pre-scan part ways in two
// places only, both on purpose: a stream file is flat to the walk but wraps for the pre-scan, and
// after a failed freeze the walk goes on past currOffset while the pre-scan stops there. Also the
// marker search that every recovery makes, word by word up to its count.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/ring.h"

namespace {

struct Case {
    const char* what;
    bool stream;
    bool freezeBroken;
    uint32_t wrapOffset;
    uint32_t currOffset;
    uint64_t pos, n;
    StepRule rule;
    uint64_t next;
    bool within;
};

TEST(RingStep, WrapPointCurrOffsetStreamAndFailedFreezeForTheWalkAndItsPreScan) {
    constexpr uint32_t RING_START = 2;
    using S = StepRule;
    const Case cases[] = {
        {"wrapped, before the wrap point", false, false, 100, 40, 90, 9, S::Walk, 99, true},
        {"wrapped, at the wrap point", false, false, 100, 40, 90, 10, S::Walk, RING_START, true},
        {"wrapped, past the wrap point", false, false, 100, 40, 90, 15, S::PreScan, RING_START, true},
        {"wrapped, a zero step at the wrap point", false, false, 100, 40, 100, 0, S::PreScan, RING_START, true},
        {"never wrapped, before currOffset", false, false, 0, 50, 40, 9, S::Walk, 49, true},
        {"never wrapped, at currOffset", false, false, 0, 50, 40, 10, S::Walk, 50, false},
        {"never wrapped, at currOffset, pre-scan", false, false, 0, 50, 40, 10, S::PreScan, 50, false},
        {"failed freeze, the walk goes on", false, true, 0, 50, 40, 10, S::Walk, 50, true},
        {"failed freeze, the pre-scan stops", false, true, 0, 50, 40, 10, S::PreScan, 50, false},
        {"stream file, flat to the walk", true, false, 100, 0, 95, 10, S::Walk, 105, true},
        {"stream file, wrapped for the pre-scan", true, false, 100, 0, 95, 10, S::PreScan, RING_START, true},
    };
    for (const Case& c : cases) {
        RunOptions opt;
        opt.streamMode = c.stream;
        Writer out, err;
        Session run(opt, out, err);
        HbImage img(std::vector<uint32_t>(200, 0));
        Dump d(run, img);
        d.si = SStateInfo{};
        d.si.wrapOffset = c.wrapOffset;
        d.si.currOffset = c.currOffset;
        d.ctx.corrInfo.freezeBroken = c.freezeBroken ? 1 : 0;
        d.ringStart = RING_START;
        const RingPos to = ringStep(d, c.pos, c.n, c.rule);
        EXPECT_EQ(to.next, c.next) << c.what;
        EXPECT_EQ(to.within, c.within) << c.what;
    }
}

// The marker search of every recovery looks at the `count` words after p, the last one included:
// the first marker (k), validity flag (-1) or wrap point (k) among them, else 0.
TEST(MarkerSearch, LooksAtEveryWordUpToTheLastOneCounted) {
    constexpr uint32_t M = HISTBUF_MARKER, F = HISTBUF_VALIDITY_FLAG;
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t p, count, wrap;
        int found;
    } cases[] = {
        {"a marker on the first word", {M, M, 0, 0}, 0, 3, 0, 1},
        {"a marker on the last word counted", {M, 0, 0, M, 0}, 0, 3, 0, 3},
        {"a marker one word beyond the count", {M, 0, 0, 0, M}, 0, 3, 0, 0},
        {"the flag on the last word counted", {M, 0, 0, F, M}, 0, 3, 0, -1},
        {"the flag before a marker", {M, 0, F, M, 0}, 0, 4, 0, -1},
        {"the wrap point on the last word counted", {0, M, 0, 0, 0, 0, M}, 1, 4, 5, 4},
        {"the flag at the wrap point", {0, M, 0, 0, 0, F, M}, 1, 4, 5, -1},
        {"a count past the end of the dump", {M, 0, 0}, 0, 5, 0, 0},
        {"a count of nothing", {M, M}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const HbImage img(c.words);
        EXPECT_EQ(getNextValidEntry(img, c.p, c.count, c.wrap), c.found) << c.what;
    }
}

}  // namespace
