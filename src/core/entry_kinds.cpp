#include "core/entry_kinds.h"

#include "dump/context.h"
#include "entries/formatted.h"
#include "entries/messages.h"
#include "entries/phytrace.h"
#include "entries/phytxlog.h"
#include "entries/simple.h"

namespace {

// A trace entry carries a downlink PHY trace, or a latency point by its param.
Step traceOrLatency(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    if (isLatencyPointParam(e.param())) return printMsgLatencyPoint(ctx, e, kind);
    return printTrace(ctx, e);
}

Step tickSync(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    return Step::consumed(ctx.time.handleTickSyncEvent(0, e));
}

// EID_FIRST_UNKNOWN and above: the walk searches the next marker from the word after this one.
Step unknownEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.out.printf("\n\n   UNKNOWN Entry Id (0x%x) found: this Entry will NOT be decoded.", e.entryId());
    ctx.out.line("\n   Trying to find a new valid Entry\n");
    ctx.corrInfo.reconstructions += 1;
    return Step::search(1);
}

using L = LengthRule;
using R = EntryRole;
constexpr EntryKind kEntryKinds[] = {
    {EID_UNNAMED_0, nullptr, L::Data, R::Plain, nullptr, readUnnamedEntry, printUnnamedEntry},
    {EID_TASK_START, "TaskStart", L::TaskSwitch, R::Task, nullptr, readTaskSwitch, printTaskSwitch},
    {EID_TASK_END, "TaskEnd", L::TaskSwitch, R::Task, nullptr, readTaskSwitch, printTaskSwitch},
    {EID_MSG_RCVD, "MsgRcvd", L::Data, R::Message, printMsg, nullptr, nullptr},
    {EID_MSG_SENT, "MsgSent", L::Data, R::Message, printMsg, nullptr, nullptr},
    {EID_TRACE, "EIDTrace", L::Data, R::PhyTrace, traceOrLatency, nullptr, nullptr},
    {EID_STRING, "EIDString", L::Data, R::Trace, nullptr, readString, printString},
    {EID_UNNAMED_7, nullptr, L::Data, R::Plain, nullptr, readUnnamedEntry, printUnnamedEntry},
    {EID_EVENT, "EIDEvent", L::Event, R::Event, nullptr, readEvent, printEvent},
    {EID_TICK_SYNC, "EIDTickSync", L::Data, R::TickSync, tickSync, nullptr, nullptr},
    {EID_TASK_SWITCH, "EIDTaskSwitch", L::TaskSwitch, R::Task, nullptr, readTaskSwitch, printTaskSwitch},
    {EID_DEC_DATA, "EIDDecData", L::Data, R::Plain, nullptr, readAddressEntry, printAddressEntry},
    {EID_HEX_DATA, "EIDHexData", L::Data, R::Plain, nullptr, readAddressEntry, printAddressEntry},
    {EID_TIMER_DEREGISTER, "TimerDeregister", L::HeaderOnly, R::Plain, nullptr, readTimerDeregister, printTimerDeregister},
    {EID_UNNAMED_14, nullptr, L::Data, R::Plain, nullptr, readUnnamedEntry, printUnnamedEntry},
    {EID_TEST_ENTRY, "EIDTestEntry", L::Data, R::Test, nullptr, readTestEntry, printTestEntry},
    {EID_LOM_FREEZE, "EIDLomFreeze", L::Data, R::Plain, nullptr, readAddressEntry, printAddressEntry},
    {EID_LOM_UNFREEZE, "EIDLomUnfreeze", L::Data, R::Plain, nullptr, readAddressEntry, printAddressEntry},
    {EID_TRACE_RESET, "EIDTraceReset", L::Data, R::Plain, nullptr, readAddressEntry, printAddressEntry},
    {EID_FORMATTED, "EIDFormatted", L::Data, R::Trace, nullptr, readFormattedEntry, printFormattedEntry},
    {EID_UNNAMED_20, nullptr, L::Data, R::Plain, nullptr, readUnnamedEntry, printUnnamedEntry},
    {EID_LARGE_DATA_STR, "EIDLargeDataStr", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_ID, "EIDLargeDataID", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_INTERVAL_MON, "EIDIntervalMon", L::Data, R::Plain, nullptr, readAddressEntry, printAddressEntry},
    {EID_UNNAMED_24, nullptr, L::Data, R::Plain, nullptr, readUnnamedEntry, printUnnamedEntry},
    {EID_LOG_EVENT, "EIDLogEvent", L::LogEvent, R::PhyLog, printLogEvent, nullptr, nullptr},
    {EID_MSG_LATENCY_POINT, "MsgLatencyPoint", L::Data, R::Latency, printMsgLatencyPoint, nullptr, nullptr},
    {EID_MSG_DIFFERENCE, "MsgDifference", L::Data, R::Latency, printMsgDifference, nullptr, nullptr},
    {EID_LARGE_DATA_STR_VIP, "EIDLargeDataStr_Vip", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_ERROR, "EIDLargeDataStr_Error", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_WARNING, "EIDLargeDataStr_Warning", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_INFO, "EIDLargeDataStr_Info", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_LARGE_DATA_STR_DEBUG, "EIDLargeDataStr_Debug", L::Data, R::Trace, nullptr, readLargeDataEntry, printLargeDataEntry},
    {EID_RAD_DATA, "EIDRadData", L::Data, R::Plain, nullptr, readRadDataEntry, printRadDataEntry},
};
constexpr uint16_t NOF_KINDS = sizeof kEntryKinds / sizeof kEntryKinds[0];
static_assert(NOF_KINDS == EID_FIRST_UNKNOWN, "a row for every known EntryId");
constexpr EntryKind kUnknown = {EID_FIRST_UNKNOWN, nullptr, L::Data, R::Unknown, unknownEntry, nullptr, nullptr};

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
        return e.hasData() ? 5 + (e.dataLength() & 0xFFFFu) : 5;
    case L::Event:
        return 5 + (e.dataLength() & 0xFFFFu);
    case L::HeaderOnly:
        return 5;
    case L::LogEvent:
        return 5 + phyTxLogNumValues(ctx.run.csv.get(), e.param() & 0xFFFFu);
    case L::Data:
        break;
    }
    // Saturates instead of wrapping: a huge length must not become a small step.
    if (!e.hasData() || e.dataLength() == 0) return 5;
    return entryWords(e.dataLength());
}

uint64_t entryExtent(const DumpContext& ctx, const SEntry& e) {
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
    return n < 6 ? 6 : n;
}
