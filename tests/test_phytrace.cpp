// Downlink PHY trace entries (EntryId 5), end to end: names, payload layouts with their accepted
// lengths, the could-not-decode and unknown-trace texts, the data dump and the words consumed.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/in_process.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/entry_record.h"

namespace {

using qt::expectLines;
using qt::ticks;

// EntryId shared by every entry these tests build. What distinguishes the entries is the trace id,
// passed as the param argument of entry and entryData.
constexpr uint16_t EID_TRACE = 5;
// The closing blank is part of the expected text, because a data dump follows it on the same line.
// When the entry has no data part the line ends with that blank.
const std::string COULD_NOT = "(could not decode trace entry data. Quarnel out of date?) ";
const std::string END_LINE = qt::END_LINE;

// Zero-padded to eight lowercase digits without a 0x prefix, so 200 becomes 000000c8. The
// unknown-trace line and the data dump both print words this way.
std::string hex8(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// "data: " and the words as eight hex digits, each followed by a blank.
std::string dataDump(const std::vector<uint32_t>& w) {
    // The prefix is written even for an empty vector, which is what a dump kind with data length 1
    // prints. The blank after the last word has to stay: {0x55} gives "data: 00000055 " and the
    // lines are compared with it.
    std::string s = "data: ";
    for (uint32_t v : w) s += hex8(v) + " ";
    return s;
}

// Gives n consecutive words starting at first, so seq(6) is 1 to 6 and seq(0) is empty. Since the
// values differ, a skipped, repeated or swapped word shows up in the expected dump.
std::vector<uint32_t> seq(uint32_t n, uint32_t first = 1) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}


// One trace entry followed by a plain data trace; when the first consumes the right number of
// words the second is decoded and the walk ends at the validity flag.
struct TraceCase {
    // Label for SCOPED_TRACE, which tells the failing row apart from the others in the shared
    // loop.
    const char* what;
    uint32_t id;
    // False builds the entry with entry() instead of entryData(), and then data and dataLength are
    // ignored.
    bool hasData;
    // Payload words only; the length word in front of them is not listed here.
    std::vector<uint32_t> data;
    // The length word counts itself, so four payload words are stored as length 5. A row gives 0
    // explicitly to declare a length that does not even cover the length word. The signed 64-bit
    // type leaves room for -1 beside every 32-bit length.
    int64_t dataLength;  // -1: data.size() + 1
    std::string text;    // expected text behind the prefix
};

// An entry takes five words plus its data length, and the length includes its own word. Each row
// therefore checks two things: the text printed for the trace, and the number of words the walk
// moves on before it looks for the next marker.
TEST(PhyTrace, LayoutsAcceptedLengthsAndFallbacks) {
    // The top bit is set and the digits include letters, so the expected 0xabcd1234 also shows
    // that handles print as unsigned lowercase hex, while fields such as cellId print as signed
    // decimals.
    const uint32_t h = 0xabcd1234;
    // The rows sit on both sides of the accepted lengths: queueing info 1 takes 5 and 6 but not 4
    // or 7, queueing info 2 and the DMA job take 7 and 8, and the LB pointer takes 8 but not 7 or
    // 9. At the larger of two accepted lengths the extra word is consumed but not printed. A
    // refused length keeps the trace name and adds the could-not-decode text, with a dump if there
    // are data words.
    const std::vector<TraceCase> cases = {
        {"queueing info 1, length 5", 1, true, {3, h, 1023, 9}, -1,
         "TRACE_PBCH_QUEUEING_INFO_1, cellId=3, msgHandle=0xabcd1234, msgFrameNumber=1023, msgSubFrameNumber=9"},
        {"queueing info 1, length 6: extra word not printed", 1, true, {3, h, 1023, 9, 77}, -1,
         "TRACE_PBCH_QUEUEING_INFO_1, cellId=3, msgHandle=0xabcd1234, msgFrameNumber=1023, msgSubFrameNumber=9"},
        {"queueing info 1, length 4", 1, true, {3, h, 1023}, -1,
         "TRACE_PBCH_QUEUEING_INFO_1, " + COULD_NOT + dataDump({3, h, 1023})},
        {"queueing info 1, length 7", 1, true, seq(6), -1,
         "TRACE_PBCH_QUEUEING_INFO_1, " + COULD_NOT + dataDump(seq(6))},
        {"queueing info 1, signed fields", 5, true, {0xffffffffu, 1, 0xfffffffeu, 0x80000000u}, -1,
         "TRACE_PHICH_QUEUEING_INFO_1, cellId=-1, msgHandle=0x00000001, msgFrameNumber=-2, "
         "msgSubFrameNumber=-2147483648"},
        {"queueing info 2, length 7", 8, true, {1, h, 2, 3, 4, 5}, -1,
         "TRACE_PDCCH_QUEUEING_INFO_2, cellId=1, msgHandle=0xabcd1234, msgFrameNumber=2, msgSubFrameNumber=3, "
         "minQueueFrameNumber=4, minQueueSlotNumber=5"},
        {"queueing info 2, length 8", 12, true, {1, h, 2, 3, 4, 5, 6}, -1,
         "TRACE_PHICH_QUEUEING_INFO_2, cellId=1, msgHandle=0xabcd1234, msgFrameNumber=2, msgSubFrameNumber=3, "
         "minQueueFrameNumber=4, minQueueSlotNumber=5"},
        {"queueing info 2, length 6", 10, true, seq(5), -1,
         "TRACE_PBCH_QUEUEING_INFO_2, " + COULD_NOT + dataDump(seq(5))},
        {"DMA job, length 7", 3, true, {2, h, 0x80001000u, 0x80002000u, 0x10, 1500}, -1,
         "TRACE_PDSCH_DMA_JOB_INFO, cellId=2, msgHandle=0xabcd1234, macTbPointer=0x80001000, "
         "phyTbPointer=0x80002000, infoSequencePtr=0x00000010, sizeOfPayload=1500"},
        {"DMA job, length 8", 3, true, {2, h, 1, 2, 3, 4, 5}, -1,
         "TRACE_PDSCH_DMA_JOB_INFO, cellId=2, msgHandle=0xabcd1234, macTbPointer=0x00000001, "
         "phyTbPointer=0x00000002, infoSequencePtr=0x00000003, sizeOfPayload=4"},
        {"DMA job without data part", 3, false, {}, -1, "TRACE_PDSCH_DMA_JOB_INFO, " + COULD_NOT},
        {"DMA job, length 9", 3, true, seq(8), -1, "TRACE_PDSCH_DMA_JOB_INFO, " + COULD_NOT + dataDump(seq(8))},
        {"LB init start, length 5", 16, true, {4, 0x00c0ffeeu, 100, 7}, -1,
         "TRACE_LB_INIT_START, cellId=4, currBufPtr=0x00c0ffee, sendFrame=100, sendSubFrame=7"},
        {"LB init end, length 6", 18, true, {4, 0x00c0ffeeu, 100, 7, 9}, -1,
         "TRACE_LB_INIT_END, cellId=4, currBufPtr=0x00c0ffee, sendFrame=100, sendSubFrame=7"},
        {"LB pointer, length 8", 17, true, {1, 0x10, 0x20, 30, 4, 31, 5}, -1,
         "TRACE_LB_PTR, cellId=1, bufPtr=0x00000010, writePtr=0x00000020, FrameNumber=30, subFrameNumber=4, "
         "sendFrameNumber=31, sendSubFrameNumber=5"},
        {"LB pointer, length 7", 17, true, seq(6), -1, "TRACE_LB_PTR, " + COULD_NOT + dataDump(seq(6))},
        {"LB pointer, length 9", 17, true, seq(8), -1, "TRACE_LB_PTR, " + COULD_NOT + dataDump(seq(8))},
        {"layout kind with hasData and length 0", 1, true, {}, 0, "TRACE_PBCH_QUEUEING_INFO_1, " + COULD_NOT},
        {"dump kind, length 1", 32, true, {}, -1, "TRACE_PHICH_DATA, data: "},
        {"dump kind, length 0", 112, true, {}, 0, "TRACE_PDSCH_CRC, "},
        {"dump kind without data part", 152, false, {}, -1, "TRACE_QM_CALLBACK_END, "},
        {"dump kind with words", 112, true, {0xdeadbeefu, 0, 0x1234}, -1,
         "TRACE_PDSCH_CRC, data: deadbeef 00000000 00001234 "},
        {"deleted PDSCH", 117, true, {42}, -1, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, crnti=42"},
        {"deleted PDSCH, negative crnti and extra words", 117, true, {0xfffffff6u, 5, 6}, -1,
         "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, crnti=-10"},
        {"deleted PDSCH without data part", 117, false, {}, -1, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, "},
        // No crnti word inside the entry: the next entry's marker is not shown as one.
        {"deleted PDSCH, length 1", 117, true, {}, -1, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, "},
        {"deleted PDSCH, length 0", 117, true, {}, 0, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, "},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.what);
        qt::Dump d;
        // The two calls produce different entries: entryData stores a length word even when data
        // is empty, while entry stores no data part at all.
        if (c.hasData)
            d.entryData(EID_TRACE, 0x100, 0, c.id, c.data, c.dataLength);
        else
            d.entry(EID_TRACE, 0x100, 0, c.id);
        // Id 33 is a dump kind, so this entry has no layout of its own that could fail. If its
        // line is missing or wrong, the entry before it consumed the wrong number of words.
        d.entryData(EID_TRACE, 0x200, 0, 33, {0x55});
        d.validity();
        qt::RunResult r = qt::decodeDump(d);
        // Status 0 is expected for the zero-length rows too, although their walk ends with the
        // corruption message.
        EXPECT_EQ(r.status, 0);
        // A length of 0 adds nothing to the five fixed words, yet entryData has still stored the
        // length word. The walk takes that word for the next marker and reports its value,
        // 0x00000000, so the second trace is never decoded.
        if (c.dataLength == 0)  // 5 words consumed: the walk lands on the length word itself
            expectLines(r.out, {ticks(0x100) + c.text, "",
                                "History Buffer corruption detected, first u32 word 0x00000000 not equal to "
                                "HISTBUF_MARKER 0xbadeaffe, EXITING!"});
        else
            expectLines(r.out, {ticks(0x100) + c.text, ticks(0x200) + "TRACE_PHICH_SYMBOLS, data: 00000055 ", "",
                                END_LINE});
    }
}

// Every known id in one dump, each with one data word: the name, then per layout either the
// could-not-decode text with the dump, the dump, or the crnti.
TEST(PhyTrace, EveryKnownIdPrintsItsName) {
    struct Known {
        uint32_t id;
        // Includes the comma and blank that stand between the name and whatever the layout prints
        // next.
        const char* name;
        // Selects the expected text for a single data word 0x11; it is not a value from the dump.
        char kind;  // 'L' layout with named fields, 'D' dump, 'P' deleted PDSCH
    };
    // With one data word the data length is 2, which is below the shortest length any 'L' layout
    // accepts, so all of those fall back to the could-not-decode text. The 'P' trace needs just
    // that one word and prints it as crnti=17.
    const Known known[] = {
        {1, "TRACE_PBCH_QUEUEING_INFO_1, ", 'L'},
        {2, "TRACE_PDCCH_QUEUEING_INFO_1, ", 'L'},
        {3, "TRACE_PDSCH_DMA_JOB_INFO, ", 'L'},
        {4, "TRACE_PDSCH_QUEUEING_INFO_1, ", 'L'},
        {5, "TRACE_PHICH_QUEUEING_INFO_1, ", 'L'},
        {8, "TRACE_PDCCH_QUEUEING_INFO_2, ", 'L'},
        {10, "TRACE_PBCH_QUEUEING_INFO_2, ", 'L'},
        {12, "TRACE_PHICH_QUEUEING_INFO_2, ", 'L'},
        {16, "TRACE_LB_INIT_START, ", 'L'},
        {17, "TRACE_LB_PTR, ", 'L'},
        {18, "TRACE_LB_INIT_END, ", 'L'},
        {32, "TRACE_PHICH_DATA, ", 'D'},
        {33, "TRACE_PHICH_SYMBOLS, ", 'D'},
        {48, "TRACE_PBCH_DATA, ", 'D'},
        {49, "TRACE_PBCH_SYMBOLS, ", 'D'},
        {64, "TRACE_PDCCH_DATA, ", 'D'},
        {65, "TRACE_PDCCH_SYMBOLS, ", 'D'},
        {66, "TRACE_PDCCH_INDEXES, ", 'D'},
        {80, "TRACE_PDSCH_DATA, ", 'D'},
        {81, "TRACE_PDSCH_SYMBOLS, ", 'D'},
        {82, "TRACE_PDSCH_INDEXES, ", 'D'},
        {83, "TRACE_PDSCH_PAYLOAD, ", 'D'},
        {84, "TRACE_PDSCH_DATA_CW1, ", 'D'},
        {85, "TRACE_PDSCH_SYMBOLS_CW1, ", 'D'},
        {86, "TRACE_PDSCH_INDEXES_CW1, ", 'D'},
        {87, "TRACE_PDSCH_SEND_REQ_ARRIVED, ", 'D'},
        {96, "TRACE_PCFICH_DATA, ", 'D'},
        {97, "TRACE_PCFICH_SYMBOLS, ", 'D'},
        {112, "TRACE_PDSCH_CRC, ", 'D'},
        {113, "TRACE_PDSCH_TURBOCODEDSYS, ", 'D'},
        {114, "TRACE_PDSCH_TURBOCODEDP1, ", 'D'},
        {115, "TRACE_PDSCH_TURBOCODEDP2, ", 'D'},
        {116, "TRACE_PDSCH_RATEMATCHED, ", 'D'},
        {117, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, ", 'P'},
        {144, "TRACE_PROCESS_CONTROLLER1, ", 'D'},
        {145, "TRACE_PROCESS_CONTROLLER2, ", 'D'},
        {146, "TRACE_PROCESS_CONTROLLER3, ", 'D'},
        {147, "TRACE_PROCESS_PDSCH_ENCODER, ", 'D'},
        {148, "TRACE_PROCESS_PDSCH_SEND_REQ_CALLBACK, ", 'D'},
        {149, "TRACE_PROCESS_STREAM_PROC_ENGINE, ", 'D'},
        {150, "TRACE_PROCESS_BACKGROUND_TASK, ", 'D'},
        {151, "TRACE_QM_CALLBACK_BEGIN, ", 'D'},
        {152, "TRACE_QM_CALLBACK_END, ", 'D'},
    };
    // All ids share one dump, so an id that consumes the wrong number of words also spoils the
    // lines of the entries after it.
    qt::Dump d;
    std::vector<std::string> expected;
    uint32_t t = 0x1000;
    for (const Known& k : known) {
        // The third argument shows up in the line prefix as well. It is 1 here, unlike in the
        // other tests, and ticks() below must be given the same value.
        d.entryData(EID_TRACE, t, 1, k.id, {0x11});
        // The could-not-decode text comes before the dump and does not replace it: the words
        // remain readable when the layout is refused.
        std::string text = k.kind == 'P' ? "crnti=17" : k.kind == 'L' ? COULD_NOT + "data: 00000011 " : "data: 00000011 ";
        expected.push_back(ticks(t, 1) + k.name + text);
        // A new stamp for each entry gives every expected line its own prefix, so a mismatch can
        // be traced to one id.
        t += 0x10;
    }
    d.validity();
    // The walk prints an empty line before its closing line.
    expected.push_back("");
    expected.push_back(END_LINE);
    qt::RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    expectLines(r.out, expected);
}

// An unknown id is no error: the id is printed in hex, the words are dumped as for a known dump
// kind, and the walk carries on with the next entry.
TEST(PhyTrace, UnknownIdsPrintTheIdAndDumpTheData) {
    // The ids cover gaps between known ones (6, 7, 9, 11, 13), the neighbours of known ranges
    // (118, 143, 153), both sides of the latency ids 4101 and 4102, and the two ends of the 32-bit
    // range.
    const uint32_t ids[] = {0, 6, 7, 9, 11, 13, 118, 143, 153, 0x1000, 4100, 4103, 0xffffffffu};
    qt::Dump d;
    std::vector<std::string> expected;
    uint32_t t = 0x40;
    for (uint32_t id : ids) {
        // The id is repeated as the first data word, so each line carries it twice, once after
        // "Trace" and once in the dump, and the dump differs from entry to entry.
        d.entryData(EID_TRACE, t, 0, id, {id, 0xcafe});
        expected.push_back(ticks(t) +
                           "Unknown EIDTrace type, probably new entries in TTraceGlobals for DL PHY : Trace " +
                           hex8(id) + ", " + dataDump({id, 0xcafe}));
        t += 4;
    }
    // Without a data part the unknown line ends right after the id.
    d.entry(EID_TRACE, t, 0, 200);
    // 200 is c8 in hex. Without a data part there is no "data: " either, but the comma and blank
    // after the id remain.
    expected.push_back(ticks(t) + "Unknown EIDTrace type, probably new entries in TTraceGlobals for DL PHY : Trace " +
                       "000000c8, ");
    d.validity();
    expected.push_back("");
    expected.push_back(END_LINE);
    qt::RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    expectLines(r.out, expected);
}

// Params 4101 and 4102 under EntryId 5 are latency points, so they must be picked out before the
// trace decoder sees the entry.
TEST(PhyTrace, LatencyPointIdsDoNotReachTheTraceDecoder) {
    qt::Dump d;
    d.entryData(EID_TRACE, 0x10, 0, 4101, {1, 2});
    d.entryData(EID_TRACE, 0x20, 0, 4102, {1, 2});
    d.validity();
    qt::RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    // Neither id has a trace name, so a decoder that received one would print its unknown-type
    // line, and that line contains "EIDTrace".
    EXPECT_EQ(r.out.find("EIDTrace"), std::string::npos) << r.out;
}

// A data length at maxTraceLength is corrupt for every dump kind and for layout kinds that fall
// back to the dump; one less is dumped. The deleted-PDSCH trace takes its length as given.
TEST(PhyTrace, DataLengthAgainstMaxTraceLength) {
    // Small enough that entries just below, at and well above the limit stay short.
    const uint32_t maxLen = 8;
    {
        SCOPED_TRACE("one below the maximum");
        qt::Dump d;
        d.si.maxTraceLength = maxLen;
        // Six words give data length 7, the largest value still below the limit of 8.
        d.entryData(EID_TRACE, 0x10, 0, 48, seq(maxLen - 2));
        d.validity();
        qt::RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 0);
        expectLines(r.out, {ticks(0x10) + "TRACE_PBCH_DATA, " + dataDump(seq(maxLen - 2)), "", END_LINE});
    }
    // Id 48 goes straight to the dump. Id 1 gets there only because length 8 is outside its
    // accepted 5 and 6; a layout that decodes its words never reaches this check.
    for (uint32_t id : {48u, 1u}) {
        SCOPED_TRACE(id);
        qt::Dump d;
        d.si.maxTraceLength = maxLen;
        // Seven words plus the length word make exactly 8, which shows that the limit itself is
        // already refused.
        d.entryData(EID_TRACE, 0x10, 0, id, seq(maxLen - 1));
        d.entryData(EID_TRACE, 0x20, 0, 33, {0x55});
        d.validity();
        qt::RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 0);
        // For id 1 the could-not-decode text is printed before the dump checks the length, so it
        // stands in front of the corruption message.
        std::string name = id == 48 ? "TRACE_PBCH_DATA, " : "TRACE_PBCH_QUEUEING_INFO_1, " + COULD_NOT;
        // The entry is exactly maxTraceLength + 5 words long, so the walk goes on with the next one.
        expectLines(r.out, {ticks(0x10) + name, "",
                            "   CORRUPTION DETECTED: Entry data length (8) is greater than the max allowed (8).", "",
                            ticks(0x20) + "TRACE_PHICH_SYMBOLS, data: 00000055 "});
    }
    {
        SCOPED_TRACE("deleted PDSCH above the maximum");
        qt::Dump d;
        d.si.maxTraceLength = maxLen;
        // Sixteen words give data length 17, more than twice the limit. Only the first word, 300,
        // is printed, and the walk still has to advance 5 + 17 = 22 words to find the next entry.
        d.entryData(EID_TRACE, 0x10, 0, 117, seq(2 * maxLen, 300));
        d.entryData(EID_TRACE, 0x20, 0, 33, {0x55});
        d.validity();
        qt::RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("CORRUPTION"), std::string::npos) << r.out;
        expectLines(r.out, {ticks(0x10) + "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, crnti=300",
                            ticks(0x20) + "TRACE_PHICH_SYMBOLS, data: 00000055 "});
    }
}

// A deleted-PDSCH trace whose length runs far past the dump must not take the walk outside it.
TEST(PhyTrace, DeletedPdschWithHugeLengthStaysInsideTheDump) {
    // Adding the five fixed words to these lengths in 32 bits gives 0x80000000, which is negative
    // as a signed value, then 0, and then 4. An unchecked advance would thus go backwards, stand
    // still, or land inside the same entry.
    for (uint32_t len : {0x7ffffffbu, 0xfffffffbu, 0xffffffffu}) {
        SCOPED_TRACE(len);
        qt::Dump d;
        // Only the declared length is huge; the entry really holds one data word, so its crnti is
        // present and must be printed.
        d.entryData(EID_TRACE, 0x10, 0, 117, {99}, len);
        d.entryData(EID_TRACE, 0x20, 0, 33, {0x55});
        d.validity();
        qt::RunResult r = qt::decodeDump(d);
        // Both statuses are accepted because this test fixes where the walk may read, not how it
        // ends after such a length.
        EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status;
        expectLines(r.out, {ticks(0x10) + "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION, crnti=99"});
    }
}

// Every known and some unknown ids without data and with every data length from 1 to 9:
// each entry consumes exactly its own words, so the walk reaches the validity flag untroubled.
TEST(PhyTrace, EveryIdAndLengthConsumesItsWords) {
    // All ids from the table of known names, plus 6 and 153 as unknown ones.
    const uint32_t ids[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 17, 18, 32, 33, 48, 49, 64, 65, 66, 80, 81, 82,
                            83, 84, 85, 86, 87, 96, 97, 112, 113, 114, 115, 116, 117, 144, 145, 146, 147,
                            148, 149, 150, 151, 152, 153};
    qt::Dump d;
    int entries = 0;
    for (uint32_t id : ids) {
        // Counted apart from the loop below, since an entry without a data part has no length word
        // and is five words long.
        d.entry(EID_TRACE, 1, 0, id);
        ++entries;
        // The declared length always matches the stored words, from length 1 with no payload up to
        // length 9 with eight words. Refused layout lengths must therefore be skipped just as
        // exactly as accepted ones.
        for (uint32_t len = 1; len <= 9; ++len, ++entries) d.entryData(EID_TRACE, 2 + len, 0, id, seq(len - 1, 0x1000));
    }
    d.validity();
    qt::RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    // The newlines on both sides make this match a whole line, not text inside another one.
    EXPECT_NE(r.out.find("\n" + END_LINE + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("orrupt"), std::string::npos) << r.out;
    int printed = 0;
    // Each decoded entry starts its line with this prefix, so counting the prefixes counts the
    // entries.
    for (const std::string& l : qt::lines(r.out))
        if (l.rfind("ticks: ", 0) == 0) ++printed;
    // 45 ids with ten entries each make 450. Comparing the counts catches an entry that was
    // skipped or printed twice even if the walk still reached the end.
    EXPECT_EQ(printed, entries);
}

// The fields a trace's record names: the id, the name, then the layout's fields (hex ones as
// addresses), the crnti, or the data words; the texts that say the trace is not decoded are notices.
TEST(PhyTrace, RecordsNameTheirFields) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint32_t> data;
        Names names;
        const char* trace;  // null: no name
        bool notice;
    };
    const std::vector<Case> cases = {
        {"queueing info 1", 1, {3, 0xabcd, 1023, 9},
         {"trace_id", "trace", "cellId", "msgHandle", "msgFrameNumber", "msgSubFrameNumber"},
         "TRACE_PBCH_QUEUEING_INFO_1", false},
        {"DMA job", 3, {1, 2, 3, 4, 5, 6},
         {"trace_id", "trace", "cellId", "msgHandle", "macTbPointer", "phyTbPointer", "infoSequencePtr", "sizeOfPayload"},
         "TRACE_PDSCH_DMA_JOB_INFO", false},
        {"LB pointers", 17, {1, 2, 3, 4, 5, 6, 7},
         {"trace_id", "trace", "cellId", "bufPtr", "writePtr", "FrameNumber", "subFrameNumber", "sendFrameNumber",
          "sendSubFrameNumber"},
         "TRACE_LB_PTR", false},
        {"a data dump", 33, {0x55, 0x66}, {"trace_id", "trace", "data"}, "TRACE_PHICH_SYMBOLS", false},
        {"deleted PDSCH", 117, {42}, {"trace_id", "trace", "crnti"}, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION",
         false},
        {"deleted PDSCH without data", 117, {}, {"trace_id", "trace"}, "TRACE_PDSCH_DELETED_BY_PDCCH_LINK_ADAPTATION",
         false},
        {"a fixed layout of a wrong length", 1, {1, 2}, {"trace_id", "trace", "data"}, "TRACE_PBCH_QUEUEING_INFO_1",
         true},
        {"an unknown trace", 0x15, {1, 2}, {"trace_id", "data"}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::EntryReader rd;
        rd.read(qt::entryOf(EID_TRACE, c.id, c.data));
        EXPECT_EQ(rd.names(), c.names);
        EXPECT_EQ(rd.field("trace_id").u, c.id);
        if (c.trace) {
            EXPECT_EQ(rd.text("trace"), c.trace);
        }
        EXPECT_EQ(rd.record().notice != nullptr, c.notice);
        EXPECT_EQ(rd.record().damage, nullptr);
        if (rd.has("data")) {
            EXPECT_EQ(rd.words("data"), c.data);
        }
    }

    // Each field of a layout holds its data word: hex ones as addresses, the others signed.
    qt::EntryReader rd;
    rd.read(qt::entryOf(EID_TRACE, 1, {0xfffffffdu, 0xabcd, 1023, 9}));
    EXPECT_EQ(rd.field("cellId").type, FieldType::Signed);
    EXPECT_EQ(static_cast<int64_t>(rd.field("cellId").u), -3);
    EXPECT_EQ(rd.field("msgHandle").type, FieldType::Address);
    EXPECT_EQ(rd.field("msgHandle").u, 0xabcdu);
    EXPECT_EQ(rd.field("msgFrameNumber").u, 1023u);
    EXPECT_EQ(rd.field("msgSubFrameNumber").u, 9u);

    // A data length at the maximum of the State Info is damage.
    qt::EntryReader big;
    big.read(qt::entryOf(EID_TRACE, 33, std::vector<uint32_t>(63, 0)));
    EXPECT_NE(big.record().damage, nullptr);
}

}  // namespace
