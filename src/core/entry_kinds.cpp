#include "core/entry_kinds.h"

#include "dump/context.h"
#include "entries/formatted.h"
#include "entries/messages.h"
#include "entries/phytrace.h"
#include "entries/phytxlog.h"
#include "entries/simple.h"

namespace {

// A trace entry carries a downlink PHY trace, or a latency point by its param. A latency point is
// read, printed and drawn as one, under the trace's id and name: its record names this row.
constexpr EntryKind kTraceLatencyPoint = {EID_TRACE, "EIDTrace", LengthRule::Data, EntryRole::Latency,
                                          readMsgLatencyPoint, printMsgLatencyPoint};

Step readTraceOrLatency(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    if (!isLatencyPointParam(e.param())) return readTrace(ctx, e, r);
    r.kind = &kTraceLatencyPoint;
    return readMsgLatencyPoint(ctx, e, kTraceLatencyPoint, r);
}

// A tick sync times the entries after it; its record holds the radio time it packs.
Step readTickSync(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    ctx.time.applyTickSync(0, e.ticksLow(), e.param());
    ctx.time.entryTime(r.time, e);
    const TimeBase::Radio s = ctx.time.syncPoint();
    r.addAddress("tcpl", e.param());
    r.addUnsigned("hyperframe", s.hyperFrame);
    r.addUnsigned("frame", s.frame);
    r.addUnsigned("subframe", s.subFrame);
    r.addUnsigned("us", s.us);
    return Step::consumed(5);
}

// -g prints the sync's line.
void printTickSync(DumpContext& ctx, const EntryRecord& r) {
    if (!ctx.time.printsSyncs()) return;
    const TimeBase::Radio s{static_cast<uint32_t>(r.field(1).u), static_cast<uint32_t>(r.field(2).u),
                                static_cast<uint32_t>(r.field(3).u), static_cast<uint32_t>(r.field(4).u)};
    ctx.out.commit(TimeBase::putTickSyncLine(ctx.out.reserve(TimeBase::TICK_SYNC_ROOM), r.time, s, false));
}

const char DAMAGE_UNKNOWN[] = "unknown entry id";

// EID_FIRST_UNKNOWN and above: the walk searches the next marker from the word after this one.
Step readUnknownEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    r.damage = DAMAGE_UNKNOWN;
    r.addUnsigned("entry_id", e.entryId());
    ctx.corrInfo.reconstructions += 1;
    return Step::search(1);
}

void printUnknownEntry(DumpContext& ctx, const EntryRecord& r) {
    ctx.out.printf("\n\n   UNKNOWN Entry Id (0x%x) found: this Entry will NOT be decoded.",
                   static_cast<unsigned>(r.field(0).u));
    ctx.out.line("\n   Trying to find a new valid Entry\n");
}

