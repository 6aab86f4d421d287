// Formatted, large-data, radio-data, data and unnamed entries.
#pragma once

#include "dump/entry.h"

// EntryIds 0, 7, 14, 20, 24: no kind of their own; header and data words are printed.
Step printUnnamedEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
// Address kinds (11, 12, 16, 17, 18, 23): the address, then the data words.
Step printAddressEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printFormattedEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printLargeDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printRadDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
