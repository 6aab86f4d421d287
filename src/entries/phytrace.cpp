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

#include "base/text.h"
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

// One field of a fixed layout: its name, and whether data word i is shown as "0x%08x" (an
// address or pattern) or "%d". The text puts ", " between fields and "name=" before each.
struct LayoutField {
    const char* name;
    bool hex;
};

constexpr LayoutField kQueue1[] = {
    {"cellId", false}, {"msgHandle", true}, {"msgFrameNumber", false}, {"msgSubFrameNumber", false}};
constexpr LayoutField kQueue2[] = {{"cellId", false},          {"msgHandle", true},
                                   {"msgFrameNumber", false},  {"msgSubFrameNumber", false},
                                   {"minQueueFrameNumber", false}, {"minQueueSlotNumber", false}};
constexpr LayoutField kDmaJob[] = {{"cellId", false},         {"msgHandle", true},
                                   {"macTbPointer", true},    {"phyTbPointer", true},
                                   {"infoSequencePtr", true}, {"sizeOfPayload", false}};
// The start and end traces of the LB ring initialisation share one layout.
constexpr LayoutField kLbInit[] = {
    {"cellId", false}, {"currBufPtr", true}, {"sendFrame", false}, {"sendSubFrame", false}};
constexpr LayoutField kLbPtr[] = {{"cellId", false},          {"bufPtr", true},
                                  {"writePtr", true},         {"FrameNumber", false},
                                  {"subFrameNumber", false},  {"sendFrameNumber", false},
                                  {"sendSubFrameNumber", false}};

// Accepted dataLength range (inclusive, counting the length word) and fields of each fixed layout.
struct PayloadLayout {
    Layout layout;
    uint32_t minLength, maxLength;
    const LayoutField* fields;
    size_t nFields;
};

template <size_t N>
constexpr PayloadLayout layout(Layout l, uint32_t minLength, uint32_t maxLength, const LayoutField (&fields)[N]) {
    return {l, minLength, maxLength, fields, N};
}

constexpr PayloadLayout kPayloadLayouts[] = {
    layout(Layout::Queue1, 5, 6, kQueue1), layout(Layout::Queue2, 7, 8, kQueue2),
    layout(Layout::DmaJob, 7, 8, kDmaJob), layout(Layout::LbInit, 5, 6, kLbInit),
    layout(Layout::LbPtr, 8, 8, kLbPtr),
};

const PayloadLayout* findPayloadLayout(Layout l) {
    for (const PayloadLayout& p : kPayloadLayouts)
        if (p.layout == l) return &p;
    return nullptr;
}

// What the text says instead of naming the trace's fields.
const char NOTICE_UNKNOWN[] = "Unknown EIDTrace type, probably new entries in TTraceGlobals for DL PHY";
const char NOTICE_UNDECODED[] = "could not decode trace entry data";

// The fields every trace record begins with: the id, then (for a known trace) its name.
constexpr size_t TRACE_ID = 0, TRACE_NAME = 1, TRACE_FIRST_FIELD = 2;

// The deleted-PDSCH trace carries the crnti in data word 0; its length is taken as given (the walk
// stops on a count larger than the words left), saturated so that it stays a valid int.
int readPDSCHDeletedByPDCCHLinkAdaptation(const SEntry& e, EntryRecord& r) {
    // No data part: nothing to show behind the name, the entry is its five header words.
    if (!e.hasData()) return 5;
    const uint32_t len = e.dataLength();
    // Below 2 the entry holds no data word; word 6 would already belong to the next entry.
    if (len >= 2) r.addSigned("crnti", asInt(e.data(0)));
    uint64_t words = static_cast<uint64_t>(len) + 5;
    return words > INT_MAX ? INT_MAX : static_cast<int>(words);
}

}  // namespace

// DL PHY traces: forms of their text.
enum TraceForm : uint8_t { TRACE_UNKNOWN, TRACE_DATA, TRACE_FIELDS, TRACE_UNDECODED, TRACE_DELETED_PDSCH };

Step readTrace(DumpContext& ctx, const SEntry& e, EntryRecord& r) {
    stampEntry(ctx, r);
    const uint32_t id = e.param();
    r.addUnsigned("trace_id", id);
    const TraceKind* kind = findTraceKind(id);
    if (!kind) {
        r.form = TRACE_UNKNOWN;
        r.notice = NOTICE_UNKNOWN;
        return Step::consumed(readEntryData(ctx, e, r));
    }
    // The table's names end with the ", " the text puts behind them.
    const std::string_view name(kind->name);
    r.addText("trace", name.substr(0, name.size() - 2));
    if (kind->layout == Layout::DeletedPdsch) {
        r.form = TRACE_DELETED_PDSCH;
        return Step::consumed(readPDSCHDeletedByPDCCHLinkAdaptation(e, r));
    }
    if (kind->layout == Layout::Dump) {
        r.form = TRACE_DATA;
        return Step::consumed(readEntryData(ctx, e, r));
    }
    const PayloadLayout* layout = findPayloadLayout(kind->layout);
    const uint32_t len = e.dataLength();
    if (layout && e.hasData() && len >= layout->minLength && len <= layout->maxLength) {
        r.form = TRACE_FIELDS;
        for (size_t i = 0; i < layout->nFields; ++i) {
            const LayoutField& f = layout->fields[i];
            if (f.hex)
                r.addAddress(f.name, e.data(i));
            else
                r.addSigned(f.name, asInt(e.data(i)));
        }
        return Step::consumed(static_cast<int>(len) + 5);
    }
    r.form = TRACE_UNDECODED;
    r.notice = NOTICE_UNDECODED;
    return Step::consumed(readEntryData(ctx, e, r));
}

void printTrace(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r);
    if (r.form == TRACE_UNKNOWN) {
        p = putText(p, NOTICE_UNKNOWN);
        p = putText(p, " : Trace ");
        p = putHex8(p, static_cast<uint32_t>(r.field(TRACE_ID).u));
        p = putText(p, ", ");
        endWithEntryData(ctx, p, r);
        return;
    }
    const std::string_view name = r.field(TRACE_NAME).s;
    p = putBytes(p, name.data(), name.size());
    p = putText(p, ", ");
    switch (r.form) {
    case TRACE_FIELDS:
        for (size_t i = TRACE_FIRST_FIELD; i < r.nFields; ++i) {
            const Field& f = r.field(i);
            if (i != TRACE_FIRST_FIELD) p = putText(p, ", ");
            p = putText(p, f.name);
            if (f.type == FieldType::Address) {
                p = putText(p, "=0x");
                p = putHex8(p, static_cast<uint32_t>(f.u));
            } else {
                *p++ = '=';
                p = putSigned(p, static_cast<int32_t>(f.u));
            }
        }
        break;
    case TRACE_DELETED_PDSCH:
        if (r.nFields > TRACE_FIRST_FIELD) {
            p = putText(p, "crnti=");
            p = putSigned(p, static_cast<int32_t>(r.field(TRACE_FIRST_FIELD).u));
        }
        break;
    case TRACE_UNDECODED:
        p = putText(p, "(");
        p = putText(p, NOTICE_UNDECODED);
        p = putText(p, ". Quarnel out of date?) ");
        endWithEntryData(ctx, p, r);
        return;
    default:  // TRACE_DATA
        endWithEntryData(ctx, p, r);
        return;
    }
    *p++ = '\n';
    ctx.out.commit(p);
}