using L = LengthRule;
using R = EntryRole;
constexpr EntryKind kEntryKinds[] = {
    {EID_UNNAMED_0, nullptr, L::Data, R::Plain, readUnnamedEntry, printUnnamedEntry},
    {EID_TASK_START, "TaskStart", L::TaskSwitch, R::Task, readTaskSwitch, printTaskSwitch},
    {EID_TASK_END, "TaskEnd", L::TaskSwitch, R::TaskEnd, readTaskSwitch, printTaskSwitch},
    {EID_MSG_RCVD, "MsgRcvd", L::Data, R::MessageRcvd, readMsg, printMsg},
    {EID_MSG_SENT, "MsgSent", L::Data, R::MessageSent, readMsg, printMsg},
    {EID_TRACE, "EIDTrace", L::Data, R::PhyTrace, readTraceOrLatency, printTrace},
    {EID_STRING, "EIDString", L::Data, R::Trace, readString, printString},
    {EID_UNNAMED_7, nullptr, L::Data, R::Plain, readUnnamedEntry, printUnnamedEntry},
    {EID_EVENT, "EIDEvent", L::Event, R::Event, readEvent, printEvent},
    {EID_TICK_SYNC, "EIDTickSync", L::Data, R::TickSync, readTickSync, printTickSync},
    {EID_TASK_SWITCH, "EIDTaskSwitch", L::TaskSwitch, R::Task, readTaskSwitch, printTaskSwitch},
    {EID_DEC_DATA, "EIDDecData", L::Data, R::Plain, readAddressEntry, printAddressEntry},
    {EID_HEX_DATA, "EIDHexData", L::Data, R::Plain, readAddressEntry, printAddressEntry},
    {EID_TIMER_DEREGISTER, "TimerDeregister", L::HeaderOnly, R::Plain, readTimerDeregister, printTimerDeregister},
    {EID_UNNAMED_14, nullptr, L::Data, R::Plain, readUnnamedEntry, printUnnamedEntry},
    {EID_TEST_ENTRY, "EIDTestEntry", L::Data, R::Test, readTestEntry, printTestEntry},
    {EID_LOM_FREEZE, "EIDLomFreeze", L::Data, R::Plain, readAddressEntry, printAddressEntry},
    {EID_LOM_UNFREEZE, "EIDLomUnfreeze", L::Data, R::Plain, readAddressEntry, printAddressEntry},
    {EID_TRACE_RESET, "EIDTraceReset", L::Data, R::Plain, readAddressEntry, printAddressEntry},
    {EID_FORMATTED, "EIDFormatted", L::Data, R::Trace, readFormattedEntry, printFormattedEntry},
    {EID_UNNAMED_20, nullptr, L::Data, R::Plain, readUnnamedEntry, printUnnamedEntry},
    {EID_LARGE_DATA_STR, "EIDLargeDataStr", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_ID, "EIDLargeDataID", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_INTERVAL_MON, "EIDIntervalMon", L::Data, R::Plain, readAddressEntry, printAddressEntry},
    {EID_UNNAMED_24, nullptr, L::Data, R::Plain, readUnnamedEntry, printUnnamedEntry},
    {EID_LOG_EVENT, "EIDLogEvent", L::LogEvent, R::PhyLog, readLogEvent, printLogEvent},
    {EID_MSG_LATENCY_POINT, "MsgLatencyPoint", L::Data, R::Latency, readMsgLatencyPoint, printMsgLatencyPoint},
    {EID_MSG_DIFFERENCE, "MsgDifference", L::Data, R::Latency, readMsgDifference, printMsgDifference},
    {EID_LARGE_DATA_STR_VIP, "EIDLargeDataStr_Vip", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_ERROR, "EIDLargeDataStr_Error", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_WARNING, "EIDLargeDataStr_Warning", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_INFO, "EIDLargeDataStr_Info", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_DEBUG, "EIDLargeDataStr_Debug", L::Data, R::Trace, readLargeDataEntry, printLargeDataEntry},
    {EID_RAD_DATA, "EIDRadData", L::Data, R::Plain, readRadDataEntry, printRadDataEntry},
};
constexpr uint16_t NOF_KINDS = sizeof kEntryKinds / sizeof kEntryKinds[0];
static_assert(NOF_KINDS == EID_FIRST_UNKNOWN, "a row for every known EntryId");
constexpr EntryKind kUnknown = {EID_FIRST_UNKNOWN, nullptr, L::Data, R::Unknown, readUnknownEntry, printUnknownEntry};

// The row count alone would not notice two swapped rows; comparing each id with its position makes
// a wrong order fail the build.
constexpr bool indexedById() {
    for (uint16_t i = 0; i < NOF_KINDS; ++i)
        if (kEntryKinds[i].id != i) return false;
    return true;
}
static_assert(indexedById(), "the table is indexed by EntryId");

}  // namespace

const EntryKind& entryKind(uint16_t id) { return id < NOF_KINDS ? kEntryKinds[id] : kUnknown; }

bool isKnownEntryId(uint16_t id) { return id < NOF_KINDS; }

uint32_t calcLengthOfEntry(const DumpContext& ctx, const SEntry& e) {
    switch (entryKind(e.entryId()).length) {
    case L::TaskSwitch:
        // Just the low half of the data length counts here: 0x10002 with data present gives 5 + 2
        // = 7 words, while entryExtent allows 5 + 65538 = 65543.
        return e.hasData() ? 5 + (e.dataLength() & 0xFFFFu) : 5;
    case L::Event:
        // The data flag is not consulted: a length of 3 gives 8 words whether or not the flag is
        // set.
        return 5 + (e.dataLength() & 0xFFFFu);
    case L::HeaderOnly:
        return 5;
    case L::LogEvent:
        // The entry's own data length plays no part; the value count depends on the run's CSV data
        // and the low 16 bits of the param.
        return 5 + phyTxLogNumValues(ctx.run.csv.get(), e.param() & 0xFFFFu);
    case L::Data:
        break;
    }
    // Saturates instead of wrapping: a huge length must not become a small step.
    if (!e.hasData() || e.dataLength() == 0) return 5;
    return entryWords(e.dataLength());
}

uint64_t entryExtent(const DumpContext& ctx, const SEntry& e) {
    // Summed in 64 bits: a data length of 0xFFFFFFFF gives 4294967300, where 32 bits would wrap to
    // 4.
    uint64_t n = 5;
    switch (entryKind(e.entryId()).length) {
    case L::TaskSwitch:
    case L::Data:
        if (e.hasData()) n += e.dataLength();
        break;
    case L::Event:
        n += e.dataLength() & 0xFFFFu;
        break;
    case L::HeaderOnly:
        break;
    case L::LogEvent:
        n += phyTxLogNumValues(ctx.run.csv.get(), e.param() & 0xFFFFu);
        break;
    }
    // An entry without data sums to 5 and is raised to 6, one word more than calcLengthOfEntry
    // returns for it.
    return n < 6 ? 6 : n;
}
