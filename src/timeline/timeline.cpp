#include "timeline/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/json.h"
#include "base/text.h"
#include "base/writer.h"
#include "dump/context.h"
#include "dump/record.h"
#include "image/outfile.h"

namespace {

// Unmatched flow and latency ends are forgotten past this many, so that a damaged buffer full
// of distinct addresses cannot grow them without bound.
constexpr size_t MAX_PENDING = 1 << 16;
// Times are kept within this (ns, about 146 years), far from int64 overflow.
constexpr double MAX_NS = 4.6e18;
// The latest "ts" written (ns from the origin): below 2^43 us a double's steps are finer than the
// nanosecond of the three decimals, so every ts reads back as written.
constexpr int64_t MAX_TS_NS = (int64_t{1} << 43) * 1000 - 1;

// Room to reserve for an event whose strings (name, text, ...) hold `stringBytes` bytes: each may
// become a six-byte escape; the fixed members (phase, ids, times, addresses, the closing braces)
// take less than 320 bytes.
size_t eventRoom(size_t stringBytes) { return 320 + 6 * stringBytes; }

// Category of an instant by the role of its kind.
std::string_view category(EntryRole role) {
    switch (role) {
    case EntryRole::Task:
    case EntryRole::TaskEnd: return "task";
    case EntryRole::MessageRcvd:
    case EntryRole::MessageSent: return "message";
    case EntryRole::PhyTrace:
    case EntryRole::PhyLog: return "phy";
    case EntryRole::Trace: return "trace";
    case EntryRole::Event: return "event";
    case EntryRole::Test: return "test";
    case EntryRole::Latency: return "latency";
    case EntryRole::Plain:
    case EntryRole::TickSync:
    case EntryRole::Unknown: break;
    }
    return "entry";
}

// The century rule matters within the years utcReference accepts: 2000 is a leap year, 2100 is
// not.
bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to a Gregorian date (valid dates only).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months 10 and 11 of the year before, so the leap day falls at
    // the end of the counted year. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The date of a day count from 1970-01-01 (the inverse of daysFromCivil).
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// ns since 1970 as "YYYY-MM-DD hh:mm:ss.nnnnnnnnn UTC".
std::string utcText(int64_t ns) {
    const int64_t s = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
    const int64_t sub = ns - s * 1000000000;
    const int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    const int64_t secOfDay = s - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u.%09u UTC", static_cast<long long>(y), m, d,
                  static_cast<unsigned>(secOfDay / 3600), static_cast<unsigned>(secOfDay / 60 % 60),
                  static_cast<unsigned>(secOfDay % 60), static_cast<unsigned>(sub));
    return text;
}

// The State Info's UTC reference as ns since 1970; false when it is no valid date and time.
bool utcReference(const SStateInfo& si, int64_t* ns) {
    static const uint8_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint32_t y = si.utcYear, m = si.utcMonth, d = si.utcDay;
    if (y < 1970 || y > 2100 || m < 1 || m > 12 || d < 1) return false;
    // kDays[m] is indexed safely because the line above has already refused months outside 1 to
    // 12.
    if (d > (m == 2 && isLeap(y) ? 29u : kDays[m])) return false;
    if (si.utcHour > 23 || si.utcMinute > 59 || si.utcSecond > 59 || si.utcMillisecond > 999) return false;
    // The year limit of 2100 keeps the result near 4.1e18 ns at most, which leaves timeOf room to
    // add a clamped distance. `*ns` is written on success alone.
    const int64_t s = daysFromCivil(y, m, d) * 86400 + si.utcHour * 3600 + si.utcMinute * 60 + si.utcSecond;
    *ns = (s * 1000 + si.utcMillisecond) * 1000000;
    return true;
}

// ns as int64, held within +-MAX_NS (NaN: 0).
int64_t clampNs(double ns) {
    // The negated test also catches NaN, for which comparisons are false. Limits are checked
    // before the cast, since casting NaN or a value beyond int64 is undefined.
    if (!(ns > -MAX_NS)) return ns != ns ? 0 : static_cast<int64_t>(-MAX_NS);
    return ns >= MAX_NS ? static_cast<int64_t>(MAX_NS) : static_cast<int64_t>(ns);
}

