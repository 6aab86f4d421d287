// Message entries: received and sent messages, latency points, message differences.
#pragma once

#include "dump/entry.h"
#include "dump/record.h"

// MsgRcvd/MsgSent: the reader counts a payload without an image or type as lost and leaves the
// one to dump in the record's payload; the text dumps it after the line.
Step readMsg(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printMsg(DumpContext& ctx, const EntryRecord& r);
// A latency point: a MsgLatencyPoint entry, or a trace entry with a latency param.
Step readMsgLatencyPoint(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printMsgLatencyPoint(DumpContext& ctx, const EntryRecord& r);
Step readMsgDifference(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printMsgDifference(DumpContext& ctx, const EntryRecord& r);
