/*
 * Writes a run as JSON Lines, composing each object by hand straight into the Writer. The
 * constructor writes the header line, beginDump and endDump frame the lines that entry writes for
 * a dump, and end closes with the totals. Pieces of bounded length are built between reserve and
 * commit by functions that return the new end; text of open length goes through json::string.
 * decoded writes nothing: it only counts, and endDump and end report the counts, so it has to run
 * before them.
 */
#include "jsonl/jsonl.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/writer.h"
#include "dump/context.h"
#include "dump/record.h"
#include "dump/run_options.h"
#include "entries/phytxlog.h"
#include "image/outfile.h"
#include "struct_dump/dumper.h"
#include "base/json.h"

namespace {

// Integers up to 2^53 are exact in every JSON reader; beyond, a decimal string.
constexpr uint64_t EXACT = 1ull << 53;

// N counts the terminating NUL, so N - 1 characters are copied. The caller's reserve must have
// made the room.
template <size_t N>
char* put(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

template <size_t N>
void lit(Writer& w, const char (&s)[N]) {
    w.write(s, N - 1);
}

// At most 22 characters: the 20 digits of the largest uint64_t and two quotes. The reservations of
// 24 and n + 40 below allow for that.
char* putDecimalString(char* p, uint64_t v) {
    *p++ = '"';
    p = putDecimal(p, v);
    *p++ = '"';
    return p;
}

// The bound itself is still a number: 9007199254740992 goes out bare, 9007199254740993 in quotes.
// A reader has to accept both types for one member.
char* putUnsignedValue(char* p, uint64_t v) { return v <= EXACT ? putDecimal(p, v) : putDecimalString(p, v); }

char* putSignedValue(char* p, int64_t v) {
    // EXACT is unsigned and is cast before the minus: negated as uint64_t it would be 2^64 - 2^53,
    // and a plain 5 would fail the lower bound and come out quoted.
    if (v >= -static_cast<int64_t>(EXACT) && v <= static_cast<int64_t>(EXACT)) return json::putInteger(p, v);
    *p++ = '"';
    p = json::putInteger(p, v);
    *p++ = '"';
    return p;
}

// `"name":` into p (names are the program's own: plain ASCII).
char* putName(char* p, const char* name) {
    *p++ = '"';
    const size_t n = std::strlen(name);
    std::memcpy(p, name, n);
    p += n;
    *p++ = '"';
    *p++ = ':';
    return p;
}

// Leaves the object waiting for a value, which the caller must write next; the comma between
// members is the caller's too.
void member(Writer& w, const char* name) {
    const size_t n = std::strlen(name);
    w.commit(putName(w.reserve(n + 4), name));
}

// The explicit length lets a slice of a longer text be passed, as end does with the trimmed
// message.
void stringMember(Writer& w, const char* name, const char* s, size_t n) {
    member(w, name);
    json::string(w, s, n);
}

void stringMember(Writer& w, const char* name, const char* s) { stringMember(w, name, s, std::strlen(s)); }

void numberMember(Writer& w, const char* name, uint64_t v) {
    member(w, name);
    w.commit(putUnsignedValue(w.reserve(24), v));
}

void hexMember(Writer& w, const char* name, uint32_t v) {
    member(w, name);
    json::hex32(w, v);
}

// The words of a Words field as a JSON array of numbers, a piece at a time.
void words(Writer& w, const EntryRecord& r, const Field& f) {
    w.put('[');
    constexpr uint64_t PIECE = 4096;
    for (uint64_t i = 0; i < f.count;) {
        // A field of 5000 words goes out as words 0 to 4095, then 4096 to 4999, so a reservation
        // never exceeds 45058 bytes however long the field is.
        const uint64_t end = f.count - i > PIECE ? i + PIECE : f.count;
        char* p = w.reserve(static_cast<size_t>(end - i) * 11 + 2);
        for (; i < end; ++i) {
            // `i` runs over the whole field, not the piece, so the first word of a later piece
            // still gets its comma.
            if (i) *p++ = ',';
            // In a Words field `f.u` is no value but the index of the first word, and the words
            // are fetched from the entry only here.
            p = putDecimal(p, r.e.word(f.u + i));
        }
        w.commit(p);
    }
    w.put(']');
}

// `,` (unless first) and the field's member; a scalar's value is composed in the same piece.
void field(Writer& w, const EntryRecord& r, const Field& f, bool first) {
    const size_t n = std::strlen(f.name);
    // Beyond the name this covers the comma, quotes and colon (4) and the longest decimal value
    // (22).
    char* p = w.reserve(n + 40);
    if (!first) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, f.name, n);
    p += n;
    *p++ = '"';
    *p++ = ':';
    // Text and Words commit the name first, because their values are written through the Writer by
    // other functions and the open piece must be closed before that.
    switch (f.type) {
    case FieldType::Unsigned: w.commit(putUnsignedValue(p, f.u)); return;
    case FieldType::Signed: w.commit(putSignedValue(p, static_cast<int64_t>(f.u))); return;
    case FieldType::Address: w.commit(json::putHex32(p, static_cast<uint32_t>(f.u))); return;
    case FieldType::Bool: w.commit(f.u ? put(p, "true") : put(p, "false")); return;
    case FieldType::Text: w.commit(p); json::string(w, f.s.data(), f.s.size()); return;
    case FieldType::Words: w.commit(p); words(w, r, f); return;
    }
}

// `v` in WIDTH digits with leading zeros, as "%0Nu" writes it (a wider value whole).
template <int WIDTH>
char* putFixed(char* p, uint64_t v) {
    constexpr uint64_t LIMIT = WIDTH == 2 ? 100 : WIDTH == 3 ? 1000 : 10000;
    if (v >= LIMIT) return putDecimal(p, v);
    const unsigned u = static_cast<unsigned>(v);
    if (WIDTH == 4) {
        // Below LIMIT the leading digit is at most 9, so it needs no % 10: 2024 gives 2, then 20 %
        // 10 = 0, 2 and 4.
        p[0] = static_cast<char>('0' + u / 1000);
        p[1] = static_cast<char>('0' + u / 100 % 10);
    } else if (WIDTH == 3) {
        p[0] = static_cast<char>('0' + u / 100);
    }
    p[WIDTH - 2] = static_cast<char>('0' + u / 10 % 10);
    p[WIDTH - 1] = static_cast<char>('0' + u % 10);
    return p + WIDTH;
}

// "YYYY-MM-DD hh:mm:ss.uuuuuu" of the fields the text shows (its day and month, with the year).
char* putUtc(char* p, const SUTCTime& t) {
    *p++ = '"';
    p = putFixed<4>(p, t.year);
    *p++ = '-';
    p = putFixed<2>(p, t.month);
    *p++ = '-';
    p = putFixed<2>(p, t.day);
    *p++ = ' ';
    p = putFixed<2>(p, t.hours);
    *p++ = ':';
    p = putFixed<2>(p, t.minutes);
    *p++ = ':';
    p = putFixed<2>(p, t.seconds);
    *p++ = '.';
    p = putFixed<3>(p, t.milliseconds);
    // Both groups are padded because they read as one fraction: 12 ms and 7 us give .012007, where
    // unpadded digits would give .127.
    p = putFixed<3>(p, t.microseconds);
    *p++ = '"';
    return p;
}

// "h.f.s.u", the radio time as the text's prefix has it (without its padding).
char* putRadio(char* p, const EntryTime& t) {
    *p++ = '"';
    p = putDecimal(p, t.hyperFrame);
    *p++ = '.';
    p = putDecimal(p, t.frame);
    *p++ = '.';
    p = putDecimal(p, t.subFrame);
    *p++ = '.';
    p = putDecimal(p, t.us);
    *p++ = '"';
    return p;
}

// Only the name may be null, not `r.kind`. end compares with the same spelling "UNKNOWN", so the
// two must change together.
const char* kindName(const EntryRecord& r) { return r.kind->name ? r.kind->name : "UNKNOWN"; }

}  // namespace

