#include "summary/summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/writer.h"
#include "dump/context.h"
#include "dump/record.h"
#include "dump/run_options.h"
#include "image/outfile.h"

namespace {

// Integers up to 2^53 are exact in every JSON reader; ticks, which may pass it, are strings.
void number(Writer& w, const char* name, uint64_t v) { w.printf("\"%s\":%llu", name, static_cast<unsigned long long>(v)); }

void text(Writer& w, const char* name, const std::string& s) {
    w.printf("\"%s\":", name);
    json::string(w, s.data(), s.size());
}

// A Text field of the record by name, or nothing.
void takeText(const EntryRecord& r, const char* name, std::string& to) {
    const Field* f = r.find(name);
    if (f && f->type == FieldType::Text) to.assign(f->s.data(), f->s.size());
}

bool takeNumber(const EntryRecord& r, const char* name, uint64_t& to) {
    const Field* f = r.find(name);
    if (!f || (f->type != FieldType::Unsigned && f->type != FieldType::Signed)) return false;
    to = f->u;
    return true;
}

bool isError(const EntryRecord& r) {
    // The target numbers the severities of its events in its own way, so every event is kept
    // (its number with it); of the large-data traces, the ones the target marks as errors.
    const uint16_t id = r.e.entryId();
    return id == EID_EVENT || id == EID_LARGE_DATA_STR_ERROR;
}

void event(Writer& w, const Summary::Event& e) {
    w.printf("{\"word\":%u,", e.word);
    text(w, "kind", e.kind);
    w.printf(",\"id\":%u,\"ticks\":\"%llu\"", e.id, static_cast<unsigned long long>(e.ticks));
    if (!e.utc.empty()) w.printf(",\"utc\":\"%s\"", e.utc.c_str());
    if (!e.radio.empty()) w.printf(",\"radio\":\"%s\"", e.radio.c_str());
    if (e.hasTask) {
        w.text(",\"task\":");
        json::hex32(w, e.task);
        if (!e.taskName.empty()) {
            w.put(',');
            text(w, "task_name", e.taskName);
        }
    }
    if (e.hasMessageId) {
        w.put(',');
        number(w, "message_id", e.messageId);
    }
    const std::pair<const char*, const std::string*> texts[] = {
        {"message", &e.message}, {"format", &e.format}, {"file", &e.file}, {"text", &e.text}};
    for (const auto& t : texts) {
        // A message's name is there even when empty; the other texts only when the entry has them.
        if (t.second->empty() && !(t.second == &e.message && e.hasMessageId)) continue;
        w.put(',');
        text(w, t.first, *t.second);
    }
    if (e.hasLine) w.printf(",\"line\":%lld", static_cast<long long>(static_cast<int64_t>(e.line)));
    if (e.hasSeverity) {
        w.put(',');
        number(w, "severity", e.severity);
    }
    w.put('}');
}

// FNV-1a, 64 bits: small, stable across builds and machines, enough to tell crash kinds apart.
uint64_t fnv1a(const std::string& s, uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// What a signature line names an event by: what the target wrote, not the values it wrote.
std::string eventKey(const Summary::Event& e) {
    if (!e.file.empty() || e.id == EID_EVENT) return e.file + ": " + e.text;
    return e.format;
}

std::string messageKey(const Summary::Event& e) { return e.message + " #" + std::to_string(e.messageId); }

std::string taskKey(const Summary::Event& e) {
    if (!e.taskName.empty()) return e.taskName;
    char a[16];
    std::snprintf(a, sizeof a, "0x%08x", e.task);
    return a;
}

}  // namespace

Summary::Summary(Writer& out, const RunOptions& opt, const char* version) : out_(out), opt_(opt), version_(version) {}

void Summary::beginDump(const DumpContext&, const char* fileName) {
    taskNames_.clear();
    DumpEnd d;
    d.file = fileName;
    dumps_.push_back(std::move(d));
}

const std::string& Summary::taskName(const DumpContext& ctx, uint32_t address) {
    auto it = taskNames_.find(address);
    if (it != taskNames_.end()) return it->second;
    const char* sym = symbolAtAddress(ctx.target.image, address - ctx.target.loadOffset);
    // Bounded: a damaged buffer naming many addresses looks them up again.
    if (taskNames_.size() >= (1u << 16)) taskNames_.clear();
    return taskNames_.emplace(address, sym ? sym : "").first->second;
}

void Summary::entry(DumpContext& ctx, const EntryRecord& r) {
    ++selected_;
    if (r.damage) ++damaged_;
    Event e;
    e.word = r.e.pos;
    e.id = r.e.entryId();
    e.kind = r.kind->name ? r.kind->name : "UNKNOWN";
    const EntryTime& t = r.time;
    e.ticks = t.ticks();
    char buf[64];
    if (t.utcKnown()) {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u%03u", t.utc.year, t.utc.month, t.utc.day,
                      t.utc.hours, t.utc.minutes, t.utc.seconds, t.utc.milliseconds,
                      static_cast<unsigned>(t.utc.microseconds));
        e.utc = buf;
    }
    if (t.radioKnown()) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", t.hyperFrame, t.frame, t.subFrame, t.us);
        e.radio = buf;
    }
    e.hasTask = r.hasTask;
    e.task = r.task;
    if (r.hasTask) e.taskName = taskName(ctx, r.task);
    const EntryRole role = r.kind->role;
    const bool message = role == EntryRole::MessageSent || role == EntryRole::MessageRcvd;
    e.hasMessageId = takeNumber(r, "message_id", e.messageId);
    takeText(r, "message", e.message);
    takeText(r, "format", e.format);
    // A message's own text is its PHY text words: not what the summary is about.
    if (!message) takeText(r, "text", e.text);
    takeText(r, "file", e.file);
    e.hasLine = takeNumber(r, "line", e.line);
    e.hasSeverity = takeNumber(r, "severity", e.severity);

    ++perKind_[e.kind];
    if (!any_) first_ = e;
    any_ = true;
    if (isError(r)) {
        errors_.push_back(e);
        if (errors_.size() > LAST_ERRORS) errors_.pop_front();
    }
    if (r.hasTask) {
        Task& task = tasks_[r.task];
        ++task.entries;
        if (role == EntryRole::MessageSent) {
            task.lastSent = e;
            task.sent = true;
        } else if (role == EntryRole::MessageRcvd) {
            task.lastReceived = e;
            task.received = true;
        }
        task.last = e;
    }
    last_ = std::move(e);
}

