#include "timeline/timeline.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "base/writer.h"
#include "core/context.h"
#include "core/entry_kinds.h"
#include "image/outfile.h"
#include "messages/catalogue.h"
#include "timeline/json.h"

namespace {

// EntryIds the timeline tells apart; every other kind is an instant with its text.
enum : uint16_t {
    EID_TASK_START = 1,
    EID_TASK_END = 2,
    EID_MSG_RCVD = 3,
    EID_MSG_SENT = 4,
    EID_TRACE = 5,
    EID_EVENT = 8,
    EID_TICK_SYNC = 9,
    EID_TASK_SWITCH = 10,
    EID_LATENCY = 26,
    EID_DIFFERENCE = 27,
    EID_FIRST_UNKNOWN = 34,
};
constexpr uint32_t PARAM_LATENCY_SENT = 4101;
constexpr uint32_t PARAM_LATENCY_RECEIVED = 4102;
constexpr uint32_t MAX_MSG_POINT_LENGTH = 60;
// Names of instants are the first line of the entry's text, cut here; the whole text is in args.
constexpr size_t NAME_BYTES = 96;
// Unmatched flow and latency ends are forgotten past this many, so that a damaged buffer full
// of distinct addresses cannot grow them without bound.
constexpr size_t MAX_PENDING = 1 << 16;
// Times are kept below this (ns, about 146 years past 1970), far from int64 overflow.
constexpr long double MAX_NS = 4.6e18L;

constexpr int PID = 1;

// Category of an instant by EntryId (0 to 33).
const char* category(uint16_t id) {
    switch (id) {
    case EID_TASK_START:
    case EID_TASK_END:
    case EID_TASK_SWITCH: return "task";
    case EID_MSG_RCVD:
    case EID_MSG_SENT: return "message";
    case EID_TRACE:
    case 25: return "phy";
    case 6:
    case 19:
    case 21:
    case 22:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32: return "trace";
    case EID_EVENT: return "event";
    case 15: return "test";
    case EID_LATENCY:
    case EID_DIFFERENCE: return "latency";
    default: return "entry";
    }
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to a Gregorian date (valid dates only).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The State Info's UTC reference as ns since 1970; false when it is no valid date and time.
bool utcReference(const SStateInfo& si, int64_t* ns) {
    static const uint8_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint32_t y = si.utcYear, m = si.utcMonth, d = si.utcDay;
    if (y < 1970 || y > 2100 || m < 1 || m > 12 || d < 1) return false;
    if (d > (m == 2 && isLeap(y) ? 29u : kDays[m])) return false;
    if (si.utcHour > 23 || si.utcMinute > 59 || si.utcSecond > 59 || si.utcMillisecond > 999) return false;
    const int64_t s = daysFromCivil(y, m, d) * 86400 + si.utcHour * 3600 + si.utcMinute * 60 + si.utcSecond;
    *ns = (s * 1000 + si.utcMillisecond) * 1000000;
    return true;
}

// Trims line feeds at both ends (the texts start and end their lines themselves).
void trimLines(const std::string& s, size_t* from, size_t* to) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == '\n' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
    *from = a;
    *to = b;
}

// The entry's own words after its timestamp prefix ("...) "), up to the line end: the name an
// instant shows. Empty when the text holds no prefix.
void summary(const std::string& text, const char** p, size_t* n) {
    const size_t at = text.find(") ");
    if (at == std::string::npos) {
        *n = 0;
        return;
    }
    size_t end = text.find('\n', at + 2);
    if (end == std::string::npos) end = text.size();
    size_t len = end - (at + 2);
    while (len > 0 && text[at + 2 + len - 1] == ' ') --len;
    if (len > NAME_BYTES) {
        // Cut before a UTF-8 continuation byte, so that a cut name stays a whole character.
        len = NAME_BYTES;
        while (len > 0 && (static_cast<unsigned char>(text[at + 2 + len]) & 0xC0) == 0x80) --len;
    }
    *p = text.data() + at + 2;
    *n = len;
}

void field(Writer& w, const char* key) {
    w.put(',');
    w.put('"');
    w.text(key);
    w.text("\":");
}

}  // namespace

