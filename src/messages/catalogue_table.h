// The message catalogue's constant table (catalogue_table.cpp), sorted by identifier.
#pragma once

#include <cstddef>
#include <cstdint>

// How a row's struct name follows from its message name. The words of a message name are its
// parts between underscores once a final "_MSG" is cut off; "Capitalised" is first letter upper,
// the rest lower.
enum SMsgRule : uint8_t {
    R_PREFIX,  // first word, "_", the other words capitalised: PHY_CCPCH_SEND_REQ_MSG -> PHY_CcpchSendReq
    R_CAMEL,   // all words capitalised: AIF_TX_CELL_MAP_RESP_MSG -> AifTxCellMapResp
    R_SCAMEL,  // "S" and all words capitalised: API_INET6_CONFIG_REQ_MSG -> SApiInet6ConfigReq
    R_NONE,    // no struct name
    R_VOID,    // "void"
    R_GIVEN,   // a name of its own, kept character for character
};

struct SMsgRow {
    uint32_t id;             // message identifier
    const char* name;        // message name, never empty
    const char* structName;  // payload struct name, may be empty
    SMsgRule rule;           // how structName was formed
};

extern const SMsgRow g_msgTable[];
extern const size_t g_msgTableSize;
