// One dump: loading, set-up (State Info checks, header, target image, SC type, ring offsets,
// first entry) and the entry walk with its recovery, ending in the summary.
//
// Ring layout: an optional LOM header of startOffset bytes (DSP targets), the ring of entries
// up to wrapOffset (wrapped) or currOffset (never wrapped), the validity flag at currOffset,
// unused words, and the 61-word State Info at the end of the dump.
#include "core/decoder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmdline.h"
#include "core/globals.h"
#include "entries/formatted.h"
#include "entries/phytrace.h"
#include "entries/phytxlog.h"
#include "entries/simple.h"
#include "image/outfile.h"
#include "messages/messages.h"
#include "timebase/timebase.h"

namespace {

uint32_t g_startOffset;  // State Info startOffset of the dump being decoded (0 in stream mode)
bool s_csvOk = true;     // the last PhyTxLog.csv load succeeded; kept over the files of a run

// Everything the walk needs of one dump.
struct Dump {
    HbImage img;
    SStateInfo si;             // State Info as the walk sees it (after stream / freeze changes)
    uint32_t stateInfoIndex;   // words - 61
    uint32_t nWords;           // words left to decode
    uint32_t ringStart;        // where the walk goes on after wrapOffset
    uint32_t start;            // first entry
    OutFileData* targetImage;  // target image, or null
    const char* imagePath;     // image file name for the structure dumper, or null
    bool logEventUndecodable;  // PHY dump without PhyTxLog.csv
};

[[noreturn]] void quit(int status) { std::exit(status); }

void writeStateInfoWord(Dump& d, uint32_t field, uint32_t value) {
    d.img.set(static_cast<uint64_t>(d.stateInfoIndex) + field, value);
}

// ---------------------------------------------------------------------------------------------
// Loading

// A directory opens for reading on Linux but holds no dump: refuse it like a missing file.
FILE* openDumpFile(const char* name, const char* mode) {
    FILE* f = std::fopen(name, mode);
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) error("error: history buffer file does not exist\n");
    return f;
}

void loadBinary(const char* name, HbImage& img) {
    FILE* f = openDumpFile(name, "rb");
    struct stat st;
    uint64_t size = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Word positions and counts are 32-bit throughout, as in the target's own State Info.
    if (size / 4 > UINT32_MAX) {
        std::fclose(f);
        std::fprintf(stderr, "error: history buffer file holds %llu bytes, more than the %llu bytes that can be decoded\n",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(UINT32_MAX) * 4 + 3);
        quit(1);
    }
    img.w.assign(size / 4, 0);
    size_t got = img.w.empty() ? 0 : std::fread(img.w.data(), 1, img.w.size() * 4, f);
    unsigned char tail[4];
    size_t extra = std::fread(tail, 1, sizeof tail, f);
    std::fclose(f);
    uint64_t bytes = got + extra;
    img.w.resize(got / 4);
    if (bytes % 4 != 0) std::puts("\nHistory Buffer size not a factor of 4 bytes (u32), this is unexpected.");
    if (img.w.empty()) {
        std::printf("\nThis History Buffer binary \"%s\" is EMPTY. Exiting.\n", name);
        quit(0);
    }
}

void loadAscii(const char* name, HbImage& img) {
    constexpr size_t kMaxWords = 0x800000 / 4;
    FILE* f = openDumpFile(name, "r");
    char line[512];
    img.w.clear();
    if (std::fgets(line, sizeof line, f)) {
        // Lines longer than the buffer are read as several values, as Code Composer tools do.
        while (img.w.size() < kMaxWords && std::fgets(line, sizeof line, f))
            img.w.push_back(static_cast<uint32_t>(std::strtoull(line, nullptr, 16)));
    }
    std::fclose(f);
}

// ---------------------------------------------------------------------------------------------
// Set-up

struct DspType {
    uint32_t type;
    const char* line;
};
const DspType kDspTypes[] = {
    {15, "DSP: Faraday"}, {16, "DSP: Nyquist"}, {17, "DSP: Kepler"}, {18, "ARM: ZUB K2"}, {19, "ARM: ZUB AXM"},
};

