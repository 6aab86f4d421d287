// One dump: set-up (State Info checks, header, target image, SC type, ring offsets, first
// entry) and the entry walk with its recovery, ending in the summary.
//
// Ring layout: an optional LOM header of startOffset bytes (DSP targets), the ring of entries
// up to wrapOffset (wrapped) or currOffset (never wrapped), the validity flag at currOffset,
// unused words, and the 61-word State Info at the end of the dump.
#include "core/decoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/files.h"
#include "core/cmdline.h"
#include "core/entry_kinds.h"
#include "core/version.h"
#include "entries/phytxlog.h"
#include "image/outfile.h"
#include "image/provenance.h"
#include "timeline/timeline.h"

namespace {

// Everything the walk needs of one dump.
struct Dump {
    Dump(Session& run, HbImage& image) : ctx(run), img(image) {}
    DumpContext ctx;
    HbImage& img;
    SStateInfo si;             // State Info as the walk sees it (after stream / freeze changes)
    uint32_t stateInfoIndex;   // words - 61
    uint32_t nWords;           // words left to decode
    uint32_t ringStart;        // where the walk goes on after wrapOffset
    uint32_t start;            // first entry
    bool decodedWhole = false;  // an entry was followed by the next one's marker (--resync)
    uint64_t lastTicks = 0;     // the ticks of the last such entry
};

[[noreturn]] void quit(int status, std::string message = std::string()) { throw FatalError{status, std::move(message)}; }

// Marker search used by every recovery: for k = 1..count looks at word p + k; returns k at a
// marker or at index `wrap` (when wrap is not 0), -1 at a validity flag, 0 when nothing matches
// within `count` words or before the end of the image.
int getNextValidEntry(const HbImage& img, uint32_t p, uint32_t count, uint32_t wrap) {
    uint64_t end = img.size();
    for (uint64_t k = 1; k <= count; ++k) {
        uint64_t i = static_cast<uint64_t>(p) + k;
        if (i >= end || k > 0x7FFFFFFF) return 0;
        uint32_t v = img.words()[i];
        if (v == HISTBUF_MARKER) return static_cast<int>(k);
        if (v == HISTBUF_VALIDITY_FLAG) return -1;
        if (wrap != 0 && i == wrap) return static_cast<int>(k);
    }
    return 0;
}

void writeStateInfoWord(Dump& d, uint32_t field, uint32_t value) {
    d.img.set(static_cast<uint64_t>(d.stateInfoIndex) + field, value);
}

// ---------------------------------------------------------------------------------------------
// Set-up

// CPU clocks a DSP type may run at, and the text that names each.
struct CpuClock {
    uint32_t hz;
    const char* text;
    double mhz;
};
constexpr CpuClock kClock1044 = {1044480000u, "1,044 GHz", 1044.48};
constexpr CpuClock kClock1228 = {1228800000u, "1,228 GHz", 1228.8};
constexpr CpuClock kNyquistClocks[] = {kClock1044, kClock1228};
constexpr CpuClock kKeplerClocks[] = {kClock1228};

struct DspType {
    uint32_t type;
    const char* line;
    bool arm;                 // the State Info holds the tick frequency itself
    const CpuClock* clocks;   // accepted clocks; the first is taken for any other value
    size_t nClocks;           // 0: no clock line, timing as for Faraday
};
const DspType kDspTypes[] = {
    {15, "DSP: Faraday", false, nullptr, 0},
    {16, "DSP: Nyquist", false, kNyquistClocks, 2},
    {17, "DSP: Kepler", false, kKeplerClocks, 1},
    {18, "ARM: ZUB K2", true, nullptr, 0},
    {19, "ARM: ZUB AXM", true, nullptr, 0},
};

// The DSP type as the header names it, for the timeline.
const char* dspName(uint32_t type) {
    for (const DspType& t : kDspTypes)
        if (t.type == type) return t.line;
    return "Unknown DSP Type";
}

void setTickFrequency(Dump& d, const SStateInfo& si) {
    Writer& out = d.ctx.out;
    const DspType* dsp = nullptr;
    for (const DspType& t : kDspTypes)
        if (t.type == si.dspType) dsp = &t;
    out.line(dsp ? dsp->line : "Unknown DSP Type! Check for correct HB version; Timing calculated for Faraday");
    double mhz = kClock1044.mhz;
    if (dsp && dsp->arm) {
        out.printf("Tick Frequency: %d\n", static_cast<int32_t>(si.cpuFrequency));
        d.ctx.run.isARM = true;
        mhz = static_cast<int32_t>(si.cpuFrequency) / 1e6;
    } else if (dsp && dsp->nClocks != 0) {
        const CpuClock* clock = nullptr;
        for (size_t i = 0; i < dsp->nClocks; ++i)
            if (dsp->clocks[i].hz == si.cpuFrequency) clock = &dsp->clocks[i];
        if (clock)
            out.printf("CPU Frequency: %s  %d\n", clock->text, static_cast<int>(clock->hz));
        else
            out.printf("Error in CPU Frequency, History Buffer will decoded with CPU Frequency: %s\n",
                       dsp->clocks[0].text);
        mhz = (clock ? clock : &dsp->clocks[0])->mhz;
    }
    d.ctx.time.tickSync.tickFrequencyMHz = mhz;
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
            char text[320];
            std::snprintf(text, sizeof text,
                          "\nDetected modified  StateInfo structure in Hb..."
                          "\nEXITING because of ERROR: Quarnel version %d.%1d not compatible for internal Structures "
                          "in History Buffer Binary version %s ...\n"
                          "         ... NO DECODING of the BINARY possible whatsoever.\n",
                          QUARNEL_VERSION_MAJOR, QUARNEL_VERSION_MINOR, version);
            quit(-1, text);
        }
    }
    quit(-1, "\nHistory Buffer corrupted: NO StateInfo found. Exiting\n");
}

