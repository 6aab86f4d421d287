// Downlink PHY trace entries (EntryId 5).
//
// The trace id is the entry's param word (word 4). When hasData (high half of word 1) is set,
// word 5 is dataLength (counting itself) and words 6 .. 4 + dataLength are the payload, 32-bit
// little-endian words. Kinds with a known payload print named fields; all others dump the words.
#include "entries/phytrace.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "entries/simple.h"
#include "timebase/timebase.h"

namespace {

enum class Layout { Dump, Queue1, Queue2, DmaJob, LbInit, LbPtr, DeletedPdsch };

struct TraceKind {
    uint32_t id;
    const char* name;
    Layout layout;
};

// Sorted by id; every id missing here (and every id above 152) is an unknown trace.
constexpr TraceKind kTraceKinds[] = {
    {1, "TRACE_PBCH_QUEUEING_INFO_1, ", Layout::Queue1},
    {2, "TRACE_PDCCH_QUEUEING_INFO_1, ", Layout::Queue1},
    {3, "TRACE_PDSCH_DMA_JOB_INFO, ", Layout::DmaJob},
    {4, "TRACE_PDSCH_QUEUEING_INFO_1, ", Layout::Queue1},
    {5, "TRACE_PHICH_QUEUEING_INFO_1, ", Layout::Queue1},
    {8, "TRACE_PDCCH_QUEUEING_INFO_2, ", Layout::Queue2},
    {10, "TRACE_PBCH_QUEUEING_INFO_2, ", Layout::Queue2},
    {12, "TRACE_PHICH_QUEUEING_INFO_2, ", Layout::Queue2},
    {16, "TRACE_LB_INIT_START, ", Layout::LbInit},
    {17, "TRACE_LB_PTR, ", Layout::LbPtr},
    {18, "TRACE_LB_INIT_END, ", Layout::LbInit},
    {32, "TRACE_PHICH_DATA, ", Layout::Dump},
    {33, "TRACE_PHICH_SYMBOLS, ", Layout::Dump},
    {48, "TRACE_PBCH_DATA, ", Layout::Dump},
    {49, "TRACE_PBCH_SYMBOLS, ", Layout::Dump},
    {64, "TRACE_PDCCH_DATA, ", Layout::Dump},
    {65, "TRACE_PDCCH_SYMBOLS, ", Layout::Dump},
    {66, "TRACE_PDCCH_INDEXES, ", Layout::Dump},
    {80, "TRACE_PDSCH_DATA, ", Layout::Dump},
    {81, "TRACE_PDSCH_SYMBOLS, ", Layout::Dump},
    {82, "TRACE_PDSCH_INDEXES, ", Layout::Dump},
    {83, "TRACE_PDSCH_PAYLOAD, ", Layout::Dump},
    {84, "TRACE_PDSCH_DATA_CW1, ", Layout::Dump},
    {85, "TRACE_PDSCH_SYMBOLS_CW1, ", Layout::Dump},
    {86, "TRACE_PDSCH_INDEXES_CW1, ", Layout::Dump},
    {87, "TRACE_PDSCH_SEND_REQ_ARRIVED, ", Layout::Dump},
    {96, "TRACE_PCFICH_DATA, ", Layout::Dump},
    {97, "TRACE_PCFICH_SYMBOLS, ", Layout::Dump},
    {112, "TRACE_PDSCH_CRC, ", Layout::Dump},
    {113, "TRACE_PDSCH_TURBOCODEDSYS, ", Layout::Dump},
    {114, "TRACE_PDSCH_TURBOCODEDP1, ", Layout::Dump},
    {115, "TRACE_PDSCH_TURBOCODEDP2, ", Layout::Dump},
    {116, "TRACE_PDSCH_RATEMATCHED, ", Layout::Dump},
    {117, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, ", Layout::DeletedPdsch},
    {144, "TRACE_PROCESS_CONTROLLER1, ", Layout::Dump},
    {145, "TRACE_PROCESS_CONTROLLER2, ", Layout::Dump},
    {146, "TRACE_PROCESS_CONTROLLER3, ", Layout::Dump},
    {147, "TRACE_PROCESS_PDSCH_ENCODER, ", Layout::Dump},
    {148, "TRACE_PROCESS_PDSCH_SEND_REQ_CALLBACK, ", Layout::Dump},
    {149, "TRACE_PROCESS_STREAM_PROC_ENGINE, ", Layout::Dump},
    {150, "TRACE_PROCESS_BACKGROUND_TASK, ", Layout::Dump},
    {151, "TRACE_QM_CALLBACK_BEGIN, ", Layout::Dump},
    {152, "TRACE_QM_CALLBACK_END, ", Layout::Dump},
};

constexpr bool sortedById() {
    for (size_t i = 1; i < sizeof kTraceKinds / sizeof kTraceKinds[0]; ++i)
        if (kTraceKinds[i - 1].id >= kTraceKinds[i].id) return false;
    return true;
}
static_assert(sortedById(), "trace kinds must stay sorted by id for the binary search");

const TraceKind* findTraceKind(uint32_t id) {
    const TraceKind* end = std::end(kTraceKinds);
    const TraceKind* k = std::lower_bound(std::begin(kTraceKinds), end, id,
                                          [](const TraceKind& t, uint32_t v) { return t.id < v; });
    return (k != end && k->id == id) ? k : nullptr;
}

int asInt(uint32_t w) { return static_cast<int>(w); }

// Payload printers; each prints its whole line. Data word i is e.data(i).
void printSendReqQueuingInfoTrace1(Writer& out, const SEntry& e) {
    out.printf("cellId=%d, msgHandle=0x%08x, msgFrameNumber=%d, msgSubFrameNumber=%d\n", asInt(e.data(0)),
           e.data(1), asInt(e.data(2)), asInt(e.data(3)));
}

void printSendReqQueuingInfoTrace2(Writer& out, const SEntry& e) {
    out.printf("cellId=%d, msgHandle=0x%08x, msgFrameNumber=%d, msgSubFrameNumber=%d, minQueueFrameNumber=%d, "
           "minQueueSlotNumber=%d\n",
           asInt(e.data(0)), e.data(1), asInt(e.data(2)), asInt(e.data(3)), asInt(e.data(4)),
           asInt(e.data(5)));
}

void printPdschDmaJobInfoTrace(Writer& out, const SEntry& e) {
    out.printf("cellId=%d, msgHandle=0x%08x, macTbPointer=0x%08x, phyTbPointer=0x%08x, infoSequencePtr=0x%08x, "
           "sizeOfPayload=%d\n",
           asInt(e.data(0)), e.data(1), e.data(2), e.data(3), e.data(4), asInt(e.data(5)));
}

// The start and end traces of the LB ring initialisation share one layout.
void printLbInitTrace(Writer& out, const SEntry& e) {
    out.printf("cellId=%d, currBufPtr=0x%08x, sendFrame=%d, sendSubFrame=%d\n", asInt(e.data(0)), e.data(1),
           asInt(e.data(2)), asInt(e.data(3)));
}

void printLbPtrTrace(Writer& out, const SEntry& e) {
    out.printf("cellId=%d, bufPtr=0x%08x, writePtr=0x%08x, FrameNumber=%d, subFrameNumber=%d, sendFrameNumber=%d, "
           "sendSubFrameNumber=%d\n",
           asInt(e.data(0)), e.data(1), e.data(2), asInt(e.data(3)), asInt(e.data(4)), asInt(e.data(5)),
           asInt(e.data(6)));
}

// Accepted dataLength range (inclusive, counting the length word) and printer of each fixed layout.
struct PayloadLayout {
    Layout layout;
    uint32_t minLength, maxLength;
    void (*print)(Writer&, const SEntry&);
};

constexpr PayloadLayout kPayloadLayouts[] = {
    {Layout::Queue1, 5, 6, printSendReqQueuingInfoTrace1},
    {Layout::Queue2, 7, 8, printSendReqQueuingInfoTrace2},
    {Layout::DmaJob, 7, 8, printPdschDmaJobInfoTrace},
    {Layout::LbInit, 5, 6, printLbInitTrace},
    {Layout::LbPtr, 8, 8, printLbPtrTrace},
};

const PayloadLayout* findPayloadLayout(Layout l) {
    for (const PayloadLayout& p : kPayloadLayouts)
        if (p.layout == l) return &p;
    return nullptr;
}

// The deleted-PDSCH trace carries the crnti in data word 0; its length is taken as given (the walk
// stops on a count larger than the words left), saturated so that it stays a valid int.
int printPDSCHDeletedByPDCCHLinkAdaptation(DumpContext& ctx, const SEntry& e) {
    if (!e.hasData()) {
        // No data part: nothing to show behind the name, the entry is its five header words.
        ctx.out.put('\n');
        return 5;
    }
    const uint32_t len = e.dataLength();
    // Below 2 the entry holds no data word; word 6 would already belong to the next entry.
    if (len >= 2)
        ctx.out.printf("crnti=%d\n", asInt(e.data(0)));
    else
        ctx.out.put('\n');
    uint64_t words = static_cast<uint64_t>(len) + 5;
    return words > INT_MAX ? INT_MAX : static_cast<int>(words);
}

}  // namespace

Step printTrace(DumpContext& ctx, const SEntry& e) {
    ctx.time.stamp(e);
    const uint32_t id = e.param();
    const TraceKind* kind = findTraceKind(id);
    if (!kind) {
        ctx.out.printf("Unknown EIDTrace type, probably new entries in TTraceGlobals for DL PHY : Trace %08x, ", id);
        return Step::consumed(printEntryData(ctx, e));
    }
    ctx.out.text(kind->name);
    if (kind->layout == Layout::DeletedPdsch) return Step::consumed(printPDSCHDeletedByPDCCHLinkAdaptation(ctx, e));
    if (kind->layout == Layout::Dump) return Step::consumed(printEntryData(ctx, e));

    const PayloadLayout* p = findPayloadLayout(kind->layout);
    const uint32_t len = e.dataLength();
    if (p && e.hasData() && len >= p->minLength && len <= p->maxLength) {
        p->print(ctx.out, e);
        return Step::consumed(static_cast<int>(len) + 5);
    }
    ctx.out.text("(could not decode trace entry data. Quarnel out of date?) ");
    return Step::consumed(printEntryData(ctx, e));
}
