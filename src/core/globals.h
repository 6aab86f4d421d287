// Run-wide records shared by the decoder core and the entry decoders.
#pragma once

#include <cstdint>

#include "core/hb.h"

// Run options from the command line; zero at start.
struct SCmd {
    int binaryDump;    // 1: raw binary dump (-b), 0: Code Composer ASCII (-c)
    int syncInfo;      // -g: print a line for every tick-sync entry
    int dumpArgIndex;  // index in argv of the dump file name (0: none given)
    int strict;        // -s: stop when the freeze mechanism failed
    int noStructDump;  // -d: no symbolic dump of message payloads
    int streamMode;    // -t: stream mode
    int streamFiles;   // -n: stream files to decode (1 after parsing unless -t -n >= 2)
    int csvGiven;      // -csv: a PhyTxLog.csv path was given and opens
};
extern SCmd cmd;

// System Component type: 0 unknown, 1 PHY, 2 TUP, 3 MAC.
extern int g_SCType;

// The walk's corruption state, cleared by every dump set-up.
struct SCorrInfo {
    int freezeBroken;          // no validity flag at currOffset: walk from the top, distrust the flag
    uint32_t savedWrapOffset;  // wrapOffset before the freeze failure, 0 if none
    int reconstructions;       // successful marker searches plus skipped unknown entries
};
extern SCorrInfo corrInfo;

extern int g_isARM;                    // an ARM target was seen in this run (never reset)
extern uint32_t g_sharedObjectOffset;  // load offset of the ARM shared object (-so matched)

// The State Info of the dump being decoded; set when the UTC reference is printed.
extern const SStateInfo* ptrToStateInfo;

// Largest acceptable data length, from the State Info (0 before one is known).
inline uint32_t maxTraceLength() { return ptrToStateInfo ? ptrToStateInfo->maxTraceLength : 0; }

// Program version and build stamp.
extern const char QuarnelVersionstring[];
extern const char QuarnelBuildDateTime[];
constexpr int QUARNEL_VERSION_MAJOR = 20;
constexpr int QUARNEL_VERSION_MINOR = 0;

// Prints `text` to standard error and ends the program with status 1.
[[noreturn]] void error(const char* text);