void setTickFrequency(const SStateInfo& si) {
    const char* line = "Unknown DSP Type! Check for correct HB version; Timing calculated for Faraday";
    for (const DspType& t : kDspTypes)
        if (t.type == si.dspType) line = t.line;
    std::puts(line);
    double mhz = 1044.48;
    switch (si.dspType) {
    case 16:
        if (si.cpuFrequency == 1044480000u) {
            std::printf("CPU Frequency: 1,044 GHz  %d\n", 1044480000);
        } else if (si.cpuFrequency == 1228800000u) {
            std::printf("CPU Frequency: 1,228 GHz  %d\n", 1228800000);
            mhz = 1228.8;
        } else {
            std::puts("Error in CPU Frequency, History Buffer will decoded with CPU Frequency: 1,044 GHz");
        }
        break;
    case 17:
        if (si.cpuFrequency == 1228800000u)
            std::printf("CPU Frequency: 1,228 GHz  %d\n", 1228800000);
        else
            std::puts("Error in CPU Frequency, History Buffer will decoded with CPU Frequency: 1,228 GHz");
        mhz = 1228.8;
        break;
    case 18:
    case 19:
        std::printf("Tick Frequency: %d\n", static_cast<int32_t>(si.cpuFrequency));
        g_isARM = 1;
        mhz = static_cast<int32_t>(si.cpuFrequency) / 1e6;
        break;
    default:
        break;
    }
    tickSync.tickFrequencyMHz = mhz;
}

void checkStateInfoMagic(const Dump& d) {
    uint32_t words = d.img.size();
    if (words >= STATEINFO_WORDS && d.img.at(d.stateInfoIndex + 4) == STATEINFO_MAGIC) return;
    if (words >= 122) {
        for (uint32_t k = words - 1; k >= words - 121 && k >= 2; --k) {
            if (d.img.at(k) != STATEINFO_MAGIC) continue;
            uint32_t v = d.img.at(k - 2);
            char version[32];
            std::snprintf(version, sizeof version, "%u.%u", v / 10, v % 10);
            std::fputs("\nDetected modified  StateInfo structure in Hb...", stderr);
            std::fprintf(stderr,
                         "\nEXITING because of ERROR: Quarnel version %d.%1d not compatible for internal Structures "
                         "in History Buffer Binary version %s ...\n",
                         QUARNEL_VERSION_MAJOR, QUARNEL_VERSION_MINOR, version);
            std::fputs("         ... NO DECODING of the BINARY possible whatsoever.\n", stderr);
            quit(-1);
        }
    }
    std::fputs("\nHistory Buffer corrupted: NO StateInfo found. Exiting\n", stderr);
    quit(-1);
}

// Stream files need not carry a State Info: report one if present, then take the last 61 words
// as the State Info area whatever they hold.
void streamStateInfo(Dump& d) {
    uint32_t words = d.img.size();
    bool found = false;
    for (uint32_t k = words - 1; k >= 1; --k) {
        if (d.img.at(k) == STATEINFO_MAGIC) {
            std::printf("State Info found at position %u.\n", k);
            found = true;
            break;
        }
    }
    if (!found) {
        std::fputs("WARNING: This history buffer does not contain the State Info!", stdout);
        std::fputs("\n       Some preliminary informations might be lost.", stdout);
    }
    g_startOffset = 0;
    d.nWords = words - STATEINFO_WORDS;
    writeStateInfoWord(d, SI_CURR_OFFSET, 0);
    writeStateInfoWord(d, SI_START_OFFSET, 0);
    writeStateInfoWord(d, SI_WRAP_OFFSET, words - 62);
    d.si = readStateInfo(d.img, d.stateInfoIndex);
}

void printHeader(const char* fileName) {
    std::printf("Quarnel version %s started\n", QuarnelVersionstring);
    std::printf("Quarnel build date and time: %s\n", QuarnelBuildDateTime);
    std::fputs("Actual command line:", stdout);
    for (int i = 0; i < runArgs.argc; ++i)
        std::printf(" %s", i == cmd.dumpArgIndex && cmd.dumpArgIndex > 0 ? fileName : runArgs.argv[i]);
    std::fputc('\n', stdout);
}

