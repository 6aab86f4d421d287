// Message catalogue: identifier -> message name and structure name.
#pragma once

#include <cstdint>

// Room for the generated name of an unknown identifier ("UnknownMsg, msgId: ...").
struct MsgNameBuf {
    char text[96];
};
// Message and structure name of an identifier; in a PHY run the DL PHY names take precedence. An
// unknown identifier gets a generated name written into `unknown`.
void getMsgStrings(uint32_t id, bool phy, MsgNameBuf& unknown, const char** msgName, const char** structName);
void redef_DL_PHY_msgStrings(uint32_t id, const char** msgName, const char** structName);