Timeline::Timeline(Writer& json, Writer& text) : json_(json), text_(text) {
    json_.text("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n");
    json_.text("{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"process_name\",\"args\":{\"name\":\"History Buffer\"}}");
    tracks_.push_back(Track{1, 0, false, "no task known to run", std::string()});
    json_.text(",\n{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"thread_name\",\"args\":{\"name\":");
    json::string(json_, tracks_[0].name.c_str());
    json_.text("}},\n{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":1}}");
}

Timeline::~Timeline() {
    try {
        finish();
    } catch (...) {
        // Out of memory while ending: the run reports its own failure.
    }
}

// ---------------------------------------------------------------------------------------------
// Time and tracks

int64_t Timeline::timeOf(const DumpContext& ctx, uint64_t ticks) const {
    const double mhz = ctx.time.tickSync.tickFrequencyMHz;
    long double ns;
    if (!(mhz > 0) || !std::isfinite(mhz))
        ns = static_cast<long double>(ticks) * 1000;
    else if (utcValid_ && ctx.time.tickSync.synced)
        ns = utcRefNs_ + (static_cast<long double>(ticks) - static_cast<long double>(utcRefTicks_)) * 1000 / mhz;
    else
        ns = static_cast<long double>(ticks) * 1000 / mhz;
    if (!(ns > 0)) return 0;
    return ns >= MAX_NS ? static_cast<int64_t>(MAX_NS) : static_cast<int64_t>(ns);
}

int64_t Timeline::lane(int64_t& last, int64_t ns) {
    if (ns < last) return last;
    last = ns;
    return ns;
}

size_t Timeline::taskTrack(const DumpContext& ctx, uint32_t address) {
    auto it = taskIndex_.find(address);
    if (it != taskIndex_.end()) return it->second;
    char name[32];
    std::snprintf(name, sizeof name, "0x%08x", address);
    Track t{static_cast<int>(tracks_.size()) + 1, 0, false, name, std::string()};
    const Target& target = ctx.target;
    if (const char* sym = symbolAtAddress(target.image, address - target.loadOffset)) {
        t.name += ' ';
        t.name += sym;
    }
    json_.text(",\n{\"ph\":\"M\",\"pid\":1,\"tid\":");
    json::integer(json_, t.tid);
    json_.text(",\"name\":\"thread_name\",\"args\":{\"name\":");
    json::string(json_, t.name.data(), t.name.size());
    json_.text("}},\n{\"ph\":\"M\",\"pid\":1,\"tid\":");
    json::integer(json_, t.tid);
    json_.text(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":");
    json::integer(json_, t.tid);
    json_.text("}}");
    tracks_.push_back(std::move(t));
    taskIndex_.emplace(address, tracks_.size() - 1);
    return tracks_.size() - 1;
}

// ---------------------------------------------------------------------------------------------
// Events

void Timeline::head(const char* ph, int tid, int64_t ts, const char* name, size_t nameLen) {
    json_.text(",\n{\"ph\":\"");
    json_.text(ph);
    json_.text("\",\"pid\":1,\"tid\":");
    json::integer(json_, tid);
    json_.text(",\"ts\":");
    json::micros(json_, ts);
    json_.text(",\"name\":");
    json::string(json_, name, nameLen);
}

void Timeline::head(const char* ph, int tid, int64_t ts, const char* name) { head(ph, tid, ts, name, std::strlen(name)); }

void Timeline::argsOpen(int64_t decoded, int64_t written) {
    json_.text(",\"args\":{");
    if (decoded != written) {
        json_.text("\"decoded_us\":");
        json::micros(json_, decoded);
        json_.put(',');
    }
}

void Timeline::argsText(const std::string& text) {
    size_t a, b;
    trimLines(text, &a, &b);
    json_.text("\"text\":");
    json::string(json_, text.data() + a, b - a);
}

void Timeline::globalMarker(int64_t ns, const char* name, const std::string& text, const SEntry* e,
                            const char* extraArgs) {
    const int64_t ts = lane(globalLast_, ns);
    head("i", 1, ts, name);
    json_.text(",\"s\":\"g\",\"cat\":\"buffer\"");
    argsOpen(ns, ts);
    argsText(text);
    if (e) entryArgs(json_);
    if (extraArgs) json_.text(extraArgs);
    json_.text("}}");
}

