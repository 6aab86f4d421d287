// PLACEHOLDER: replaced by the real implementation
#include "entries/phytrace.h"
#include "core/hb.h"
int printTrace(const SEntry& e) { return static_cast<int>(calcLengthOfEntry(e)); }