// The header goes out during construction, so nothing else may be written to `out` before it if it
// is to be the first line.
JsonLines::JsonLines(Writer& out, const RunOptions& opt, const char* version) : out_(out) {
    lit(out_, "{\"type\":\"header\",\"schema\":");
    json::integer(out_, SCHEMA_VERSION);
    lit(out_, ",\"tool\":\"quarnel\",");
    stringMember(out_, "version", version);
    lit(out_, ",\"command\":[");
    for (size_t i = 0; i < opt.argv.size(); ++i) {
        if (i) out_.put(',');
        json::string(out_, opt.argv[i].data(), opt.argv[i].size());
    }
    lit(out_, "]}\n");
}

// Must precede endDump, which stays silent without it. dumpDecodedBase_ is not reset here, since
// endDump has already moved it to the running total.
void JsonLines::beginDump(const DumpContext& ctx, const char* fileName, const char* dsp) {
    const SStateInfo& si = *ctx.stateInfo;
    dumpOpen_ = true;
    dumpEntries_ = dumpSelected_ = 0;
    ++dumps_;
    // The names depend on the dump's image and load offset; a name kept from the previous dump
    // could be wrong for the same address here.
    taskNames_.clear();
    Writer& w = out_;
    lit(w, "{\"type\":\"dump\",");
    stringMember(w, "file", fileName);
    w.put(',');
    member(w, "image");
    if (ctx.target.imagePath)
        json::string(w, ctx.target.imagePath);
    else
        lit(w, "null");
    w.put(',');
    stringMember(w, "target", ctx.target.isARM ? "ARM" : "DSP");
    w.put(',');
    stringMember(w, "dsp", dsp);
    w.printf(",\"tick_frequency_MHz\":%.9g,", ctx.time.tickSync.tickFrequencyMHz);
    member(w, "utc_reference");
    w.printf("\"%04u-%02u-%02u %02u:%02u:%02u.%03u\",", si.utcYear, si.utcMonth, si.utcDay, si.utcHour, si.utcMinute,
             si.utcSecond, si.utcMillisecond);
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    numberMember(w, "utc_reference_ticks", (static_cast<uint64_t>(si.utcTicksHigh) << 32) | si.utcTicksLow);
    lit(w, ",\"state_info\":{");
    numberMember(w, "dsp_type", si.dspType);
    w.put(',');
    numberMember(w, "cpu_frequency", si.cpuFrequency);
    w.printf(",\"hb_version\":%d,", si.hbVersion);
    numberMember(w, "max_trace_length", si.maxTraceLength);
    w.put(',');
    stringMember(w, "target_sw_version", si.targetSwVersion);
    w.put(',');
    numberMember(w, "tick_sync_valid", si.tickSyncValid);
    w.put(',');
    hexMember(w, "tick_sync_ticks", si.tickSyncTicks);
    w.put(',');
    hexMember(w, "tick_sync_time", si.tickSyncTime);
    w.printf(",\"utc\":{\"year\":%u,\"month\":%u,\"day\":%u,\"hour\":%u,\"minute\":%u,\"second\":%u,"
             "\"millisecond\":%u},",
             si.utcYear, si.utcMonth, si.utcDay, si.utcHour, si.utcMinute, si.utcSecond, si.utcMillisecond);
    hexMember(w, "utc_ticks_high", si.utcTicksHigh);
    w.put(',');
    hexMember(w, "utc_ticks_low", si.utcTicksLow);
    w.put(',');
    stringMember(w, "shared_object_name", si.sharedObjectName);
    w.put(',');
    hexMember(w, "shared_object_offset", si.sharedObjectOffset);
    w.put(',');
    numberMember(w, "start_offset", si.startOffset);
    w.put(',');
    numberMember(w, "curr_offset", si.currOffset);
    w.put(',');
    numberMember(w, "wrap_offset", si.wrapOffset);
    lit(w, "}}\n");
}

