// The one step through the ring that the walk, its pre-scan and --resync's search share: where
// each lands and whether it is still in the valid data. The walk and the pre-scan part ways in two
// places only, both on purpose: a stream file is flat to the walk but wraps for the pre-scan, and
// after a failed freeze the walk goes on past currOffset while the pre-scan stops there.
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

}  // namespace
