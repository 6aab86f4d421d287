/*
 * Writes one HTML page around the decoded entries, cutting a page template at its markers and
 * putting the style, the data and the script there. An entry's JSON object is captured from a
 * JsonLines writer and goes to the page at once, while its time, lane, kind and other numbers
 * gather in parallel columns. The constructor opens the script element that the entries go into;
 * finish closes it and writes the columns with the tables they refer to. Texts the columns need
 * are kept once in a string table and named by index.
 */
#include "html/html.h"

#include <cmath>
#include <cstring>

#include "base/json.h"
#include "dump/context.h"
#include "dump/record.h"
#include "dump/run_options.h"
#include "html/viewer_assets.h"
#include "jsonl/jsonl.h"

namespace {

// The template's markers, each where the viewer's files or the data go.
constexpr std::string_view kStyleMark = "/*QUARNEL_STYLE*/";
// The page is cut by subtracting marker positions, so the template must hold the style, data and
// script markers in this order.
constexpr std::string_view kDataMark = "<!--QUARNEL_DATA-->";
constexpr std::string_view kScriptMark = "/*QUARNEL_SCRIPT*/";

// The roles by EntryRole's order: the viewer draws each kind by its role (a task's end and the two
// ends of a message are told apart by their flags and kind names).
constexpr const char* kRoleNames[] = {"plain",     "task",    "task",  "message", "message", "latency",  "phy_trace",
                                      "phy_log",   "trace",   "event", "test",    "tick_sync", "unknown"};
// The count is checked, the order is not: a role inserted in the enum needs its name at the same
// place here.
static_assert(sizeof kRoleNames / sizeof kRoleNames[0] == static_cast<size_t>(EntryRole::Unknown) + 1,
              "a name for every role");

const char* roleName(EntryRole role) {
    const size_t i = static_cast<size_t>(role);
    return i < sizeof kRoleNames / sizeof kRoleNames[0] ? kRoleNames[i] : "plain";
}


// Radio time as one count of microseconds within the hyperframe cycle.
double radioMicros(const EntryTime& t) {
    // Hyperframe 1, frame 2, subframe 3 and 4 us give ((1024 + 2) * 10 + 3) * 1000 + 4 = 10263004.
    return ((static_cast<double>(t.hyperFrame) * 1024 + t.frame) * 10 + t.subFrame) * 1000 + t.us;
}

// A number of a column: integers as such, NaN as null.
void number(Writer& w, double v) {
    // JSON has no NaN or infinity, so an unknown time or value becomes null.
    if (!std::isfinite(v)) {
        w.text("null");
        return;
    }
    if (v == std::floor(v) && std::fabs(v) < 9e15) {
        json::integer(w, static_cast<int64_t>(v));
        return;
    }
    w.printf("%.3f", v);
}

template <typename T>
void column(Writer& w, const char* name, const std::vector<T>& v) {
    w.printf(",\"%s\":[", name);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) w.put(',');
        if constexpr (std::is_floating_point_v<T>)
            number(w, v[i]);
        else
            json::integer(w, static_cast<int64_t>(v[i]));
    }
    w.put(']');
}

}  // namespace

void writeScriptSafe(Writer& out, std::string_view s) {
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        size_t len = 1;
        if (c == '<') {
            esc = "\\u003c";
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // Bytes E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029; the three
            // bytes are replaced together.
            esc = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            len = 3;
        }
        if (!esc) continue;
        out.write(s.data() + from, i - from);
        out.write(esc, 6);
        i += len - 1;
        from = i + 1;
    }
    out.write(s.data() + from, s.size() - from);
}

HtmlViewer::HtmlViewer(Writer& out, const RunOptions& opt, const char* version) : out_(out) {
    lines_.startCapture(&spill_);
    json_.reset(new JsonLines(lines_, opt, version));
    take(&run_);
    const std::string_view page = viewerAsset(ViewerAsset::Page);
    const size_t style = page.find(kStyleMark), data = page.find(kDataMark);
    out_.write(page.data(), style);
    out_.write(viewerAsset(ViewerAsset::Style).data(), viewerAsset(ViewerAsset::Style).size());
    out_.write(page.data() + style + kStyleMark.size(), data - style - kStyleMark.size());
    out_.text("<script type=\"application/json\" id=\"quarnel-entries\">\n");
}

HtmlViewer::~HtmlViewer() {
    // Only a run that ended by a fatal error leaves it to the destructor; a failed write leaves
    // nothing to write to.
    if (!ended_ && out_.error() == 0) {
        // An exception leaving a destructor would end the program, so a failed write is dropped
        // here.
        try {
            finish();
        } catch (const WriteFailed&) {
        }
    }
}

// Moves what JsonLines has written out of the capture: into the comma-joined list at `to`, or with
// null straight to the page. The list is left unescaped because finish passes the whole document
// through writeScriptSafe.
void HtmlViewer::take(std::string* to) {
    std::string_view obj = lines_.captured();
    if (!obj.empty() && obj.back() == '\n') obj.remove_suffix(1);
    if (to) {
        if (!to->empty()) to->push_back(',');
        to->append(obj.data(), obj.size());
    } else {
        writeScriptSafe(out_, obj);
        out_.put('\n');
    }
    lines_.clear();
    lines_.dropCapture();
}

