// Message entries: received and sent messages, latency points, message differences.
#pragma once

#include "core/entry_kinds.h"

Step printMsg(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printMsgLatencyPoint(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printMsgDifference(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