// The reference points into the cache and holds only until a later call or beginDump clears it.
const std::string& JsonLines::taskName(const DumpContext& ctx, uint32_t address) {
    auto it = taskNames_.find(address);
    if (it != taskNames_.end()) return it->second;
    // The cache is keyed by the address as the entry holds it; the load offset comes off for the
    // symbol lookup alone.
    const char* sym = symbolAtAddress(ctx.target.image, address - ctx.target.loadOffset);
    // The cache is per dump and bounded: a damaged buffer naming many addresses looks them up again.
    if (taskNames_.size() >= (1u << 16)) taskNames_.clear();
    // An address without a symbol is kept as an empty name, which spares a second lookup and makes
    // entry leave out `task_name`.
    return taskNames_.emplace(address, sym ? sym : "").first->second;
}

// Counts the entry as selected only. The entry totals come from decoded, so a caller needs both
// calls for an entry it writes. A null `text` leaves out `decoded_text`.
void JsonLines::entry(DumpContext& ctx, const EntryRecord& r, const std::string_view* text) {
    ++selected_;
    ++dumpSelected_;
    Writer& w = out_;
    const EntryTime& t = r.time;
    // One reservation carries everything up to the task address, so these parts must stay within
    // 256 characters together. The task name has no such bound and follows after the commit.
    char* p = w.reserve(256);
    p = put(p, "{\"type\":\"entry\",\"word\":");
    p = putDecimal(p, r.e.pos);
    p = put(p, ",\"kind\":\"");
    p = putText(p, kindName(r));
    p = put(p, "\",\"id\":");
    p = putDecimal(p, r.e.entryId());
    p = put(p, ",\"ticks\":");
    // A string even when small, unlike numberMember's values, so the type of `ticks` does not
    // depend on its size.
    p = putDecimalString(p, t.ticks());
    // The inner put writes the name and hands its end to putUtc. An unknown time leaves the member
    // out rather than giving null.
    if (t.utcKnown()) p = putUtc(put(p, ",\"utc\":"), t.utc);
    if (t.radioKnown()) p = putRadio(put(p, ",\"radio\":"), t);
    if (r.hasTask) p = json::putHex32(put(p, ",\"task\":"), r.task);
    w.commit(p);
    if (r.hasTask) {
        const std::string& name = taskName(ctx, r.task);
        if (!name.empty()) {
            lit(w, ",\"task_name\":");
            json::string(w, name.data(), name.size());
        }
    }
    lit(w, ",\"fields\":{");
    for (uint8_t i = 0; i < r.nFields; ++i) field(w, r, r.field(i), i == 0);
    // A PHY TX log event's values also by the names PhyTxLog.csv gives them (a name that repeats
    // keeps its first value; values beyond the names have none).
    if (r.logRow) {
        const Field* values = r.find("values");
        if (values && values->type == FieldType::Words) {
            lit(w, ",\"values_by_name\":{");
            const uint64_t n = std::min<uint64_t>(values->count, r.logRow->numValueNames());
            bool first = true;
            for (uint64_t i = 0; i < n; ++i) {
                const std::string_view name = r.logRow->valueName(i);
                bool repeated = false;
                // Names A, B, A with values 1, 2, 3 give {"A":1,"B":2}. Written twice, a key would
                // be read differently from one JSON reader to the next.
                for (uint64_t k = 0; k < i && !repeated; ++k) repeated = r.logRow->valueName(k) == name;
                if (repeated) continue;
                if (!first) w.put(',');
                first = false;
                json::string(w, name.data(), name.size());
                w.put(':');
                w.commit(putDecimal(w.reserve(24), r.e.word(values->u + i)));
            }
            w.put('}');
        }
    }
    w.put('}');
    if (r.damage) {
        w.put(',');
        stringMember(w, "damage", r.damage);
    }
    if (r.notice) {
        w.put(',');
        stringMember(w, "notice", r.notice);
    }
    if (r.resynced) lit(w, ",\"resynchronised\":true");
    // The payload as a tree, from the layout the text's dump compiled: a type the image does not
    // hold has none, and no member.
    const PayloadRef& pl = r.payload;
    DumpStruct::Dumper& dumper = *ctx.run.dumper;
    // Asked before the name is written, because once `"payload":` is out a value has to follow.
    if (pl.data && dumper.printsFromLayout(pl.structName, pl.imagePath)) {
        lit(w, ",\"payload\":");
        dumper.dumpJson(w, pl.data, pl.structName, pl.imagePath, pl.length);
    }
    if (text) {
        lit(w, ",\"decoded_text\":");
        json::string(w, text->data(), text->size());
    }
    lit(w, "}\n");
}

