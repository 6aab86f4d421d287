// Set-up of one dump, before its walk.
#pragma once

#include "core/ring.h"

// Checks the State Info, prints the header, opens the target image, fixes the SC type, checks the
// ring offsets and finds the first entry. Returns false when the dump has nothing to walk (a
// stream file too short for its State Info area). Fatal conditions end the run (FatalError).
bool setUp(Dump& d, const char* fileName);
