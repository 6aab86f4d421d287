// PLACEHOLDER: replaced by the real implementation
#include "image/outfile.h"
OutFileData* openOutFile(const char*) { return nullptr; }
char* getStringFromOutFile(OutFileData*, uint32_t, char* buf, uint32_t len) { if (len) buf[0] = 0; return buf; }
void releaseOutFile(OutFileData*) {}
