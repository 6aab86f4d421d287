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
#include <optional>
#include <string_view>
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

const char DAMAGE_STRING_CONVERSION[] = "format holds a string conversion";
const char DAMAGE_ARGUMENT_COUNT[] = "format does not match its arguments";
const char NOTICE_NO_IMAGE[] = "no image to look the format up in";
const char NOTICE_NO_IMAGE_NAME[] = "no image to look the name up in";

// Payload word `i` (data word i); 0 when it lies beyond the entry's data length.
uint32_t payload(const SEntry& e, uint64_t i) { return i + 1 < e.dataLength() ? e.data(i) : 0; }

// Target address of a text as the image knows it.
uint32_t imageAddress(const Target& t, uint32_t targetAddress) { return targetAddress - t.loadOffset; }

// The common tail, read: the payload words as a "data" field (the record's last), or the damage of
// a data length above the maximum. `lengthKept`: the record holds a "data_length" field already.
// Returns the words the entry occupies.
uint32_t readData(DumpContext& ctx, const SEntry& e, EntryRecord& r, bool lengthKept = false) {
    if (!e.hasData()) return ENTRY_HEADER_WORDS;
    const uint32_t len = e.dataLength(), maxLen = ctx.maxTraceLength();
    if (len >= maxLen) {
        r.damage = DAMAGE_LENGTH;
        if (!lengthKept) r.addUnsigned("data_length", len);
        r.addUnsigned("max_length", maxLen);
        return maxLen;
    }
    if (len == 0) return ENTRY_HEADER_WORDS;
    r.addDataWords("data", 0, len - 1);
    return entryWords(len);
}

// Its text: ends the line begun at `p` with the payload words, 61 on the first line and 60 on each
// further one (decimal ones all on one line), and commits it.
void endWithData(DumpContext& ctx, char* p, const EntryRecord& r, bool decimal) {
    if (r.damage == DAMAGE_LENGTH) {
        ctx.out.commit(p);
        ctx.out.printf("\nCORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).",
                       static_cast<uint32_t>(r.find("data_length")->u),
                       static_cast<uint32_t>(r.field(r.nFields - 1).u));
        return;
    }
    if (r.nFields != 0 && r.field(r.nFields - 1).type == FieldType::Words) {
        p = putText(p, "data: ");
        p = putWords(ctx.out, p, r, r.field(r.nFields - 1), decimal ? WordStyle::Decimal : WordStyle::HexLines);
    }
    *p++ = '\n';
    ctx.out.commit(p);
}

// The expansion of a format, composed into the record's text buffer: it ends at a NUL that "%c"
// may have put into it.
std::string_view keepExpansion(EntryRecord& r, const TargetFormat* format, const char* fmt, const uint32_t* args,
                               size_t nArgs) {
    char* q = r.textRoom(TEXT_LEN);
    if (!q) return {};
    if (format)
        format->expand(q, TEXT_LEN, args, nArgs);
    else
        formatTargetArgs(q, TEXT_LEN, fmt, args, nArgs);
    return r.keepText(q, q + std::strlen(q));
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
    // The last format read beyond MAX_ENTRIES: kept until the next one, so that the record of its
    // entry can point to its text while it is printed.
    std::optional<Entry> spare;
};

namespace {

// The format at image address `addr` of the dump's image.
const FormatCache::Entry& formatAt(Target& t, uint32_t addr) {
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
    return t.formats->spare.emplace(std::move(e));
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

Step readUnnamedEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    r.addUnsigned("entry_id", e.entryId());
    r.addUnsigned("data_length", e.dataLength());
    return Step::consumed(readData(ctx, e, r, true));
}

void printUnnamedEntry(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r);
    const uint32_t id = static_cast<uint32_t>(r.field(0).u), len = static_cast<uint32_t>(r.field(1).u);
    // "UNKNOWN EntryId %d (0x%02x), Data Length (including data header) %d: (0x%x) "
    p = putText(p, "UNKNOWN EntryId ");
    p = putSigned(p, static_cast<int>(id));
    p = putText(p, " (0x");
    if (id < 0x10) *p++ = '0';
    p = putHex(p, id);
    p = putText(p, "), Data Length (including data header) ");
    p = putSigned(p, static_cast<int>(len));
    p = putText(p, ": (0x");
    p = putHex(p, len);
    p = putText(p, ") ");
    endWithData(ctx, p, r, false);
}

