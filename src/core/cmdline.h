// Command line, usage text and the System Component type.
#pragma once

#include "core/context.h"

// Fills `opt` from a decoding command line (not -MERGE). Returns 0, or 1 after the usage text or
// the reason on `err`.
int parseCommandLine(int argc, char** argv, RunOptions& opt, Writer& err);
// The SC type a -SC word names; Unknown for any other word.
ScType setSCType_from_cmdLine(const char* value);
// The SC type a target version text names (the shared object libDcmPs.so is MAC).
ScType setSCType_from_versionString(const char* version, const char* sharedObjectName);
void print_Quarnel_SC_behaviour(Writer& out, ScType type);
// Base name of a path: the part after its last '/' or '\'.
const char* baseName(const char* path);
