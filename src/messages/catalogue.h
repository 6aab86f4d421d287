// Message catalogue: identifier -> message name and structure name.
#pragma once

#include <cstdint>

void getMsgStrings(uint32_t id, const char** msgName, const char** structName);
void redef_DL_PHY_msgStrings(uint32_t id, const char** msgName, const char** structName);