void Summary::endDump(const DumpContext& ctx, const char* ended, uint32_t wordsLeft) {
    if (dumps_.empty()) return;
    DumpEnd& d = dumps_.back();
    d.endedKnown = ended != nullptr;
    if (ended) d.ended = ended;
    d.reconstructions = ctx.corrInfo.reconstructions;
    d.wordsLeft = wordsLeft;
    d.entries = decoded_ - dumpDecodedBase_;
    d.selected = selected_ - dumpSelectedBase_;
    dumpDecodedBase_ = decoded_;
    dumpSelectedBase_ = selected_;
}

// The signature's lines, in this order:
//   "error KIND KEY" for each kept error event, oldest first (KEY: an event's source file and
//     text, a large-data trace's format string; never its values, addresses or times);
//   "sent TASK MESSAGE #ID" and "received TASK MESSAGE #ID" for the last message each task sent
//     and received (TASK: its symbol, or its address when the image names none), sorted.
std::vector<std::string> Summary::signatureBasis() const {
    std::vector<std::string> lines;
    for (const Event& e : errors_) lines.push_back("error " + e.kind + " " + eventKey(e));
    std::vector<std::string> messages;
    for (const auto& [address, task] : tasks_) {
        if (task.sent) messages.push_back("sent " + taskKey(task.lastSent) + " " + messageKey(task.lastSent));
        if (task.received)
            messages.push_back("received " + taskKey(task.lastReceived) + " " + messageKey(task.lastReceived));
    }
    std::sort(messages.begin(), messages.end());
    lines.insert(lines.end(), messages.begin(), messages.end());
    return lines;
}

