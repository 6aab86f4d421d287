// Downlink PHY trace entries (EntryId 5 other than latency points).
#pragma once

#include "core/entry_kinds.h"

Step printTrace(DumpContext& ctx, const SEntry& e);
