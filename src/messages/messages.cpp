// PLACEHOLDER: replaced by the real implementation
#include "messages/messages.h"
uint32_t printMsg(const SEntry& e, const char*) { return calcLengthOfEntry(e); }
uint32_t printMsgLatencyPoint(const SEntry& e) { return calcLengthOfEntry(e); }
uint32_t printMsgDifference(const SEntry& e) { return calcLengthOfEntry(e); }
