// Formatted, large-data, radio-data, data and unknown entries.
#pragma once

#include <cstdint>

#include "core/hb.h"

struct OutFileData;

uint32_t printEntry(const SEntry& e, OutFileData* image);
