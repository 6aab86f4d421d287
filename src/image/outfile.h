// Target image (TI COFF or ELF) loader and lookup of texts by target address.
#pragma once

#include <cstdint>
#include <string>

struct OutFileData;  // opaque handle of a loaded image

class Writer;

// Opens and loads an image, reporting to `out` (the success line only for a DSP target). A file
// that does not open or is not recognised ends the run (FatalError); returns null when it was
// recognised but could not be read completely.
OutFileData* openOutFile(const char* path, bool isARM, Writer& out);
// The same in two steps, for a caller that loads an image once for many dumps: the load, which
// reports all but the success line, and the success line (said for a DSP target only).
OutFileData* loadOutFile(const char* path, Writer& out);
void tellOutFileLoaded(const OutFileData* image, bool isARM, Writer& out);
// Text at image address `addr`, at most len-1 characters, always terminated; empty when not found,
// when it lies in a section without contents in the file, or when `image` is null.
char* getStringFromOutFile(OutFileData* image, uint32_t addr, char* buf, uint32_t len);
// Whether the text at `addr` is empty because `addr` lies in a section whose contents the file
// does not hold (and in no record of the expanded initialised data); false for a null `image`.
bool inSectionWithoutContents(const OutFileData* image, uint32_t addr);
void releaseOutFile(OutFileData* image);
// Name of a symbol whose value is `addr` (or `addr` with the Thumb bit set); null when the image
// has none or `image` is null. ARM mapping symbols ("$a", "$t", "$d"), section names (".text")
// and empty names are no names.
const char* symbolAtAddress(const OutFileData* image, uint32_t addr);
// The value of the symbol called `name` (the Thumb bit cleared); false when the image has none or
// `image` is null.
bool symbolAddress(const OutFileData* image, const std::string& name, uint32_t* addr);
