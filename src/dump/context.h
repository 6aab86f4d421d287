// The state a decoding run carries, as objects handed down instead of globals:
//   RunOptions   what the command line asked for (dump/run_options.h)
//   Session      one run over one dump or a stream of dumps: the output sinks, the time base, the
//                System Component type, the PhyTxLog table, the structure dumper's image cache
//   DumpContext  one dump: its State Info, corruption state, start offset and target image
#pragma once

#include <cstdint>
#include <memory>

#include "base/fatal.h"
#include "base/reader.h"
#include "base/writer.h"
#include "dump/run_options.h"
#include "dump/selection.h"
#include "timebase/timebase.h"

// What a run could not decode, counted as it goes and told on the error stream at its end: the
// decoded text itself says nothing of it that it did not say before.
struct Losses {
    uint64_t damageWords = 0;           // words passed over at damage to reach an entry that can be trusted
    uint64_t damageStretches = 0;       // stretches of them
    uint64_t logEventsNoTable = 0;      // PHY TX log events not decoded for want of PhyTxLog.csv
    uint64_t tracesNoImage = 0;         // formatted and large-data traces not expanded for want of an image
    uint64_t payloadsNotDumped = 0;     // message payloads not dumped for want of an image or a type
    uint64_t formatsOutside = 0;        // formatted traces whose format address lies outside the image
    uint64_t textsWithoutContents = 0;  // texts looked up in a section without contents in the image file
};

struct OutFileData;
struct PhyTxLogTable;
struct Preloads;
class Timeline;
class JsonLines;
class HtmlViewer;
class Summary;
namespace DumpStruct {
class Dumper;
}

struct Session {
    // With `timeline`, the entries also go there as a timeline (Trace Event Format); with `json`,
    // as JSON Lines; with `html`, into the offline viewer page.
    Session(const RunOptions& options, Writer& out, Writer& err, Writer* timeline = nullptr, Writer* json = nullptr,
            Writer* html = nullptr);
    ~Session();

    const RunOptions& opt;
    Writer& out;  // decoded text
    Writer& err;  // diagnostics
    std::unique_ptr<Timeline> timeline;  // the second output, fed once per entry; null when not asked
    std::unique_ptr<JsonLines> json;     // the JSON Lines output; null when not asked
    std::unique_ptr<HtmlViewer> html;    // the offline viewer page; null when not asked
    std::unique_ptr<Summary> summary;    // the crash summary (--summary); null when not asked
    TimeBase time;
    ScType scType;                       // from -SC, else from the first version text that names one
    bool isARM = false;                  // an ARM target was seen in this run (never reset)
    bool csvOk = true;                   // the last PhyTxLog.csv load succeeded
    std::shared_ptr<PhyTxLogTable> csv;  // the loaded table (empty until one is loaded)
    // What the run borrows instead of loading it itself (core/preload.h): null for a run of its own.
    Preloads* preloads = nullptr;
    std::unique_ptr<DumpStruct::Dumper> dumper;  // DWARF images read so far, for message payloads
    Losses losses;                               // of every dump of the run
    Selection selection;  // the command line's, its task names resolved in each dump's image
    // The last entry decoded while selecting, with the tick frequency of its dump (for --last).
    struct Last {
        bool seen = false;
        EntryTime time;
        double frequencyMHz = 0;
    } last;
};

// The walk's corruption state, cleared by every dump set-up.
struct SCorrInfo {
    int freezeBroken = 0;          // no validity flag at currOffset: walk from the top, distrust the flag
    uint32_t savedWrapOffset = 0;  // wrapOffset before the freeze failure, 0 if none
    int reconstructions = 0;       // successful marker searches plus skipped unknown entries
};

struct FormatCache;

// The target image of a dump: where format strings and message layouts come from.
struct Target {
    OutFileData* image = nullptr;     // loaded image, or null
    const char* imagePath = nullptr;  // its file for the structure dumper, or null
    uint32_t loadOffset = 0;          // load offset of a matched ARM shared object
    bool isARM = false;               // ARM target: texts name the shared object
    std::shared_ptr<FormatCache> formats;  // the image's formats taken apart so far (entries/formatted.cpp)
    // A borrowed image (core/preload.h) is not released at the dump's end; its formats go back here.
    std::shared_ptr<FormatCache>* borrowedFormats = nullptr;
};

struct DumpContext {
    DumpContext(Session& session) : run(session), out(session.out), opt(session.opt), time(session.time) {}

    Session& run;
    Writer& out;
    const RunOptions& opt;
    TimeBase& time;
    Target target;
    const SStateInfo* stateInfo = nullptr;  // set once the State Info is read
    SCorrInfo corrInfo;
    uint32_t startOffset = 0;  // State Info startOffset (0 in stream mode)

    // Largest acceptable data length, from the State Info (0 before one is known).
    uint32_t maxTraceLength() const { return stateInfo ? stateInfo->maxTraceLength : 0; }
    bool isPHY() const { return run.scType == ScType::PHY; }
};