void Timeline::counter(int64_t ns, const char* name, int64_t value) {
    const int64_t ts = lane(counterLast_, ns);
    head("C", 1, ts, name);
    json_.text(",\"args\":{\"us\":");
    json::integer(json_, value);
    json_.text("}}");
}

void Timeline::openSlice(size_t track, int64_t ns, std::string args) {
    Track& t = tracks_[track];
    const int64_t ts = lane(t.last, ns);
    head("B", t.tid, ts, t.name.data(), t.name.size());
    json_.text(",\"cat\":\"task\",\"args\":");
    json_.write(args.data(), args.size());
    json_.put('}');
    t.sliceArgs = std::move(args);
    t.open = true;
}

void Timeline::closeSlice(size_t track, int64_t ns) {
    Track& t = tracks_[track];
    if (!t.open) return;
    const int64_t ts = lane(t.last, ns);
    head("E", t.tid, ts, t.name.data(), t.name.size());
    json_.text(",\"cat\":\"task\",\"args\":");
    json_.write(t.sliceArgs.data(), t.sliceArgs.size());
    json_.put('}');
    t.open = false;
}

void Timeline::startBufferIfDue(int64_t ns) {
    if (!startDue_) return;
    startDue_ = false;
    globalMarker(ns, "buffer start", std::string(), nullptr, startArgs_.c_str());
}

void Timeline::flushGap(int64_t ns) {
    size_t a, b;
    trimLines(gapText_, &a, &b);
    if (a != b) globalMarker(ns, gapName_, gapText_);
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
    DumpInfo info{fileName, si.targetSwVersion, dsp, utcValid_ ? "UTC" : "ticks", std::isfinite(mhz) ? mhz : 0};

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
    syncWarning_ = ctx.time.syncWarning();

    // Text the walk writes from here on (notices before the first entry, corruption texts between
    // entries, the end texts) is captured too.
    entryText_.clear();
    gapText_.clear();
    text_.startCapture(&entryText_);
    capturing_ = true;
}

void Timeline::beginEntry() {
    text_.takeCapture();
    gapText_ += entryText_;
    entryText_.clear();
}

void Timeline::endEntry(const DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    text_.takeCapture();
    const uint64_t ticks = (static_cast<uint64_t>(e.ticksHigh()) << 32) | e.ticksLow();
    const int64_t ns = timeOf(ctx, ticks);
    if (ns > latest_) latest_ = ns;
    startBufferIfDue(ns);
    flushGap(ns);
    const bool warning = ctx.time.syncWarning();
    if (warning != syncWarning_) {
        syncWarning_ = warning;
        globalMarker(ns, warning ? "time sync might be lost" : "time sync OK", std::string());
    }
    entry_ = Entry{&e, &kind, ns};

    const uint16_t id = e.entryId();
    if (id >= EID_FIRST_UNKNOWN) {
        globalMarker(ns, "unknown entry skipped", entryText_, &e);
    } else if (id == EID_TICK_SYNC) {
        globalMarker(ns, "tick sync", entryText_, &e);
    } else if (id == EID_TASK_START || id == EID_TASK_SWITCH || id == EID_TASK_END) {
        taskEntry(ctx, e);
    } else if (id == EID_MSG_RCVD || id == EID_MSG_SENT) {
        messageEntry(ctx, e);
    } else if (id == EID_LATENCY || id == EID_DIFFERENCE ||
               (id == EID_TRACE && (e.param() == PARAM_LATENCY_SENT || e.param() == PARAM_LATENCY_RECEIVED))) {
        latencyEntry(ctx, e);
    } else {
        beginInstant(running_, category(id), nullptr, 0);
        if (id == EID_EVENT) {
            json_.text(",\"severity\":");
            json::integer(json_, e.byte(23));
            json_.text(",\"line\":");
            json::integer(json_, static_cast<int32_t>(e.param()));
        } else {
            field(json_, "param");
            json::hex32(json_, e.param());
        }
        json_.text("}}");
    }
    entryText_.clear();
}

