// PLACEHOLDER: replaced by the real implementation
#include "entries/phytxlog.h"
int parsePhyTxLog(char*) { return 0; }
void quarnel_setCsvFoundFlag(bool) {}
uint32_t phyTxLogNumValues(uint32_t) { return 0; }
int printLogEvent(const SEntry& e, uint32_t, uint32_t) { return 5; }
