// Set-up of one dump: State Info checks, header, target image, SC type, ring offsets and the
// first entry, leaving the dump ready for its walk.
#include "core/setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/files.h"
#include "core/cmdline.h"
#include "core/preload.h"
#include "core/version.h"
#include "entries/phytxlog.h"
#include "image/outfile.h"
#include "image/provenance.h"
#include "html/html.h"
#include "jsonl/jsonl.h"
#include "summary/summary.h"
#include "timeline/timeline.h"

namespace {

void writeStateInfoWord(Dump& d, uint32_t field, uint32_t value) {
    d.img.set(static_cast<uint64_t>(d.stateInfoIndex) + field, value);
}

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
            t.image = openTargetImageFile(d.ctx.run, t, outName, out);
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
    t.image = openTargetImageFile(d.ctx.run, t, so, out);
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
    if (run.scType == ScType::PHY || d.ctx.opt.csvGiven) run.csvOk = openPhyTxLog(run);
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

}  // namespace

// --task names a task by its symbol: looked up in each dump's image. A name no image holds
// selects nothing, and is said once per dump.
void resolveTaskNames(Dump& d) {
    Selection& sel = d.ctx.run.selection;
    if (sel.unresolvedTasks().empty()) return;
    const OutFileData* image = d.ctx.target.image;
    const uint32_t offset = d.ctx.target.loadOffset;
    std::string why;
    if (!sel.resolveTasks(
            [&](const std::string& name, uint32_t& address) {
                if (!symbolAddress(image, name, &address)) return false;
                address += offset;
                return true;
            },
            why))
        d.ctx.run.err.printf("quarnel: warning: --task: %s%s\n", why.c_str(),
                             image ? " in the target image" : " (no target image is loaded)");
}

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
    resolveTaskNames(d);
    setUpSystemComponent(d);
    d.ctx.corrInfo = SCorrInfo{};
    d.ctx.time.tickSync.preScanDone = 0;
    const uint32_t lomLength = skipLomHeader(d);
    checkRingOffsets(d);
    findFirstEntry(d, checkValidityFlag(d));
    d.ringStart = lomLength / 4;
    if (Timeline* tl = d.ctx.run.timeline.get()) tl->beginDump(d.ctx, fileName, dspName(d.si.dspType));
    if (JsonLines* json = d.ctx.run.json.get()) json->beginDump(d.ctx, fileName, dspName(d.si.dspType));
    if (HtmlViewer* html = d.ctx.run.html.get()) html->beginDump(d.ctx, fileName, dspName(d.si.dspType));
    if (Summary* summary = d.ctx.run.summary.get()) summary->beginDump(d.ctx, fileName);
    return true;
}