// The members every entry's args hold after its text: ticks and kind.
void Timeline::entryArgs(Writer& w) {
    const SEntry& e = *entry_.e;
    char* p = w.reserve(48);
    p = putText(p, ",\"ticks\":\"0x");
    p = putHex8(putHex8(p, e.ticksHigh()), e.ticksLow());
    w.commit(putText(p, "\",\"entry\":"));
    if (entry_.kind->name)
        json::string(w, entry_.kind->name);
    else
        w.printf("\"EntryId %u\"", e.entryId());
}

void Timeline::beginInstant(size_t track, const char* cat, const char* name, size_t nameLen) {
    if (!name) {
        summary(entryText_, &name, &nameLen);
        if (nameLen == 0) {
            name = entry_.kind->name ? entry_.kind->name : "entry";
            nameLen = std::strlen(name);
        }
    }
    const int64_t ts = lane(tracks_[track].last, entry_.ns);
    head("i", tracks_[track].tid, ts, name, nameLen);
    json_.text(",\"s\":\"t\",\"cat\":\"");
    json_.text(cat);
    json_.put('"');
    argsOpen(entry_.ns, ts);
    argsText(entryText_);
    entryArgs(json_);
}

void Timeline::taskEntry(const DumpContext& ctx, const SEntry& e) {
    const uint16_t id = e.entryId();
    const uint32_t address = e.param();
    const uint32_t len = e.hasData() ? e.dataLength() : 0;
    const size_t t = taskTrack(ctx, address);
    // Writes what the entry says of the task: address, and idEU and IRP as the decoder reads them.
    auto taskArgs = [&](Writer& w) {
        field(w, "address");
        json::hex32(w, address);
        if (id == EID_TASK_SWITCH && len >= 2 && len <= ctx.maxTraceLength()) {
            field(w, "idEU");
            json::hex32(w, e.data(0));
            field(w, "IRP");
            if (len >= 3)
                json::hex32(w, e.data(1));
            else
                w.text("\"none\"");
        }
    };
    if (id == EID_TASK_END) {
        if (running_ == t && tracks_[t].open) {
            closeSlice(t, entry_.ns);
            running_ = 0;
        }
        beginInstant(t, "task", nullptr, 0);
        taskArgs(json_);
        json_.text("}}");
        return;
    }
    if (tracks_[running_].open) closeSlice(running_, entry_.ns);
    // The slice's args are kept for its E.
    scratch_.clear();
    scratch_.put('{');
    if (tracks_[t].last > entry_.ns) {
        scratch_.text("\"decoded_us\":");
        json::micros(scratch_, entry_.ns);
        scratch_.put(',');
    }
    size_t from, to;
    trimLines(entryText_, &from, &to);
    scratch_.text("\"text\":");
    json::string(scratch_, entryText_.data() + from, to - from);
    entryArgs(scratch_);
    taskArgs(scratch_);
    scratch_.put('}');
    openSlice(t, entry_.ns, scratch_.str());
    running_ = t;
}

void Timeline::messageEntry(const DumpContext& ctx, const SEntry& e) {
    const uint32_t address = e.param();
    const uint32_t len = e.hasData() ? e.dataLength() : 0;
    const char* name = nullptr;
    MsgNameBuf unknown;
    uint32_t msgId = 0;
    if (len != 0) {
        msgId = e.data(0) & 0xFFFFu;
        const char* structName = nullptr;
        getMsgStrings(msgId, ctx.isPHY(), unknown, &name, &structName);
    }
    const size_t t = running_;
    beginInstant(t, "message", name, name ? std::strlen(name) : 0);
    field(json_, "address");
    json::hex32(json_, address);
    if (len != 0) {
        field(json_, "message_id");
        json::hex32(json_, msgId);
        // The data words the entry holds (header, then payload), as far as they are loaded.
        field(json_, "words");
        json_.put('"');
        const uint64_t avail = e.wordsAvail() > 6 ? e.wordsAvail() - 6 : 0;
        const uint64_t count = static_cast<uint64_t>(len) - 1 < avail ? len - 1 : avail;
        for (uint64_t i = 0; i < count; ++i) {
            char* p = json_.reserve(9);
            if (i) *p++ = ' ';
            json_.commit(putHex8(p, e.data(i)));
        }
        json_.put('"');
    }
    json_.text("}}");

    // A flow arrow from a sent message to the next received one at the same address, bound to
    // the slices that enclose them.
    const int64_t ts = tracks_[t].last;
    if (e.entryId() == EID_MSG_SENT) {
        if (sentByAddress_.size() >= MAX_PENDING) sentByAddress_.clear();
        const uint64_t flow = nextFlow_++;
        sentByAddress_[address] = flow;
        head("s", tracks_[t].tid, ts, "message");
        json_.text(",\"cat\":\"message\",\"id\":");
        json::integer(json_, static_cast<int64_t>(flow));
        json_.put('}');
        return;
    }
    auto it = sentByAddress_.find(address);
    if (it == sentByAddress_.end()) return;
    head("f", tracks_[t].tid, ts, "message");
    json_.text(",\"cat\":\"message\",\"bp\":\"e\",\"id\":");
    json::integer(json_, static_cast<int64_t>(it->second));
    json_.put('}');
    sentByAddress_.erase(it);
}

