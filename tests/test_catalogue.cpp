// Message catalogue: the shape of the constant table, the struct-name rules row by row, the PHY
// redefinitions and the generated names of unknown identifiers.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "messages/catalogue.h"
#include "messages/catalogue_table.h"

namespace {

// Checks the message name table and the lookups built on it. The table tests read the rows
// directly: first order, gaps and unique names, then each struct name, rebuilt from its message
// name by the rule stored in the row. The other tests go through the lookup calls, mostly by way
// of a helper that passes on whether the SC type is 1, the value that switches the PHY names on.
// That SC type is shared state, so a test sets it before its first lookup and the fixture restores
// it afterwards.
int g_SCType = 0;  // the SC type the lookups run with (1: PHY)

// Every test sets the SC type it needs; the previous one is put back afterwards.
class Catalogue : public ::testing::Test {
protected:
    // The pair also works when an ASSERT ends a test early: googletest still runs TearDown then,
    // so a changed SC type can't leak into the next test.
    void SetUp() override { saved_ = g_SCType; }
    void TearDown() override { g_SCType = saved_; }
    int saved_ = 0;
};

struct Names {
    std::string msg, strct;
};

// Both pointers start at a marker text, so a name the call fails to deliver shows up as "not set"
// in the comparison. The result holds std::string copies, made while the local buffer still
// exists; returning the raw pointers could leave a generated name dangling.
Names lookup(uint32_t id) {
    const char* m = "not set";
    const char* s = "not set";
    MsgNameBuf unknown;
    getMsgStrings(id, g_SCType == 1, unknown, &m, &s);
    return {m, s};
}

// The words of a message name: its parts between underscores once a final "_MSG" is removed.
std::vector<std::string> nameWords(std::string name) {
    // The size test must come first: for a name under four characters the unsigned subtraction
    // would wrap and compare would throw.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "_MSG") == 0) name.resize(name.size() - 4);
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t us = name.find('_', start);
        // For the last word us is npos, and substr cuts the huge count to what is left. An empty
        // name still yields one empty word, so w[0] exists for callers.
        words.push_back(name.substr(start, us - start));
        if (us == std::string::npos) break;
        start = us + 1;
    }
    return words;
}

// CPICH becomes Cpich; digits pass through unchanged. The casts to unsigned char matter because
// toupper and tolower are undefined for negative values other than EOF.
std::string capitalised(const std::string& w) {
    std::string c = w;
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<char>(i == 0 ? toupper(static_cast<unsigned char>(c[i]))
                                        : tolower(static_cast<unsigned char>(c[i])));
    return c;
}

TEST_F(Catalogue, TableHasItsRowsRunsAndUniqueKeys) {
    ASSERT_EQ(g_msgTableSize, 1881u);
    EXPECT_EQ(g_msgTable[0].id, 2279u);
    EXPECT_EQ(g_msgTable[g_msgTableSize - 1].id, 64837u);

    // Starts at 1 because the first row opens a run without a gap before it. Each jump of more
    // than one adds another: 2280 is absent, so the row after 2279 begins the second run.
    int runs = 1;
    std::set<std::string> names;
    for (size_t i = 0; i < g_msgTableSize; ++i) {
        const SMsgRow& r = g_msgTable[i];
        ASSERT_NE(r.name, nullptr);
        ASSERT_NE(r.structName, nullptr);
        EXPECT_NE(r.name[0], '\0') << r.id;
        // Identifiers fit in 16 bits, though lookups take 32-bit values.
        EXPECT_LT(r.id, 65536u);
        EXPECT_TRUE(names.insert(r.name).second) << "message name twice: " << r.name;
        if (i > 0) {
            // Strictly ascending: no identifier twice, and the halving search holds.
            ASSERT_GT(r.id, g_msgTable[i - 1].id) << "row " << i;
            if (r.id != g_msgTable[i - 1].id + 1) ++runs;
        }
    }
    EXPECT_EQ(runs, 139);
}

