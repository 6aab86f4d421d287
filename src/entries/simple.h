// Task switch, string, event, timer and test entries, the shared data dumps, and the composition
// of an entry's line in the output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dump/context.h"
#include "dump/entry.h"
#include "dump/record.h"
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

// The same for the entry of a record. The prefix decides the sync notice it begins with, so that
// the notices follow the entries printed.
inline char* beginLine(DumpContext& ctx, const EntryRecord& r, size_t extra = 0) { return beginLine(ctx, r.e, extra); }

// The entry's text begins with its timestamp prefix.
inline void stampEntry(DumpContext&, EntryRecord& r) { r.stamped = true; }

Step readTaskSwitch(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printTaskSwitch(DumpContext& ctx, const EntryRecord& r);
Step readString(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printString(DumpContext& ctx, const EntryRecord& r);
Step readEvent(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printEvent(DumpContext& ctx, const EntryRecord& r);
Step readTimerDeregister(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printTimerDeregister(DumpContext& ctx, const EntryRecord& r);
Step readTestEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printTestEntry(DumpContext& ctx, const EntryRecord& r);

// The damage of an entry whose data length is above the State Info's maximum (compared by identity).
extern const char DAMAGE_LENGTH[];

// The data part shared by test entries and DL PHY traces, read into the record (a "data" field,
// or the damage of a length above the maximum); returns the words the entry occupies.
int readEntryData(DumpContext& ctx, const SEntry& e, EntryRecord& r);
// Its text: ends the line begun at `p` with the data words (the record's last field) and commits it.
void endWithEntryData(DumpContext& ctx, char* p, const EntryRecord& r);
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
// Puts `count` entry words from entry word `from` on (all loaded) in the same way.
char* putEntryWords(Writer& out, char* p, const SEntry& e, uint64_t from, uint64_t count, WordStyle style);
// The same for a Words field of a record.
char* putWords(Writer& out, char* p, const EntryRecord& r, const Field& f, WordStyle style = WordStyle::Hex);
