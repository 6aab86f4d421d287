/*
 * Moves through the ring and finds a place to resume after damage. The resync search advances with
 * the walk's own step rule and tests each word as a possible entry, using the length rules of the
 * entry table. Positions are computed in 64 bits, so adding a large length to a 32-bit offset
 * cannot wrap.
 */
#include "core/ring.h"

#include "core/entry_kinds.h"

RingPos ringStep(const Dump& d, uint64_t pos, uint64_t n, StepRule rule) {
    const uint64_t next = pos + n;
    if (rule == StepRule::Walk && d.ctx.opt.streamMode) return {next, true};
    const uint32_t wrap = d.si.wrapOffset;
    // Overshoot is dropped, not carried over: with wrap 1000 and ring start 10, stepping 8 from
    // 995 lands on 10, not 13.
    if (wrap != 0) return {next >= wrap ? d.ringStart : next, true};
    return {next, next < d.si.currOffset || (rule == StepRule::Walk && d.ctx.corrInfo.freezeBroken)};
}

int getNextValidEntry(const HbImage& img, uint32_t p, uint32_t count, uint32_t wrap) {
    uint64_t end = img.size();
    for (uint64_t k = 1; k <= count; ++k) {
        uint64_t i = static_cast<uint64_t>(p) + k;
        // The bound on k keeps the returned distance a positive int, distinct from the -1 for a
        // validity flag.
        if (i >= end || k > 0x7FFFFFFF) return 0;
        uint32_t v = img.words()[i];
        if (v == HISTBUF_MARKER) return static_cast<int>(k);
        if (v == HISTBUF_VALIDITY_FLAG) return -1;
        if (wrap != 0 && i == wrap) return static_cast<int>(k);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// --resync: going on at the next entry that can be trusted

uint64_t regionEnd(const Dump& d) {
    return d.si.wrapOffset != 0 && !d.ctx.opt.streamMode ? d.si.wrapOffset : d.stateInfoIndex;
}

namespace {

// Ticks within which an entry may follow the last one decoded whole (about 3.5 s at 1228.8 MHz).
constexpr uint64_t TRUSTED_TICK_SPAN = 1ull << 32;

}  // namespace

bool trustedEntry(const Dump& d, uint64_t q, const uint64_t* after) {
    const HbImage& img = d.img;
    const uint64_t end = regionEnd(d);
    if (q >= end || img.at(q) != HISTBUF_MARKER) return false;
    const SEntry e{&img, static_cast<uint32_t>(q)};
    if (e.hasData() > 1 || !isKnownEntryId(e.entryId())) return false;
    const uint64_t len = calcLengthOfEntry(d.ctx, e);
    // Comparing with end - q, which is positive here, also guarantees that the word read at q +
    // len lies before the region's end.
    if (len < 5 || len > end - q) return false;
    if (len == end - q) return true;
    const uint32_t w = img.at(q + len);
    if (w == HISTBUF_MARKER || w == HISTBUF_VALIDITY_FLAG) return true;
    const uint64_t ticks = static_cast<uint64_t>(e.ticksHigh()) << 32 | e.ticksLow();
    // The order matters: testing ticks >= *after first keeps the unsigned difference from wrapping
    // for an earlier entry.
    return after && ticks >= *after && ticks - *after < TRUSTED_TICK_SPAN;
}

Found findTrustedEntry(const Dump& d, uint64_t from, uint32_t count) {
    // Outside a wrapped ring the search ends at the State Info.
    const uint64_t end = regionEnd(d);
    // A step of zero words moves a start at or past the wrap point to the ring's start before the
    // first test.
    uint64_t q = ringStep(d, from, 0, StepRule::Walk).next;
    for (uint32_t k = 0; k < count && q < end; ++k, q = ringStep(d, q, 1, StepRule::Walk).next) {
        if (d.img.at(q) == HISTBUF_VALIDITY_FLAG && !d.ctx.corrInfo.freezeBroken) return {Found::Kind::Flag, q, k};
        if (trustedEntry(d, q, d.decodedWhole ? &d.lastTicks : nullptr)) return {Found::Kind::Entry, q, k};
    }
    return {Found::Kind::Nothing, q, count};
}