TEST_F(Catalogue, StructNamesFollowTheirRules) {
    std::map<SMsgRule, int> perRule;
    std::map<std::string, int> perStruct;
    for (size_t i = 0; i < g_msgTableSize; ++i) {
        const SMsgRow& r = g_msgTable[i];
        ++perRule[r.rule];
        ++perStruct[r.structName];
        const std::vector<std::string> w = nameWords(r.name);
        std::string all;
        for (const std::string& x : w) all += capitalised(x);
        std::string expected;
        switch (r.rule) {
        case R_PREFIX:
            // The first word keeps its spelling and its underscore: PHY_CCPCH_SEND_REQ_MSG gives
            // PHY_CcpchSendReq.
            expected = w[0] + "_";
            for (size_t k = 1; k < w.size(); ++k) expected += capitalised(w[k]);
            break;
        case R_CAMEL: expected = all; break;
        // MEMORY_DUMP_REQ_MSG gives SMemoryDumpReq.
        case R_SCAMEL: expected = "S" + all; break;
        case R_NONE: expected = ""; break;
        case R_VOID: expected = "void"; break;
        // A given name can't be derived from the message name, so it is compared with itself; the
        // count below is what this test holds such rows to.
        case R_GIVEN: expected = r.structName; break;
        }
        EXPECT_EQ(r.structName, expected) << r.name;
    }
    // The six counts add up to 1881, the size of the table, so moving one row to another rule
    // changes two of them.
    EXPECT_EQ(perRule[R_PREFIX], 825);
    EXPECT_EQ(perRule[R_CAMEL], 244);
    EXPECT_EQ(perRule[R_SCAMEL], 324);
    EXPECT_EQ(perRule[R_NONE], 71);
    EXPECT_EQ(perRule[R_VOID], 18);
    EXPECT_EQ(perRule[R_GIVEN], 399);

    // Equal to the R_NONE and R_VOID counts, which shows that no row of another rule has an empty
    // or void struct name.
    EXPECT_EQ(perStruct[""], 71);
    EXPECT_EQ(perStruct["void"], 18);
    // The empty name and void are left out because their 71 and 18 rows would hide the largest
    // real sharing, 14 messages with one struct.
    int mostShared = 0;
    for (const auto& kv : perStruct)
        if (kv.first != "" && kv.first != "void" && kv.second > mostShared) mostShared = kv.second;
    EXPECT_EQ(mostShared, 14);
}

// Rows spread over the table, one per rule, plus given names that are not identifiers.
TEST_F(Catalogue, RowsAcrossTheTable) {
    // Any value but 1 would do; with 1 the PHY names could replace table rows.
    g_SCType = 0;
    const struct {
        uint32_t id;
        const char* msg;
        const char* strct;
    } cases[] = {
        {2279, "KYLTETIME_TIMEOUT_IND_MSG", "KyLteTimeTimeoutInd"},          // first row
        {2510, "BBBUS_LOOPBACK_REQ_MSG", "BBBusLoopbackReq"},                // given
        {2660, "MEMORY_DUMP_REQ_MSG", "SMemoryDumpReq"},                     // C
        {2698, "KYFILE_SICFTP_TIMEOUT_MSG", ""},                         // N, end of a run
        {2847, "AIF_TX_CELL_MAP_RESP_MSG", "AifTxCellMapResp"},              // B
        {4128, "RTM_RECEIVER_CPID_IND_MSG", "(RTM_MESSAGE_ID_BASE"},         // given, kept as is
        {8449, "PHY_CCPCH_SEND_REQ_MSG", "PHY_CcpchSendReq"},                // no marker
        {32780, "FAULT_MANAGER_INIT_ACK_MSG", "FaultManagerInitAck"},        // B
        {61480, "MH_PCIDRV_TIMEOUT_IND_MSG", "-"},                           // given
        {61568, "MEASUREMENT_TYPE_REGISTER_REQ_MSG", "MeasurementTypeRegisterReq"},
        {64822, "MACHS_SCHEDULED_USERS_IND_MSG", "MACHS_ScheduledUsersInd"}, // single-row run
        {64837, "BB_LOG_COLLECT_ACK_MSG", "BB_LogCollectAck"},               // last row
    };
    for (const auto& c : cases) {
        Names n = lookup(c.id);
        EXPECT_EQ(n.msg, c.msg) << c.id;
        EXPECT_EQ(n.strct, c.strct) << c.id;
    }
}

