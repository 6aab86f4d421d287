// Message entries: received and sent messages, latency points, message differences.
#pragma once

#include "dump/entry.h"

Step printMsg(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printMsgLatencyPoint(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
Step printMsgDifference(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