// Copies a literal without its NUL; returns the end.
template <size_t N>
char* put(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

char* putView(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// A literal into `w`, its length known at compile time.
template <size_t N>
void lit(Writer& w, const char (&s)[N]) {
    w.write(s, N - 1);
}

}  // namespace

Timeline::Timeline(Writer& json, Writer& text) : json_(json), text_(text) {
    lit(json_, "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n");
    lit(json_, "{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"process_name\",\"args\":{\"name\":\"History Buffer\"}}");
    tracks_.push_back(Track{1, 0, false, "\"no task known to run\"", {}, {}});
    lit(json_, ",\n{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"thread_name\",\"args\":{\"name\":");
    json_.write(tracks_[0].name.data(), tracks_[0].name.size());
    lit(json_, "}},\n{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":1}}");
}

// An exception leaving a destructor would end the process, hence the catch. After an explicit
// finish the call here does nothing.
Timeline::~Timeline() {
    try {
        finish();
    } catch (...) {
        // Out of memory while ending: the run reports its own failure.
    }
}

// ---------------------------------------------------------------------------------------------
// Time and tracks

int64_t Timeline::timeOf(const DumpContext& ctx, uint64_t ticks) {
    if (nsPerTick_ == 0) return fromOrigin(RAW_TICKS_BASE, clampNs(static_cast<double>(ticks) * 1000));
    if (utcValid_ && ctx.time.tickSync.synced) {
        // The distance from the reference in ticks is exact in int64; only it is scaled.
        const int64_t diff = static_cast<int64_t>(ticks - utcRefTicks_);
        return fromOrigin(UTC_BASE, utcRefNs_ + clampNs(static_cast<double>(diff) * nsPerTick_));
    }
    return fromOrigin(TICK_TIME_BASE, clampNs(static_cast<double>(ticks) * nsPerTick_));
}

int64_t Timeline::fromOrigin(Base b, int64_t ns) {
    Origin& o = origins_[b];
    if (!o.set) {
        o.set = true;
        o.ns = ns;
        o.at = latest_;
        originOrder_[originCount_++] = b;
    }
    // Both within +-MAX_NS, so the difference fits in int64; `at` lies within 0..MAX_TS_NS.
    const int64_t limit = static_cast<int64_t>(MAX_NS);
    const int64_t diff = ns - o.ns;
    return (diff > limit ? limit : diff < -limit ? -limit : diff) + o.at;
}

int64_t Timeline::lane(int64_t& last, int64_t ns) {
    if (ns < last || ns > MAX_TS_NS) return last;
    last = ns;
    return ns;
}

