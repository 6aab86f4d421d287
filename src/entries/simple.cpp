// Task switch (1, 2, 10), string (6), event (8), timer deregistration (13) and test (15) entries.
//
// Event entries (EntryId 8) lay out their payload by bytes from the marker:
//   16 u32 lineNumber, 20 u16 eventLength (entry is eventLength + 5 words), 22 u8 valueCount,
//   23 u8 severity, 27 u8 fileNameWords, 28 fileName (fileNameWords words), then valueCount u32
//   values, then the NUL-terminated event text.
#include "entries/simple.h"

#include <cstdio>

#include "core/globals.h"
#include "timebase/timebase.h"

namespace {

const char* const kTaskSwitchTitle[] = {"TaskStart ", "TaskEnd ", "EIDTaskSwitch "};

}  // namespace

int printEntryData(const SEntry& e) {
    if (!e.hasData()) {
        std::fputc('\n', stdout);
        return 5;
    }
    uint32_t len = e.dataLength();
    uint32_t max = maxTraceLength();
    if (len >= max) {
        std::printf("\n\n   CORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).\n\n", len,
                    max);
        return clampWords(static_cast<uint64_t>(max) + 5);
    }
    if (len == 0) {
        std::fputc('\n', stdout);
        return 5;
    }
    std::fputs("data: ", stdout);
    printDataWords(e, static_cast<uint64_t>(len) - 1);
    std::fputc('\n', stdout);
    return clampWords(static_cast<uint64_t>(len) + 5);
}

int printTaskSwitch(const SEntry& e) {
    uint32_t len = e.dataLength();
    int result = e.hasData() ? clampWords(static_cast<uint64_t>(len) + 5) : 5;
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    uint16_t id = e.entryId();
    std::fputs(kTaskSwitchTitle[id == 1 ? 0 : id == 2 ? 1 : 2], stdout);
    std::printf(" address: 0x%08x", e.param());
    if (e.hasData() && len != 0) {
        if (len > maxTraceLength()) return 1;
        if (id == 10 && len >= 2) {
            std::printf("  idEU: %08x", e.data(0));
            // With dataLength 2 the entry holds no IRP word; the next word belongs to another entry.
            if (len >= 3)
                std::printf("  IRP: %08x", e.data(1));
            else
                std::fputs("  IRP: none", stdout);
        } else {
            std::fputs(" data: ", stdout);
            printDataWords(e, static_cast<uint64_t>(len) - 1);
        }
    }
    std::fputc('\n', stdout);
    return result;
}

int printString(const SEntry& e) {
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    std::printf("String Trace: Value from Appl.: 0x%08x (%d dec): ", e.param(), static_cast<int32_t>(e.param()));
    uint32_t len = e.dataLength();
    if (e.hasData() && len != 0) {
        size_t n = 0;
        const char* text = e.textAt(24, 24 + 4 * (static_cast<uint64_t>(len) - 1), &n);
        std::fwrite(text, 1, n, stdout);
        std::fputc('\n', stdout);
        return clampWords(static_cast<uint64_t>(len) + 5);
    }
    std::fputc('\n', stdout);
    return 5;
}

int printEvent(const SEntry& e) {
    uint32_t eventLength = e.dataLength() & 0xFFFFu;
    uint64_t endByte = 4 * (static_cast<uint64_t>(eventLength) + 5);
    uint32_t valueCount = e.byte(22), severity = e.byte(23), fileNameWords = e.byte(27);
    calcPrintTime(e.ticksLow(), e.ticksHigh());

    size_t nameLen = 0;
    const char* name = e.textAt(28, endByte, &nameLen);
    std::printf("Event Severity %d, %.*s, lineNo %d: ", static_cast<int>(severity), static_cast<int>(nameLen), name,
                static_cast<int32_t>(e.param()));

    uint64_t valuesAt = 28 + 4 * static_cast<uint64_t>(fileNameWords);
    uint64_t textAt = valuesAt + 4 * static_cast<uint64_t>(valueCount);
    size_t textLen = 0;
    const char* text = e.textAt(textAt, endByte, &textLen);
    std::fwrite(text, 1, textLen, stdout);
    for (uint32_t i = 0; i < valueCount; ++i) {
        uint64_t at = valuesAt + 4 * static_cast<uint64_t>(i);
        if (at + 4 > endByte || at / 4 + 1 > e.wordsAvail()) break;
        std::printf(" 0x%x ", e.word(at / 4));
    }
    std::fputc('\n', stdout);
    return static_cast<int>(eventLength) + 5;
}

int printTimerDeregister(const SEntry& e) {
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    std::printf("TimerDeregister, address: 0x%08x \n", e.param());
    return 5;
}

int printTestEntry(const SEntry& e) {
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    std::printf("EIDTestEntry: Trace 0x%08x, ", e.param());
    return printEntryData(e);
}