void checkHbVersion(const SStateInfo& si) {
    if (si.hbVersion == 200) return;
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", si.hbVersion / 10, si.hbVersion % 10);
    const char* kind = nullptr;
    if (si.hbVersion < 100)
        kind = "this PRE-OPTIMIZED History Buffer Binary";
    else if (si.hbVersion < 200)
        kind = "internal Structures in History Buffer Binary";
    if (kind) {
        std::fprintf(stderr, "EXITING because of ERROR: Quarnel version %d.%1d too NEW for %s version %s ...\n",
                     QUARNEL_VERSION_MAJOR, QUARNEL_VERSION_MINOR, kind, version);
        std::fputs("         ... NO DECODING of the BINARY possible whatsoever\n", stderr);
        quit(-1);
    }
    std::printf("Warning: Quarnel version %d.%1d doesn't match the History Buffer Binary version %s ...\n",
                QUARNEL_VERSION_MAJOR, QUARNEL_VERSION_MINOR, version);
    std::puts("         ... EventIds may be decoded incorrectly");
}

void openTargetImage(Dump& d) {
    const char* so = runArgs.soName;
    if (!so) {
        if (runArgs.outName) {
            d.targetImage = openOutFile(runArgs.outName);
            d.imagePath = runArgs.outName;
        }
        return;
    }
    d.imagePath = runArgs.outName;
    if (std::strcmp(baseName(so), baseName(d.si.sharedObjectName)) != 0) {
        std::printf("\nWarning: Shared object filename chosen:\"-so %s\" is different from the one used during "
                    "application run \"%s\".",
                    so, d.si.sharedObjectName);
        std::puts("\n         Enter the correct shared object filename otherwise every formatted trace will NOT be "
                  "correctly decoded.");
        return;
    }
    std::printf("Shared object name:%s  Offset:%u  0x%08x\n", so, d.si.sharedObjectOffset, d.si.sharedObjectOffset);
    g_sharedObjectOffset = d.si.sharedObjectOffset;
    d.targetImage = openOutFile(so);
    d.imagePath = so;
}

[[noreturn]] void noMarkerAtStart(uint64_t pos, const HbImage& img) {
    std::puts("No entry marker, program terminated!");
    if (pos < img.size())
        std::printf("expected: %x  read: %x\n", HISTBUF_MARKER, img.at(pos));
    else
        std::printf("expected: %x  read: nothing, word %llu lies beyond the %u words of the dump\n", HISTBUF_MARKER,
                    static_cast<unsigned long long>(pos), img.size());
    quit(-1);
}