// Stream files need not carry a State Info: report one if present, then take the last 61 words
// as the State Info area whatever they hold.
void streamStateInfo(Dump& d) {
    Writer& out = d.ctx.out;
    uint32_t words = d.img.size();
    bool found = false;
    for (uint32_t k = words - 1; k >= 1; --k) {
        if (d.img.at(k) == STATEINFO_MAGIC) {
            out.printf("State Info found at position %u.\n", k);
            found = true;
            break;
        }
    }
    if (!found) {
        out.text("WARNING: This history buffer does not contain the State Info!");
        out.text("\n       Some preliminary informations might be lost.");
    }
    d.ctx.startOffset = 0;
    d.nWords = words - STATEINFO_WORDS;
    writeStateInfoWord(d, SI_CURR_OFFSET, 0);
    writeStateInfoWord(d, SI_START_OFFSET, 0);
    writeStateInfoWord(d, SI_WRAP_OFFSET, words - 62);
    d.si = readStateInfo(d.img, d.stateInfoIndex);
}

void printHeader(Dump& d, const char* fileName) {
    Writer& out = d.ctx.out;
    const RunOptions& opt = d.ctx.opt;
    out.printf("Quarnel version %s started\n", QuarnelVersionstring);
    out.printf("Quarnel build date and time: %s\n", QuarnelBuildDateTime);
    out.text("Actual command line:");
    for (size_t i = 0; i < opt.argv.size(); ++i)
        out.printf(" %s", static_cast<int>(i) == opt.dumpArgIndex && opt.dumpArgIndex > 0 ? fileName : opt.argv[i].c_str());
    out.put('\n');
}

void checkHbVersion(Writer& out, const SStateInfo& si) {
    if (si.hbVersion == 200) return;
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", si.hbVersion / 10, si.hbVersion % 10);
    const char* kind = nullptr;
    if (si.hbVersion < 100)
        kind = "this PRE-OPTIMIZED History Buffer Binary";
    else if (si.hbVersion < 200)
        kind = "internal Structures in History Buffer Binary";
    if (kind) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "EXITING because of ERROR: Quarnel version %d.%1d too NEW for %s version %s ...\n"
                      "         ... NO DECODING of the BINARY possible whatsoever\n",
                      QUARNEL_VERSION_MAJOR, QUARNEL_VERSION_MINOR, kind, version);
        quit(-1, text);
    }
    out.printf("Warning: Quarnel version %d.%1d doesn't match the History Buffer Binary version %s ...\n",
                QUARNEL_VERSION_MAJOR, QUARNEL_VERSION_MINOR, version);
    out.line("         ... EventIds may be decoded incorrectly");
}

void openTargetImage(Dump& d, const char* fileName) {
    Writer& out = d.ctx.out;
    const RunOptions& opt = d.ctx.opt;
    Target& t = d.ctx.target;
    t.isARM = d.ctx.run.isARM;
    const char* so = opt.soName.empty() ? nullptr : opt.soName.c_str();
    const char* outName = opt.outName.empty() ? nullptr : opt.outName.c_str();
    if (!so) {
        if (outName) {
            t.image = openOutFile(outName, t.isARM, out);
            t.imagePath = outName;
            warnIfForeignImage(d.ctx.run.err, fileName, outName, t.image, d.img, d.si, t.loadOffset);
        }
        return;
    }
    t.imagePath = outName;
    if (std::strcmp(baseName(so), baseName(d.si.sharedObjectName)) != 0) {
        // The image is then only read by the structure dumper, by name: what is there must not be
        // a FIFO that would hold the run when opened.
        std::string reason;
        const int fd = outName ? openRegular(outName, reason) : -1;
        if (fd >= 0) ::close(fd);
        if (outName && fd < 0 && reason == NOT_REGULAR)
            throw FatalError{1, std::string("quarnel: ") + outName + ": " + reason + "\n"};
        out.printf("\nWarning: Shared object filename chosen:\"-so %s\" is different from the one used during "
                    "application run \"%s\".",
                    so, d.si.sharedObjectName);
        out.line("\n         Enter the correct shared object filename otherwise every formatted trace will NOT be "
                  "correctly decoded.");
        return;
    }
    out.printf("Shared object name:%s  Offset:%u  0x%08x\n", so, d.si.sharedObjectOffset, d.si.sharedObjectOffset);
    t.loadOffset = d.si.sharedObjectOffset;
    t.image = openOutFile(so, t.isARM, out);
    t.imagePath = so;
    warnIfForeignImage(d.ctx.run.err, fileName, so, t.image, d.img, d.si, t.loadOffset);
}

