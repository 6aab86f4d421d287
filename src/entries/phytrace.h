// Downlink PHY trace entries (EntryId 5 other than latency points).
#pragma once

#include "dump/entry.h"

Step printTrace(DumpContext& ctx, const SEntry& e);
