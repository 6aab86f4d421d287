// PhyTxLog.csv table and PHY TX log events (EntryId 25).
#pragma once

#include <cstdint>

#include "core/hb.h"

// Locates and loads PhyTxLog.csv; `path` is a buffer of at least 512 characters holding the
// -csv path or an empty text. Returns 1 when loaded, 0 when no file was found.
int parsePhyTxLog(char* path);
void quarnel_setCsvFoundFlag(bool found);
// Number of values of a log id (0 for an id without a row or before any table is loaded).
uint32_t phyTxLogNumValues(uint32_t logId);
// Prints one log event; `nWords` words are left to decode from the entry on, `wrapOffset` is the
// ring's wrap index (0 for none). Returns the words to advance, or a marker-search result.
int printLogEvent(const SEntry& e, uint32_t nWords, uint32_t wrapOffset);
