// The one table of entry kinds: EntryId, name, length rule and decoder. The walk dispatches through
// it and its pre-scan measures entries with it, so both read an entry the same way.
#pragma once

#include <cstdint>

#include "base/reader.h"
#include "core/context.h"

// What a decoder tells the walk: the words its entry took, or that the walk must look for the
// next entry marker itself.
struct Step {
    enum class Kind : uint8_t { Words, Search };
    Kind kind;
    int64_t words;    // Words: words consumed (< 1: no usable next position)
    uint32_t skip;    // Search: the search starts this many words after the entry's marker

    static Step consumed(int64_t n) { return {Kind::Words, n, 0}; }
    static Step search(uint32_t skip) { return {Kind::Search, 0, skip}; }
};

// How the pre-scan measures an entry without decoding it (lengths in words, header included).
enum class LengthRule : uint8_t {
    TaskSwitch,  // 5 without data, else 5 + the low 16 bits of the data length
    Event,       // 5 + the low 16 bits of the data length, whatever hasData says
    HeaderOnly,  // 5
    LogEvent,    // 5 + the value count PhyTxLog.csv gives the log id
    Data,        // 5 without data or with data length 0, else 5 + the data length (saturating)
};

struct EntryKind;
using Decoder = Step (*)(DumpContext& ctx, const SEntry& e, const EntryKind& kind);

struct EntryKind {
    uint16_t id;
    const char* name;  // null: a kind without a name of its own, printed as UNKNOWN EntryId
    LengthRule length;
    Decoder decode;
};

// The kind of an EntryId; the unknown-entry row for ids beyond the table.
const EntryKind& entryKind(uint16_t id);
// Whether the table holds a row of its own for `id`.
bool isKnownEntryId(uint16_t id);

// Length of an entry in words from its header, as the pre-scan steps over it.
uint32_t calcLengthOfEntry(const DumpContext& ctx, const SEntry& e);

// The words an entry's decoder may read: what its header declares, the six header words at least.
// Task switches count their whole 32-bit data length here, as their decoder does.
uint64_t entryExtent(const DumpContext& ctx, const SEntry& e);

// Marker search used by every recovery: for k = 1..count looks at word p + k; returns k at a
// marker or at index `wrap` (when wrap is not 0), -1 at a validity flag, 0 when nothing matches
// within `count` words or before the end of the image.
int getNextValidEntry(const HbImage& img, uint32_t p, uint32_t count, uint32_t wrap);
