// Helpers of the formatted and large-data entries, exposed for the tests.
#pragma once

#include <cstdint>

#include "base/reader.h"

struct OutFileData;

// Argument words a large-data expansion takes (data words 1 to 20).
constexpr uint32_t LARGE_DATA_ARGS = 20;

// 0 when `fmt` is acceptable for `nArgs` argument words, 1 when it holds a string conversion
// ("%s" or "%" digits "s"), 2 when the number of format elements differs from `nArgs`.
// `*count` (0 on entry) receives the number of elements found.
int checkFormatSequence(const char* fmt, int nArgs, int* count);

// The format of a large-data entry (at `param`) with each "%s" replaced by the text its argument
// word points to, or turned into "%x" when that text does not fit `len`. `args` receives the
// LARGE_DATA_ARGS argument words that match the conversions left in `buf`; `withoutContents`
// counts the texts looked up in a section without contents in the file. Returns `buf`.
char* getLinearisedString(OutFileData* image, uint32_t loadOffset, const SEntry& e, char* buf, uint32_t len,
                          uint32_t* args, uint64_t& withoutContents);
