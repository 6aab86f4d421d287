// Task switch, string, event, timer and test entries, and the shared data dumps.
#pragma once

#include <cstdint>

#include "core/entry_kinds.h"

Step printTaskSwitch(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printString(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printEvent(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printTimerDeregister(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printTestEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
// Data dump shared by test entries and DL PHY traces; returns the words the entry occupies.
int printEntryData(DumpContext& ctx, const SEntry& e);
enum class WordStyle : uint8_t {
    Hex,       // "%08x " each
    HexLines,  // the same, with a line feed after word 60 and every 60 words after it
    Decimal,   // "%08d " each, signed
};
// Prints data words 0..count-1 of the entry, stopping at the end of the loaded dump: a data
// length running past it prints only the words that are there.
void printDataWords(Writer& out, const SEntry& e, uint64_t count, WordStyle style = WordStyle::Hex);