// Returns false when the dump has nothing to walk (a stream file too short for its State Info area).
bool setUp(Dump& d, const char* fileName) {
    uint32_t words = d.img.size();
    if (words < STATEINFO_WORDS && cmd.streamMode) {
        std::printf("Stream file %s holds %u words, fewer than the %u words of the State Info area: nothing to "
                    "decode.\n",
                    fileName, words, STATEINFO_WORDS);
        return false;
    }
    d.stateInfoIndex = words >= STATEINFO_WORDS ? words - STATEINFO_WORDS : 0;
    if (!cmd.streamMode) checkStateInfoMagic(d);
    d.si = readStateInfo(d.img, d.stateInfoIndex);
    g_startOffset = d.si.startOffset;
    d.nWords = d.si.wrapOffset ? d.si.wrapOffset : d.stateInfoIndex;

    if (cmd.streamMode) streamStateInfo(d);
    printHeader(fileName);
    if (!cmd.streamMode) checkHbVersion(d.si);
    setTickFrequency(d.si);

    std::printf("%d words read from file: %s\n", static_cast<int>(d.nWords), fileName);
    std::printf("max. trace length (words): %d\n", static_cast<int>(d.si.maxTraceLength));
    std::printf("Target SW Version: %s\n", d.si.targetSwVersion);
    UTCDisplayTimeInfo(&d.si);

    openTargetImage(d);

    if (g_SCType == 0) setSCType_from_versionString(d.si.targetSwVersion, d.si.sharedObjectName);
    if (g_SCType == 1 || cmd.csvGiven) s_csvOk = parsePhyTxLog(runArgs.csvPath) != 0;
    print_Quarnel_SC_behaviour();

    corrInfo = SCorrInfo{};
    tickSync.preScanDone = 0;

    uint32_t lomLength = 0;
    if (d.si.startOffset >= 2 && !g_isARM) {
        const HbImage& im = d.img;
        std::printf("LOM registered History Buffer. Length of Header Info: %d Bytes\n",
                    static_cast<int>(d.si.startOffset));
        std::printf("EBrowserObjectName: 0x%08x\n", im.at(0));
        std::printf("year.month.day:    %4d.%2d.%2d\n", im.at(1), im.at(2), im.at(3));
        std::printf("hour.min.sec.msec: %4d.%2d.%2d.%3d\n", im.at(4), im.at(5), im.at(6), im.at(7));
        std::printf("ticks:                0x%8x - %u\n\n", im.at(8), im.at(8));
        lomLength = d.si.startOffset;
        uint32_t lomWords = lomLength / 4;
        d.nWords = d.nWords > lomWords ? d.nWords - lomWords : 0;
    }

    if (words <= d.si.currOffset) {
        std::printf("Incompatible file sizes: offset: %x fSizeInU32Words %x\n", d.si.currOffset, words);
        std::puts("Program terminated");
        quit(-1);
    }
    if (words == STATEINFO_WORDS) {
        std::puts("\nThis History Buffer binary contains only the State Info: no information about traces has been "
                  "found. Exiting.");
        quit(0);
    }
    if (d.si.wrapOffset != 0 && d.si.wrapOffset >= d.stateInfoIndex) {
        std::printf("\nHistory Buffer corrupted: the wrapOffset: 0x%08x is beyond the beginning of the State Info: "
                    "0x%08x. Exiting.\n",
                    d.si.wrapOffset, d.stateInfoIndex);
        quit(-1);
    }
    if (d.si.wrapOffset != 0 && d.si.wrapOffset <= d.si.startOffset) {
        std::printf("\nHB wrapOffset: 0x%08x is not valid, bacause it is not between startOffset: 0x%08x and "
                    "beginning of State Info: 0x%08x. Exiting.\n",
                    d.si.wrapOffset, d.si.startOffset, d.stateInfoIndex);
        quit(-1);
    }

    uint32_t flag = d.img.at(d.si.currOffset);
    bool fromTop = true;
    if (flag != HISTBUF_VALIDITY_FLAG && !cmd.streamMode) {
        std::printf("No validity flag: %x expected flag: %x\n", flag, HISTBUF_VALIDITY_FLAG);
        std::printf("currOffset: %x  wrapOffset: %x\n", d.si.currOffset, d.si.wrapOffset);
        if (cmd.strict) {
            std::puts("HB corrupted, potential error: Freeze mechanism doesn't work. Program terminated due to "
                      "strict option");
            quit(-1);
        }
        std::puts("HB corrupted, potential error: Freeze mechanism doesn't work. Start analysis at top of HB:\n");
        if (d.si.wrapOffset) corrInfo.savedWrapOffset = d.si.wrapOffset;
        corrInfo.freezeBroken = 1;
        d.si.wrapOffset = 0;
        writeStateInfoWord(d, SI_WRAP_OFFSET, 0);
    } else if (d.si.wrapOffset != 0 && !cmd.streamMode) {
        fromTop = false;
    }

    if (fromTop) {
        uint32_t j = g_startOffset / 4;
        if (j < words && d.img.at(j) == HISTBUF_MARKER) {
            d.start = j;
        } else if (!cmd.streamMode) {
            noMarkerAtStart(j, d.img);
        } else {
            std::puts("No entry marker: searching for a new valid one.");
            d.start = j;
            for (uint32_t i = 0; i < d.nWords && i < words; ++i) {
                if (d.img.at(i) == HISTBUF_MARKER) {
                    std::printf("\n\nFOUND A HISTORY BUFFER 'MARKER' AT POSITION %u. START DECODING\n\n", i);
                    d.start = i;
                    break;
                }
            }
        }
    } else {
        // Oldest entry of a wrapped ring: the first marker after the newest entry.
        uint64_t p = d.si.currOffset;
        bool found = false;
        for (uint32_t tried = 0; tried < words && !found; ++tried) {
            if (++p > d.si.wrapOffset) p = 0;
            found = d.img.at(p) == HISTBUF_MARKER;
        }
        if (!found) noMarkerAtStart(p, d.img);
        d.start = static_cast<uint32_t>(p);
    }

    d.ringStart = lomLength / 4;
    d.logEventUndecodable = g_SCType == 1 && !s_csvOk;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Walk

// Dispatch by EntryId. Kinds that need the walk's state (5, 9, 25, unknown) are handled in
// dispatch() itself; this table maps the others to their decoder.
enum class Kind : uint8_t { TaskSwitch, Msg, TraceOrLatency, String, Event, TickSync, Timer, Test, LogEvent,
                            LatencyPoint, MsgDifference, Formatted };
const Kind kDispatch[34] = {
    Kind::Formatted,      // 0
    Kind::TaskSwitch,     // 1 task start
    Kind::TaskSwitch,     // 2 task end
    Kind::Msg,            // 3 message received
    Kind::Msg,            // 4 message sent
    Kind::TraceOrLatency, // 5 DL PHY trace / latency point
    Kind::String,         // 6
    Kind::Formatted,      // 7
    Kind::Event,          // 8
    Kind::TickSync,       // 9
    Kind::TaskSwitch,     // 10 EIDTaskSwitch
    Kind::Formatted,      // 11
    Kind::Formatted,      // 12
    Kind::Timer,          // 13
    Kind::Formatted,      // 14
    Kind::Test,           // 15
    Kind::Formatted, Kind::Formatted, Kind::Formatted, Kind::Formatted, Kind::Formatted,  // 16-20
    Kind::Formatted, Kind::Formatted, Kind::Formatted, Kind::Formatted,                   // 21-24
    Kind::LogEvent,       // 25
    Kind::LatencyPoint,   // 26
    Kind::MsgDifference,  // 27
    Kind::Formatted, Kind::Formatted, Kind::Formatted, Kind::Formatted, Kind::Formatted, Kind::Formatted,  // 28-33
};

// Decoders answering with an unsigned count give an entry length: a huge one is a step beyond
// the words left, not a failed search.
int64_t asWords(uint32_t n) { return static_cast<int64_t>(n); }

struct Step {
    int64_t n;     // words consumed (< 0, or 0 but after an unknown entry: no usable next position)
    bool unknown;  // unknown EntryId: the count starts one word after the marker
};

Step dispatch(Dump& d, const SEntry& e) {
    uint16_t id = e.entryId();
    if (id >= 34) {
        std::printf("\n\n   UNKNOWN Entry Id (0x%x) found: this Entry will NOT be decoded.", id);
        std::puts("\n   Trying to find a new valid Entry\n");
        corrInfo.reconstructions += 1;
        return {getNextValidEntry(d.img, e.pos + 1, d.nWords, d.si.wrapOffset), true};
    }
    switch (kDispatch[id]) {
    case Kind::TaskSwitch: return {printTaskSwitch(e), false};
    case Kind::Msg: return {asWords(printMsg(e, d.imagePath)), false};
    case Kind::TraceOrLatency:
        if (e.param() == 4101 || e.param() == 4102) return {asWords(printMsgLatencyPoint(e)), false};
        return {printTrace(e), false};
    case Kind::String: return {printString(e), false};
    case Kind::Event: return {printEvent(e), false};
    case Kind::TickSync: return {handleTickSyncEvent(0, e), false};
    case Kind::Timer: return {printTimerDeregister(e), false};
    case Kind::Test: return {printTestEntry(e), false};
    case Kind::LogEvent:
        if (d.logEventUndecodable) {
            std::puts("EIDLogEvent cannot be decoded, no PhyTxLog.csv found, try using '-csv' option.");
        } else if (g_SCType == 1) {
            return {printLogEvent(e, d.nWords, d.si.wrapOffset), false};
        } else {
            std::puts("EIDLogEvent only valid for System Component type \"PHY\".");
        }
        return {getNextValidEntry(d.img, e.pos, d.nWords, d.si.wrapOffset), false};
    case Kind::LatencyPoint: return {asWords(printMsgLatencyPoint(e)), false};
    case Kind::MsgDifference: return {asWords(printMsgDifference(e)), false};
    case Kind::Formatted: return {asWords(printEntry(e, d.targetImage)), false};
    }
    return {0, false};
}

// Looks ahead from the first entry for a tick-sync entry, so that LTE timestamps are known from
// the first line on.
void preScan(Dump& d, uint32_t first) {
    const HbImage& img = d.img;
    const uint32_t wrap = d.si.wrapOffset;
    uint64_t p = first;
    uint32_t left = d.nWords;
    int64_t n = 0;
    bool cont = true;
    for (;;) {
        SEntry e{&img, static_cast<uint32_t>(p)};
        uint64_t next;
        if (e.entryId() == 9) {
            handleTickSyncEvent(1, e);
            next = p;
            cont = false;
        } else {
            if (g_SCType != 1 || (e.entryId() == 25 && !s_csvOk))
                n = getNextValidEntry(img, e.pos, left, wrap);
            else
                n = calcLengthOfEntry(e);
            if (n == -1) {
                std::printf("HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: %d, no timeSync found\n\n",
                            static_cast<int>(left));
                return;
            }
            // A length beyond the words left has no next entry to look at.
            if (n > left) return;
            left -= static_cast<uint32_t>(n);
            next = p + static_cast<uint64_t>(n);
        }
        if (wrap != 0 && next >= wrap) next = d.ringStart;
        if (wrap == 0 && next >= d.si.currOffset) {
            cont = false;
            if (img.at(next) != HISTBUF_VALIDITY_FLAG) std::fputs("No HISTBUF_VALIDITY_FLAG detected. ", stdout);
        }
        uint32_t w = img.at(next);
        if (w == HISTBUF_MARKER) {
            if (left == 0) return;
            if (n == 0) {
                std::puts("Neither HISTBUF_VALIDITY_FLAG nor HISTBUF_MARKER found in remainingWordsToSearch in Hb, "
                          "no timeSync found\n");
                return;
            }
            if (!cont) return;
            p = next;
        } else if (w == HISTBUF_VALIDITY_FLAG) {
            return;
        } else {
            std::puts("History Buffer corrupt, no HISTBUF_MARKER found where it was expected. NO LTE Timestamps "
                      "possible, only ticks\n");
            return;
        }
    }
}

void endOfSearch(int64_t r, uint64_t pos) {
    if (r < 0)
        std::printf("\nHISTBUF_VALIDITY_FLAG reached while searching for the entry after word %llu: end of the "
                    "History Buffer.\n",
                    static_cast<unsigned long long>(pos));
    else
        std::printf("\nNo further HISTBUF_MARKER found after word %llu: end of decoding.\n",
                    static_cast<unsigned long long>(pos));
}

void walk(Dump& d) {
    const HbImage& img = d.img;
    uint64_t pos = d.start;
    SEntry first{&img, d.start};
    bool firstIsSync = first.entryId() == 9;

    if (!tickSync.preScanDone && !firstIsSync && !tickSync.synced) {
        if (img.at(pos) != HISTBUF_MARKER) {
            std::puts("History buffer corrupted, program terminated!");
            quit(-1);
        }
        preScan(d, d.start);
    }
    if (!tickSync.preScanDone && !tickSync.synced && !firstIsSync) {
        if (d.si.tickSyncValid) {
            std::puts("The only tick synchronisation entry found at buffer end.");
            handleTickSync(0, d.si.tickSyncTicks, 0, d.si.tickSyncTime);
        } else {
            std::puts("No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks "
                      "only.\n");
        }
    }

    for (;;) {
        tickSync.preScanDone = 1;
        if (img.at(pos) != HISTBUF_MARKER) {
            std::puts("History buffer corrupted, no HISTBUF_MARKER detected at the beginning of History Buffer Entry, "
                      "EXITING!");
            quit(-1);
        }
        SEntry e{&img, static_cast<uint32_t>(pos)};
        Step s = dispatch(d, e);
        // An unknown entry whose search found nothing still steps over its marker word.
        if (s.n < 0 || (s.n == 0 && !s.unknown)) {
            endOfSearch(s.n, pos);
            return;
        }
        if (s.n > d.nWords) {
            std::printf("\nThe entry at word %llu takes %lld words, more than the %u words left to decode: end of "
                        "decoding.\n",
                        static_cast<unsigned long long>(pos), static_cast<long long>(s.n), d.nWords);
            return;
        }
        d.nWords -= static_cast<uint32_t>(s.n);
        uint64_t next = pos + (s.unknown ? 1 : 0) + static_cast<uint64_t>(s.n);
        bool cont = true;
        if (cmd.streamMode) {
            if (d.nWords == 0) return;
        } else if (d.si.wrapOffset != 0) {
            if (next >= d.si.wrapOffset) next = d.ringStart;
            // Nothing consumed and wrapped back onto the same entry: it would repeat forever.
            if (s.n == 0 && next == pos) {
                endOfSearch(0, pos);
                return;
            }
        } else {
            cont = next < d.si.currOffset || corrInfo.freezeBroken;
        }

        uint32_t w = img.at(next);
        bool reconstruct = false;
        if (w == HISTBUF_VALIDITY_FLAG) {
            if (!corrInfo.freezeBroken) {
                std::puts("\nHistory Buffer end successfully detected, EXITING!");
                return;
            }
            reconstruct = true;
        } else if (w == HISTBUF_MARKER) {
            pos = next;
            if (d.nWords == 0 || !cont) return;
            continue;
        } else if (corrInfo.freezeBroken || cmd.streamMode) {
            reconstruct = true;
        } else {
            std::printf("\nHistory Buffer corruption detected, first u32 word 0x%08x not equal to HISTBUF_MARKER "
                        "0x%08x, EXITING!\n",
                        w, HISTBUF_MARKER);
            if (e.entryId() == 25)
                std::puts("...probably a result of .csv file not used during the application build of DL_PHY");
            return;
        }

        if (reconstruct) {
            std::puts("\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the "
                      "HB\n");
            int r = next <= UINT32_MAX ? getNextValidEntry(img, static_cast<uint32_t>(next), d.nWords, d.si.wrapOffset)
                                       : 0;
            if (r == 0) {
                std::puts("Corrupted HB, nothing for reconstruction found");
                std::puts("Potentionally the end of HB has been reached");
                std::printf("nWords left: %d  number of reconstructions: %d\n", static_cast<int>(d.nWords),
                            corrInfo.reconstructions);
                return;
            }
            if (r < 0) {
                endOfSearch(r, next);
                return;
            }
            next += static_cast<uint64_t>(r);
            d.nWords -= static_cast<uint32_t>(r);
            pos = next;
            corrInfo.reconstructions += 1;
            if (corrInfo.reconstructions == 1 && corrInfo.savedWrapOffset != 0)
                std::puts("probably the following data belongs to the beginning of HB\n");
            if (d.nWords == 0 || !cont) return;
        }
    }
}

}  // namespace

void loadDump(const char* fileName, HbImage& img) {
    if (cmd.binaryDump)
        loadBinary(fileName, img);
    else
        loadAscii(fileName, img);
}

void decodeOneDump(const char* fileName) {
    Dump d{};
    corrInfo = SCorrInfo{};
    loadDump(fileName, d.img);
    if (setUp(d, fileName)) walk(d);
    if (d.targetImage) releaseOutFile(d.targetImage);
    if (corrInfo.reconstructions != 0) {
        std::fputs("\nThis HB has some corrupted Entries that have been skipped.", stdout);
        std::printf("\nNumber of reconstruction(s):%d nWords left:%u\n", corrInfo.reconstructions, d.nWords);
    }
    std::puts("Program finished");
    ptrToStateInfo = nullptr;
}