// Address entries: forms of their text.
enum AddressForm : uint8_t { ADDR_HEX, ADDR_DECIMAL, ADDR_FROZEN, ADDR_UNFROZEN };

Step readAddressEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    r.addAddress("address", e.param());
    switch (e.entryId()) {
    case EID_LOM_FREEZE:
        r.form = ADDR_FROZEN;
        break;
    case EID_LOM_UNFREEZE: r.form = ADDR_UNFROZEN; break;
    case EID_DEC_DATA: r.form = ADDR_DECIMAL; break;
    default: r.form = ADDR_HEX; break;
    }
    return Step::consumed(readData(ctx, e, r));
}

void printAddressEntry(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r);
    // The freeze silences the sync notices of the entries printed after it; its own prefix decided
    // its notice before.
    if (r.form == ADDR_FROZEN) ctx.time.freeze();
    // "%s, address: 0x%08x "
    p = putText(p, r.kind->name);
    p = putText(p, ", address: 0x");
    p = putHex8(p, static_cast<uint32_t>(r.field(0).u));
    *p++ = ' ';
    if (r.form == ADDR_FROZEN)
        p = putText(p, TXT_FROZEN);
    else if (r.form == ADDR_UNFROZEN)
        p = putText(p, TXT_UNFROZEN);
    endWithData(ctx, p, r, r.form == ADDR_DECIMAL);
}

// Formatted entries: forms of their text. The first three are checkFormatSequence's answers.
enum FormattedForm : uint8_t { FMT_TEXT, FMT_STRING_CONVERSION, FMT_ARGUMENT_COUNT, FMT_NO_IMAGE, FMT_EMPTY };

Step readFormattedEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    const bool withData = e.hasData() && e.dataLength() != 0;
    if (!ctx.target.image) {
        r.form = FMT_NO_IMAGE;
        r.notice = NOTICE_NO_IMAGE;
        if (withData) {
            ++ctx.run.losses.tracesNoImage;  // else no format to lose
            r.addAddress("format_address", payload(e, 0));
        }
        return Step::consumed(readData(ctx, e, r));
    }
    if (!withData) {
        r.form = FMT_EMPTY;
        return Step::consumed(ENTRY_HEADER_WORDS);
    }
    const uint32_t formatAddress = payload(e, 0);
    const FormatCache::Entry& format = formatAt(ctx.target, imageAddress(ctx.target, formatAddress));
    if (format.outside) ++ctx.run.losses.formatsOutside;
    if (format.withoutContents) ++ctx.run.losses.textsWithoutContents;
    r.addAddress("format_address", formatAddress);
    r.addText("format", format.format.text());
    const uint32_t nArgs = e.param();
    const int check = format.stringConversion ? 1 : format.elements == static_cast<int>(nArgs) ? 0 : 2;
    if (check != 0) {
        r.form = check == 1 ? FMT_STRING_CONVERSION : FMT_ARGUMENT_COUNT;
        r.damage = check == 1 ? DAMAGE_STRING_CONVERSION : DAMAGE_ARGUMENT_COUNT;
        r.addUnsigned("format_check", static_cast<uint64_t>(check));
        r.addSigned("elements", format.elements);
        r.addUnsigned("arg_count", nArgs);
        return Step::consumed(entryWords(e.dataLength()));
    }
    // `param` counts format elements, but a 64-bit conversion takes two words: the expansion gets
    // every argument word the entry holds, and 0 for any word beyond it. More than 9 values are
    // expanded like fewer. A 255-character format cannot consume TEXT_LEN words.
    uint32_t args[TEXT_LEN];
    const uint32_t held = e.dataLength() > 2 ? e.dataLength() - 2 : 0;  // data words 1 on
    const uint32_t nWords = held < TEXT_LEN ? held : TEXT_LEN;
    for (uint32_t i = 0; i < nWords; ++i) args[i] = payload(e, i + 1);
    r.form = FMT_TEXT;
    r.addDataWords("args", 1, nWords);
    r.addText("text", keepExpansion(r, &format.format, nullptr, args, nWords));
    return Step::consumed(entryWords(e.dataLength()));
}