[[noreturn]] void noMarkerAtStart(Writer& out, uint64_t pos, const HbImage& img) {
    out.line("No entry marker, program terminated!");
    if (pos < img.size())
        out.printf("expected: %x  read: %x\n", HISTBUF_MARKER, img.at(pos));
    else
        out.printf("expected: %x  read: nothing, word %llu lies beyond the %u words of the dump\n", HISTBUF_MARKER,
                    static_cast<unsigned long long>(pos), img.size());
    quit(-1);
}

// ---------------------------------------------------------------------------------------------
// --resync: going on at the next entry that can be trusted

// Where the entries of the ring end: its wrap point, or (never wrapped, or a stream file) the
// State Info.
uint64_t regionEnd(const Dump& d) {
    return d.si.wrapOffset != 0 && !d.ctx.opt.streamMode ? d.si.wrapOffset : d.stateInfoIndex;
}

// Ticks within which an entry may follow the last one decoded whole (about 3.5 s at 1228.8 MHz).
constexpr uint64_t TRUSTED_TICK_SPAN = 1ull << 32;

// A marker is found inside payloads too: a candidate is trusted only when its header reads as an
// entry (a known EntryId, a data flag of 0 or 1), its length fits before the end of the ring and
// the word after it starts the next entry (a marker) or ends the data (the validity flag, the end
// of the ring). An entry right before more damage has no such word after it: with `after` (the
// ticks of the last entry decoded whole) it is trusted too when its ticks follow those closely,
// which words of a payload that merely look like a header do not.
bool trustedEntry(const Dump& d, uint64_t q, const uint64_t* after = nullptr) {
    const HbImage& img = d.img;
    const uint64_t end = regionEnd(d);
    if (q >= end || img.at(q) != HISTBUF_MARKER) return false;
    const SEntry e{&img, static_cast<uint32_t>(q)};
    if (e.hasData() > 1 || !isKnownEntryId(e.entryId())) return false;
    const uint64_t len = calcLengthOfEntry(d.ctx, e);
    if (len < 5 || len > end - q) return false;
    if (len == end - q) return true;
    const uint32_t w = img.at(q + len);
    if (w == HISTBUF_MARKER || w == HISTBUF_VALIDITY_FLAG) return true;
    const uint64_t ticks = static_cast<uint64_t>(e.ticksHigh()) << 32 | e.ticksLow();
    return after && ticks >= *after && ticks - *after < TRUSTED_TICK_SPAN;
}

// What a search for a trusted entry found.
struct Found {
    enum class Kind { Entry, Flag, Nothing } kind;
    uint64_t at;      // the entry, or the validity flag
    uint32_t passed;  // words passed over before it
};

// The first trusted entry from word `from` on (that word included), within `count` words; a
// wrapped ring is followed across its wrap point. The validity flag ends the search unless the
// freeze failed (the flag is then distrusted, as the walk distrusts it).
Found findTrustedEntry(const Dump& d, uint64_t from, uint32_t count) {
    const uint64_t end = regionEnd(d);
    const bool ring = d.si.wrapOffset != 0 && !d.ctx.opt.streamMode;
    uint64_t q = from;
    for (uint32_t k = 0; k < count; ++k, ++q) {
        if (q >= end) {
            if (!ring) break;
            q = d.ringStart;
        }
        if (d.img.at(q) == HISTBUF_VALIDITY_FLAG && !d.ctx.corrInfo.freezeBroken) return {Found::Kind::Flag, q, k};
        if (trustedEntry(d, q, d.decodedWhole ? &d.lastTicks : nullptr)) return {Found::Kind::Entry, q, k};
    }
    return {Found::Kind::Nothing, q, count};
}

