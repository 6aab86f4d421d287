// Task switch, string, event, timer and test entries, the shared data dumps, and the composition
// of an entry's line in the output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dump/context.h"
#include "dump/entry.h"
#include "timebase/timebase.h"

// Room for the fixed texts and numbers of a line beside its prefix, the texts it copies from the
// dump or the image, and its data words, which each decoder counts itself.
constexpr size_t LINE_ROOM = 256;

// Starts the line of an entry in the output buffer with its timestamp prefix and returns where
// the rest goes: LINE_ROOM + `extra` bytes of room. The decoder composes the rest of the line
// there and commits it to ctx.out, so that a line costs one write into the buffer.
inline char* beginLine(DumpContext& ctx, const SEntry& e, size_t extra = 0) {
    return ctx.time.stamp(ctx.out.reserve(TimeBase::STAMP_ROOM + LINE_ROOM + extra), e);
}

Step printTaskSwitch(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printString(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printEvent(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printTimerDeregister(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printTestEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
// Data dump shared by test entries and DL PHY traces: ends the line begun at `p` with the data
// words and commits it; returns the words the entry occupies.
int endWithEntryData(DumpContext& ctx, char* p, const SEntry& e);
enum class WordStyle : uint8_t {
    Hex,       // "%08x " each
    HexLines,  // the same, with a line feed after word 60 and every 60 words after it
    Decimal,   // "%08d " each, signed
};
// Puts data words 0..count-1 of the entry at `p`, a place in the output buffer, stopping at the
// end of the loaded dump: a data length running past it puts only the words that are there.
// Returns their end, with LINE_ROOM bytes of room after it; long dumps are committed piecewise.
char* putDataWords(Writer& out, char* p, const SEntry& e, uint64_t count, WordStyle style = WordStyle::Hex);
