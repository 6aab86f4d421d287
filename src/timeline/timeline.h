// Timeline export (--timeline FILE.json): the decoded entries as a Trace Event Format file, the
// JSON that the Perfetto UI, chrome://tracing and speedscope open.
//
// The walk feeds it the record of each entry the selection keeps (dump/record.h), after the entry's
// reader and text printer have run, and the text that printer wrote (captured at the text writer,
// see Writer::startCapture). How an entry is drawn follows the role of the kind its record names;
// every value drawn is a field of the record, taken by name (the header's param word aside, which
// every entry has), so the layout of an entry is known to its reader alone. Tracks, slices and
// flows are derived here, so the readers know nothing of them. Events are written as they come;
// what is kept is per task (the open slice's args) and per pending flow, never per entry.
//
// What the file holds, pid 1 throughout:
//   - one thread track per task (tid 2, 3, ... in order of appearance), named "0x<address>" and the
//     image's symbol at that address; tid 1 collects what happens while no task is known to run;
//   - a slice (B/E) per run of a task, named by the task alone (its symbol, or "0x<address>"
//     without one), so that a viewer groups the runs of one task under one name: a Task entry
//     (TaskStart, EIDTaskSwitch) opens one on the task it names (args: the entry's text, address,
//     idEU and IRP, written with its E: on the B one viewer shows them as part of the name) and
//     closes the running task's slice, a TaskEnd entry closes it; the running slice is closed at
//     the end of the run. An E carries its B's name;
//   - instant events on the running task's track for messages (named by the message name, with
//     address and data words), traces, events (with severity), PHY traces, PHY TX log events,
//     test, data, timer and latency entries (named by their kind), each with the entry's text in
//     args.text;
//   - flow arrows (s/f) from a sent message to the next received message of the same address.
//     The start is written at the send, on the sender's track: held back until its receive, it
//     would come after later events of that track and break the order of time per track. Every
//     start gets its end: the receive, or, for a message that none follows (and one sent again
//     to the same address before a receive, whose receive goes to the later send), a
//     "message not received" instant on tid 1 at the end of the run, after the last buffer end;
//   - counters for what measures a duration: message differences, and the time from a sent to
//     the next received latency point of the same message;
//   - global instant markers for buffer start (file, target version, DSP, tick frequency) and
//     end, tick syncs, the sync-lost warning and its end, unknown entries, reconstructions and
//     other texts of the walk, and a fatal end.
//
// Time: an entry's own time is, with a tick sync in force and a valid UTC reference in the State
// Info, its time since 1970-01-01 UTC (the time the text shows, to the nanosecond instead of
// truncated to the microsecond); otherwise the tick counter divided by the tick frequency (ticks
// as microseconds when the frequency is unusable). "ts" counts from an origin instead: a double
// holds microseconds since 1970 only to a quarter of a microsecond, and relative ones to the
// nanosecond up to 2^43 us (about 101 days). The origin is the run's first entry time; when an
// entry later in the run has another of the three time bases (a dump without a tick sync or UTC
// reference after one with them), that base's first entry time becomes its origin and is placed
// at the latest time written so far. otherData.time_origins
// holds each origin: where it sits ("ts"), its base, its time in ns as an exact decimal string
// and, for UTC, as a date and time. Within a track time never goes backwards in the file: an
// event older than the track's last one (a damaged buffer, a tick counter that wrapped, an entry
// before the origin), or one 2^43 us or more after the origin (a damaged high tick word), takes
// the track's last time and carries "decoded_us", its own time relative to the origin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

class Writer;
struct DumpContext;
struct EntryKind;
struct EntryRecord;

class Timeline {
public:
    // Writes the file to `json` as decoding goes; captures the entries' texts from `text`.
    Timeline(Writer& json, Writer& text);
    // Ends the file (closing open slices) when finish() was not called: the file stays valid
    // however the run ends.
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // A dump's set-up is done and its walk begins; `dsp` names its DSP type.
    void beginDump(const DumpContext& ctx, const char* fileName, const char* dsp);
    // An entry is about to be decoded.
    void beginEntry();
    // It was read into `r` (its time derived) and printed: its events.
    void endEntry(const DumpContext& ctx, const EntryRecord& r);
    // The walk's next text reports a reconstruction after corruption.
    void reconstruction() { gapName_ = "reconstruction"; }
    // The dump's walk and summary are done.
    void endDump(const DumpContext& ctx);
    // The run ends on a fatal condition with `message`.
    void fatal(const std::string& message);
    // Closes open slices and ends the file.
    void finish();

private:
    struct Track {
        int tid;
        int64_t last;      // time of the track's last event (ns from the origin)
        bool open;         // a slice is open
        std::string name;  // thread name as a JSON string (quotes included)
        std::string slice; // slice name, the same way
        std::string args;  // the open slice's `,"args":{...}`, written with its E
    };
    // The three time bases of an entry's own time (see Time above), each with its origin.
    enum Base { UTC_BASE, TICK_TIME_BASE, RAW_TICKS_BASE, BASES };
    struct Origin {
        bool set = false;
        int64_t ns = 0;  // the origin in its base
        int64_t at = 0;  // where it sits in the file (ns from the run's origin)
    };
    // A flow whose start is written and whose end is not.
    struct OpenFlow {
        uint64_t id;
        uint32_t address;
    };
    struct DumpInfo {
        std::string file, version, dsp, timeBase;
        double tickFrequencyMHz;
    };