// The header lines, the time base and the target of the dump.
void printDumpInfo(Dump& d, const char* fileName) {
    Writer& out = d.ctx.out;
    printHeader(d, fileName);
    if (!d.ctx.opt.streamMode) checkHbVersion(out, d.si);
    setTickFrequency(d, d.si);
    out.printf("%d words read from file: %s\n", static_cast<int>(d.nWords), fileName);
    out.printf("max. trace length (words): %d\n", static_cast<int>(d.si.maxTraceLength));
    out.printf("Target SW Version: %s\n", d.si.targetSwVersion);
    d.ctx.stateInfo = &d.si;
    d.ctx.time.UTCDisplayTimeInfo(&d.si);
}

// The System Component type (from -SC, else the first version text that names one) and, for PHY
// or a -csv path, PhyTxLog.csv.
void setUpSystemComponent(Dump& d) {
    Session& run = d.ctx.run;
    if (run.scType == ScType::Unknown)
        run.scType = setSCType_from_versionString(d.si.targetSwVersion, d.si.sharedObjectName);
    if (run.scType == ScType::PHY || d.ctx.opt.csvGiven) run.csvOk = parsePhyTxLog(run);
    print_Quarnel_SC_behaviour(d.ctx.out, run.scType);
}

// A DSP buffer registered with LOM starts with a header of startOffset bytes: printed, and its
// words taken from the words to decode. Returns its length in bytes (0 without one).
uint32_t skipLomHeader(Dump& d) {
    if (d.si.startOffset < 2 || d.ctx.run.isARM) return 0;
    Writer& out = d.ctx.out;
    const HbImage& im = d.img;
    out.printf("LOM registered History Buffer. Length of Header Info: %d Bytes\n", static_cast<int>(d.si.startOffset));
    out.printf("EBrowserObjectName: 0x%08x\n", im.at(0));
    out.printf("year.month.day:    %4d.%2d.%2d\n", im.at(1), im.at(2), im.at(3));
    out.printf("hour.min.sec.msec: %4d.%2d.%2d.%3d\n", im.at(4), im.at(5), im.at(6), im.at(7));
    out.printf("ticks:                0x%8x - %u\n\n", im.at(8), im.at(8));
    const uint32_t lomWords = d.si.startOffset / 4;
    d.nWords = d.nWords > lomWords ? d.nWords - lomWords : 0;
    return d.si.startOffset;
}

// The ring offsets must lie inside the dump; a dump of nothing but the State Info ends here.
void checkRingOffsets(Dump& d) {
    Writer& out = d.ctx.out;
    const uint32_t words = d.img.size();
    if (words <= d.si.currOffset) {
        out.printf("Incompatible file sizes: offset: %x fSizeInU32Words %x\n", d.si.currOffset, words);
        out.line("Program terminated");
        quit(-1);
    }
    if (words == STATEINFO_WORDS) {
        out.line("\nThis History Buffer binary contains only the State Info: no information about traces has been "
                 "found. Exiting.");
        quit(0);
    }
    if (d.si.wrapOffset != 0 && d.si.wrapOffset >= d.stateInfoIndex) {
        out.printf("\nHistory Buffer corrupted: the wrapOffset: 0x%08x is beyond the beginning of the State Info: "
                   "0x%08x. Exiting.\n",
                   d.si.wrapOffset, d.stateInfoIndex);
        quit(-1);
    }
    if (d.si.wrapOffset != 0 && d.si.wrapOffset <= d.si.startOffset) {
        out.printf("\nHB wrapOffset: 0x%08x is not valid, bacause it is not between startOffset: 0x%08x and "
                   "beginning of State Info: 0x%08x. Exiting.\n",
                   d.si.wrapOffset, d.si.startOffset, d.stateInfoIndex);
        quit(-1);
    }
}

// The validity flag at currOffset tells whether the freeze worked. Without it the walk starts at
// the top and distrusts the flag (or, under -s, the run ends). Returns true when the walk starts
// at the top of the buffer, false when it starts at the oldest entry of a wrapped ring.
bool checkValidityFlag(Dump& d) {
    Writer& out = d.ctx.out;
    const RunOptions& opt = d.ctx.opt;
    const uint32_t flag = d.img.at(d.si.currOffset);
    if (flag != HISTBUF_VALIDITY_FLAG && !opt.streamMode) {
        out.printf("No validity flag: %x expected flag: %x\n", flag, HISTBUF_VALIDITY_FLAG);
        out.printf("currOffset: %x  wrapOffset: %x\n", d.si.currOffset, d.si.wrapOffset);
        if (opt.strict) {
            out.line("HB corrupted, potential error: Freeze mechanism doesn't work. Program terminated due to "
                     "strict option");
            quit(-1);
        }
        out.line("HB corrupted, potential error: Freeze mechanism doesn't work. Start analysis at top of HB:\n");
        if (d.si.wrapOffset) d.ctx.corrInfo.savedWrapOffset = d.si.wrapOffset;
        d.ctx.corrInfo.freezeBroken = 1;
        d.si.wrapOffset = 0;
        writeStateInfoWord(d, SI_WRAP_OFFSET, 0);
        return true;
    }
    return d.si.wrapOffset == 0 || opt.streamMode;
}

