// Command line, run modes and the System Component type.
#pragma once

[[noreturn]] void syntax();
int setSCType_from_cmdLine(const char* value);
int setSCType_from_versionString(const char* version, const char* sharedObjectName);
int getSCType();
void print_Quarnel_SC_behaviour();
// Base name of a path: the part after its last '/' or '\'.
const char* baseName(const char* path);
// Parses the command line and runs the chosen mode; returns the exit status.
int runCommandLine(int argc, char** argv);
