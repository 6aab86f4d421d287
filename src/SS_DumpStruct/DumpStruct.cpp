// PLACEHOLDER: replaced by the real implementation
#include "SS_DumpStruct/DumpStruct.h"
namespace DumpStruct {
int dumpStruct(FILE*, const void*, const char*, const char*, unsigned int) { return -2; }
int dumpStruct(FILE*, const void*, const char*, unsigned int) { return -2; }
}
