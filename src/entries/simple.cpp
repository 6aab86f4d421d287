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

Step printTaskSwitch(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    uint32_t len = e.dataLength();
    int result = e.hasData() ? clampWords(static_cast<uint64_t>(len) + 5) : 5;
    char* p = beginLine(ctx, e);
    uint16_t id = e.entryId();
    p = putText(p, kind.name);
    p = putText(p, "  address: 0x");
    p = putHex8(p, e.param());
    if (e.hasData() && len != 0) {
        if (len > ctx.maxTraceLength()) {
            ctx.out.commit(p);
            return Step::consumed(1);
        }
        if (id == EID_TASK_SWITCH && len >= 2) {
            p = putText(p, "  idEU: ");
            p = putHex8(p, e.data(0));
            // With dataLength 2 the entry holds no IRP word; the next word belongs to another entry.
            if (len >= 3) {
                p = putText(p, "  IRP: ");
                p = putHex8(p, e.data(1));
            } else {
                p = putText(p, "  IRP: none");
            }
        } else {
            p = putText(p, " data: ");
            p = putDataWords(ctx.out, p, e, static_cast<uint64_t>(len) - 1);
        }
    }
    *p++ = '\n';
    ctx.out.commit(p);
    return Step::consumed(result);
}

Step printString(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    uint32_t len = e.dataLength();
    const bool withText = e.hasData() && len != 0;
    size_t n = 0;
    const char* text = withText ? e.textAt(24, 24 + 4 * (static_cast<uint64_t>(len) - 1), &n) : "";
    char* p = beginLine(ctx, e, n);
    // "String Trace: Value from Appl.: 0x%08x (%d dec): "
    p = putText(p, "String Trace: Value from Appl.: 0x");
    p = putHex8(p, e.param());
    p = putText(p, " (");
    p = putSigned(p, static_cast<int32_t>(e.param()));
    p = putText(p, " dec): ");
    p = putBytes(p, text, n);
    *p++ = '\n';
    ctx.out.commit(p);
    return Step::consumed(withText ? clampWords(static_cast<uint64_t>(len) + 5) : 5);
}

Step printEvent(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    uint32_t eventLength = e.dataLength() & 0xFFFFu;
    uint64_t endByte = 4 * (static_cast<uint64_t>(eventLength) + 5);
    uint32_t valueCount = e.byte(22), severity = e.byte(23), fileNameWords = e.byte(27);

    size_t nameLen = 0;
    const char* name = e.textAt(28, endByte, &nameLen);
    uint64_t valuesAt = 28 + 4 * static_cast<uint64_t>(fileNameWords);
    uint64_t textAt = valuesAt + 4 * static_cast<uint64_t>(valueCount);
    size_t textLen = 0;
    const char* text = e.textAt(textAt, endByte, &textLen);
    // Each value " 0x%x ": at most 12 characters, and at most 255 values.
    char* p = beginLine(ctx, e, nameLen + textLen + 12 * static_cast<size_t>(valueCount));
    // "Event Severity %d, %.*s, lineNo %d: "
    p = putText(p, "Event Severity ");
    p = putSigned(p, static_cast<int>(severity));
    p = putText(p, ", ");
    p = putBytes(p, name, nameLen);
    p = putText(p, ", lineNo ");
    p = putSigned(p, static_cast<int32_t>(e.param()));
    p = putText(p, ": ");
    p = putBytes(p, text, textLen);
    for (uint32_t i = 0; i < valueCount; ++i) {
        uint64_t at = valuesAt + 4 * static_cast<uint64_t>(i);
        if (at + 4 > endByte || at / 4 + 1 > e.wordsAvail()) break;
        p = putText(p, " 0x");
        p = putHex(p, e.word(at / 4));
        *p++ = ' ';
    }
    *p++ = '\n';
    ctx.out.commit(p);
    return Step::consumed(static_cast<int>(eventLength) + 5);
}

Step printTimerDeregister(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    char* p = beginLine(ctx, e);
    p = putText(p, "TimerDeregister, address: 0x");
    p = putHex8(p, e.param());
    p = putText(p, " \n");
    ctx.out.commit(p);
    return Step::consumed(5);
}

Step printTestEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    char* p = beginLine(ctx, e);
    p = putText(p, "EIDTestEntry: Trace 0x");
    p = putHex8(p, e.param());
    p = putText(p, ", ");
    return Step::consumed(endWithEntryData(ctx, p, e));
}

char* putDataWords(Writer& out, char* p, const SEntry& e, uint64_t count, WordStyle style) {
    const uint64_t avail = e.wordsAvail();
    const uint64_t loaded = avail > 6 ? avail - 6 : 0;
    if (count > loaded) count = loaded;
    // A word takes at most 12 characters ("%08d " of INT32_MIN, or a hex word and a line feed);
    // a long dump goes into the buffer a piece at a time.
    constexpr uint64_t PIECE = 4096;
    for (uint64_t i = 0; i < count;) {
        const uint64_t end = std::min(count, i + PIECE);
        out.commit(p);
        p = out.reserve(static_cast<size_t>(end - i) * 12 + LINE_ROOM);
        if (style == WordStyle::Decimal) {
            for (; i < end; ++i) {
                p = putSigned(p, static_cast<int32_t>(e.data(i)), 8, '0');
                *p++ = ' ';
            }
            continue;
        }
        for (; i < end; ++i) {
            p = putHex8(p, e.data(i));
            *p++ = ' ';
            // Long dumps break after word 60 and every 60 words after it.
            if (style == WordStyle::HexLines && i != 0 && i % 60 == 0) *p++ = '\n';
        }
    }
    return p;
}