size_t Timeline::taskTrack(const DumpContext& ctx, uint32_t address) {
    auto it = taskIndex_.find(address);
    if (it != taskIndex_.end()) return it->second;
    char name[32];
    std::snprintf(name, sizeof name, "0x%08x", address);
    std::string plain = name;
    const Target& target = ctx.target;
    const char* const sym = symbolAtAddress(target.image, address - target.loadOffset);
    if (sym) {
        plain += ' ';
        plain += sym;
    }
    Track t{static_cast<int>(tracks_.size()) + 1, 0, false, std::string(quote(plain.data(), plain.size())), {}, {}};
    t.slice = sym ? std::string(quote(sym, std::strlen(sym))) : std::string(quote(name, std::strlen(name)));
    lit(json_, ",\n{\"ph\":\"M\",\"pid\":1,\"tid\":");
    json::integer(json_, t.tid);
    lit(json_, ",\"name\":\"thread_name\",\"args\":{\"name\":");
    json_.write(t.name.data(), t.name.size());
    lit(json_, "}},\n{\"ph\":\"M\",\"pid\":1,\"tid\":");
    json::integer(json_, t.tid);
    lit(json_, ",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":");
    json::integer(json_, t.tid);
    lit(json_, "}}");
    tracks_.push_back(std::move(t));
    taskIndex_.emplace(address, tracks_.size() - 1);
    return tracks_.size() - 1;
}

// ---------------------------------------------------------------------------------------------
// Events

std::string_view Timeline::quote(const char* s, size_t n) {
    // The view returned points into scratch_, which the next call overwrites or moves; callers
    // copy it before quoting again. Six bytes for each input byte cover the longest escape, plus
    // two for the quotes.
    if (scratch_.size() < 6 * n + 2) scratch_.resize(6 * n + 2);
    char* end = json::putString(&scratch_[0], s, n);
    return {scratch_.data(), static_cast<size_t>(end - scratch_.data())};
}

std::string_view Timeline::kindName() {
    const uint16_t id = entry_.kind->id;
    if (id >= kindNames_.size()) kindNames_.resize(id + 1);
    std::string& name = kindNames_[id];
    if (name.empty()) {
        char unnamed[24];
        std::snprintf(unnamed, sizeof unnamed, "EntryId %u", id);
        const char* plain = entry_.kind->name ? entry_.kind->name : unnamed;
        name = quote(plain, std::strlen(plain));
    }
    return name;
}

std::string_view Timeline::messageName(uint64_t id, std::string_view name) {
    // Most messages repeat a few names: quoting once per name is what keeps them cheap.
    MessageName& m = messageNames_[id % std::size(messageNames_)];
    if (m.quoted.empty() || m.plain != name) {
        m.plain.assign(name.data(), name.size());
        m.quoted = quote(name.data(), name.size());
    }
    return m.quoted;
}

// Writes an event up to and including "name":, so the caller must go on with a quoted JSON string.
// `p` must point into reserved room; the fixed part is covered by the 320 bytes of eventRoom.
char* Timeline::head(char* p, char ph, int tid, int64_t ts) {
    p = put(p, ",\n{\"ph\":\"");
    *p++ = ph;
    p = put(p, "\",\"pid\":1,\"tid\":");
    p = putUnsigned(p, static_cast<uint32_t>(tid), 1, '0');
    p = put(p, ",\"ts\":");
    p = micros_.put(p, ts);
    return put(p, ",\"name\":");
}

// Leaves the "args" object open so that the caller can add members before the closing "}}".
// "decoded_us" appears when lane moved the event: 4200 ns decoded and 5000 written gives
// "decoded_us":4.200.
char* Timeline::argsWithText(char* p, int64_t decoded, int64_t written, std::string_view text) {
    p = put(p, ",\"args\":{");
    if (decoded != written) {
        p = put(p, "\"decoded_us\":");
        p = json::putMicros(p, decoded);
        *p++ = ',';
    }
    p = put(p, "\"text\":");
    // The texts start and end their lines themselves: line feeds at either end are left out.
    size_t a = 0, b = text.size();
    while (a < b && text[a] == '\n') ++a;
    while (b > a && text[b - 1] == '\n') --b;
    return json::putString(p, text.data() + a, b - a);
}

char* Timeline::beginInstant(size_t track, std::string_view cat, std::string_view name, size_t room) {
    Track& t = tracks_[track];
    const int64_t ts = lane(t.last, entry_.ns);
    // `name` is already escaped and counts once, while the entry text may still grow sixfold.
    // `room` is for what the caller adds beyond the fixed members. The caller closes with "}}" and
    // commits.
    char* p = json_.reserve(eventRoom(entryText_.size()) + name.size() + room);
    p = putView(head(p, 'i', t.tid, ts), name);
    p = put(p, ",\"s\":\"t\",\"cat\":\"");
    std::memcpy(p, cat.data(), cat.size());
    p += cat.size();
    *p++ = '"';
    return argsWithText(p, entry_.ns, ts, entryText_);
}

char* Timeline::beginInstant(size_t track, std::string_view cat, size_t room) {
    return beginInstant(track, cat, kindName(), room);
}

char* Timeline::beginGlobal(int64_t ns, const char* name, std::string_view text, size_t room) {
    // Global markers have a lane of their own, so a late marker does not push back the entries on
    // track 0, though both carry tid 1.
    const int64_t ts = lane(globalLast_, ns);
    const size_t nameLen = std::strlen(name);
    char* p = json_.reserve(eventRoom(nameLen + text.size()) + room);
    p = json::putString(head(p, 'i', 1, ts), name, nameLen);
    p = put(p, ",\"s\":\"g\",\"cat\":\"buffer\"");
    return argsWithText(p, ns, ts, text);
}

void Timeline::globalMarker(int64_t ns, const char* name, std::string_view text) {
    json_.commit(put(beginGlobal(ns, name, text), "}}"));
}

void Timeline::counter(int64_t ns, const std::string& name, int64_t value) {
    const int64_t ts = lane(counterLast_, ns);
    char* p = json_.reserve(eventRoom(name.size()));
    p = json::putString(head(p, 'C', 1, ts), name.data(), name.size());
    p = put(p, ",\"args\":{\"us\":");
    p = json::putInteger(p, value);
    json_.commit(put(p, "}}"));
}

void Timeline::closeSlice(size_t track, int64_t ns) {
    Track& t = tracks_[track];
    if (!t.open) return;
    char* p = json_.reserve(eventRoom(t.slice.size()) + t.args.size());
    p = putView(head(p, 'E', t.tid, lane(t.last, ns)), t.slice);
    p = putView(put(p, ",\"cat\":\"task\""), t.args);
    json_.commit(put(p, "}"));
    t.open = false;
}

void Timeline::endOpenFlows(int64_t ns) {
    for (const auto& [address, id] : sentByAddress_) unreceived_.push_back(OpenFlow{id, address});
    sentByAddress_.clear();
    // In the order of their sends, so that the file does not depend on the map's order.
    std::sort(unreceived_.begin(), unreceived_.end(), [](const OpenFlow& a, const OpenFlow& b) { return a.id < b.id; });
    Track& t = tracks_[0];
    for (const OpenFlow& f : unreceived_) {
        const int64_t ts = lane(t.last, ns);
        char* p = json_.reserve(2 * eventRoom(0));
        p = put(head(p, 'i', t.tid, ts), "\"message not received\",\"s\":\"t\",\"cat\":\"message\",\"args\":{");
        p = put(json::putHex32(put(p, "\"address\":"), f.address), "}}");
        // The end binds to the instant just written (bp "e": the slice around its time).
        p = put(head(p, 'f', t.tid, ts), "\"message\",\"cat\":\"message\",\"bp\":\"e\",\"id\":");
        json_.commit(put(json::putInteger(p, static_cast<int64_t>(f.id)), "}"));
    }
    unreceived_.clear();
}

void Timeline::startBufferIfDue(int64_t ns) {
    // The marker waits for a time: that of the dump's first entry or, when no entry comes, latest_
    // from endDump or fatal.
    if (!startDue_) return;
    startDue_ = false;
    char* p = beginGlobal(ns, "buffer start", {}, startArgs_.size());
    std::memcpy(p, startArgs_.data(), startArgs_.size());
    json_.commit(put(p + startArgs_.size(), "}}"));
}

void Timeline::flushGap(int64_t ns) {
    // Text of line feeds and spaces alone gives no marker. The text is cleared and the name reset
    // either way, so neither carries over to the next gap.
    bool blank = true;
    for (char c : gapText_) blank = blank && (c == '\n' || c == ' ');
    if (!blank) globalMarker(ns, gapName_, gapText_);
    gapText_.clear();
    gapName_ = "decoder notice";
}

// ---------------------------------------------------------------------------------------------
// The walk's calls

void Timeline::beginDump(const DumpContext& ctx, const char* fileName, const char* dsp) {
    const SStateInfo& si = *ctx.stateInfo;
    utcValid_ = utcReference(si, &utcRefNs_);
    utcRefTicks_ = (static_cast<uint64_t>(si.utcTicksHigh) << 32) | si.utcTicksLow;
    const double mhz = ctx.time.tickSync.tickFrequencyMHz;
    const bool haveFrequency = mhz > 0 && std::isfinite(mhz);
    // Zero stands for "frequency unknown" in timeOf. At 500 MHz a tick is 1000 / 500 = 2 ns.
    nsPerTick_ = haveFrequency ? 1000.0 / mhz : 0;
    DumpInfo info{fileName, si.targetSwVersion, dsp, utcValid_ ? "UTC" : "ticks", haveFrequency ? mhz : 0};

    // The arguments of the start marker are formatted now, into a Writer of their own, and kept in
    // startArgs_ until startBufferIfDue knows the marker's time.
    Writer a;
    a.text(",\"file\":");
    json::string(a, fileName);
    a.text(",\"target_version\":");
    json::string(a, si.targetSwVersion);
    a.text(",\"dsp\":");
    json::string(a, dsp);
    a.printf(",\"tick_frequency_MHz\":%.9g,\"time_base\":", info.tickFrequencyMHz);
    json::string(a, utcValid_ ? "UTC from the State Info reference once a tick sync is in force"
                              : "ticks / tick frequency (no valid UTC reference)");
    startArgs_ = a.str();
    startDue_ = true;
    dumps_.push_back(std::move(info));
    // The warning state can carry over from an earlier dump. Taking it as the baseline means that
    // endEntry reports changes within this dump, not the inherited state.
    syncWarning_ = ctx.time.syncWarning();

    // Text the walk writes from here on (notices before the first entry, corruption texts between
    // entries, the end texts) is captured too.
    entryText_ = {};
    gapText_.clear();
    text_.startCapture(&spill_);
    capturing_ = true;
}

void Timeline::beginEntry() {
    // What has been captured since the last entry came from the walk, not from a decoder. Moving
    // it to gapText_ leaves the capture empty, so endEntry finds just the text of its own entry.
    const std::string_view walkText = text_.captured();
    if (!walkText.empty()) {
        gapText_ += walkText;
        text_.dropCapture();
    }
}

void Timeline::endEntry(const DumpContext& ctx, const EntryRecord& r) {
    entryText_ = text_.captured();
    const int64_t ns = timeOf(ctx, r.time.ticks());
    if (ns > latest_ && ns <= MAX_TS_NS) latest_ = ns;
    if (startDue_) startBufferIfDue(ns);
    if (!gapText_.empty()) flushGap(ns);
    const bool warning = ctx.time.syncWarning();
    if (warning != syncWarning_) {
        syncWarning_ = warning;
        globalMarker(ns, warning ? "time sync might be lost" : "time sync OK", {});
    }
    const EntryKind& kind = *r.kind;
    entry_ = Entry{&kind, ns};

    switch (kind.role) {
    case EntryRole::Unknown: {
        char* p = beginGlobal(ns, "unknown entry skipped", entryText_);
        if (const Field* id = r.find("entry_id")) p = json::putInteger(put(p, ",\"entry_id\":"), static_cast<int64_t>(id->u));
        json_.commit(put(p, "}}"));
        break;
    }
    case EntryRole::TickSync: {
        char* p = beginGlobal(ns, "tick sync", entryText_);
        if (const Field* tcpl = r.find("tcpl")) p = json::putHex32(put(p, ",\"tcplTime\":"), static_cast<uint32_t>(tcpl->u));
        json_.commit(put(p, "}}"));
        break;
    }
    case EntryRole::Task:
    case EntryRole::TaskEnd: taskEntry(ctx, r); break;
    case EntryRole::MessageRcvd:
    case EntryRole::MessageSent: messageEntry(r); break;
    case EntryRole::Latency: latencyEntry(r); break;
    case EntryRole::Event: {
        char* p = beginInstant(running_, category(kind.role));
        if (const Field* severity = r.find("severity"))
            p = json::putInteger(put(p, ",\"severity\":"), static_cast<int64_t>(severity->u));
        if (const Field* line = r.find("line")) p = json::putInteger(put(p, ",\"line\":"), static_cast<int64_t>(line->u));
        json_.commit(put(p, "}}"));
        break;
    }
    case EntryRole::Plain:
    case EntryRole::PhyTrace:
    case EntryRole::PhyLog:
    case EntryRole::Trace:
    case EntryRole::Test: {
        // No value of these is drawn but the param word of their header, which every entry has.
        char* p = beginInstant(running_, category(kind.role));
        json_.commit(put(json::putHex32(put(p, ",\"param\":"), r.e.param()), "}}"));
        break;
    }
    }
    text_.dropCapture();
    entryText_ = {};
}

void Timeline::taskEntry(const DumpContext& ctx, const EntryRecord& r) {
    const uint32_t address = r.task;
    const size_t t = taskTrack(ctx, address);
    char* p;
    std::string* held = nullptr;
    if (r.kind->role == EntryRole::TaskEnd) {
        if (running_ == t && tracks_[t].open) {
            closeSlice(t, entry_.ns);
            running_ = 0;
        }
        p = beginInstant(t, "task");
    } else {
        if (tracks_[running_].open) closeSlice(running_, entry_.ns);
        Track& track = tracks_[t];
        const int64_t ts = lane(track.last, entry_.ns);
        p = json_.reserve(eventRoom(track.slice.size()));
        p = putView(head(p, 'B', track.tid, ts), track.slice);
        json_.commit(put(p, ",\"cat\":\"task\"}"));
        track.open = true;
        running_ = t;
        // The slice's args go with its E, which viewers merge into the slice: on the B, one
        // viewer shows them as part of the slice's name.
        held = &track.args;
        held->resize(eventRoom(entryText_.size()));
        p = argsWithText(&(*held)[0], entry_.ns, ts, entryText_);
    }
    p = json::putHex32(put(p, ",\"address\":"), address);
    // A switch that says where its task resumes; without an IRP word its decoder says "none".
    if (const Field* eu = r.find("idEU")) {
        p = json::putHex32(put(p, ",\"idEU\":"), static_cast<uint32_t>(eu->u));
        const Field* irp = r.find("IRP");
        p = put(p, ",\"IRP\":");
        p = irp ? json::putHex32(p, static_cast<uint32_t>(irp->u)) : put(p, "\"none\"");
    }
    if (held) {
        *p++ = '}';
        held->resize(static_cast<size_t>(p - held->data()));
        return;
    }
    json_.commit(put(p, "}}"));
}

void Timeline::messageEntry(const EntryRecord& r) {
    const bool sent = r.kind->role == EntryRole::MessageSent;
    const Field* const address = r.find("address");
    const uint32_t to = address ? static_cast<uint32_t>(address->u) : 0;
    const size_t t = running_;
    // A message with data is named by its catalogue name and shows its words: the data words, or
    // for a message that carries a text, the header in front of it (the text is in its line).
    const Field* const id = r.find("message_id");
    const Field* const name = id ? r.find("message") : nullptr;
    const Field* const words = id ? r.find(r.find("text") ? "header" : "data") : nullptr;
    const size_t wordsRoom = words ? 9 * static_cast<size_t>(words->count) : 0;
    char* p = name ? beginInstant(t, "message", messageName(id->u, name->s), wordsRoom)
                   : beginInstant(t, "message", wordsRoom);
    // The kind's name tells which end of a flow the message is.
    p = putView(put(p, ",\"entry\":"), kindName());
    p = json::putHex32(put(p, ",\"address\":"), to);
    if (id) {
        p = json::putHex32(put(p, ",\"message_id\":"), static_cast<uint32_t>(id->u));
        if (words) {
            p = put(p, ",\"words\":\"");
            for (uint64_t i = 0; i < words->count; ++i) {
                if (i) *p++ = ' ';
                p = putHex8(p, r.e.word(words->u + i));
            }
            *p++ = '"';
        }
    }
    json_.commit(put(p, "}}"));

    // A flow arrow from a sent message to the next received one at the same address, bound to
    // the slices around them.
    const int64_t ts = tracks_[t].last;
    if (sent) {
        if (sentByAddress_.size() + unreceived_.size() >= MAX_PENDING) endOpenFlows(ts);
        const uint64_t flow = nextFlow_++;
        auto [it, fresh] = sentByAddress_.try_emplace(to, flow);
        if (!fresh) {
            // Sent again before a receive: that receive goes to this send, the earlier one waits
            // for the end.
            unreceived_.push_back(OpenFlow{it->second, to});
            it->second = flow;
        }
        p = put(head(json_.reserve(eventRoom(0)), 's', tracks_[t].tid, ts), "\"message\"");
        p = json::putInteger(put(p, ",\"cat\":\"message\",\"id\":"), static_cast<int64_t>(flow));
        *p++ = '}';
        json_.commit(p);
        return;
    }
    auto it = sentByAddress_.find(to);
    if (it == sentByAddress_.end()) return;
    p = put(head(json_.reserve(eventRoom(0)), 'f', tracks_[t].tid, ts), "\"message\"");
    p = json::putInteger(put(p, ",\"cat\":\"message\",\"bp\":\"e\",\"id\":"), static_cast<int64_t>(it->second));
    *p++ = '}';
    json_.commit(p);
    sentByAddress_.erase(it);
}

void Timeline::latencyEntry(const EntryRecord& r) {
    // Without a message (no data, or a length its decoder does not take): an instant alone.
    const Field* const id = r.find("message_id");
    const Field* const name = id ? r.find("message") : nullptr;
    if (!name) {
        json_.commit(put(beginInstant(running_, "latency"), "}}"));
        return;
    }
    const uint32_t msgId = static_cast<uint32_t>(id->u);
    const std::string_view msgName = name->s;
    char* p = beginInstant(running_, "latency", 6 * msgName.size());
    p = json::putHex32(put(p, ",\"message_id\":"), msgId);
    p = json::putString(put(p, ",\"message\":"), msgName.data(), msgName.size());
    json_.commit(put(p, "}}"));

    const int64_t ns = entry_.ns;
    // A message difference tells its duration itself.
    if (const Field* us = r.find("us")) {
        std::string counterName = "MsgDifference ";
        counterName.append(msgName.data(), msgName.size()).append(" (us)");
        counter(ns, counterName, static_cast<int64_t>(us->u));
        return;
    }
    // A sent point, then the received point of the same message: the time between them.
    const Field* const sent = r.find("sent");
    if (!sent) return;
    if (sent->u) {
        if (latencySent_.size() >= MAX_PENDING) latencySent_.clear();
        latencySent_[msgId] = ns;
        return;
    }
    auto it = latencySent_.find(msgId);
    if (it == latencySent_.end()) return;
    std::string counterName = "latency ";
    counterName.append(msgName.data(), msgName.size()).append(" (us)");
    counter(ns, counterName, (ns - it->second) / 1000);
    latencySent_.erase(it);
}

void Timeline::endDump(const DumpContext& ctx) {
    if (!capturing_) return;
    // Text after the last entry had no beginEntry to collect it, so it is added here and becomes
    // the text of the end marker.
    gapText_ += text_.captured();
    text_.dropCapture();
    startBufferIfDue(latest_);
    char* p = put(beginGlobal(latest_, "buffer end", gapText_), ",\"reconstructions\":");
    json_.commit(put(json::putInteger(p, ctx.corrInfo.reconstructions), "}}"));
    gapText_.clear();
    gapName_ = "decoder notice";
    text_.stopCapture();
    capturing_ = false;
}

void Timeline::fatal(const std::string& message) {
    std::string text;
    if (capturing_) {
        // Both pieces are copied before the capture is dropped, so the marker shows the pending
        // text first and the error message last. Open slices stay open until finish.
        text = gapText_;
        text += text_.captured();
        gapText_.clear();
        text_.dropCapture();
        text_.stopCapture();
        capturing_ = false;
    }
    text += message;
    startBufferIfDue(latest_);
    globalMarker(latest_, "decoding ended on a fatal error", text);
}

void Timeline::finish() {
    if (finished_) return;
    finished_ = true;
    if (capturing_) {
        text_.stopCapture();
        capturing_ = false;
    }
    endOpenFlows(latest_);
    for (size_t t = 0; t < tracks_.size(); ++t) closeSlice(t, latest_);
    lit(json_, "\n],\n\"otherData\":{\"producer\":\"quarnel\",\"time_origins\":[");
    static const char* const kBaseNames[BASES] = {"UTC", "ticks / tick frequency", "ticks as microseconds"};
    for (int i = 0; i < originCount_; ++i) {
        const Base b = originOrder_[i];
        const Origin& o = origins_[b];
        json_.text(i ? ",{\"ts\":" : "{\"ts\":");
        json::micros(json_, o.at);
        lit(json_, ",\"time_base\":");
        json::string(json_, kBaseNames[b]);
        json_.printf(",\"ns\":\"%lld\"", static_cast<long long>(o.ns));
        if (b == UTC_BASE) {
            lit(json_, ",\"utc\":");
            json::string(json_, utcText(o.ns).c_str());
        }
        json_.put('}');
    }
    lit(json_, "],\"dumps\":[");
    for (size_t i = 0; i < dumps_.size(); ++i) {
        const DumpInfo& d = dumps_[i];
        json_.text(i ? ",{\"file\":" : "{\"file\":");
        json::string(json_, d.file.data(), d.file.size());
        lit(json_, ",\"target_version\":");
        json::string(json_, d.version.data(), d.version.size());
        lit(json_, ",\"dsp\":");
        json::string(json_, d.dsp.data(), d.dsp.size());
        json_.printf(",\"tick_frequency_MHz\":%.9g,\"time_base\":", d.tickFrequencyMHz);
        json::string(json_, d.timeBase.data(), d.timeBase.size());
        json_.put('}');
    }
    lit(json_, "]}}\n");
    json_.flush();
}