void JsonLines::decoded(const EntryRecord& r) {
    const uint16_t id = r.e.entryId();
    // Ids from kinds_ up share the extra slot at index kinds_, so both arrays need kinds_ + 1
    // elements.
    const size_t slot = id < kinds_ ? id : kinds_;
    ++decoded_[slot];
    // Stores the pointer, not a copy: the name must live until end has written it.
    names_[slot] = kindName(r);
}

void JsonLines::endDump(const DumpContext& ctx, const char* ended, uint32_t wordsLeft) {
    // A repeated call, or one with no dump begun, writes nothing and leaves the counts alone.
    if (!dumpOpen_) return;
    dumpOpen_ = false;
    const uint64_t decoded = totalDecoded();
    Writer& w = out_;
    lit(w, "{\"type\":\"dump_end\",");
    member(w, "ended");
    if (ended)
        json::string(w, ended);
    else
        lit(w, "null");
    w.printf(",\"reconstructions\":%d,", ctx.corrInfo.reconstructions);
    numberMember(w, "words_left", wordsLeft);
    w.put(',');
    // decoded_ runs on over the whole run, so the dump's share is a difference: 120 at the last
    // dump's end and 200 now make 80.
    numberMember(w, "entries", decoded - dumpDecodedBase_);
    w.put(',');
    numberMember(w, "selected", dumpSelected_);
    lit(w, "}\n");
    dumpDecodedBase_ = decoded;
}

