// Formatted, large-data, radio-data, data and unknown entries.
//
// Entry words: 0 marker, 1 entryId | hasData << 16, 2 ticksLow, 3 ticksHigh, 4 param,
// 5 dataLength (counting itself), then dataLength - 1 payload words (data word 0, 1, ...).
//   address kinds (11, 12, 16, 17, 18, 23): param is an address, the payload raw words
//   EIDFormatted (19): param = argument count, data 0 = format address, data 1.. = arguments
//   large-data kinds (21, 22, 28-32): param = format address, data 0 = identifier, data 1.. = args
//   EIDRadData (33): data 0 = name address, data 1 = signed value
// Format and text addresses are target addresses; they are only ever looked up in the image.
#include "entries/formatted.h"

#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "entries/format_check.h"
#include "entries/simple.h"
#include "entries/target_printf.h"
#include "image/outfile.h"
#include "timebase/timebase.h"

namespace {

constexpr uint32_t TEXT_LEN = 256;  // every lookup and expansion: at most 255 characters
constexpr uint32_t ENTRY_HEADER_WORDS = 5;
constexpr size_t RAD_NAME_WIDTH = 45;
// Cap on the "%s" replacements of one linearisation: a string that contains "%s" again would
// otherwise let an entry loop for ever.
constexpr uint32_t MAX_STRING_ARGS = 1024;

constexpr uint16_t EID_DEC_DATA = 11;
constexpr uint16_t EID_LOM_FREEZE = 16;
constexpr uint16_t EID_LOM_UNFREEZE = 17;

const char* const TXT_FROZEN =
    "\n\nMessage buffer frozen for dumps: no more messages will be written to the HB during this interval.\n";
const char* const TXT_UNFROZEN = "\n\nMessage buffer unfrozen: messages continue to be written in the HB.\n";
const char* const TXT_FORMATTED_NO_IMAGE =
    "EIDFormatted: no \".out\" file specified as command line option, requires command line option "
    "\" -o <out-file-name.out>\" in case of DSP OR \" -so <out-file-name.out>\" in case of ARM\n";
const char* const TXT_STR_AND_DATA_NO_IMAGE =
    "EIDStrAndData: no \".out\" file specified as command line option, requires command line option "
    "\" -o <out-file-name.out>\"\n";

// Payload word `i` (data word i); 0 when it lies beyond the entry's data length.
uint32_t payload(const SEntry& e, uint64_t i) { return i + 1 < e.dataLength() ? e.data(i) : 0; }

// Target address of a text as the image knows it.
uint32_t imageAddress(const Target& t, uint32_t targetAddress) { return targetAddress - t.loadOffset; }

// The common tail: the payload words, 61 on the first line and 60 on each further one
// (decimal ones all on one line).
uint32_t dumpData(DumpContext& ctx, const SEntry& e, bool decimal) {
    if (!e.hasData()) {
        ctx.out.put('\n');
        return ENTRY_HEADER_WORDS;
    }
    const uint32_t len = e.dataLength(), maxLen = ctx.maxTraceLength();
    if (len >= maxLen) {
        ctx.out.printf("\nCORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).", len, maxLen);
        return maxLen;
    }
    if (len == 0) {
        ctx.out.put('\n');
        return ENTRY_HEADER_WORDS;
    }
    ctx.out.text("data: ");
    printDataWords(ctx.out, e, len - 1, decimal ? WordStyle::Decimal : WordStyle::HexLines);
    ctx.out.put('\n');
    return entryWords(len);
}

uint32_t printFormatted(DumpContext& ctx, const SEntry& e) {
    OutFileData* image = ctx.target.image;
    char format[TEXT_LEN], expanded[TEXT_LEN];
    uint32_t args[TEXT_LEN];
    if (!image) {
        ctx.out.text(TXT_FORMATTED_NO_IMAGE);
        return dumpData(ctx, e, false);
    }
    if (!e.hasData() || e.dataLength() == 0) {
        ctx.out.put('\n');
        return ENTRY_HEADER_WORDS;
    }
    getStringFromOutFile(image, imageAddress(ctx.target, payload(e, 0)), format, TEXT_LEN);
    const uint32_t nArgs = e.param();
    int count = 0;
    const int check = checkFormatSequence(format, static_cast<int>(nArgs), &count);
    if (check != 0) {
        ctx.out.text("\nError in Application source code: invalid format specifier in application string passed to "
              "CHistoryBuffer::traceFormatted() !!!\n");
        ctx.out.text("        EIDFormatted: tried to print a string which is not allowed:\n");
        if (check == 1)
            ctx.out.text("                      format sequence contains an invalid format element:\n");
        else
            ctx.out.printf("                      there is a mismatch between number of format elements = %d and number "
                   "of values in argument list = %d:\n",
                   count, static_cast<int>(nArgs));
        ctx.out.printf("                      \"%s\"\n", format);
    } else {
        // `param` counts format elements, but a 64-bit conversion takes two words: the expansion
        // gets every argument word the entry holds, and 0 for any word beyond it. More than 9
        // values are expanded like fewer. A 255-character format cannot consume TEXT_LEN words.
        const uint32_t held = e.dataLength() > 2 ? e.dataLength() - 2 : 0;  // data words 1 on
        const uint32_t nWords = held < TEXT_LEN ? held : TEXT_LEN;
        for (uint32_t i = 0; i < nWords; ++i) args[i] = payload(e, i + 1);
        formatTargetArgs(expanded, TEXT_LEN, format, args, nWords);
        ctx.out.printf("EIDFormatted: \"%s\"", expanded);
    }
    ctx.out.put('\n');
    return entryWords(e.dataLength());
}

uint32_t printLargeData(DumpContext& ctx, const SEntry& e, const char* name) {
    OutFileData* image = ctx.target.image;
    char linearised[TEXT_LEN], largeExpanded[TEXT_LEN];
    uint32_t args[LARGE_DATA_ARGS];
    if (!e.hasData() || e.dataLength() == 0) {
        ctx.out.put('\n');
        return ENTRY_HEADER_WORDS;
    }
    if (!image) {
        ctx.out.printf("EIDFormatted: no %s specified, format decoding not possible\n",
               ctx.target.isARM ? "shared object filename" : ".out filename");
        return dumpData(ctx, e, false);
    }
    getLinearisedString(image, ctx.target.loadOffset, e, linearised, TEXT_LEN, args);
    formatTargetArgs(largeExpanded, TEXT_LEN, linearised, args, LARGE_DATA_ARGS);
    ctx.out.printf("%s: (%08X) \"%s\"", name, payload(e, 0), largeExpanded);
    ctx.out.put('\n');
    return entryWords(e.dataLength());
}

uint32_t printRadData(DumpContext& ctx, const SEntry& e) {
    OutFileData* image = ctx.target.image;
    char radName[TEXT_LEN];
    if (!image) {
        ctx.out.text(TXT_STR_AND_DATA_NO_IMAGE);
        return dumpData(ctx, e, false);
    }
    if (!e.hasData() || e.dataLength() == 0) {
        ctx.out.put('\n');
        return ENTRY_HEADER_WORDS;
    }
    getStringFromOutFile(image, imageAddress(ctx.target, payload(e, 0)), radName, TEXT_LEN);
    size_t n = strlen(radName);
    while (n < RAD_NAME_WIDTH) radName[n++] = ' ';
    radName[n] = '\0';
    ctx.out.printf("EIDRadData: \"%s %7d\"", radName, static_cast<int32_t>(payload(e, 1)));
    ctx.out.put('\n');
    return entryWords(e.dataLength());
}

}  // namespace

