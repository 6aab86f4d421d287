// Task switch (1, 2, 10), string (6), event (8), timer deregistration (13) and test (15) entries.
//
// Event entries (EntryId 8) lay out their payload by bytes from the marker:
//   16 u32 lineNumber, 20 u16 eventLength (entry is eventLength + 5 words), 22 u8 valueCount,
//   23 u8 severity, 27 u8 fileNameWords, 28 fileName (fileNameWords words), then valueCount u32
//   values, then the NUL-terminated event text.
#include "entries/simple.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "dump/context.h"

// Its address marks the damage: endWithEntryData compares pointers, so a record given another
// array with the same text would be printed as if its length were in range.
const char DAMAGE_LENGTH[] = "data length above the maximum of the State Info";

namespace {

// The data words field of a record: its last field when that holds words.
const Field* dataWords(const EntryRecord& r) {
    return r.nFields != 0 && r.field(r.nFields - 1).type == FieldType::Words ? &r.field(r.nFields - 1) : nullptr;
}

}  // namespace

// Returns the words the entry occupies: five, or the stored length plus five. The length counts
// one word more than the data, which begins at entry word 6, so a length of 4 gives 3 data words
// (6 to 8) and an entry of 9 words.
int readEntryData(DumpContext& ctx, const SEntry& e, EntryRecord& r) {
    if (!e.hasData()) return 5;
    uint32_t len = e.dataLength();
    uint32_t max = ctx.maxTraceLength();
    if (len >= max) {
        r.damage = DAMAGE_LENGTH;
        // These two must be the last fields, length before maximum, because endWithEntryData
        // fetches them by their distance from the end of the record.
        r.addUnsigned("data_length", len);
        r.addUnsigned("max_length", max);
        // The step is taken from the maximum and not from the damaged length: with a maximum of
        // 100 it is 105 words, however large the length reads.
        return clampWords(static_cast<uint64_t>(max) + 5);
    }
    // A zero length must leave here, since the subtraction below would wrap to the largest 64-bit
    // count.
    if (len == 0) return 5;
    r.addDataWords("data", 0, static_cast<uint64_t>(len) - 1);
    return clampWords(static_cast<uint64_t>(len) + 5);
}

// Prints what readEntryData left at the end of the record and looks only there, so callers may add
// fields of their own before it, as readTestEntry does.
void endWithEntryData(DumpContext& ctx, char* p, const EntryRecord& r) {
    if (r.damage == DAMAGE_LENGTH) {
        ctx.out.commit(p);
        ctx.out.printf("\n\n   CORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).\n\n",
                       static_cast<uint32_t>(r.field(r.nFields - 2).u), static_cast<uint32_t>(r.field(r.nFields - 1).u));
        return;
    }
    if (const Field* data = dataWords(r)) {
        p = putText(p, "data: ");
        // putWords may commit the line and reserve new room, so writing goes on at the pointer it
        // returns and the old one is dropped.
        p = putWords(ctx.out, p, r, *data);
    }
    *p++ = '\n';
    ctx.out.commit(p);
}

// Works straight from the entry, without a record, and makes the same choices as readEntryData and
// the other overload together, down to the returned size.
int endWithEntryData(DumpContext& ctx, char* p, const SEntry& e) {
    if (!e.hasData()) {
        *p++ = '\n';
        ctx.out.commit(p);
        return 5;
    }
    uint32_t len = e.dataLength();
    uint32_t max = ctx.maxTraceLength();
    if (len >= max) {
        ctx.out.commit(p);
        ctx.out.printf("\n\n   CORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).\n\n", len,
                    max);
        return clampWords(static_cast<uint64_t>(max) + 5);
    }
    if (len == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return 5;
    }
    p = putText(p, "data: ");
    p = putDataWords(ctx.out, p, e, static_cast<uint64_t>(len) - 1);
    *p++ = '\n';
    ctx.out.commit(p);
    return clampWords(static_cast<uint64_t>(len) + 5);
}

// Task switches: forms of their text.
enum TaskForm : uint8_t { TASK_PLAIN, TASK_LENGTH_ABOVE_MAX, TASK_IRP_NONE };