// Does not close a dump still open; endDump has to come first for its `dump_end` line.
void JsonLines::end(int status, const std::string& message, const Losses& l) {
    Writer& w = out_;
    lit(w, "{\"type\":\"end\",");
    w.printf("\"status\":%d,", status);
    if (!message.empty()) {
        // The text of a fatal end, without the line feeds around it.
        size_t a = 0, b = message.size();
        while (a < b && message[a] == '\n') ++a;
        while (b > a && message[b - 1] == '\n') --b;
        // "\nbad file\n" gives "bad file". A message of line feeds only ends with a == b, where
        // the second loop stops too, and gives an empty text.
        stringMember(w, "fatal", message.data() + a, b - a);
        w.put(',');
    }
    numberMember(w, "dumps", dumps_);
    w.put(',');
    numberMember(w, "entries", totalDecoded());
    w.put(',');
    numberMember(w, "selected", selected_);
    lit(w, ",\"entries_per_kind\":{");
    // The ids without a name of their own are counted together as UNKNOWN.
    uint64_t unknown = 0;
    bool first = true;
    // The bound is inclusive to take in the shared slot at kinds_.
    for (uint16_t id = 0; id <= kinds_; ++id) {
        if (decoded_[id] == 0) continue;
        // Several slots can carry this name, and a member for each would repeat the key; their sum
        // is written once, after the named kinds.
        if (std::strcmp(names_[id], "UNKNOWN") == 0) {
            unknown += decoded_[id];
            continue;
        }
        if (!first) w.put(',');
        first = false;
        numberMember(w, names_[id], decoded_[id]);
    }
    if (unknown != 0) {
        if (!first) w.put(',');
        numberMember(w, "UNKNOWN", unknown);
    }
    lit(w, "},\"losses\":{");
    // What the warnings at the end of a run count, by the names of the schema.
    static const struct {
        const char* name;
        // A pointer to member lets one loop read each count from `l`; a row added to the table
        // adds a member to the output.
        uint64_t Losses::*count;
    } kLosses[] = {
        {"damage_words", &Losses::damageWords},
        {"damage_stretches", &Losses::damageStretches},
        {"log_events_without_table", &Losses::logEventsNoTable},
        {"traces_without_image", &Losses::tracesNoImage},
        {"payloads_not_dumped", &Losses::payloadsNotDumped},
        {"formats_outside_image", &Losses::formatsOutside},
        {"texts_without_contents", &Losses::textsWithoutContents},
    };
    for (const auto& k : kLosses) {
        // `k` must stay a reference: its address is compared with the first row's to omit the
        // leading comma, and a copy would never match.
        if (&k != kLosses) w.put(',');
        numberMember(w, k.name, l.*k.count);
    }
    lit(w, "}}\n");
}
