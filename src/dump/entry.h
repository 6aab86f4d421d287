// What every entry decoder shares with the walk that calls it: the EntryIds, the few constants
// that more than one reader of an entry needs, the step a decoder answers with and the shape of a
// row of the table of kinds (the table itself, which names the decoders, lies above them in
// core/entry_kinds.cpp). Imports nothing above base/.
#pragma once

#include <cstdint>

#include "base/reader.h"

// Word 1 of an entry, low half: its kind. The ids without a name of their own (0, 7, 14, 20, 24)
// are printed as UNKNOWN EntryId; EID_FIRST_UNKNOWN and every id above it are unknown entries.
enum EntryId : uint16_t {
    EID_UNNAMED_0 = 0,
    EID_TASK_START = 1,
    EID_TASK_END = 2,
    EID_MSG_RCVD = 3,
    EID_MSG_SENT = 4,
    EID_TRACE = 5,
    EID_STRING = 6,
    EID_UNNAMED_7 = 7,
    EID_EVENT = 8,
    EID_TICK_SYNC = 9,
    EID_TASK_SWITCH = 10,
    EID_DEC_DATA = 11,
    EID_HEX_DATA = 12,
    EID_TIMER_DEREGISTER = 13,
    EID_UNNAMED_14 = 14,
    EID_TEST_ENTRY = 15,
    EID_LOM_FREEZE = 16,
    EID_LOM_UNFREEZE = 17,
    EID_TRACE_RESET = 18,
    EID_FORMATTED = 19,
    EID_UNNAMED_20 = 20,
    EID_LARGE_DATA_STR = 21,
    EID_LARGE_DATA_ID = 22,
    EID_INTERVAL_MON = 23,
    EID_UNNAMED_24 = 24,
    EID_LOG_EVENT = 25,
    EID_MSG_LATENCY_POINT = 26,
    EID_MSG_DIFFERENCE = 27,
    EID_LARGE_DATA_STR_VIP = 28,
    EID_LARGE_DATA_STR_ERROR = 29,
    EID_LARGE_DATA_STR_WARNING = 30,
    EID_LARGE_DATA_STR_INFO = 31,
    EID_LARGE_DATA_STR_DEBUG = 32,
    EID_RAD_DATA = 33,
    EID_FIRST_UNKNOWN = 34,
};

// A trace entry (EID_TRACE) with one of these params is a message latency point.
constexpr uint32_t PARAM_LATENCY_SENT = 4101;
constexpr uint32_t PARAM_LATENCY_RECEIVED = 4102;
inline bool isLatencyPointParam(uint32_t param) {
    return param == PARAM_LATENCY_SENT || param == PARAM_LATENCY_RECEIVED;
}

// Latency points and message differences with a longer data length count as entries without data.
constexpr uint32_t MAX_MSG_POINT_LENGTH = 60;

// What a decoder tells the walk: the words its entry took, or that the walk must look for the
// next entry marker itself.
struct Step {
    enum class Kind : uint8_t { Words, Search };
    Kind kind;
    int64_t words;    // Words: words consumed (< 1: no usable next position)
    uint32_t skip;    // Search: the search starts this many words after the entry's marker

    static Step consumed(int64_t n) { return {Kind::Words, n, 0}; }
    static Step search(uint32_t skip) { return {Kind::Search, 0, skip}; }
};

// How the pre-scan measures an entry without decoding it (lengths in words, header included).
enum class LengthRule : uint8_t {
    TaskSwitch,  // 5 without data, else 5 + the low 16 bits of the data length
    Event,       // 5 + the low 16 bits of the data length, whatever hasData says
    HeaderOnly,  // 5
    LogEvent,    // 5 + the value count PhyTxLog.csv gives the log id
    Data,        // 5 without data or with data length 0, else 5 + the data length (saturating)
};

// What an entry stands for beyond its own text: the timeline draws each kind by it.
enum class EntryRole : uint8_t {
    Plain,        // an instant with its text
    Task,         // the task it names runs from here on
    TaskEnd,      // the task it names ends its run
    MessageRcvd,  // a message received: the end of a flow from the message sent before it
    MessageSent,  // a message sent: the start of a flow
    Latency,      // a latency point or a message difference
    PhyTrace,     // a downlink PHY trace
    PhyLog,    // a PHY TX log event
    Trace,     // a string, formatted or large-data trace
    Event,
    Test,
    TickSync,
    Unknown,   // no kind of the table: skipped to the next marker
};

struct DumpContext;
struct EntryKind;
struct EntryRecord;
// Reads an entry into its record (dump/record.h) and says how far the walk moves on.
using Extractor = Step (*)(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
// Renders a record as the decoded text.
using TextPrinter = void (*)(DumpContext& ctx, const EntryRecord& r);

// A row of the table of kinds.
struct EntryKind {
    EntryId id;
    const char* name;  // null: a kind without a name of its own, printed as UNKNOWN EntryId
    LengthRule length;
    EntryRole role;
    Extractor extract;    // reads the entry into its record
    TextPrinter text;     // and prints the record as the decoded text
};