Step readTaskSwitch(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    uint32_t len = e.dataLength();
    int result = e.hasData() ? clampWords(static_cast<uint64_t>(len) + 5) : 5;
    stampEntry(ctx, r);
    r.hasTask = true;
    r.task = e.param();
    r.addAddress("address", e.param());
    if (e.hasData() && len != 0) {
        if (len > ctx.maxTraceLength()) {
            r.form = TASK_LENGTH_ABOVE_MAX;
            r.damage = DAMAGE_LENGTH;
            return Step::consumed(1);
        }
        // A length of 2 means one data word, the least that holds idEU; the second word exists
        // from length 3 on.
        if (e.entryId() == EID_TASK_SWITCH && len >= 2) {
            r.addAddress("idEU", e.data(0));
            // With dataLength 2 the entry holds no IRP word; the next word belongs to another entry.
            if (len >= 3)
                r.addAddress("IRP", e.data(1));
            else
                r.form = TASK_IRP_NONE;
        } else {
            r.addDataWords("data", 0, static_cast<uint64_t>(len) - 1);
        }
    }
    return Step::consumed(result);
}

void printTaskSwitch(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r);
    p = putText(p, r.kind->name);
    p = putText(p, "  address: 0x");
    p = putHex8(p, static_cast<uint32_t>(r.field(0).u));
    if (r.form == TASK_LENGTH_ABOVE_MAX) {
        ctx.out.commit(p);
        return;
    }
    // The type of the second field tells the layouts apart: an address is idEU, words are the
    // plain dump. Field 2 exists only when the form is not TASK_IRP_NONE, so the form is tested
    // before it is read.
    if (r.nFields >= 2 && r.field(1).type == FieldType::Address) {
        p = putText(p, "  idEU: ");
        p = putHex8(p, static_cast<uint32_t>(r.field(1).u));
        if (r.form == TASK_IRP_NONE) {
            p = putText(p, "  IRP: none");
        } else {
            p = putText(p, "  IRP: ");
            p = putHex8(p, static_cast<uint32_t>(r.field(2).u));
        }
    } else if (const Field* data = dataWords(r)) {
        p = putText(p, " data: ");
        p = putWords(ctx.out, p, r, *data);
    }
    *p++ = '\n';
    ctx.out.commit(p);
}

Step readString(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    uint32_t len = e.dataLength();
    const bool withText = e.hasData() && len != 0;
    size_t n = 0;
    // The text area is the data words taken as bytes: a length of 4 bounds it to bytes 24 up to
    // 36. Without data the text is empty and the entry still takes five words.
    const char* text = withText ? e.textAt(24, 24 + 4 * (static_cast<uint64_t>(len) - 1), &n) : "";
    stampEntry(ctx, r);
    r.addSigned("value", static_cast<int32_t>(e.param()));
    r.addText("text", text, n);
    return Step::consumed(withText ? clampWords(static_cast<uint64_t>(len) + 5) : 5);
}

void printString(DumpContext& ctx, const EntryRecord& r) {
    const std::string_view text = r.field(1).s;
    char* p = beginLine(ctx, r, text.size());
    // "String Trace: Value from Appl.: 0x%08x (%d dec): "
    const int32_t value = static_cast<int32_t>(r.field(0).u);
    p = putText(p, "String Trace: Value from Appl.: 0x");
    p = putHex8(p, static_cast<uint32_t>(value));
    p = putText(p, " (");
    p = putSigned(p, value);
    p = putText(p, " dec): ");
    p = putBytes(p, text.data(), text.size());
    *p++ = '\n';
    ctx.out.commit(p);
}

Step readEvent(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    uint32_t eventLength = e.dataLength() & 0xFFFFu;
    // An event length of 10 makes an entry of 15 words, ending at byte 60.
    uint64_t endByte = 4 * (static_cast<uint64_t>(eventLength) + 5);
    uint32_t valueCount = e.byte(22), severity = e.byte(23), fileNameWords = e.byte(27);

    size_t nameLen = 0;
    const char* name = e.textAt(28, endByte, &nameLen);
    uint64_t valuesAt = 28 + 4 * static_cast<uint64_t>(fileNameWords);
    // With 3 name words and 2 values, the values begin at byte 40 and the text at byte 48. The
    // text's place follows the stated count, even if fewer values are held.
    uint64_t textAt = valuesAt + 4 * static_cast<uint64_t>(valueCount);
    size_t textLen = 0;
    const char* text = e.textAt(textAt, endByte, &textLen);
    // The values the entry holds: within its event length and the loaded dump.
    uint32_t held = 0;
    for (; held < valueCount; ++held) {
        uint64_t at = valuesAt + 4 * static_cast<uint64_t>(held);
        // In that example the second value needs bytes 44 to 47, so the end must be at least 48
        // and 12 words must be loaded; the first value that fails ends the count.
        if (at + 4 > endByte || at / 4 + 1 > e.wordsAvail()) break;
    }
    stampEntry(ctx, r);
    r.addUnsigned("severity", severity);
    r.addText("file", name, nameLen);
    r.addSigned("line", static_cast<int32_t>(e.param()));
    r.addText("text", text, textLen);
    r.addEntryWords("values", valuesAt / 4, held);
    // The length was cut to 16 bits, so the sum is at most 65540 and needs no clampWords.
    return Step::consumed(static_cast<int>(eventLength) + 5);
}