void printFormattedEntry(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r, TEXT_LEN);
    switch (r.form) {
    case FMT_NO_IMAGE:
        ctx.out.commit(p);
        ctx.out.text(TXT_FORMATTED_NO_IMAGE);
        endWithData(ctx, ctx.out.reserve(LINE_ROOM), r, false);
        return;
    case FMT_EMPTY: break;
    case FMT_TEXT: {
        // "EIDFormatted: \"%s\""
        const std::string_view text = r.field(3).s;
        p = putText(p, "EIDFormatted: \"");
        p = putBytes(p, text.data(), text.size());
        p = putText(p, "\"");
        break;
    }
    default:
        ctx.out.commit(p);
        ctx.out.text("\nError in Application source code: invalid format specifier in application string passed to "
                     "CHistoryBuffer::traceFormatted() !!!\n");
        ctx.out.text("        EIDFormatted: tried to print a string which is not allowed:\n");
        if (r.form == FMT_STRING_CONVERSION)
            ctx.out.text("                      format sequence contains an invalid format element:\n");
        else
            ctx.out.printf("                      there is a mismatch between number of format elements = %d and number "
                           "of values in argument list = %d:\n",
                           static_cast<int>(r.field(3).u), static_cast<int>(r.field(4).u));
        // The format was read as a C string: it holds no NUL.
        const std::string_view format = r.field(1).s;
        ctx.out.printf("                      \"%.*s\"\n", static_cast<int>(format.size()), format.data());
        ctx.out.put('\n');
        return;
    }
    *p++ = '\n';
    ctx.out.commit(p);
}

// Large-data entries: forms of their text.
enum LargeDataForm : uint8_t { LD_TEXT, LD_EMPTY, LD_NO_IMAGE, LD_NO_SHARED_OBJECT };

Step readLargeDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    OutFileData* image = ctx.target.image;
    if (!e.hasData() || e.dataLength() == 0) {
        r.form = LD_EMPTY;
        return Step::consumed(ENTRY_HEADER_WORDS);
    }
    r.addAddress("format_address", e.param());
    r.addAddress("identifier", payload(e, 0));
    if (!image) {
        ++ctx.run.losses.tracesNoImage;
        r.form = ctx.target.isARM ? LD_NO_SHARED_OBJECT : LD_NO_IMAGE;
        r.notice = NOTICE_NO_IMAGE;
        return Step::consumed(readData(ctx, e, r));
    }
    uint32_t args[LARGE_DATA_ARGS];
    const FormatCache::Entry& format = formatAt(ctx.target, imageAddress(ctx.target, e.param()));
    if (format.outside) ++ctx.run.losses.formatsOutside;
    if (format.withoutContents) ++ctx.run.losses.textsWithoutContents;
    std::string_view text;
    if (!format.percentS) {
        for (uint32_t k = 0; k < LARGE_DATA_ARGS; ++k) args[k] = payload(e, k + 1);
        r.addText("format", format.format.text());
        text = keepExpansion(r, &format.format, nullptr, args, LARGE_DATA_ARGS);
    } else {
        // The texts the arguments point to are part of the format: it is made anew every time.
        // The buffer is empty when an entry is read, so it has room for this and its expansion.
        char* linearised = r.textRoom(TEXT_LEN);
        std::string_view fmt;
        if (linearised) {
            getLinearisedString(image, ctx.target.loadOffset, e, linearised, TEXT_LEN, args,
                                ctx.run.losses.textsWithoutContents);
            const size_t n = std::strlen(linearised);
            fmt = r.keepText(linearised, linearised + n + 1).substr(0, n);  // kept with its NUL
            text = keepExpansion(r, nullptr, linearised, args, LARGE_DATA_ARGS);
        }
        r.addText("format", fmt);
    }
    const uint32_t held = e.dataLength() > 2 ? e.dataLength() - 2 : 0;  // data words 1 on
    r.form = LD_TEXT;
    r.addDataWords("args", 1, held < LARGE_DATA_ARGS ? held : LARGE_DATA_ARGS);
    r.addText("text", text);
    return Step::consumed(entryWords(e.dataLength()));
}

