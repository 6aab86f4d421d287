// Command line, usage text and the System Component type.
#pragma once

#include "base/writer.h"
#include "dump/run_options.h"

// What a command line that is not -MERGE asks for.
enum class CmdLine {
    Decode,    // `opt` is filled: decode
    Answered,  // --help or --version: its text is on the output, the run ends with status 0
    Invalid,   // the usage text or the reason is on the error stream, the run ends with status 1
};
// Fills `opt` from a decoding command line (not -MERGE).
CmdLine parseCommandLine(int argc, char** argv, RunOptions& opt, Writer& out, Writer& err);
// The exit status of a command line that decodes nothing.
inline int statusOf(CmdLine c) { return c == CmdLine::Answered ? 0 : 1; }
// The SC type a -SC word names; Unknown for any other word.
ScType setSCType_from_cmdLine(const char* value);
// The SC type a target version text names (the shared object libDcmPs.so is MAC).
ScType setSCType_from_versionString(const char* version, const char* sharedObjectName);
void print_Quarnel_SC_behaviour(Writer& out, ScType type);
// Base name of a path: the part after its last '/' or '\'.
const char* baseName(const char* path);