    // The time of a tick count in the current dump (ns from the run's origin).
    int64_t timeOf(const DumpContext& ctx, uint64_t ticks);
    // A time `ns` of base `b` as ns from the run's origin (the origin of `b` set on first use).
    int64_t fromOrigin(Base b, int64_t ns);
    // `s` as a JSON string, valid until the next call.
    std::string_view quote(const char* s, size_t n);
    // The current entry's kind name as a JSON string (made once per EntryId).
    std::string_view kindName();
    // A message's name `name` as a JSON string, kept for the next messages of identifier `id`.
    std::string_view messageName(uint64_t id, std::string_view name);
    // Index of the track of the task at `address`, created (with its name) on first sight.
    size_t taskTrack(const DumpContext& ctx, uint32_t address);
    // Clamps `ns` to a lane's last time (also when it is too far from the origin for a double to
    // hold its nanoseconds); returns the time to write.
    static int64_t lane(int64_t& last, int64_t ns);

    // Each event is composed in room reserved once in the file's buffer (see eventRoom) and
    // committed by its writer: these write into `p` and return the end.
    // `,{"ph":"<ph>","pid":1,"tid":..,"ts":..,"name":`: the name follows.
    char* head(char* p, char ph, int tid, int64_t ts);
    // `,"args":{` with "decoded_us" when the written time is not the decoded one, then "text".
    static char* argsWithText(char* p, int64_t decoded, int64_t written, std::string_view text);
    // An instant of the current entry on `track` up to its args' kind-specific members, which the
    // caller adds (within `room` bytes more than the fixed members) before closing with "}}".
    // `name` is a JSON string (quotes included).
    char* beginInstant(size_t track, std::string_view cat, std::string_view name, size_t room = 0);
    char* beginInstant(size_t track, std::string_view cat, size_t room = 0);
    void taskEntry(const DumpContext& ctx, const EntryRecord& r);
    void messageEntry(const EntryRecord& r);
    void latencyEntry(const EntryRecord& r);
    // A global marker up to its args after the text (closed with "}}" by the caller).
    char* beginGlobal(int64_t ns, const char* name, std::string_view text, size_t room = 0);
    void globalMarker(int64_t ns, const char* name, std::string_view text);
    void counter(int64_t ns, const std::string& name, int64_t value);
    void closeSlice(size_t track, int64_t ns);
    // Ends every open flow at `ns` on tid 1, each at a "message not received" instant.
    void endOpenFlows(int64_t ns);
    void startBufferIfDue(int64_t ns);
    void flushGap(int64_t ns);

    Writer& json_;
    Writer& text_;
    json::Micros micros_;    // the events' "ts"
    bool finished_ = false;
    bool capturing_ = false;
    std::string_view entryText_;  // captured text of the current entry (in the text's buffer)
    std::string gapText_;         // captured walk text before the current entry
    std::string spill_;           // captured text flushed before it was taken (Writer::startCapture)
    const char* gapName_ = "decoder notice";
    struct Entry {
        const EntryKind* kind;
        int64_t ns;
    } entry_{};              // the entry being fed
    std::vector<std::string> kindNames_;  // by EntryId, see kindName()
    std::string scratch_;                 // see quote()
    struct MessageName {
        std::string plain;   // the name as its record holds it
        std::string quoted;  // empty: no name kept
    } messageNames_[256];    // by identifier modulo 256

    std::vector<Track> tracks_;  // 0: no task known to run; then the tasks
    std::unordered_map<uint32_t, size_t> taskIndex_;
    size_t running_ = 0;         // track of the running task (0: none known)
    int64_t globalLast_ = 0;     // last time of the global markers
    int64_t counterLast_ = 0;    // last time of the counters
    int64_t latest_ = 0;         // latest entry time of the run
    bool syncWarning_ = false;   // the sync-lost warning was in force after the last entry

    // Per dump.
    bool startDue_ = false;      // the buffer start marker waits for the first entry's time
    std::string startArgs_;
    double nsPerTick_ = 0;       // 0: no usable tick frequency
    bool utcValid_ = false;      // the State Info holds a usable UTC reference
    int64_t utcRefNs_ = 0;       // its time since 1970 (ns)
    uint64_t utcRefTicks_ = 0;   // and its tick count
    std::vector<DumpInfo> dumps_;

    Origin origins_[BASES];
    Base originOrder_[BASES] = {};  // the bases in the order of their first entries
    int originCount_ = 0;

    // Flows and latency pairs waiting for their other end.
    std::unordered_map<uint32_t, uint64_t> sentByAddress_;  // message address -> flow id
    std::vector<OpenFlow> unreceived_;  // flows whose receive went to a later send
    std::unordered_map<uint32_t, int64_t> latencySent_;     // message id -> time of the sent point
    uint64_t nextFlow_ = 1;
};
