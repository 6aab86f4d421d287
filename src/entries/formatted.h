// Formatted, large-data, radio-data, data and unnamed entries.
#pragma once

#include "dump/entry.h"

// EntryIds 0, 7, 14, 20, 24: no kind of their own; header and data words are printed.
Step readUnnamedEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printUnnamedEntry(DumpContext& ctx, const EntryRecord& r);
// Address kinds (11, 12, 16, 17, 18, 23): the address, then the data words.
Step readAddressEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printAddressEntry(DumpContext& ctx, const EntryRecord& r);
Step readFormattedEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printFormattedEntry(DumpContext& ctx, const EntryRecord& r);
Step readLargeDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printLargeDataEntry(DumpContext& ctx, const EntryRecord& r);
Step readRadDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printRadDataEntry(DumpContext& ctx, const EntryRecord& r);