void Timeline::latencyEntry(const DumpContext& ctx, const SEntry& e) {
    const uint16_t id = e.entryId();
    // The decoders' rule: a longer point or difference counts as one without data.
    const uint32_t len = e.hasData() ? e.dataLength() : 0;
    if (len == 0 || len > MAX_MSG_POINT_LENGTH) {
        beginInstant(running_, "latency", nullptr, 0);
        json_.text("}}");
        return;
    }
    const uint32_t w0 = e.data(0);
    const uint32_t msgId = id == EID_DIFFERENCE ? w0 : (w0 & 0xFFFFu);
    const char* msgName = nullptr;
    MsgNameBuf unknown;
    getMsgStrings(msgId, ctx.isPHY(), unknown, &msgName, nullptr);
    beginInstant(running_, "latency", nullptr, 0);
    field(json_, "message_id");
    json::hex32(json_, msgId);
    field(json_, "message");
    json::string(json_, msgName);
    json_.text("}}");

    std::string series = id == EID_DIFFERENCE ? "MsgDifference " : "latency ";
    series += msgName;
    series += " (us)";
    const int64_t ns = entry_.ns;
    if (id == EID_DIFFERENCE) {
        counter(ns, series.c_str(), static_cast<int32_t>(e.data(1)));
    } else if (id == EID_LATENCY) {
        // Sent point, then the received point of the same message: the time between them.
        if (w0 >> 31) {
            if (latencySent_.size() >= MAX_PENDING) latencySent_.clear();
            latencySent_[msgId] = ns;
        } else {
            auto it = latencySent_.find(msgId);
            if (it != latencySent_.end()) {
                counter(ns, series.c_str(), (ns - it->second) / 1000);
                latencySent_.erase(it);
            }
        }
    }
}

void Timeline::endDump(const DumpContext& ctx) {
    if (!capturing_) return;
    text_.takeCapture();
    gapText_ += entryText_;
    entryText_.clear();
    startBufferIfDue(latest_);
    char extra[64];
    std::snprintf(extra, sizeof extra, ",\"reconstructions\":%d", ctx.corrInfo.reconstructions);
    globalMarker(latest_, "buffer end", gapText_, nullptr, extra);
    gapText_.clear();
    gapName_ = "decoder notice";
    text_.stopCapture();
    capturing_ = false;
}

void Timeline::fatal(const std::string& message) {
    std::string text;
    if (capturing_) {
        text_.takeCapture();
        text = gapText_ + entryText_;
        gapText_.clear();
        entryText_.clear();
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
    for (size_t t = 0; t < tracks_.size(); ++t) closeSlice(t, latest_);
    json_.text("\n],\n\"otherData\":{\"producer\":\"quarnel\",\"dumps\":[");
    for (size_t i = 0; i < dumps_.size(); ++i) {
        const DumpInfo& d = dumps_[i];
        json_.text(i ? ",{\"file\":" : "{\"file\":");
        json::string(json_, d.file.data(), d.file.size());
        json_.text(",\"target_version\":");
        json::string(json_, d.version.data(), d.version.size());
        json_.text(",\"dsp\":");
        json::string(json_, d.dsp.data(), d.dsp.size());
        json_.printf(",\"tick_frequency_MHz\":%.9g,\"time_base\":", d.tickFrequencyMHz);
        json::string(json_, d.timeBase.data(), d.timeBase.size());
        json_.put('}');
    }
    json_.text("]}}\n");
    json_.flush();
}