// The first entry: at the top (after a LOM header), where a stream file's first marker is, or in
// a wrapped ring the first marker after the newest entry.
void findFirstEntry(Dump& d, bool fromTop) {
    Writer& out = d.ctx.out;
    const uint32_t words = d.img.size();
    if (fromTop) {
        uint32_t j = d.ctx.startOffset / 4;
        if (j < words && d.img.at(j) == HISTBUF_MARKER) {
            d.start = j;
        } else if (!d.ctx.opt.streamMode && d.ctx.opt.resync) {
            out.line("\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the "
                     "HB\n");
            const Found f = findTrustedEntry(d, j, d.nWords);
            if (f.kind != Found::Kind::Entry) noMarkerAtStart(out, j, d.img);
            d.start = static_cast<uint32_t>(f.at);
            d.nWords -= f.passed;
            d.ctx.corrInfo.reconstructions += 1;
            d.ctx.run.losses.damageWords += f.passed;
            d.ctx.run.losses.damageStretches += 1;
        } else if (!d.ctx.opt.streamMode) {
            noMarkerAtStart(out, j, d.img);
        } else {
            out.line("No entry marker: searching for a new valid one.");
            d.start = j;
            for (uint32_t i = 0; i < d.nWords && i < words; ++i) {
                if (d.img.at(i) == HISTBUF_MARKER) {
                    out.printf("\n\nFOUND A HISTORY BUFFER 'MARKER' AT POSITION %u. START DECODING\n\n", i);
                    d.start = i;
                    break;
                }
            }
        }
        return;
    }
    uint64_t p = d.si.currOffset;
    bool found = false;
    // The oldest entry may have been overwritten in part: under --resync it must be one to trust,
    // as long as there is one (else the first marker, as without it).
    for (int pass = d.ctx.opt.resync ? 0 : 1; pass < 2 && !found; ++pass) {
        p = d.si.currOffset;
        for (uint32_t tried = 0; tried < words && !found; ++tried) {
            if (++p > d.si.wrapOffset) p = 0;
            found = pass == 0 ? trustedEntry(d, p) : d.img.at(p) == HISTBUF_MARKER;
        }
    }
    if (!found) noMarkerAtStart(out, p, d.img);
    d.start = static_cast<uint32_t>(p);
}

