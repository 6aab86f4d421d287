// Downlink PHY trace entries (EntryId 5 other than latency points).
#pragma once

#include "dump/entry.h"
#include "dump/record.h"

Step readTrace(DumpContext& ctx, const SEntry& e, EntryRecord& r);
void printTrace(DumpContext& ctx, const EntryRecord& r);
