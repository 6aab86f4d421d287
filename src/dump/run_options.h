// What the command line asked for: all that a caller of the library hands it besides the dump.
// Read-only once parsed.
#pragma once

#include <string>
#include <vector>

#include "dump/selection.h"

// System Component of the target; decides how PHY-only entries and messages are read.
enum class ScType : int { Unknown = 0, PHY = 1, TUP = 2, MAC = 3 };

struct RunOptions {
    bool binaryDump = false;    // -b: raw binary dump, else (-c) Code Composer ASCII
    bool syncInfo = false;      // -g: print a line for every tick-sync entry
    bool strict = false;        // -s: stop when the freeze mechanism failed
    bool noStructDump = false;  // -d: no symbolic dump of message payloads
    bool streamMode = false;    // -t: stream mode
    int streamFiles = 1;        // -n: stream files to decode (1 unless -t -n >= 2)
    bool csvGiven = false;      // -csv: a PhyTxLog.csv path was given and opens
    std::string csvPath;        // that path, empty when not given
    std::string outName;        // -o: DSP target image, empty when not given
    std::string soName;         // -so: ARM shared object, empty when not given
    ScType scType = ScType::Unknown;  // -SC
    std::vector<std::string> argv;    // the command line as given, for the header
    int dumpArgIndex = 0;             // index in argv of the dump file name (0: none)
    bool progress = false;            // show a progress line on the error stream (main: when it is a terminal)
    std::string timelinePath;         // --timeline: the timeline file to write, empty when not asked
    std::string jsonPath;             // --json: the JSON Lines file to write ("-": standard output), empty when not asked
    std::string htmlPath;             // --html: the offline viewer page to write, empty when not asked
    std::string summaryPath;          // --summary: the crash summary file to write ("-": standard output), empty when not asked
    // A batch (--batch LIST, or -b given several times with --text DIR; without it a later dump
    // option overrides an earlier one): the list file, the index in argv of every -b or -c value,
    // and the folder of the texts; --json and --summary name folders then.
    std::string batchList;
    std::vector<int> dumpArgs;
    std::string textDir;
    bool isBatch() const { return !batchList.empty() || (dumpArgs.size() > 1 && !textDir.empty()); }
    bool resync = false;              // --resync: at damage, go on at the next entry that can be trusted
    Selection selection;              // --since, --until, --last, --task, --kind: the entries printed
};
