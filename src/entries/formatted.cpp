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
#include <memory>
#include <unordered_map>

#include "base/text.h"
#include "dump/context.h"
#include "entries/format_check.h"
#include "entries/simple.h"
#include "entries/target_printf.h"
#include "image/outfile.h"
#include "image/provenance.h"
#include "timebase/timebase.h"

namespace {

constexpr uint32_t TEXT_LEN = 256;  // every lookup and expansion: at most 255 characters
constexpr uint32_t ENTRY_HEADER_WORDS = 5;
constexpr size_t RAD_NAME_WIDTH = 45;
// Cap on the "%s" replacements of one linearisation: a string that contains "%s" again would
// otherwise let an entry loop for ever.
constexpr uint32_t MAX_STRING_ARGS = 1024;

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

// The common tail: ends the line begun at `p` with the payload words, 61 on the first line and
// 60 on each further one (decimal ones all on one line), and commits it.
uint32_t endWithData(DumpContext& ctx, char* p, const SEntry& e, bool decimal) {
    if (!e.hasData()) {
        *p++ = '\n';
        ctx.out.commit(p);
        return ENTRY_HEADER_WORDS;
    }
    const uint32_t len = e.dataLength(), maxLen = ctx.maxTraceLength();
    if (len >= maxLen) {
        ctx.out.commit(p);
        ctx.out.printf("\nCORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).", len, maxLen);
        return maxLen;
    }
    if (len == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return ENTRY_HEADER_WORDS;
    }
    p = putText(p, "data: ");
    p = putDataWords(ctx.out, p, e, len - 1, decimal ? WordStyle::Decimal : WordStyle::HexLines);
    *p++ = '\n';
    ctx.out.commit(p);
    return entryWords(len);
}

}  // namespace

// The formats of one image taken apart, by image address: a format is read, checked and parsed
// the first time an entry names it, and every later entry is expanded from it. A dump naming
// more addresses than the cache holds has the rest read and parsed each time.
struct FormatCache {
    struct Entry {
        bool stringConversion;  // checkFormatSequence finds a string conversion
        int elements;           // the format elements it counts otherwise
        bool percentS;          // holds "%s", which a large-data entry fills in from its arguments
        bool outside;           // the address lies outside the image: the text is the empty one
        bool withoutContents;   // it lies in a section without contents in the file: empty too
        TargetFormat format;
    };
    static constexpr size_t MAX_ENTRIES = 4096;
    std::unordered_map<uint32_t, Entry> byAddress;
};

