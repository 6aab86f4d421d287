// Prints a block of bytes as a named structure type of the target, from the image's DWARF data.
#pragma once

#include <cstdio>

namespace DumpStruct {

// 0 printed completely, -3 data ended first (" = ...STOP"), -2 no such name, -1 error.
int dumpStruct(FILE* out, const void* data, const char* structName, const char* executableName,
               unsigned int dataLength);
int dumpStruct(FILE* out, const void* data, const char* structName, unsigned int dataLength);

}  // namespace DumpStruct
