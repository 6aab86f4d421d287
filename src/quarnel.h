// The decoding library: what the program, the tests, the benchmarks and the fuzz targets call.
// Nothing here exits or writes anywhere but to the writers it is given; every entry point returns
// the run's exit status (0; 1 for usage, file and memory errors; -1, 255 in the shell, for a dump
// that cannot be decoded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/writer.h"
#include "dump/run_options.h"

struct Preloads;

namespace quarnel {

// What the runs of a batch share: the target images and PhyTxLog.csv, each loaded once at its
// first use, and the structure dumper with its compiled layouts. Every run given it must report
// on the same error writer `err`. A dump decoded with it has the outputs of a run of its own.
class Shared {
public:
    explicit Shared(Writer& err);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    Preloads& preloads() { return *p_; }

private:
    std::unique_ptr<Preloads> p_;
};

// The outputs of a run besides its text, each null when not asked: the timeline (--timeline),
// the JSON Lines (--json) and the crash summary (--summary); and what it shares with other runs.
struct Outputs {
    Writer* timeline = nullptr;
    Writer* json = nullptr;
    Writer* summary = nullptr;
    Writer* html = nullptr;  // the offline viewer page (--html)
    Shared* shared = nullptr;
};

// Decodes one dump held in memory (`name` is the file name the header shows) into `out`, with
// diagnostics on `err`. Stream options (-t) apply as to a single stream file. With `timeline`, the
// timeline of the entries (Trace Event Format JSON, --timeline) is written there too; with `json`,
// the entries as JSON Lines (--json); with `html`, the offline viewer page (--html).
int decodeDump(const RunOptions& opt, std::vector<uint32_t> words, const char* name, Writer& out, Writer& err,
               Writer* timeline = nullptr, Writer* json = nullptr);
int decodeDump(const RunOptions& opt, std::vector<uint32_t> words, const char* name, Writer& out, Writer& err,
               const Outputs& to);

// The decoding run the options name: loads the dump file, or the numbered stream files, and
// decodes them; with `timeline`, one timeline of all of them goes there, with `json` one stream of
// JSON Lines (a dump object and a dump_end object per file).
int runDecode(const RunOptions& opt, Writer& out, Writer& err, Writer* timeline = nullptr, Writer* json = nullptr);
int runDecode(const RunOptions& opt, Writer& out, Writer& err, const Outputs& to);

// Every file the decoding run `opt` names reads: the dump (in stream mode every stream file it
// would list), the images and the places PhyTxLog.csv is looked for. No output may be one of them.
std::vector<std::string> inputsOf(const RunOptions& opt);

// The files the decoding run `opt` writes beside its outputs, each replaced whole by a file of its
// own (the stream list): no output may be one of them either, or its text would go to a file
// that no longer has a name.
std::vector<std::string> workFilesOf(const RunOptions& opt);

// A batch (RunOptions::isBatch): every dump of the list, or of the -b options, decoded as a run of
// its own (`quarnel -b DUMP` and the other options) with the images and PhyTxLog.csv loaded once,
// into DIR/NAME.txt (--text), DIR/NAME.jsonl (--json) and DIR/NAME.json (--summary), NAME the
// dump's file name without its extension; no output may be an input or `standardOutput`. A dump
// that fails is said on `err` ("quarnel: DUMP: ...") and the batch goes on: 0 when every dump was
// decoded with status 0, else 1.
int runBatch(const RunOptions& opt, Writer& err, const FileId& standardOutput);

// Merge mode: `args` are the command-line words from "-MERGE" on; `showProgress` puts a progress
// line on `err` (the program asks for it when standard error is a terminal); `outputs` are files
// the caller writes (its standard output), which the merge refuses to take as inputs. --timeline
// among the options is refused (status 1).
int runMerge(const std::vector<std::string>& args, Writer& out, Writer& err, bool showProgress = false,
             const std::vector<FileId>& outputs = {});

}  // namespace quarnel
