// Message catalogue: identifier -> message name and payload struct name.
//
// The rows live in catalogue_table.cpp, sorted by identifier and searched by halves. A PHY
// build reuses seven identifiers for messages of its own; those are redefined here.
#include "messages/catalogue.h"

#include <algorithm>
#include <cstdio>

#include "messages/catalogue_table.h"

namespace {

struct SRedef {
    uint32_t id;
    const char* name;
    const char* structName;
};

const SRedef s_phyRedefs[] = {
    {8745, "RTM_START_SCRIPT_REQ", "RtmStartScriptReq"},
    {32786, "PHY_LocalCellResMaptoAntennasResp", "PHYLocalCellResMaptoAntennasResp"},
    {61441, "WakeUp", "WakeUp"},
    {61443, "HISTBUF_START_TRIGGER_MSG", "HistbufStartTriggerMsg"},
    {61444, "HISTBUF_STOP_TRIGGER_MSG", "HistbufStopTriggerMsg"},
    {61445, "HISTBUF_START_START_STOP_TRIGGER_MSG_ACK", "HistbufStartStartStopTriggerMsgAck"},
    {61448, "HISTBUF_RESET_TRIGGER_MSG", "HistbufResetTriggerMsg"},
};

}  // namespace

void redef_DL_PHY_msgStrings(uint32_t id, const char** msgName, const char** structName) {
    for (const SRedef& r : s_phyRedefs) {
        if (r.id == id) {
            *msgName = r.name;
            *structName = r.structName;
            return;
        }
    }
}

void getMsgStrings(uint32_t id, bool phy, MsgNameBuf& unknown, const char** msgName, const char** structName) {
    const char* name = "";
    const char* sName = "";
    const SMsgRow* end = g_msgTable + g_msgTableSize;
    const SMsgRow* row = std::lower_bound(g_msgTable, end, id,
                                          [](const SMsgRow& r, uint32_t v) { return r.id < v; });
    if (row != end && row->id == id) {
        name = row->name;
        sName = row->structName;
    }
    if (phy) redef_DL_PHY_msgStrings(id, &name, &sName);
    if (name[0] == '\0') {
        snprintf(unknown.text, sizeof unknown.text, "UnknownMsg, msgId: %d 0x%x", static_cast<int>(id), id);
        name = unknown.text;
    }
    if (msgName) *msgName = name;
    if (structName) *structName = sName;
}
