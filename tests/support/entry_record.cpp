/*
 * Decodes a single entry held in memory and keeps the result for tests to query. read() has to
 * come first: it stores the words, finds the entry's end and lets the extractor for its kind fill
 * the record that print() and the lookups by name then use. entryOf() builds input for read().
 */
#include "support/entry_record.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/entry_kinds.h"
#include "support/dump_builder.h"

namespace qt {

RunOptions EntryReader::phyRun() {
    RunOptions o;
    o.scType = ScType::PHY;
    return o;
}

EntryReader::EntryReader(const RunOptions& o) : opt(o), run(opt, out, err), ctx(run) {
    si.maxTraceLength = 64;
    ctx.stateInfo = &si;
}

EntryReader::~EntryReader() = default;

Step EntryReader::read(std::vector<uint32_t> words) {
    words.insert(words.end(), {MARKER, 1, 0, 0, 0});
    // Kept in a member because the entry points into it and words() still reads through r_.e after
    // this returns.
    img_ = HbImage(std::move(words));
    SEntry e{&img_, 0};
    e.end = entryExtent(ctx, e);
    const EntryKind& kind = entryKind(e.entryId());
    if (!kind.extract) {
        ADD_FAILURE() << "EntryId " << e.entryId() << " is not read into a record";
        return Step::consumed(5);
    }
    r_.begin(e, kind);
    return kind.extract(ctx, e, kind, r_);
}

std::string EntryReader::print() {
    // `out` accumulates over calls, so only the text added after this offset is returned.
    const size_t before = out.str().size();
    r_.kind->text(ctx, r_);
    return out.str().substr(before);
}

const Field& EntryReader::field(const char* name) const {
    for (size_t i = 0; i < r_.nFields; ++i)
        if (std::strcmp(r_.field(i).name, name) == 0) return r_.field(i);
    ADD_FAILURE() << "no field " << name;
    // Static, so that the returned reference stays valid after the call.
    static const Field kNone{"", FieldType::Unsigned, 0, 0, {}};
    return kNone;
}

bool EntryReader::has(const char* name) const {
    for (size_t i = 0; i < r_.nFields; ++i)
        if (std::strcmp(r_.field(i).name, name) == 0) return true;
    return false;
}

std::vector<std::string> EntryReader::names() const {
    std::vector<std::string> n;
    for (size_t i = 0; i < r_.nFields; ++i) n.emplace_back(r_.field(i).name);
    return n;
}

std::vector<uint32_t> EntryReader::words(const char* name) const {
    const Field& f = field(name);
    EXPECT_EQ(f.type, FieldType::Words) << name;
    std::vector<uint32_t> w;
    // For a Words field, f.u is the index of its first word within the entry.
    for (uint64_t i = 0; i < f.count; ++i) w.push_back(r_.e.word(f.u + i));
    return w;
}

std::string EntryReader::text(const char* name) const {
    const Field& f = field(name);
    EXPECT_EQ(f.type, FieldType::Text) << name;
    return std::string(f.s);
}

std::vector<uint32_t> entryOf(uint16_t id, uint32_t param, const std::vector<uint32_t>& data) {
    std::vector<uint32_t> w = {MARKER, id | (data.empty() ? 0u : 1u << 16), 0x10, 0, param};
    if (!data.empty()) {
        // The length word counts itself: data {7, 8} gives 3, 7, 8.
        w.push_back(static_cast<uint32_t>(data.size()) + 1);
        w.insert(w.end(), data.begin(), data.end());
    }
    return w;
}

}  // namespace qt