int checkFormatSequence(const char* fmt, int nArgs, int* count) {
    for (size_t i = 0; fmt[i] != '\0'; ++i) {
        if (fmt[i] != '%') continue;
        if (i == 0 || fmt[i - 1] != '\\') ++*count;
        size_t j = i + 1;
        while (fmt[j] >= '0' && fmt[j] <= '9') ++j;  // a blank stops here too, and is no 's'
        if (fmt[j] == 's') return 1;
    }
    return *count == nArgs ? 0 : 2;
}

char* getLinearisedString(OutFileData* image, uint32_t loadOffset, const SEntry& e, char* buf, uint32_t len,
                          uint32_t* args) {
    const Target target{image, nullptr, loadOffset, false};
    getStringFromOutFile(image, imageAddress(target, e.param()), buf, len);
    for (uint32_t k = 0; k < LARGE_DATA_ARGS; ++k) args[k] = payload(e, k + 1);
    if (len == 0 || !strstr(buf, "%s")) return buf;

    char str[TEXT_LEN];
    uint64_t in = 1;   // input cursor: data word
    uint32_t out = 0;  // argument words written back so far
    uint32_t lookups = 0;
    size_t textLen = strlen(buf);
    auto append = [&](uint32_t w) {
        if (out < LARGE_DATA_ARGS) args[out] = w;
        ++out;
    };
    size_t i = 0;
    while (i < textLen) {
        if (buf[i] != '%') {
            ++i;
            continue;
        }
        const uint32_t w = payload(e, in++);
        if (buf[i + 1] != 's') {
            append(w);
            ++i;
            continue;
        }
        size_t n = 0;
        bool fits = false;
        if (lookups < MAX_STRING_ARGS) {
            ++lookups;
            getStringFromOutFile(image, imageAddress(target, w), str, TEXT_LEN);
            n = strlen(str);
            fits = textLen + n < static_cast<size_t>(len) + 2;
        }
        if (fits) {
            // Replace "%s" by the text and scan on at its first character.
            memmove(buf + i + n, buf + i + 2, textLen - i - 2 + 1);
            memcpy(buf + i, str, n);
            textLen = textLen + n - 2;
        } else {
            buf[i + 1] = 'x';  // the address is shown in hexadecimal instead
            append(w);
            i += 2;
        }
    }
    return buf;
}

Step printUnnamedEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.time.stamp(e);
    const uint32_t len = e.dataLength();
    ctx.out.printf("UNKNOWN EntryId %d (0x%02x), Data Length (including data header) %d: (0x%x) ", e.entryId(),
                   e.entryId(), static_cast<int>(len), len);
    return Step::consumed(dumpData(ctx, e, false));
}

Step printAddressEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    ctx.time.stamp(e);
    ctx.out.printf("%s, address: 0x%08x ", kind.name, e.param());
    if (e.entryId() == EID_LOM_FREEZE) {
        ctx.out.text(TXT_FROZEN);
        ctx.time.freeze();
    } else if (e.entryId() == EID_LOM_UNFREEZE) {
        ctx.out.text(TXT_UNFROZEN);
    }
    return Step::consumed(dumpData(ctx, e, e.entryId() == EID_DEC_DATA));
}

Step printFormattedEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.time.stamp(e);
    return Step::consumed(printFormatted(ctx, e));
}

Step printLargeDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    ctx.time.stamp(e);
    return Step::consumed(printLargeData(ctx, e, kind.name));
}

Step printRadDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    ctx.time.stamp(e);
    return Step::consumed(printRadData(ctx, e));
}
