// PLACEHOLDER: replaced by the real implementation
#include "entries/formatted.h"
uint32_t printEntry(const SEntry& e, OutFileData*) { return calcLengthOfEntry(e); }