// Returns the text's index in strings_, the same one for equal texts. The columns and tables keep
// these numbers, so strings must not be removed or reordered.
uint32_t HtmlViewer::string(std::string_view s) {
    auto it = stringIndex_.find(std::string(s));
    if (it != stringIndex_.end()) return it->second;
    const uint32_t i = static_cast<uint32_t>(strings_.size());
    strings_.emplace_back(s);
    stringIndex_.emplace(strings_.back(), i);
    return i;
}

// Lanes are numbered in the order tasks first appear; the name is asked for once, at that first
// entry.
int32_t HtmlViewer::lane(const DumpContext& ctx, uint32_t task) {
    auto it = laneOf_.find(task);
    if (it != laneOf_.end()) return it->second;
    const int32_t i = static_cast<int32_t>(lanes_.size());
    lanes_.push_back({task, string(json_->taskName(ctx, task))});
    laneOf_.emplace(task, i);
    return i;
}

void HtmlViewer::marker(const char* name, const char* text) {
    markers_.push_back({last_, string(name), string(text ? text : "")});
}

void HtmlViewer::beginDump(const DumpContext& ctx, const char* fileName, const char* dsp) {
    json_->beginDump(ctx, fileName, dsp);
    take(&run_);
    const double mhz = ctx.time.tickSync.tickFrequencyMHz;
    // A frequency that cannot be used counts ticks as microseconds, as the timeline does.
    nsPerTick_ = std::isfinite(mhz) && mhz > 0 ? 1000.0 / mhz : 1000.0;
    dumpTicks0_ = 0;
    // Negative means not yet known: the dump's first entry sets it in entry.
    dumpBase_ = -1;
    ++dump_;
    marker("dump", fileName);
}

void HtmlViewer::decoded(const EntryRecord& r) { json_->decoded(r); }

// The entry's object goes to the page at once; its numbers wait in the columns for finish. Each
// column must get one value per call, since the index ties them together.
void HtmlViewer::entry(DumpContext& ctx, const EntryRecord& r, std::string_view text) {
    json_->entry(ctx, r, &text);
    take(nullptr);

    const EntryTime& tm = r.time;
    const uint64_t ticks = tm.ticks();
    if (!haveOrigin_) {
        haveOrigin_ = true;
        originTicks_ = ticks;
    }
    // A dump's ticks count from the run's origin (stream files continue one counter); a later
    // dump whose counter lies behind begins where the run stands.
    if (dumpBase_ < 0) {
        dumpTicks0_ = ticks;
        // With 50 ns ticks, an origin at tick 1000 and the run at 10000 ns, a dump starting at
        // tick 1400 is placed at 20000 ns, while one starting at tick 1100 would fall at 5000 and
        // is moved to 10000.
        const double fromOrigin = (static_cast<double>(ticks) - static_cast<double>(originTicks_)) * nsPerTick_;
        dumpBase_ = fromOrigin >= last_ ? fromOrigin : last_;
    }
    // The ticks are subtracted as doubles because the unsigned difference would wrap for an entry
    // before the dump's first one. The next line then holds such an entry at the last time, so the
    // column never runs backwards.
    double t = dumpBase_ + (static_cast<double>(ticks) - static_cast<double>(dumpTicks0_)) * nsPerTick_;
    if (t < last_) t = last_;
    last_ = t;

    const double utc = tm.utcKnown() ? static_cast<double>(tm.utcMicros()) : NAN;
    const double radio = tm.radioKnown() ? radioMicros(tm) : NAN;
    bool newSegment = segments_.empty();
    if (!newSegment) {
        const Segment& s = segments_.back();
        const double dt = (t - s.t) / 1000;
        // A segment ties a time to its UTC and radio readings, and later entries are expected to
        // advance from it at the same rate. From UTC 1000000 us, an entry 5 us later is expected
        // at 1000005: 1000006 stays in the segment, 1000008 begins a new one, as does a clock
        // becoming known or unknown.
        auto off = [&](double known, double at) {
            return std::isnan(known) != std::isnan(at) || (!std::isnan(known) && std::fabs(at + dt - known) > 2);
        };
        newSegment = off(utc, s.utcUs) || off(radio, s.radioUs);
    }
    if (newSegment) segments_.push_back({t, utc, radio});

    const uint32_t kindName = string(r.kind->name ? r.kind->name : "UNKNOWN");
    auto k = kindIndex_.find(kindName);
    if (k == kindIndex_.end()) {
        k = kindIndex_.emplace(kindName, static_cast<uint16_t>(kindName_.size())).first;
        kindName_.push_back(kindName);
        kindRole_.push_back(static_cast<uint16_t>(r.kind->role));
    }
    uint8_t flags = 0;
    if (r.damage) flags |= HTML_DAMAGE;
    if (r.notice) flags |= HTML_NOTICE;
    const Field* sent = r.find("sent");
    if (sent && sent->type == FieldType::Bool && sent->u) flags |= HTML_SENT;
    const EntryRole role = r.kind->role;
    if (role == EntryRole::TaskEnd) flags |= HTML_TASK_END;

    const Field* address =
        role == EntryRole::MessageRcvd || role == EntryRole::MessageSent ? r.find("address") : nullptr;
    const Field* id = r.find("message_id");
    const Field* label = r.find("message");
    if (!label) label = r.find("trace");
    const Field* us = r.kind->role == EntryRole::Latency ? r.find("us") : nullptr;

    t_.push_back(t);
    lane_.push_back(r.hasTask ? lane(ctx, r.task) : -1);
    kind_.push_back(k->second);
    flags_.push_back(flags);
    addr_.push_back(address ? static_cast<uint32_t>(address->u) : 0);
    // The top bit is cleared so that an id never turns negative and -1 can mean no id: 0x80000005
    // becomes 5.
    mid_.push_back(id ? static_cast<int32_t>(id->u & 0x7fffffff) : -1);
    // The type is tested because a field of that name need not be text: readTestEntry's "trace" is
    // an address.
    msg_.push_back(label && label->type == FieldType::Text ? static_cast<int32_t>(string(label->s)) : -1);
    // The field keeps its bits unsigned; a signed value such as -3 has to pass through int64 to
    // get its sign back.
    val_.push_back(us ? (us->type == FieldType::Signed ? static_cast<double>(static_cast<int64_t>(us->u))
                                                       : static_cast<double>(us->u))
                      : NAN);
    dumpOf_.push_back(dump_ - 1);
}

