// Message entries: received and sent messages, latency points, message differences.
#pragma once

#include <cstdint>

#include "core/hb.h"

uint32_t printMsg(const SEntry& e, const char* imagePath);
uint32_t printMsgLatencyPoint(const SEntry& e);
uint32_t printMsgDifference(const SEntry& e);
