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

#include "core/globals.h"
#include "entries/format_check.h"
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

enum class Kind { AddressDec, AddressHex, Formatted, LargeData, RadData };

struct EntryKind {
    uint16_t id;
    Kind kind;
    const char* name;
};

constexpr EntryKind kEntryKinds[] = {
    {11, Kind::AddressDec, "EIDDecData"},
    {12, Kind::AddressHex, "EIDHexData"},
    {16, Kind::AddressHex, "EIDLomFreeze"},
    {17, Kind::AddressHex, "EIDLomUnfreeze"},
    {18, Kind::AddressHex, "EIDTraceReset"},
    {19, Kind::Formatted, "EIDFormatted"},
    {21, Kind::LargeData, "EIDLargeDataStr"},
    {22, Kind::LargeData, "EIDLargeDataID"},
    {23, Kind::AddressHex, "EIDIntervalMon"},
    {28, Kind::LargeData, "EIDLargeDataStr_Vip"},
    {29, Kind::LargeData, "EIDLargeDataStr_Error"},
    {30, Kind::LargeData, "EIDLargeDataStr_Warning"},
    {31, Kind::LargeData, "EIDLargeDataStr_Info"},
    {32, Kind::LargeData, "EIDLargeDataStr_Debug"},
    {33, Kind::RadData, "EIDRadData"},
};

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

// Work buffers, kept from call to call.
char s_format[TEXT_LEN];
char s_expanded[TEXT_LEN];
char s_radName[TEXT_LEN];
char s_linearised[TEXT_LEN];
char s_largeExpanded[TEXT_LEN];
uint32_t s_args[TEXT_LEN];

const EntryKind* findKind(uint16_t id) {
    for (const EntryKind& k : kEntryKinds)
        if (k.id == id) return &k;
    return nullptr;
}

// Payload word `i` (data word i); 0 when it lies beyond the entry's data length.
uint32_t payload(const SEntry& e, uint64_t i) { return i + 1 < e.dataLength() ? e.data(i) : 0; }

// Target address of a text as the image knows it.
uint32_t imageAddress(uint32_t targetAddress) { return targetAddress - g_sharedObjectOffset; }

// The common tail: the payload words, 61 on the first line and 60 on each further one
// (decimal ones all on one line).
uint32_t dumpData(const SEntry& e, bool decimal) {
    if (!e.hasData()) {
        putchar('\n');
        return ENTRY_HEADER_WORDS;
    }
    const uint32_t len = e.dataLength(), maxLen = maxTraceLength();
    if (len >= maxLen) {
        printf("\nCORRUPTION DETECTED: Entry data length (%u) is greater than the max allowed (%u).", len, maxLen);
        return maxLen;
    }
    if (len == 0) {
        putchar('\n');
        return ENTRY_HEADER_WORDS;
    }
    fputs("data: ", stdout);
    // Words past the loaded dump are not printed: there is nothing there to show.
    const uint32_t avail = e.wordsAvail() > 6 ? e.wordsAvail() - 6 : 0;
    const uint32_t n = len - 1 < avail ? len - 1 : avail;
    for (uint32_t i = 0; i < n; ++i) {
        if (decimal) {
            printf("%08d ", static_cast<int32_t>(e.data(i)));
        } else {
            printf("%08x ", e.data(i));
            if (i != 0 && i % 60 == 0) putchar('\n');
        }
    }
    putchar('\n');
    return entryWords(len);
}