// Returns false when the dump has nothing to walk (a stream file too short for its State Info area).
bool setUp(Dump& d, const char* fileName) {
    const bool stream = d.ctx.opt.streamMode;
    const uint32_t words = d.img.size();
    if (words < STATEINFO_WORDS && stream) {
        d.ctx.out.printf("Stream file %s holds %u words, fewer than the %u words of the State Info area: nothing "
                         "to decode.\n",
                         fileName, words, STATEINFO_WORDS);
        return false;
    }
    d.stateInfoIndex = words >= STATEINFO_WORDS ? words - STATEINFO_WORDS : 0;
    if (!stream) checkStateInfoMagic(d);
    d.si = readStateInfo(d.img, d.stateInfoIndex);
    d.ctx.startOffset = d.si.startOffset;
    d.nWords = d.si.wrapOffset ? d.si.wrapOffset : d.stateInfoIndex;
    if (stream) streamStateInfo(d);

    printDumpInfo(d, fileName);
    openTargetImage(d, fileName);
    setUpSystemComponent(d);
    d.ctx.corrInfo = SCorrInfo{};
    d.ctx.time.tickSync.preScanDone = 0;
    const uint32_t lomLength = skipLomHeader(d);
    checkRingOffsets(d);
    findFirstEntry(d, checkValidityFlag(d));
    d.ringStart = lomLength / 4;
    if (Timeline* tl = d.ctx.run.timeline.get()) tl->beginDump(d.ctx, fileName, dspName(d.si.dspType));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Walk

// A decoder's step as the walk takes it: the words to move on, and whether they count from the
// word after the marker (an unknown entry's search starts there).
struct WalkStep {
    int64_t n;     // words consumed (< 0, or 0 but after an unknown entry: no usable next position)
    bool unknown;  // the count starts one word after the marker
    bool search;   // --resync: the decoder asked for the next entry, which the walk looks for
};

WalkStep dispatch(Dump& d, const SEntry& e, const EntryKind& kind) {
    const Step s = kind.decode(d.ctx, e, kind);
    if (s.kind == Step::Kind::Words) return {s.words, false, false};
    // Under --resync the walk looks for the next entry it can trust itself.
    if (d.ctx.opt.resync) return {0, s.skip != 0, true};
    return {getNextValidEntry(d.img, e.pos + s.skip, d.nWords, d.si.wrapOffset), s.skip != 0, false};
}

// The same, feeding the timeline the entry, its row and the text its decoder wrote.
WalkStep dispatchToTimeline(Dump& d, const SEntry& e, const EntryKind& kind, Timeline& tl) {
    tl.beginEntry();
    const WalkStep s = dispatch(d, e, kind);
    tl.endEntry(d.ctx, e, kind);
    return s;
}

// Looks ahead from the first entry for a tick-sync entry, so that LTE timestamps are known from
// the first line on. Under --resync it goes on past damage as the walk does.
void preScan(Dump& d, uint32_t first) {
    Writer& out = d.ctx.out;
    const HbImage& img = d.img;
    const uint32_t wrap = d.si.wrapOffset;
    const bool resync = d.ctx.opt.resync;
    uint64_t p = first;
    uint32_t left = d.nWords;
    int64_t n = 0;
    bool cont = true;
    // Under --resync: on at the next entry to trust after the one at p, which had `leftAtP` words
    // from it on; false when there is none.
    auto resyncAfter = [&](uint32_t leftAtP) {
        if (leftAtP < 2) return false;
        const Found f = findTrustedEntry(d, p + 1, leftAtP - 1);
        if (f.kind != Found::Kind::Entry) return false;
        left = leftAtP - 1 - f.passed;
        p = f.at;
        n = 1;
        return true;
    };
    for (;;) {
        SEntry e{&img, static_cast<uint32_t>(p)};
        const uint32_t leftAtP = left;
        uint64_t next;
        if (e.entryId() == EID_TICK_SYNC) {
            d.ctx.time.handleTickSyncEvent(1, e);
            next = p;
            cont = false;
        } else {
            if (resync && (!d.ctx.isPHY() || (e.entryId() == EID_LOG_EVENT && !d.ctx.run.csvOk))) {
                // Marker to marker, but only to markers of entries that can be trusted.
                if (!resyncAfter(leftAtP)) return;
                continue;
            }
            if (!d.ctx.isPHY() || (e.entryId() == EID_LOG_EVENT && !d.ctx.run.csvOk))
                n = getNextValidEntry(img, e.pos, left, wrap);
            else
                n = calcLengthOfEntry(d.ctx, e);
            if (n == -1) {
                out.printf("HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: %d, no timeSync found\n\n",
                            static_cast<int>(left));
                return;
            }
            // A length beyond the words left has no next entry to look at.
            if (n > left) {
                if (resync && resyncAfter(leftAtP)) continue;
                return;
            }
            left -= static_cast<uint32_t>(n);
            next = p + static_cast<uint64_t>(n);
        }
        if (wrap != 0 && next >= wrap) next = d.ringStart;
        if (wrap == 0 && next >= d.si.currOffset) {
            cont = false;
            if (img.at(next) != HISTBUF_VALIDITY_FLAG) out.text("No HISTBUF_VALIDITY_FLAG detected. ");
        }
        uint32_t w = img.at(next);
        if (w == HISTBUF_MARKER) {
            if (left == 0) return;
            if (n == 0) {
                if (resync && resyncAfter(leftAtP)) continue;
                out.line("Neither HISTBUF_VALIDITY_FLAG nor HISTBUF_MARKER found in remainingWordsToSearch in Hb, "
                          "no timeSync found\n");
                return;
            }
            if (!cont) return;
            p = next;
        } else if (w == HISTBUF_VALIDITY_FLAG) {
            return;
        } else if (resync && cont) {
            if (!resyncAfter(leftAtP)) return;
        } else {
            out.line("History Buffer corrupt, no HISTBUF_MARKER found where it was expected. NO LTE Timestamps "
                      "possible, only ticks\n");
            return;
        }
    }
}

void endOfSearch(Writer& out, int64_t r, uint64_t pos) {
    if (r < 0)
        out.printf("\nHISTBUF_VALIDITY_FLAG reached while searching for the entry after word %llu: end of the "
                    "History Buffer.\n",
                    static_cast<unsigned long long>(pos));
    else
        out.printf("\nNo further HISTBUF_MARKER found after word %llu: end of decoding.\n",
                    static_cast<unsigned long long>(pos));
}

// The walk ended at damage with words left: said on the error stream too, where a user who
// redirected the text sees it. The words left count from the damaged word `at` on.
void stoppedAtDamage(Dump& d, uint64_t at) {
    if (d.nWords > 1)
        d.ctx.run.err.printf("quarnel: warning: decoding stopped at damage at word %llu; %u words after it were not "
                             "decoded (--resync decodes past it)\n",
                             static_cast<unsigned long long>(at), d.nWords - 1);
}

// --resync: instead of ending at damage, goes on at the first entry to trust from word `from` on,
// `from` having `left` words to decode from it on; the design's reconstruction text and counts
// (`announce`: the text, when the decoder did not say already why it searches). The first
// `claimed` words searched belong to the entry decoded last and are not counted as lost. False,
// after the text that says why, when no entry is left.
// A reconstruction, with or without --resync: its announcement, its end when nothing is found,
// and its count once it found an entry.
void announceReconstruction(Dump& d) {
    if (Timeline* tl = d.ctx.run.timeline.get()) tl->reconstruction();
    d.ctx.out.line("\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the "
                   "HB\n");
}

void nothingToReconstruct(Dump& d) {
    Writer& out = d.ctx.out;
    out.line("Corrupted HB, nothing for reconstruction found");
    out.line("Potentionally the end of HB has been reached");
    out.printf("nWords left: %d  number of reconstructions: %d\n", static_cast<int>(d.nWords),
               d.ctx.corrInfo.reconstructions);
}

void countReconstruction(Dump& d) {
    SCorrInfo& corrInfo = d.ctx.corrInfo;
    corrInfo.reconstructions += 1;
    if (corrInfo.reconstructions == 1 && corrInfo.savedWrapOffset != 0)
        d.ctx.out.line("probably the following data belongs to the beginning of HB\n");
}

bool resyncFrom(Dump& d, uint64_t& pos, uint64_t from, uint32_t left, bool announce = true, uint32_t claimed = 0) {
    if (announce) announceReconstruction(d);
    const Found f = findTrustedEntry(d, from, left);
    d.nWords = left - f.passed;
    d.ctx.run.losses.damageWords += f.passed > claimed ? f.passed - claimed : 0;
    d.ctx.run.losses.damageStretches += 1;
    if (f.kind == Found::Kind::Flag) {
        endOfSearch(d.ctx.out, -1, from);
        return false;
    }
    if (f.kind == Found::Kind::Nothing) {
        nothingToReconstruct(d);
        return false;
    }
    pos = f.at;
    if (announce) countReconstruction(d);
    return d.nWords != 0;
}

// --resync: whether the entry at `pos`, which its decoder says takes `n` words, claims words it
// cannot have: more than are left, past the end of the ring (an entry never runs across the wrap
// point), or words that hold an entry that can be trusted (its length was changed into a later
// entry's: those entries would be printed as its data).
bool lengthIsDamaged(const Dump& d, uint64_t pos, int64_t n) {
    if (n > d.nWords || static_cast<uint64_t>(n) > regionEnd(d) - pos) return true;
    for (uint64_t q = pos + 1; q < pos + static_cast<uint64_t>(n); ++q)
        if (d.img.at(q) == HISTBUF_MARKER && trustedEntry(d, q)) return true;
    return false;
}

void walk(Dump& d) {
    Writer& out = d.ctx.out;
    STickSyncState& tickSync = d.ctx.time.tickSync;
    SCorrInfo& corrInfo = d.ctx.corrInfo;
    const HbImage& img = d.img;
    const bool resync = d.ctx.opt.resync;
    uint64_t pos = d.start;
    Timeline* const timeline = d.ctx.run.timeline.get();
    if (resync && img.at(pos) != HISTBUF_MARKER && !resyncFrom(d, pos, pos, d.nWords)) return;
    SEntry first{&img, static_cast<uint32_t>(pos)};
    bool firstIsSync = first.entryId() == EID_TICK_SYNC;

    if (!tickSync.preScanDone && !firstIsSync && !tickSync.synced) {
        if (img.at(pos) != HISTBUF_MARKER) {
            out.line("History buffer corrupted, program terminated!");
            quit(-1);
        }
        preScan(d, static_cast<uint32_t>(pos));
    }
    if (!tickSync.preScanDone && !tickSync.synced && !firstIsSync) {
        if (d.si.tickSyncValid) {
            out.line("The only tick synchronisation entry found at buffer end.");
            d.ctx.time.handleTickSync(0, d.si.tickSyncTicks, 0, d.si.tickSyncTime);
        } else {
            out.line("No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks "
                      "only.\n");
        }
    }

    for (;;) {
        tickSync.preScanDone = 1;
        if (img.at(pos) != HISTBUF_MARKER) {
            if (resync) {
                if (!resyncFrom(d, pos, pos, d.nWords)) return;
                continue;
            }
            out.line("History buffer corrupted, no HISTBUF_MARKER detected at the beginning of History Buffer Entry, "
                      "EXITING!");
            quit(-1);
        }
        SEntry e{&img, static_cast<uint32_t>(pos)};
        e.end = entryExtent(d.ctx, e);
        const EntryKind& kind = entryKind(e.entryId());
        // Without --timeline this is the one added branch per entry.
        WalkStep s = timeline ? dispatchToTimeline(d, e, kind, *timeline) : dispatch(d, e, kind);
        if (s.search) {
            // The decoder skipped its entry (an unknown EntryId, a log event without its table): on at
            // the next entry to trust after the words it skipped.
            const uint32_t skip = s.unknown ? 1 : 0;
            if (d.nWords <= skip + 1 || !resyncFrom(d, pos, pos + skip + 1, d.nWords - skip - 1, !s.unknown))
                return;
            continue;
        }
        // An unknown entry whose search found nothing still steps over its marker word.
        if (s.n < 0 || (s.n == 0 && !s.unknown)) {
            endOfSearch(out, s.n, pos);
            return;
        }
        if (resync && lengthIsDamaged(d, pos, s.n)) {
            // What follows its marker is searched, the words it claimed included.
            if (d.nWords <= 1 || !resyncFrom(d, pos, pos + 1, d.nWords - 1)) return;
            continue;
        }
        if (s.n > d.nWords) {
            out.printf("\nThe entry at word %llu takes %lld words, more than the %u words left to decode: end of "
                        "decoding.\n",
                        static_cast<unsigned long long>(pos), static_cast<long long>(s.n), d.nWords);
            stoppedAtDamage(d, pos);
            return;
        }
        d.nWords -= static_cast<uint32_t>(s.n);
        uint64_t next = pos + (s.unknown ? 1 : 0) + static_cast<uint64_t>(s.n);
        bool cont = true;
        if (d.ctx.opt.streamMode) {
            if (d.nWords == 0) return;
        } else if (d.si.wrapOffset != 0) {
            if (next >= d.si.wrapOffset) next = d.ringStart;
            // Nothing consumed and wrapped back onto the same entry: it would repeat forever.
            if (s.n == 0 && next == pos) {
                endOfSearch(out, 0, pos);
                return;
            }
        } else {
            cont = next < d.si.currOffset || corrInfo.freezeBroken;
        }

        uint32_t w = img.at(next);
        bool reconstruct = false;
        if (w == HISTBUF_VALIDITY_FLAG) {
            if (!corrInfo.freezeBroken) {
                out.line("\nHistory Buffer end successfully detected, EXITING!");
                return;
            }
            reconstruct = true;
        } else if (w == HISTBUF_MARKER) {
            if (resync) {
                d.decodedWhole = true;
                d.lastTicks = static_cast<uint64_t>(e.ticksHigh()) << 32 | e.ticksLow();
            }
            pos = next;
            if (d.nWords == 0 || !cont) return;
            continue;
        } else if (resync && cont) {
            // The entry's length may be what is damaged: the words it claimed are searched too.
            const uint32_t claimed = static_cast<uint32_t>(s.n) - 1;
            if (!resyncFrom(d, pos, pos + 1, d.nWords + claimed, true, claimed)) return;
            continue;
        } else if (corrInfo.freezeBroken || d.ctx.opt.streamMode) {
            reconstruct = true;
        } else {
            out.printf("\nHistory Buffer corruption detected, first u32 word 0x%08x not equal to HISTBUF_MARKER "
                        "0x%08x, EXITING!\n",
                        w, HISTBUF_MARKER);
            if (e.entryId() == EID_LOG_EVENT)
                out.line("...probably a result of .csv file not used during the application build of DL_PHY");
            stoppedAtDamage(d, next);
            return;
        }

        if (reconstruct && resync) {
            // The validity flag of a failed freeze: distrusted, as without --resync.
            if (!resyncFrom(d, pos, next, d.nWords)) return;
            continue;
        }
        if (reconstruct) {
            announceReconstruction(d);
            int r = next <= UINT32_MAX ? getNextValidEntry(img, static_cast<uint32_t>(next), d.nWords, d.si.wrapOffset)
                                       : 0;
            if (r == 0) {
                nothingToReconstruct(d);
                return;
            }
            if (r < 0) {
                endOfSearch(out, r, next);
                return;
            }
            next += static_cast<uint64_t>(r);
            d.nWords -= static_cast<uint32_t>(r);
            pos = next;
            countReconstruction(d);
            if (d.nWords == 0 || !cont) return;
        }
    }
}

}  // namespace

void decodeOneDump(Session& run, HbImage& img, const char* fileName) {
    Dump d(run, img);
    // The image is released however the dump ends.
    struct ImageRelease {
        Target& t;
        ~ImageRelease() {
            if (t.image) releaseOutFile(t.image);
        }
    } release{d.ctx.target};
    if (setUp(d, fileName)) walk(d);
    Writer& out = d.ctx.out;
    if (d.ctx.corrInfo.reconstructions != 0) {
        out.text("\nThis HB has some corrupted Entries that have been skipped.");
        out.printf("\nNumber of reconstruction(s):%d nWords left:%u\n", d.ctx.corrInfo.reconstructions, d.nWords);
    }
    out.line("Program finished");
    if (run.timeline) run.timeline->endDump(d.ctx);
    run.time.endDump();
}
