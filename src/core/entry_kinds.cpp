#include "core/entry_kinds.h"

#include "entries/formatted.h"
#include "entries/phytrace.h"
#include "entries/phytxlog.h"
#include "entries/simple.h"
#include "messages/messages.h"

namespace {

constexpr uint32_t PARAM_LATENCY_SENT = 4101;
constexpr uint32_t PARAM_LATENCY_RECEIVED = 4102;

// EntryId 5 carries a downlink PHY trace, or a latency point by its param.
Step traceOrLatency(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    if (e.param() == PARAM_LATENCY_SENT || e.param() == PARAM_LATENCY_RECEIVED)
        return printMsgLatencyPoint(ctx, e, kind);
    return printTrace(ctx, e);
}

Step tickSync(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    return Step::consumed(ctx.time.handleTickSyncEvent(0, e));
}

// EntryId 34 and above: the walk searches the next marker from the word after this one.
Step unknownEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.out.printf("\n\n   UNKNOWN Entry Id (0x%x) found: this Entry will NOT be decoded.", e.entryId());
    ctx.out.line("\n   Trying to find a new valid Entry\n");
    ctx.corrInfo.reconstructions += 1;
    return Step::search(1);
}

using L = LengthRule;
constexpr EntryKind kEntryKinds[] = {
    {0, nullptr, L::Data, printUnnamedEntry},
    {1, "TaskStart", L::TaskSwitch, printTaskSwitch},
    {2, "TaskEnd", L::TaskSwitch, printTaskSwitch},
    {3, "MsgRcvd", L::Data, printMsg},
    {4, "MsgSent", L::Data, printMsg},
    {5, "EIDTrace", L::Data, traceOrLatency},
    {6, "EIDString", L::Data, printString},
    {7, nullptr, L::Data, printUnnamedEntry},
    {8, "EIDEvent", L::Event, printEvent},
    {9, "EIDTickSync", L::Data, tickSync},
    {10, "EIDTaskSwitch", L::TaskSwitch, printTaskSwitch},
    {11, "EIDDecData", L::Data, printAddressEntry},
    {12, "EIDHexData", L::Data, printAddressEntry},
    {13, "TimerDeregister", L::HeaderOnly, printTimerDeregister},
    {14, nullptr, L::Data, printUnnamedEntry},
    {15, "EIDTestEntry", L::Data, printTestEntry},
    {16, "EIDLomFreeze", L::Data, printAddressEntry},
    {17, "EIDLomUnfreeze", L::Data, printAddressEntry},
    {18, "EIDTraceReset", L::Data, printAddressEntry},
    {19, "EIDFormatted", L::Data, printFormattedEntry},
    {20, nullptr, L::Data, printUnnamedEntry},
    {21, "EIDLargeDataStr", L::Data, printLargeDataEntry},
    {22, "EIDLargeDataID", L::Data, printLargeDataEntry},
    {23, "EIDIntervalMon", L::Data, printAddressEntry},
    {24, nullptr, L::Data, printUnnamedEntry},
    {25, "EIDLogEvent", L::LogEvent, printLogEvent},
    {26, "MsgLatencyPoint", L::Data, printMsgLatencyPoint},
    {27, "MsgDifference", L::Data, printMsgDifference},
    {28, "EIDLargeDataStr_Vip", L::Data, printLargeDataEntry},
    {29, "EIDLargeDataStr_Error", L::Data, printLargeDataEntry},
    {30, "EIDLargeDataStr_Warning", L::Data, printLargeDataEntry},
    {31, "EIDLargeDataStr_Info", L::Data, printLargeDataEntry},
    {32, "EIDLargeDataStr_Debug", L::Data, printLargeDataEntry},
    {33, "EIDRadData", L::Data, printRadDataEntry},
};
constexpr uint16_t NOF_KINDS = sizeof kEntryKinds / sizeof kEntryKinds[0];
constexpr EntryKind kUnknown = {NOF_KINDS, nullptr, L::Data, unknownEntry};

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

int getNextValidEntry(const HbImage& img, uint32_t p, uint32_t count, uint32_t wrap) {
    uint64_t end = img.size();
    for (uint64_t k = 1; k <= count; ++k) {
        uint64_t i = static_cast<uint64_t>(p) + k;
        if (i >= end || k > 0x7FFFFFFF) return 0;
        uint32_t v = img.words()[i];
        if (v == HISTBUF_MARKER) return static_cast<int>(k);
        if (v == HISTBUF_VALIDITY_FLAG) return -1;
        if (wrap != 0 && i == wrap) return static_cast<int>(k);
    }
    return 0;
}