namespace {

// The format at image address `addr` of the dump's image; `spare` holds it when the cache is full.
const FormatCache::Entry& formatAt(Target& t, uint32_t addr, std::unique_ptr<FormatCache::Entry>& spare) {
    if (!t.formats) t.formats = std::make_shared<FormatCache>();
    std::unordered_map<uint32_t, FormatCache::Entry>& cache = t.formats->byAddress;
    const auto it = cache.find(addr);
    if (it != cache.end()) return it->second;
    char text[TEXT_LEN];
    getStringFromOutFile(t.image, addr, text, TEXT_LEN);
    int count = 0;
    const bool stringConversion = checkFormatSequence(text, 0, &count) == 1;
    FormatCache::Entry e{stringConversion, count, std::strstr(text, "%s") != nullptr, !imageHoldsAddress(t.image, addr),
                         text[0] == '\0' && inSectionWithoutContents(t.image, addr), TargetFormat(text)};
    if (cache.size() < FormatCache::MAX_ENTRIES) return cache.emplace(addr, std::move(e)).first->second;
    spare = std::make_unique<FormatCache::Entry>(std::move(e));
    return *spare;
}

uint32_t printFormatted(DumpContext& ctx, const SEntry& e, char* p) {
    OutFileData* image = ctx.target.image;
    if (!image) {
        if (e.hasData() && e.dataLength() != 0) ++ctx.run.losses.tracesNoImage;  // else no format to lose
        ctx.out.commit(p);
        ctx.out.text(TXT_FORMATTED_NO_IMAGE);
        return endWithData(ctx, ctx.out.reserve(LINE_ROOM), e, false);
    }
    if (!e.hasData() || e.dataLength() == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return ENTRY_HEADER_WORDS;
    }
    std::unique_ptr<FormatCache::Entry> spare;
    const FormatCache::Entry& format = formatAt(ctx.target, imageAddress(ctx.target, payload(e, 0)), spare);
    if (format.outside) ++ctx.run.losses.formatsOutside;
    if (format.withoutContents) ++ctx.run.losses.textsWithoutContents;
    const uint32_t nArgs = e.param();
    const int check = format.stringConversion ? 1 : format.elements == static_cast<int>(nArgs) ? 0 : 2;
    if (check != 0) {
        ctx.out.commit(p);
        ctx.out.text("\nError in Application source code: invalid format specifier in application string passed to "
              "CHistoryBuffer::traceFormatted() !!!\n");
        ctx.out.text("        EIDFormatted: tried to print a string which is not allowed:\n");
        if (check == 1)
            ctx.out.text("                      format sequence contains an invalid format element:\n");
        else
            ctx.out.printf("                      there is a mismatch between number of format elements = %d and number "
                   "of values in argument list = %d:\n",
                   format.elements, static_cast<int>(nArgs));
        ctx.out.printf("                      \"%s\"\n", format.format.text().c_str());
        ctx.out.put('\n');
        return entryWords(e.dataLength());
    }
    // `param` counts format elements, but a 64-bit conversion takes two words: the expansion gets
    // every argument word the entry holds, and 0 for any word beyond it. More than 9 values are
    // expanded like fewer. A 255-character format cannot consume TEXT_LEN words.
    uint32_t args[TEXT_LEN];
    const uint32_t held = e.dataLength() > 2 ? e.dataLength() - 2 : 0;  // data words 1 on
    const uint32_t nWords = held < TEXT_LEN ? held : TEXT_LEN;
    for (uint32_t i = 0; i < nWords; ++i) args[i] = payload(e, i + 1);
    // "EIDFormatted: \"%s\"": the text ends at a NUL that "%c" may have put into it.
    p = putText(p, "EIDFormatted: \"");
    format.format.expand(p, TEXT_LEN, args, nWords);
    p += std::strlen(p);
    p = putText(p, "\"\n");
    ctx.out.commit(p);
    return entryWords(e.dataLength());
}

uint32_t printLargeData(DumpContext& ctx, const SEntry& e, const char* name, char* p) {
    OutFileData* image = ctx.target.image;
    if (!e.hasData() || e.dataLength() == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return ENTRY_HEADER_WORDS;
    }
    if (!image) {
        ++ctx.run.losses.tracesNoImage;
        p = putText(p, "EIDFormatted: no ");
        p = putText(p, ctx.target.isARM ? "shared object filename" : ".out filename");
        p = putText(p, " specified, format decoding not possible\n");
        return endWithData(ctx, p, e, false);
    }
    // "%s: (%08X) \"%s\""
    p = putText(p, name);
    p = putText(p, ": (");
    p = putHex8Upper(p, payload(e, 0));
    p = putText(p, ") \"");
    uint32_t args[LARGE_DATA_ARGS];
    std::unique_ptr<FormatCache::Entry> spare;
    const FormatCache::Entry& format = formatAt(ctx.target, imageAddress(ctx.target, e.param()), spare);
    if (format.outside) ++ctx.run.losses.formatsOutside;
    if (format.withoutContents) ++ctx.run.losses.textsWithoutContents;
    if (!format.percentS) {
        for (uint32_t k = 0; k < LARGE_DATA_ARGS; ++k) args[k] = payload(e, k + 1);
        format.format.expand(p, TEXT_LEN, args, LARGE_DATA_ARGS);
    } else {
        // The texts the arguments point to are part of the format: it is made anew every time.
        char linearised[TEXT_LEN];
        getLinearisedString(image, ctx.target.loadOffset, e, linearised, TEXT_LEN, args,
                            ctx.run.losses.textsWithoutContents);
        formatTargetArgs(p, TEXT_LEN, linearised, args, LARGE_DATA_ARGS);
    }
    p += std::strlen(p);
    p = putText(p, "\"\n");
    ctx.out.commit(p);
    return entryWords(e.dataLength());
}

uint32_t printRadData(DumpContext& ctx, const SEntry& e, char* p) {
    OutFileData* image = ctx.target.image;
    if (!image) {
        if (e.hasData() && e.dataLength() != 0) ++ctx.run.losses.tracesNoImage;  // else no name to lose
        p = putText(p, TXT_STR_AND_DATA_NO_IMAGE);
        return endWithData(ctx, p, e, false);
    }
    if (!e.hasData() || e.dataLength() == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return ENTRY_HEADER_WORDS;
    }
    char radName[TEXT_LEN];
    const uint32_t nameAddress = imageAddress(ctx.target, payload(e, 0));
    getStringFromOutFile(image, nameAddress, radName, TEXT_LEN);
    if (radName[0] == '\0' && inSectionWithoutContents(image, nameAddress)) ++ctx.run.losses.textsWithoutContents;
    // "EIDRadData: \"%-45s %7d\"": the name padded with blanks to 45 characters.
    size_t n = strlen(radName);
    p = putText(p, "EIDRadData: \"");
    p = putBytes(p, radName, n);
    for (; n < RAD_NAME_WIDTH; ++n) *p++ = ' ';
    *p++ = ' ';
    p = putSigned(p, static_cast<int32_t>(payload(e, 1)), 7, ' ');
    p = putText(p, "\"\n");
    ctx.out.commit(p);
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
                          uint32_t* args, uint64_t& withoutContents) {
    const Target target{image, nullptr, loadOffset, false, nullptr};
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
            if (n == 0 && inSectionWithoutContents(image, imageAddress(target, w))) ++withoutContents;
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
    char* p = beginLine(ctx, e);
    const uint32_t len = e.dataLength();
    // "UNKNOWN EntryId %d (0x%02x), Data Length (including data header) %d: (0x%x) "
    p = putText(p, "UNKNOWN EntryId ");
    p = putSigned(p, e.entryId());
    p = putText(p, " (0x");
    if (e.entryId() < 0x10) *p++ = '0';
    p = putHex(p, e.entryId());
    p = putText(p, "), Data Length (including data header) ");
    p = putSigned(p, static_cast<int>(len));
    p = putText(p, ": (0x");
    p = putHex(p, len);
    p = putText(p, ") ");
    return Step::consumed(endWithData(ctx, p, e, false));
}

Step printAddressEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    char* p = beginLine(ctx, e);
    // "%s, address: 0x%08x "
    p = putText(p, kind.name);
    p = putText(p, ", address: 0x");
    p = putHex8(p, e.param());
    *p++ = ' ';
    if (e.entryId() == EID_LOM_FREEZE) {
        p = putText(p, TXT_FROZEN);
        ctx.time.freeze();
    } else if (e.entryId() == EID_LOM_UNFREEZE) {
        p = putText(p, TXT_UNFROZEN);
    }
    return Step::consumed(endWithData(ctx, p, e, e.entryId() == EID_DEC_DATA));
}

Step printFormattedEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    return Step::consumed(printFormatted(ctx, e, beginLine(ctx, e, TEXT_LEN)));
}

Step printLargeDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind& kind) {
    return Step::consumed(printLargeData(ctx, e, kind.name, beginLine(ctx, e, TEXT_LEN)));
}

Step printRadDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    return Step::consumed(printRadData(ctx, e, beginLine(ctx, e, TEXT_LEN)));
}
