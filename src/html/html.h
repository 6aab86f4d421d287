// The offline HTML viewer (--html FILE): one self-contained page holding the decoded entries and the
// viewer that draws them (share/viewer/, embedded at build time, see html/viewer_assets.h).
//
// The page, in the order it is written:
//   the template up to its data marker (the viewer's style inline);
//   <script type="application/json" id="quarnel-entries">: the JSON Lines entry objects, one a
//     line as decoding goes, each with "decoded_text" (the text printer's output for the entry);
//     the viewer parses a line only when it shows or selects that entry;
//   <script type="application/json" id="quarnel-data">: the columns, written at the end: one
//     array per field with one element per entry (time, lane, kind, flags, message address and id,
//     label, value), the string table, the lanes, the time segments for the ruler, the markers of
//     the walk, and the run's header, dump, dump_end and end objects;
//   the rest of the template (the viewer's script inline).
// Every JSON text inside a script element has its "<" written as \u003c, and U+2028 and U+2029 as
// escapes, so that no text from the dump can end the element or start markup: the data stays data.
//
// Time: nanoseconds from the run's first entry, derived from the tick counter and the dump's tick
// frequency; never going backwards from entry to entry (a tick counter that wraps or jumps back
// keeps the last time), so that the viewer can binary search it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/writer.h"

struct DumpContext;
struct EntryRecord;
struct Losses;
struct RunOptions;
class JsonLines;

class HtmlViewer {
public:
    // Writes the page to `out` as decoding goes.
    HtmlViewer(Writer& out, const RunOptions& opt, const char* version);
    // Ends the page when end() was not called (a run ended by a fatal error): it stays whole.
    ~HtmlViewer();
    HtmlViewer(const HtmlViewer&) = delete;
    HtmlViewer& operator=(const HtmlViewer&) = delete;

    void beginDump(const DumpContext& ctx, const char* fileName, const char* dsp);
    // An entry was decoded, selected or not.
    void decoded(const EntryRecord& r);
    // A selected entry and the text its printer wrote.
    void entry(DumpContext& ctx, const EntryRecord& r, std::string_view text);
    // The walk met damage and looks for the next entry to trust: a marker after the last entry.
    void reconstruction();
    void endDump(const DumpContext& ctx, const char* ended, uint32_t wordsLeft);
    // The run has ended with `status` (and the text of a fatal end): the rest of the page.
    void end(int status, const std::string& message, const Losses& losses);

private:
    // The JSON Lines printer's last object, moved from its memory writer into `to`.
    void take(std::string* to);
    void finish();
    uint32_t string(std::string_view s);
    int32_t lane(const DumpContext& ctx, uint32_t task);
    void marker(const char* name, const char* text);

    struct Lane {
        uint32_t address;
        uint32_t name;  // in the string table
    };
    struct Segment {
        double t;       // ns of the run's time
        double utcUs;   // UTC of that time, microseconds since 1970 (NaN: unknown)
        double radioUs; // radio time of that time, microseconds in the hyperframe cycle (NaN: unknown)
    };
    struct Marker {
        double t;
        uint32_t name, text;  // in the string table
    };

    Writer& out_;
    Writer lines_;            // the JSON Lines printer's output, taken object by object
    std::string spill_;
    std::unique_ptr<JsonLines> json_;
    std::string run_;         // the run's objects (header, dump, dump_end, end) as a JSON array body
    bool ended_ = false;

    // Time of the dump being walked.
    double nsPerTick_ = 1;
    bool haveOrigin_ = false;
    uint64_t originTicks_ = 0;
    double dumpBase_ = 0;     // run time at which the dump's ticks begin counting from originTicks_
    uint64_t dumpTicks0_ = 0;
    double last_ = 0;
    uint32_t dump_ = 0;

    // The columns, one element per entry.
    std::vector<double> t_;
    std::vector<int32_t> lane_, msg_, mid_;
    std::vector<uint16_t> kind_;
    std::vector<uint8_t> flags_;
    std::vector<uint32_t> addr_;
    std::vector<double> val_;
    std::vector<uint32_t> dumpOf_;

    std::vector<std::string> strings_;
    std::unordered_map<std::string, uint32_t> stringIndex_;
    std::vector<Lane> lanes_;
    std::unordered_map<uint32_t, int32_t> laneOf_;
    std::vector<Segment> segments_;
    std::vector<Marker> markers_;
    std::vector<uint16_t> kindRole_;  // by kind string: the role, for the kinds seen
    std::unordered_map<uint32_t, uint16_t> kindIndex_;
    std::vector<uint32_t> kindName_;
};

// The flags column's bits.
enum HtmlEntryFlag : uint8_t {
    HTML_DAMAGE = 1,    // the record names damage
    HTML_NOTICE = 2,    // the text says why the entry was not decoded
    HTML_SENT = 4,      // a latency point on the sending side
    HTML_TASK_END = 8,  // a task entry that ends its task's run
};

// `json` as the text of a script element: "<" as \u003c, U+2028 and U+2029 as escapes (valid in
// JSON strings, the only place where they can stand in JSON).
void writeScriptSafe(Writer& out, std::string_view json);
