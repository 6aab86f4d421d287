// Task switch (1, 2, 10), string (6), event (8), timer deregistration (13) and test (15) entries.
//
// Event entries (EntryId 8) lay out their payload by bytes from the marker:
//   16 u32 lineNumber, 20 u16 eventLength (entry is eventLength + 5 words), 22 u8 valueCount,
//   23 u8 severity, 27 u8 fileNameWords, 28 fileName (fileNameWords words), then valueCount u32
//   values, then the NUL-terminated event text.
#include "entries/simple.h"

#include <cstdio>

#include "base/text.h"
#include "core/context.h"

int printEntryData(DumpContext& ctx, const SEntry& e) {
    if (!e.hasData()) {
        ctx.out.put('\n');
        return 5;
    }
    uint32_t len = e.dataLength();
    uint32_t max = ctx.maxTraceLength();
    if (len >= max) {
        ctx.out.printf("\n\n   CORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).\n\n", len,
                    max);
        return clampWords(static_cast<uint64_t>(max) + 5);
    }
    if (len == 0) {
        ctx.out.put('\n');
        return 5;
    }
    ctx.out.text("data: ");
    printDataWords(ctx.out, e, static_cast<uint64_t>(len) - 1);
    ctx.out.put('\n');
    return clampWords(static_cast<uint64_t>(len) + 5);
}

Step printTaskSwitch(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    uint32_t len = e.dataLength();
    int result = e.hasData() ? clampWords(static_cast<uint64_t>(len) + 5) : 5;
    ctx.time.stamp(e);
    uint16_t id = e.entryId();
    ctx.out.text(kind.name);
    ctx.out.put(' ');
    ctx.out.printf(" address: 0x%08x", e.param());
    if (e.hasData() && len != 0) {
        if (len > ctx.maxTraceLength()) return Step::consumed(1);
        if (id == 10 && len >= 2) {
            ctx.out.printf("  idEU: %08x", e.data(0));
            // With dataLength 2 the entry holds no IRP word; the next word belongs to another entry.
            if (len >= 3)
                ctx.out.printf("  IRP: %08x", e.data(1));
            else
                ctx.out.text("  IRP: none");
        } else {
            ctx.out.text(" data: ");
            printDataWords(ctx.out, e, static_cast<uint64_t>(len) - 1);
        }
    }
    ctx.out.put('\n');
    return Step::consumed(result);
}

Step printString(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.time.stamp(e);
    ctx.out.printf("String Trace: Value from Appl.: 0x%08x (%d dec): ", e.param(), static_cast<int32_t>(e.param()));
    uint32_t len = e.dataLength();
    if (e.hasData() && len != 0) {
        size_t n = 0;
        const char* text = e.textAt(24, 24 + 4 * (static_cast<uint64_t>(len) - 1), &n);
        ctx.out.write(text, n);
        ctx.out.put('\n');
        return Step::consumed(clampWords(static_cast<uint64_t>(len) + 5));
    }
    ctx.out.put('\n');
    return Step::consumed(5);
}

Step printEvent(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    uint32_t eventLength = e.dataLength() & 0xFFFFu;
    uint64_t endByte = 4 * (static_cast<uint64_t>(eventLength) + 5);
    uint32_t valueCount = e.byte(22), severity = e.byte(23), fileNameWords = e.byte(27);
    ctx.time.stamp(e);

    size_t nameLen = 0;
    const char* name = e.textAt(28, endByte, &nameLen);
    ctx.out.printf("Event Severity %d, %.*s, lineNo %d: ", static_cast<int>(severity), static_cast<int>(nameLen), name,
                static_cast<int32_t>(e.param()));

    uint64_t valuesAt = 28 + 4 * static_cast<uint64_t>(fileNameWords);
    uint64_t textAt = valuesAt + 4 * static_cast<uint64_t>(valueCount);
    size_t textLen = 0;
    const char* text = e.textAt(textAt, endByte, &textLen);
    ctx.out.write(text, textLen);
    for (uint32_t i = 0; i < valueCount; ++i) {
        uint64_t at = valuesAt + 4 * static_cast<uint64_t>(i);
        if (at + 4 > endByte || at / 4 + 1 > e.wordsAvail()) break;
        ctx.out.printf(" 0x%x ", e.word(at / 4));
    }
    ctx.out.put('\n');
    return Step::consumed(static_cast<int>(eventLength) + 5);
}

Step printTimerDeregister(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.time.stamp(e);
    ctx.out.printf("TimerDeregister, address: 0x%08x \n", e.param());
    return Step::consumed(5);
}

Step printTestEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.time.stamp(e);
    ctx.out.printf("EIDTestEntry: Trace 0x%08x, ", e.param());
    return Step::consumed(printEntryData(ctx, e));
}

void printDataWords(Writer& out, const SEntry& e, uint64_t count, WordStyle style) {
    const uint64_t avail = e.wordsAvail();
    const uint64_t loaded = avail > 6 ? avail - 6 : 0;
    if (count > loaded) count = loaded;
    if (style == WordStyle::Decimal) {
        for (uint64_t i = 0; i < count; ++i) out.printf("%08d ", static_cast<int32_t>(e.data(i)));
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        char* p = putHex8(out.reserve(10), e.data(i));
        *p++ = ' ';
        // Long dumps break after word 60 and every 60 words after it.
        if (style == WordStyle::HexLines && i != 0 && i % 60 == 0) *p++ = '\n';
        out.commit(p);
    }
}