uint32_t printFormatted(const SEntry& e, OutFileData* image) {
    if (!image) {
        fputs(TXT_FORMATTED_NO_IMAGE, stdout);
        return dumpData(e, false);
    }
    if (!e.hasData() || e.dataLength() == 0) {
        putchar('\n');
        return ENTRY_HEADER_WORDS;
    }
    getStringFromOutFile(image, imageAddress(payload(e, 0)), s_format, TEXT_LEN);
    const uint32_t nArgs = e.param();
    int count = 0;
    const int check = checkFormatSequence(s_format, static_cast<int>(nArgs), &count);
    if (check != 0) {
        fputs("\nError in Application source code: invalid format specifier in application string passed to "
              "CHistoryBuffer::traceFormatted() !!!\n",
              stdout);
        fputs("        EIDFormatted: tried to print a string which is not allowed:\n", stdout);
        if (check == 1)
            fputs("                      format sequence contains an invalid format element:\n", stdout);
        else
            printf("                      there is a mismatch between number of format elements = %d and number "
                   "of values in argument list = %d:\n",
                   count, static_cast<int>(nArgs));
        printf("                      \"%s\"\n", s_format);
    } else {
        // `param` counts format elements, but a 64-bit conversion takes two words: the expansion
        // gets every argument word the entry holds, and 0 for any word beyond it. More than 9
        // values are expanded like fewer. A 255-character format cannot consume TEXT_LEN words.
        const uint32_t held = e.dataLength() > 2 ? e.dataLength() - 2 : 0;  // data words 1 on
        const uint32_t nWords = held < TEXT_LEN ? held : TEXT_LEN;
        for (uint32_t i = 0; i < nWords; ++i) s_args[i] = payload(e, i + 1);
        formatTargetArgs(s_expanded, TEXT_LEN, s_format, s_args, nWords);
        printf("EIDFormatted: \"%s\"", s_expanded);
    }
    putchar('\n');
    return entryWords(e.dataLength());
}

uint32_t printLargeData(const SEntry& e, const char* name, OutFileData* image) {
    if (!e.hasData() || e.dataLength() == 0) {
        putchar('\n');
        return ENTRY_HEADER_WORDS;
    }
    if (!image) {
        printf("EIDFormatted: no %s specified, format decoding not possible\n",
               g_isARM ? "shared object filename" : ".out filename");
        return dumpData(e, false);
    }
    getLinearisedString(image, e, s_linearised, TEXT_LEN, s_args);
    formatTargetArgs(s_largeExpanded, TEXT_LEN, s_linearised, s_args, LARGE_DATA_ARGS);
    printf("%s: (%08X) \"%s\"", name, payload(e, 0), s_largeExpanded);
    putchar('\n');
    return entryWords(e.dataLength());
}

uint32_t printRadData(const SEntry& e, OutFileData* image) {
    if (!image) {
        fputs(TXT_STR_AND_DATA_NO_IMAGE, stdout);
        return dumpData(e, false);
    }
    if (!e.hasData() || e.dataLength() == 0) {
        putchar('\n');
        return ENTRY_HEADER_WORDS;
    }
    getStringFromOutFile(image, imageAddress(payload(e, 0)), s_radName, TEXT_LEN);
    size_t n = strlen(s_radName);
    while (n < RAD_NAME_WIDTH) s_radName[n++] = ' ';
    s_radName[n] = '\0';
    printf("EIDRadData: \"%s %7d\"", s_radName, static_cast<int32_t>(payload(e, 1)));
    putchar('\n');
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

char* getLinearisedString(OutFileData* image, const SEntry& e, char* buf, uint32_t len, uint32_t* args) {
    getStringFromOutFile(image, imageAddress(e.param()), buf, len);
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
            getStringFromOutFile(image, imageAddress(w), str, TEXT_LEN);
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

uint32_t printEntry(const SEntry& e, OutFileData* image) {
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    const EntryKind* k = findKind(e.entryId());
    if (!k) {
        const uint32_t len = e.dataLength();
        printf("UNKNOWN EntryId %d (0x%02x), Data Length (including data header) %d: (0x%x) ", e.entryId(),
               e.entryId(), static_cast<int>(len), len);
        return dumpData(e, false);
    }
    switch (k->kind) {
    case Kind::AddressDec:
    case Kind::AddressHex:
        printf("%s, address: 0x%08x ", k->name, e.param());
        if (e.entryId() == EID_LOM_FREEZE) {
            fputs(TXT_FROZEN, stdout);
            g_HbFrozen_flag = 1;
        } else if (e.entryId() == EID_LOM_UNFREEZE) {
            fputs(TXT_UNFROZEN, stdout);
        }
        return dumpData(e, k->kind == Kind::AddressDec);
    case Kind::Formatted:
        return printFormatted(e, image);
    case Kind::LargeData:
        return printLargeData(e, k->name, image);
    case Kind::RadData:
        return printRadData(e, image);
    }
    return ENTRY_HEADER_WORDS;
}
