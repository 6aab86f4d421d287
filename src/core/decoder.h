// One dump from file to summary: loading, set-up and entry walk.
#pragma once

#include "base/reader.h"
#include "dump/context.h"

// Loads a dump file into words (binary or Code Composer ASCII). A file that does not open, is too
// large, or an empty binary dump (after its notice) ends the run.
void loadDump(const char* fileName, bool binary, HbImage& img, Writer& out, Writer& err);

// Decodes one loaded dump: set-up, walk and closing summary, ending with "Program finished".
// Fatal conditions end the run (FatalError).
void decodeOneDump(Session& run, HbImage& img, const char* fileName);
