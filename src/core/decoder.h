// One dump from file to summary: loading, set-up and entry walk.
#pragma once

#include <cstdint>

#include "core/hb.h"

// Values the command line gives for the whole run, beside `cmd`.
struct SRunArgs {
    int argc;
    char** argv;
    const char* outName;  // -o: DSP target image
    const char* soName;   // -so: ARM shared object
    char csvPath[512];    // -csv path, empty when not given
};
extern SRunArgs runArgs;

// Loads a dump file into words (binary when cmd.binaryDump, else Code Composer ASCII).
// Ends the program when the file does not open or a binary dump is empty.
void loadDump(const char* fileName, HbImage& img);

// Decodes one dump file: load, set-up, walk and closing summary. Returns after
// "Program finished"; fatal conditions end the program with their status.
void decodeOneDump(const char* fileName);