void HtmlViewer::reconstruction() { marker("reconstruction", "damage passed over: reconstructing from the next entry"); }

void HtmlViewer::endDump(const DumpContext& ctx, const char* ended, uint32_t wordsLeft) {
    json_->endDump(ctx, ended, wordsLeft);
    take(&run_);
    marker("end", ended);
}

void HtmlViewer::end(int status, const std::string& message, const Losses& losses) {
    json_->end(status, message, losses);
    take(&run_);
    if (!message.empty()) marker("fatal", message.c_str());
    finish();
}

void HtmlViewer::finish() {
    // Set before the first write, so that a write that throws does not make the destructor run
    // this again.
    ended_ = true;
    Writer& w = out_;
    w.text("</script>\n<script type=\"application/json\" id=\"quarnel-data\">\n");
    // Everything but the strings is the program's own numbers; the strings and the run's objects
    // hold texts from the dump and go through writeScriptSafe.
    Writer doc;
    doc.text("{\"format\":1");
    column(doc, "t", t_);
    column(doc, "lane", lane_);
    column(doc, "kind", kind_);
    column(doc, "flags", flags_);
    column(doc, "addr", addr_);
    column(doc, "mid", mid_);
    column(doc, "msg", msg_);
    column(doc, "val", val_);
    column(doc, "dump", dumpOf_);
    doc.text(",\"strings\":[");
    for (size_t i = 0; i < strings_.size(); ++i) {
        if (i) doc.put(',');
        json::string(doc, strings_[i].data(), strings_[i].size());
    }
    doc.text("],\"kinds\":[");
    for (size_t i = 0; i < kindName_.size(); ++i)
        doc.printf("%s{\"name\":%u,\"role\":\"%s\"}", i ? "," : "", kindName_[i],
                   roleName(static_cast<EntryRole>(kindRole_[i])));
    doc.text("],\"lanes\":[");
    for (size_t i = 0; i < lanes_.size(); ++i)
        doc.printf("%s{\"address\":\"0x%08x\",\"name\":%u}", i ? "," : "", lanes_[i].address, lanes_[i].name);
    doc.text("],\"segments\":[");
    for (size_t i = 0; i < segments_.size(); ++i) {
        doc.text(i ? ",[" : "[");
        number(doc, segments_[i].t);
        doc.put(',');
        number(doc, segments_[i].utcUs);
        doc.put(',');
        number(doc, segments_[i].radioUs);
        doc.put(']');
    }
    doc.text("],\"markers\":[");
    for (size_t i = 0; i < markers_.size(); ++i) {
        doc.text(i ? ",[" : "[");
        number(doc, markers_[i].t);
        doc.printf(",%u,%u]", markers_[i].name, markers_[i].text);
    }
    doc.text("],\"run\":[");
    // These are finished JSON objects with commas between them, so they go in as they are.
    doc.write(run_.data(), run_.size());
    doc.text("]}");
    writeScriptSafe(w, doc.str());
    w.text("\n</script>");
    const std::string_view page = viewerAsset(ViewerAsset::Page);
    // Takes up the template behind the data marker; the constructor wrote the part before it.
    const size_t data = page.find(kDataMark) + kDataMark.size(), script = page.find(kScriptMark);
    w.write(page.data() + data, script - data);
    w.write(viewerAsset(ViewerAsset::Script).data(), viewerAsset(ViewerAsset::Script).size());
    w.write(page.data() + script + kScriptMark.size(), page.size() - script - kScriptMark.size());
}
