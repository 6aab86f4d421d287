// The benchmark dumps of decode and timeline: at least `minBytes` of task switches and string
// traces with a tick sync every 10 ms of ticks, optionally mixed with messages, PHY traces,
// events and test entries, or with a UTC reference far from the entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/dump_builder.h"

namespace bench {

constexpr uint32_t TICKS_PER_10MS = 12288000;  // 1228.8 ticks per microsecond
constexpr uint32_t TICKS_BETWEEN_ENTRIES = 2458;

struct Built {
    std::string bytes;
    long entries = 0;
};

enum class Mix { Plain, FarReference, Kinds };

// The plain mix is task switches and string traces; `Kinds` adds messages, PHY traces, events
// and test entries; `FarReference` is the plain mix with a UTC reference 300 days after the
// entries, so that every date is 300 days away from it.
inline Built buildMixed(size_t minBytes, Mix mix) {
    qt::Dump d;
    d.si.maxTraceLength = 256;
    if (mix == Mix::FarReference) {
        const uint64_t ref = 300ull * 86400 * 1000000 * 12288 / 10;  // 300 days at 1228.8 MHz
        d.si.utcTicksHigh = static_cast<uint32_t>(ref >> 32);
        d.si.utcTicksLow = static_cast<uint32_t>(ref);
    }
    const bool withKinds = mix == Mix::Kinds;
    const std::vector<uint32_t> text = qt::textWords("rlc: pdu queued for bearer");
    const std::vector<uint32_t> evName = qt::textWords("sched.c");
    const std::vector<uint32_t> evText = qt::textWords("late harq feedback");
    uint64_t ticks = 1000;
    uint64_t nextSync = ticks;
    uint32_t frame = 0;
    Built b;
    const size_t minWords = minBytes / 4;
    for (long i = 0; d.pos() < minWords; ++i, ticks += TICKS_BETWEEN_ENTRIES) {
        const uint32_t lo = static_cast<uint32_t>(ticks), hi = static_cast<uint32_t>(ticks >> 32);
        if (ticks >= nextSync) {
            d.tickSync(lo, hi, qt::tcplTime(frame / 1024, frame % 1024, 0, 0));
            ++frame;
            nextSync += TICKS_PER_10MS;
            ++b.entries;
            continue;
        }
        const int kind = static_cast<int>(i % (withKinds ? 10 : 4));
        switch (kind) {
            case 0: d.entry(1, lo, hi, 0x80001000u + (i & 0xff) * 16); break;
            case 1: d.entryData(10, lo, hi, 0x80002000u, {0x11, 0x8000abcdu}); break;
            case 2:
            case 3: d.entryData(6, lo, hi, static_cast<uint32_t>(i), text); break;
            case 4: d.entryData(3, lo, hi, 0x9000, {8449, 0x11, 0x22, 0x33, 0x44, 0x55}); break;   // received
            case 5: d.entryData(4, lo, hi, 0x9004, {2792, 0x11, 0x22, 0x33, 0x44}); break;        // sent
            case 6: d.entryData(5, lo, hi, 1, {1, 0xabcd, 100, 3}); break;                      // PHY trace
            case 7: d.entryData(5, lo, hi, 17, {1, 0x10, 0x20, 30, 4, 31, 5}); break;
            case 8: {
                // Event: eventLength counts the words after the header word 4.
                const uint32_t len = 2 + static_cast<uint32_t>(evName.size() + 2 + evText.size());
                d.entry(8, lo, hi, 120 + (i & 7));
                d.words({len | (2u << 16) | (1u << 24), static_cast<uint32_t>(evName.size()) << 24});
                d.words(evName).words({static_cast<uint32_t>(i), 7}).words(evText);
                break;
            }
            default: d.entryData(15, lo, hi, 5, {0xA, 0xB, 0xC}); break;
        }
        ++b.entries;
    }
    d.validity();
    b.bytes = d.binary();
    return b;
}


}  // namespace bench