TEST_F(Catalogue, PhyRedefinesExactlySevenIdentifiers) {
    const struct {
        uint32_t id;
        const char* msg;
        const char* strct;
        const char* phyMsg;
        const char* phyStrct;
    } cases[] = {
        {8745, "PHY_CPICH_SETUP_REQ_MSG", "PHY_CpichSetupReq", "RTM_START_SCRIPT_REQ",
         "RtmStartScriptReq"},
        {32786, "LOCAL_CELL_RES_MAP_TO_ANTENNAS_ACK_MSG", "LocalCellResMapToAntennasAck",
         "PHY_LocalCellResMaptoAntennasResp", "PHYLocalCellResMaptoAntennasResp"},
        {61441, "RACH_ACKNOWLEDGEMENT_STATUS_IND_MSG", "RACH_AcknowledgementStatus", "WakeUp",
         "WakeUp"},
        {61443, "TIMER_SERVER_TIMEOUT_REQ_MSG", "TimerServerTimeoutReq",
         "HISTBUF_START_TRIGGER_MSG", "HistbufStartTriggerMsg"},
        {61444, "TIMER_SERVER_TIMEOUT_CANCEL_REQ_MSG", "TimerServerTimeoutCancelReq",
         "HISTBUF_STOP_TRIGGER_MSG", "HistbufStopTriggerMsg"},
        {61445, "SYSCOM_UDPCP_RX_IND_MSG", "UDPCP_Message",
         "HISTBUF_START_START_STOP_TRIGGER_MSG_ACK", "HistbufStartStartStopTriggerMsgAck"},
        {61448, "IPDRIVER_TIMEOUT_IND_MSG", "SIPDriverTimeOut", "HISTBUF_RESET_TRIGGER_MSG",
         "HistbufResetTriggerMsg"},
        // Neighbours of redefined identifiers keep their rows.
        {61442, "SGENERAL_PROCESSING_IND_MSG", "SGeneralProcessingInd", nullptr, nullptr},
        {8449, "PHY_CCPCH_SEND_REQ_MSG", "PHY_CcpchSendReq", nullptr, nullptr},
        {61446, "IPDRIVER_FRAGMENTED_RX_FRAME_IND_MSG", "SIPDriverFragmentFrame", nullptr, nullptr},
    };
    // Only 1 selects the PHY names; 0, 2 and 3 must all give the table row. Identifier 61441 is
    // WakeUp for 1 and RACH_ACKNOWLEDGEMENT_STATUS_IND_MSG for the rest.
    for (int sc : {0, 1, 2, 3}) {
        g_SCType = sc;
        for (const auto& c : cases) {
            Names n = lookup(c.id);
            // A null phyMsg marks a neighbour, whose table names are expected for SC type 1 too.
            const bool redefined = sc == 1 && c.phyMsg != nullptr;
            EXPECT_EQ(n.msg, redefined ? c.phyMsg : c.msg) << c.id << " SC " << sc;
            EXPECT_EQ(n.strct, redefined ? c.phyStrct : c.strct) << c.id << " SC " << sc;
        }
    }
}

// The generated text holds the identifier in decimal, then in lower-case hex without padding.
// 73985 is 65536 + 8449, so a search that kept only 16 bits would wrongly return
// PHY_CCPCH_SEND_REQ_MSG.
TEST_F(Catalogue, UnknownIdentifiersGetAGeneratedName) {
    const struct {
        uint32_t id;
        const char* msg;
    } cases[] = {
        {5, "UnknownMsg, msgId: 5 0x5"},
        {0, "UnknownMsg, msgId: 0 0x0"},
        {2278, "UnknownMsg, msgId: 2278 0x8e6"},      // just before the first row
        {2280, "UnknownMsg, msgId: 2280 0x8e8"},      // gap after a one-row run
        {64838, "UnknownMsg, msgId: 64838 0xfd46"},   // just after the last row
        {70000, "UnknownMsg, msgId: 70000 0x11170"},
        {73985, "UnknownMsg, msgId: 73985 0x12101"},  // a known id in the low half is no match
    };
    for (int sc : {0, 1}) {
        g_SCType = sc;
        for (const auto& c : cases) {
            Names n = lookup(c.id);
            EXPECT_EQ(n.msg, c.msg);
            // An empty text, not the helper's marker: the struct name must be set even when
            // nothing is found.
            EXPECT_EQ(n.strct, "") << c.id;
        }
    }
}

TEST_F(Catalogue, NullPointersDeliverOnlyTheOtherName) {
    g_SCType = 0;
    const char* m = "untouched";
    MsgNameBuf unknown;
    getMsgStrings(2698, false, unknown, &m, nullptr);
    EXPECT_STREQ(m, "KYFILE_SICFTP_TIMEOUT_MSG");
    // Reuses m, so the new text proves that this call wrote it despite the null struct pointer.
    getMsgStrings(8449, false, unknown, &m, nullptr);
    EXPECT_STREQ(m, "PHY_CCPCH_SEND_REQ_MSG");
    const char* s = "untouched";
    getMsgStrings(8449, false, unknown, nullptr, &s);
    EXPECT_STREQ(s, "PHY_CcpchSendReq");
    getMsgStrings(12345678, false, unknown, nullptr, nullptr);  // nothing to deliver, nothing to crash on
}

TEST_F(Catalogue, RedefinitionLeavesOtherIdentifiersAlone) {
    const char* m = "mine";
    const char* s = "mine too";
    // Called directly, without a table search before it, so the marker texts show whether the
    // pointers were touched.
    redef_DL_PHY_msgStrings(61442, &m, &s);
    EXPECT_STREQ(m, "mine");
    EXPECT_STREQ(s, "mine too");
    // The same pointers now change, which shows that the call above left them alone because of its
    // identifier.
    redef_DL_PHY_msgStrings(61441, &m, &s);
    EXPECT_STREQ(m, "WakeUp");
    EXPECT_STREQ(s, "WakeUp");
}

}  // namespace