void Summary::end(int status, const std::string& message, const Losses& l) {
    Writer& w = out_;
    const std::vector<std::string> basis = signatureBasis();
    std::string joined;
    for (const std::string& b : basis) joined += b + "\n";
    w.printf("{\"type\":\"summary\",\"schema\":%d,\"tool\":\"quarnel\",", SCHEMA_VERSION);
    text(w, "version", version_);
    w.text(",\"command\":[");
    for (size_t i = 0; i < opt_.argv.size(); ++i) {
        if (i) w.put(',');
        json::string(w, opt_.argv[i].data(), opt_.argv[i].size());
    }
    w.printf("],\"status\":%d,", status);
    if (!message.empty()) {
        // The text of a fatal end, without the line feeds around it.
        size_t a = 0, b = message.size();
        while (a < b && message[a] == '\n') ++a;
        while (b > a && message[b - 1] == '\n') --b;
        text(w, "fatal", message.substr(a, b - a));
        w.put(',');
    }
    w.printf("\"signature\":\"%016llx\",\"signature_basis\":[", static_cast<unsigned long long>(fnv1a(joined)));
    for (size_t i = 0; i < basis.size(); ++i) {
        if (i) w.put(',');
        json::string(w, basis[i].data(), basis[i].size());
    }
    w.text("],\"dumps\":[");
    for (size_t i = 0; i < dumps_.size(); ++i) {
        const DumpEnd& d = dumps_[i];
        if (i) w.put(',');
        w.put('{');
        text(w, "file", d.file);
        w.text(",\"ended\":");
        if (d.endedKnown)
            json::string(w, d.ended.data(), d.ended.size());
        else
            w.text("null");
        w.printf(",\"reconstructions\":%d,\"words_left\":%u,", d.reconstructions, d.wordsLeft);
        number(w, "entries", d.entries);
        w.put(',');
        number(w, "selected", d.selected);
        w.put('}');
    }
    w.text("],\"span\":");
    if (any_) {
        w.text("{\"first\":");
        event(w, first_);
        w.text(",\"last\":");
        event(w, last_);
        w.put('}');
    } else {
        w.text("null");
    }
    w.put(',');
    number(w, "entries", decoded_);
    w.put(',');
    number(w, "selected", selected_);
    w.text(",\"entries_per_kind\":{");
    bool first = true;
    for (const auto& [kind, n] : perKind_) {
        if (!first) w.put(',');
        first = false;
        number(w, kind.c_str(), n);
    }
    w.text("},");
    number(w, "damaged_entries", damaged_);
    w.text(",\"losses\":{");
    number(w, "damage_words", l.damageWords);
    w.put(',');
    number(w, "damage_stretches", l.damageStretches);
    w.put(',');
    number(w, "log_events_without_table", l.logEventsNoTable);
    w.put(',');
    number(w, "traces_without_image", l.tracesNoImage);
    w.put(',');
    number(w, "payloads_not_dumped", l.payloadsNotDumped);
    w.put(',');
    number(w, "formats_outside_image", l.formatsOutside);
    w.put(',');
    number(w, "texts_without_contents", l.textsWithoutContents);
    w.text("},\"tasks\":[");
    first = true;
    for (const auto& [address, task] : tasks_) {
        if (!first) w.put(',');
        first = false;
        w.text("{\"task\":");
        json::hex32(w, address);
        if (!task.last.taskName.empty()) {
            w.put(',');
            text(w, "task_name", task.last.taskName);
        }
        w.put(',');
        number(w, "entries", task.entries);
        w.text(",\"last_entry\":");
        event(w, task.last);
        if (task.sent) {
            w.text(",\"last_sent\":");
            event(w, task.lastSent);
        }
        if (task.received) {
            w.text(",\"last_received\":");
            event(w, task.lastReceived);
        }
        w.put('}');
    }
    w.text("],\"errors\":[");
    for (size_t i = 0; i < errors_.size(); ++i) {
        if (i) w.put(',');
        event(w, errors_[i]);
    }
    w.text("]}\n");
}