void printLargeDataEntry(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r, TEXT_LEN);
    if (r.form == LD_EMPTY) {
        *p++ = '\n';
        ctx.out.commit(p);
        return;
    }
    if (r.form != LD_TEXT) {
        p = putText(p, "EIDFormatted: no ");
        p = putText(p, r.form == LD_NO_SHARED_OBJECT ? "shared object filename" : ".out filename");
        p = putText(p, " specified, format decoding not possible\n");
        endWithData(ctx, p, r, false);
        return;
    }
    // "%s: (%08X) \"%s\""
    const std::string_view text = r.field(4).s;
    p = putText(p, r.kind->name);
    p = putText(p, ": (");
    p = putHex8Upper(p, static_cast<uint32_t>(r.field(1).u));
    p = putText(p, ") \"");
    p = putBytes(p, text.data(), text.size());
    p = putText(p, "\"\n");
    ctx.out.commit(p);
}

// Radio data entries: forms of their text.
enum RadDataForm : uint8_t { RAD_VALUE, RAD_EMPTY, RAD_NO_IMAGE };

Step readRadDataEntry(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    stampEntry(ctx, r);
    OutFileData* image = ctx.target.image;
    const bool withData = e.hasData() && e.dataLength() != 0;
    if (!image) {
        if (withData) ++ctx.run.losses.tracesNoImage;  // else no name to lose
        r.form = RAD_NO_IMAGE;
        r.notice = NOTICE_NO_IMAGE_NAME;
        return Step::consumed(readData(ctx, e, r));
    }
    if (!withData) {
        r.form = RAD_EMPTY;
        return Step::consumed(ENTRY_HEADER_WORDS);
    }
    const uint32_t nameAddress = payload(e, 0);
    const uint32_t inImage = imageAddress(ctx.target, nameAddress);
    std::string_view name;
    if (char* q = r.textRoom(TEXT_LEN)) {
        getStringFromOutFile(image, inImage, q, TEXT_LEN);
        name = r.keepText(q, q + std::strlen(q));
    }
    if (name.empty() && inSectionWithoutContents(image, inImage)) ++ctx.run.losses.textsWithoutContents;
    r.form = RAD_VALUE;
    r.addAddress("name_address", nameAddress);
    r.addText("name", name);
    r.addSigned("value", static_cast<int32_t>(payload(e, 1)));
    return Step::consumed(entryWords(e.dataLength()));
}

void printRadDataEntry(DumpContext& ctx, const EntryRecord& r) {
    char* p = beginLine(ctx, r, TEXT_LEN);
    if (r.form == RAD_EMPTY) {
        *p++ = '\n';
        ctx.out.commit(p);
        return;
    }
    if (r.form == RAD_NO_IMAGE) {
        p = putText(p, TXT_STR_AND_DATA_NO_IMAGE);
        endWithData(ctx, p, r, false);
        return;
    }
    // "EIDRadData: \"%-45s %7d\"": the name padded with blanks to 45 characters.
    const std::string_view name = r.field(1).s;
    p = putText(p, "EIDRadData: \"");
    p = putBytes(p, name.data(), name.size());
    for (size_t n = name.size(); n < RAD_NAME_WIDTH; ++n) *p++ = ' ';
    *p++ = ' ';
    p = putSigned(p, static_cast<int32_t>(r.field(2).u), 7, ' ');
    p = putText(p, "\"\n");
    ctx.out.commit(p);
}
