// The one table of entry kinds: EntryId, name, length rule, role, reader and text printer. The walk
// dispatches through it and its pre-scan measures entries with it, so both read an entry the same way.
#pragma once

#include <cstdint>

#include "dump/entry.h"

// The kind of an EntryId; the unknown-entry row for ids beyond the table.
const EntryKind& entryKind(uint16_t id);
// Whether the table holds a row of its own for `id`.
bool isKnownEntryId(uint16_t id);

// Length of an entry in words from its header, as the pre-scan steps over it.
uint32_t calcLengthOfEntry(const DumpContext& ctx, const SEntry& e);

// The words an entry's decoder may read: what its header declares, the six header words at least.
// Task switches count their whole 32-bit data length here, as their decoder does.
uint64_t entryExtent(const DumpContext& ctx, const SEntry& e);
