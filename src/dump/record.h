// The record of one decoded entry: what its decoder read, by name, so that every output renders the
// same knowledge. A decoder fills the walk's one record (it is reused from entry to entry, so that
// nothing is allocated per entry); the text, the JSON Lines and the timeline are printed from it.
//
// A record holds views, not copies: texts point into the dump or the image (or into the record's
// own buffer for a text the decoder composed, such as an expanded format), data words are a range
// of the entry's words. They are valid while the entry is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/reader.h"
#include "dump/entry.h"
#include "dump/selection.h"
#include "timebase/timebase.h"

// The times the selection compares, of an entry's time.
inline SelectionTime toSelectionTime(const EntryTime& t) {
    SelectionTime st;
    st.ticks = t.ticks();
    st.utcKnown = t.utcKnown();
    if (st.utcKnown) st.utcUs = t.utcMicros();
    st.radioKnown = t.radioKnown();
    st.hyperframe = t.hyperFrame;
    st.frame = t.frame;
    st.subframe = t.subFrame;
    st.us = t.us;
    return st;
}

// What a field holds, and so how every printer shows it.
enum class FieldType : uint8_t {
    Unsigned,  // `u`
    Signed,    // `u` as a two's-complement int64
    Address,   // `u`, a target address or raw 32-bit pattern: "0x%08x" in JSON
    Bool,      // `u` != 0
    Text,      // `s`: bytes from the target (JSON escapes what is not UTF-8)
    Words,     // `count` entry words from word `u` (counted from the marker) on
};

struct Field {
    const char* name;  // the JSON member name
    FieldType type;
    uint64_t u;
    uint64_t count;
    std::string_view s;
};

namespace DumpStruct {
class Dumper;
}

// The payload of a message: its bytes and the type they are dumped as.
struct PayloadRef {
    const uint8_t* data = nullptr;  // null: no payload to dump
    uint32_t length = 0;
    const char* structName = nullptr;
    const char* imagePath = nullptr;
};

// How the PHY TX log values of an entry are named: the table row's value names.
struct SPhyTxLogRow;

struct EntryRecord {
    static constexpr size_t MAX_FIELDS = 16;
    static constexpr size_t TEXT_ROOM = 1024;  // room for the texts a decoder composes

    SEntry e{nullptr, 0};
    const EntryKind* kind = nullptr;
    EntryTime time;             // derived by the walk when an output needs it (JSON Lines, the selection)
    bool stamped = false;       // the entry's text begins with its timestamp prefix
    bool timeKnown = false;     // `time` is derived
    bool resynced = false;      // the walk found this entry by searching for its marker after damage
    bool hasTask = false;       // the entry names a task (a task entry), or one is known to run
    uint32_t task = 0;
    uint8_t form = 0;           // which of its texts the decoder's printer gives (the decoder's own numbering)
    const char* damage = nullptr;  // what the decoder met that is not as it should be, in words, or null
    const char* notice = nullptr;  // what the text says instead of decoding the entry, or null
    uint8_t nFields = 0;
    Field fields[MAX_FIELDS];
    PayloadRef payload;
    const SPhyTxLogRow* logRow = nullptr;  // a log event's row, whose value names name its values
    size_t textUsed = 0;
    char text[TEXT_ROOM];

    // Begins the record of the entry `e` of kind `kind`.
    void begin(const SEntry& entry, const EntryKind& k) {
        e = entry;
        kind = &k;
        // The time is the reader's to derive (stampEntry), or the walk's when an output needs it.
        stamped = false;
        timeKnown = false;
        hasTask = false;
        task = 0;
        form = 0;
        damage = nullptr;
        notice = nullptr;
        nFields = 0;
        payload = PayloadRef{};
        logRow = nullptr;
        textUsed = 0;
    }

    // A new field with its name, type and value; the members its type does not use are left as
    // they are (no printer reads them). The decoders add at most MAX_FIELDS fields; a further one
    // overwrites the last.
    Field& add(const char* name, FieldType type, uint64_t u) {
        Field& f = fields[nFields < MAX_FIELDS ? nFields : MAX_FIELDS - 1];
        nFields += nFields < MAX_FIELDS;
        f.name = name;
        f.type = type;
        f.u = u;
        return f;
    }
    Field& add(const char* name, FieldType type, uint64_t u, uint64_t count) {
        Field& f = add(name, type, u);
        f.count = count;
        return f;
    }
    void addUnsigned(const char* name, uint64_t v) { add(name, FieldType::Unsigned, v); }
    void addSigned(const char* name, int64_t v) { add(name, FieldType::Signed, static_cast<uint64_t>(v)); }
    void addAddress(const char* name, uint32_t v) { add(name, FieldType::Address, v); }
    void addBool(const char* name, bool v) { add(name, FieldType::Bool, v ? 1 : 0); }
    void addText(const char* name, std::string_view s) { add(name, FieldType::Text, 0).s = s; }
    void addText(const char* name, const char* s, size_t n) { addText(name, std::string_view(s, n)); }
    // `count` data words from data word `first` on (data word 0 is entry word 6), as far as they
    // are loaded.
    void addDataWords(const char* name, uint64_t first, uint64_t count) {
        const uint64_t avail = e.wordsAvail();
        const uint64_t from = 6 + first;
        const uint64_t loaded = avail > from ? avail - from : 0;
        add(name, FieldType::Words, from, count < loaded ? count : loaded);
    }
    // `count` entry words from entry word `from` on, as far as they are loaded.
    void addEntryWords(const char* name, uint64_t from, uint64_t count) {
        const uint64_t avail = e.wordsAvail();
        const uint64_t loaded = avail > from ? avail - from : 0;
        add(name, FieldType::Words, from, count < loaded ? count : loaded);
    }
    const Field& field(size_t i) const { return fields[i]; }
    // The field named `name`, or null: for printers that take fields by name instead of by the
    // place their decoder gives them. Names are literals, mostly merged into one: the pointers
    // are compared first, then the first letters, which tell most names apart.
    const Field* find(const char* name) const {
        for (uint8_t i = 0; i < nFields; ++i)
            if (fields[i].name == name || (fields[i].name[0] == name[0] && std::strcmp(fields[i].name, name) == 0))
                return &fields[i];
        return nullptr;
    }

    // Room for a composed text of up to `n` bytes in the record's buffer, or null when it is full.
    char* textRoom(size_t n) { return n <= TEXT_ROOM - textUsed ? text + textUsed : nullptr; }
    // The text composed at `p` (from textRoom) up to `end` is kept; returns it.
    std::string_view keepText(char* p, char* end) {
        textUsed = static_cast<size_t>(end - text);
        return std::string_view(p, static_cast<size_t>(end - p));
    }
};