void printEvent(DumpContext& ctx, const EntryRecord& r) {
    const std::string_view name = r.field(1).s, text = r.field(3).s;
    const Field& values = r.field(4);
    // Each value " 0x%x ": at most 12 characters, and at most 255 values.
    char* p = beginLine(ctx, r, name.size() + text.size() + 12 * static_cast<size_t>(values.count));
    // "Event Severity %d, %.*s, lineNo %d: "
    p = putText(p, "Event Severity ");
    p = putSigned(p, static_cast<int>(r.field(0).u));
    p = putText(p, ", ");
    p = putBytes(p, name.data(), name.size());
    p = putText(p, ", lineNo ");
    p = putSigned(p, static_cast<int32_t>(r.field(2).u));
    p = putText(p, ": ");
    p = putBytes(p, text.data(), text.size());
    for (uint64_t i = 0; i < values.count; ++i) {
        p = putText(p, " 0x");
        p = putHex(p, r.e.word(values.u + i));
        *p++ = ' ';
    }
    *p++ = '\n';
    ctx.out.commit(p);
}

Step readTimerDeregister(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    r.addAddress("address", e.param());
    return Step::consumed(5);
}

void printTimerDeregister(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r);
    p = putText(p, "TimerDeregister, address: 0x");
    p = putHex8(p, static_cast<uint32_t>(r.field(0).u));
    p = putText(p, " \n");
    ctx.out.commit(p);
}

Step readTestEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    // Added before the data part, so that it stays field 0 for printTestEntry while the data or
    // damage fields come last.
    r.addAddress("trace", e.param());
    return Step::consumed(readEntryData(ctx, e, r));
}

void printTestEntry(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r);
    p = putText(p, "EIDTestEntry: Trace 0x");
    p = putHex8(p, static_cast<uint32_t>(r.field(0).u));
    p = putText(p, ", ");
    endWithEntryData(ctx, p, r);
}

char* putDataWords(Writer& out, char* p, const SEntry& e, uint64_t count, WordStyle style) {
    const uint64_t avail = e.wordsAvail();
    // With 10 words available, 4 lie from word 6 on, and a count of 9 is cut to 4. The comparison
    // comes before the subtraction because the numbers are unsigned and would wrap.
    const uint64_t loaded = avail > 6 ? avail - 6 : 0;
    return putEntryWords(out, p, e, 6, count < loaded ? count : loaded, style);
}

char* putEntryWords(Writer& out, char* p, const SEntry& e, uint64_t from, uint64_t count, WordStyle style) {
    // A word takes at most 12 characters ("%08d " of INT32_MIN, or a hex word and a line feed);
    // a long dump goes into the buffer a piece at a time.
    constexpr uint64_t PIECE = 4096;
    // The inner loops advance the index; 10000 words go in pieces of 4096, 4096 and 1808. With a
    // count of zero nothing is committed and the caller's own pointer comes back.
    for (uint64_t i = 0; i < count;) {
        const uint64_t end = std::min(count, i + PIECE);
        out.commit(p);
        p = out.reserve(static_cast<size_t>(end - i) * 12 + LINE_ROOM);
        if (style == WordStyle::Decimal) {
            for (; i < end; ++i) {
                p = putSigned(p, static_cast<int32_t>(e.word(from + i)), 8, '0');
                *p++ = ' ';
            }
            continue;
        }
        // The index runs over the whole dump and not over the piece, so the breaks stay 60 words
        // apart across piece borders.
        for (; i < end; ++i) {
            p = putHex8(p, e.word(from + i));
            *p++ = ' ';
            // Long dumps break after word 60 and every 60 words after it.
            if (style == WordStyle::HexLines && i != 0 && i % 60 == 0) *p++ = '\n';
        }
    }
    return p;
}

char* putWords(Writer& out, char* p, const EntryRecord& r, const Field& f, WordStyle style) {
    return putEntryWords(out, p, r.e, f.u, f.count, style);
}
