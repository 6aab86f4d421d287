// Message entries end to end: received and sent messages (EntryIds 3, 4), latency points
// (EntryId 26, and 5 with param 4101/4102) and message differences (EntryId 27). The dumps carry
// no tick sync, so every entry line starts with the ticks-only prefix of its own ticksLow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/dump_builder.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"
#include "support/entry_record.h"

namespace {

// An entry with id 5 goes through the latency decoder when its param is 4101 or 4102, so the tests
// pair TRACE with LATENCY. The difference shows in the text, which starts with "Invalid " instead
// of "MsgLatencyPoint: ".
constexpr uint16_t MSG_RCVD = 3, MSG_SENT = 4, TRACE = 5, LATENCY = 26, DIFFERENCE = 27;

using qt::ticks;

// The line of the entry stamped with `ticksLow`, or "<none>".
std::string entryLine(const std::string& out, uint32_t ticksLow) {
    // The prefix is stripped from the result, so expectations hold just the entry's own text. The
    // first match wins, so give entries of one dump different ticksLow values, or a later one is
    // hidden by an earlier one.
    const std::string p = ticks(ticksLow);
    for (const std::string& l : qt::lines(out))
        if (l.compare(0, p.size(), p) == 0) return l.substr(p.size());
    return "<none>";
}

// Index of the first line equal to `text`, -1 if none.
int lineIndex(const std::string& out, const std::string& text) {
    // The comparison is of whole lines, so trailing spaces count. Callers use the index to check
    // that one line directly follows another.
    std::vector<std::string> ls = qt::lines(out);
    for (size_t i = 0; i < ls.size(); ++i)
        if (ls[i] == text) return static_cast<int>(i);
    return -1;
}

using qt::END_LINE;

TEST(Messages, ReceivedAndSentMessagesPrintNameAndWords) {
    qt::Dump d;
    // The data length counts its own word: four data words give 5. An entry with data therefore
    // takes 5 + dataLength words, here 10, and one without a data part takes 5.
    d.entryData(MSG_RCVD, 100, 0, 0x12345678, {0x00002101, 0x2, 0x3, 0x4});  // dataLength 5
    d.entryData(MSG_SENT, 101, 0, 0xCAFE0000, {0x00012101, 0xdeadbeef, 0, 0xffffffff, 0x10, 0x20});
    d.entry(MSG_SENT, 102, 0, 0x10);  // no data part
    d.entryData(MSG_RCVD, 103, 0, 0x1, {0x0005});
    // The low half 0x0A82 is 2690, a message whose tail is printed as text on PHY. This dump sets
    // no software version and the run has no -SC, so 0x41414141 must stay a hex word rather than
    // become "AAAA".
    d.entryData(MSG_SENT, 104, 0, 0x2, {0xAB0A82, 1, 2, 3, 0x41414141, 0});  // 2690, not PHY
    d.validity();
    qt::RunResult r = qt::decodeDump(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entryLine(r.out, 100),
              "MsgRcvd address: 0x12345678 PHY_CCPCH_SEND_REQ_MSG data: 00002101 00000002 "
              "00000003 00000004 ");
    // Only the low 16 bits name the message.
    EXPECT_EQ(entryLine(r.out, 101),
              "MsgSent address: 0xcafe0000 PHY_CCPCH_SEND_REQ_MSG data: 00012101 deadbeef 00000000 "
              "ffffffff 00000010 00000020 ");
    // Without a data part there is no message word, so the line ends after the address, with
    // neither a name nor "data:".
    EXPECT_EQ(entryLine(r.out, 102), "MsgSent address: 0x00000010 ");
    EXPECT_EQ(entryLine(r.out, 103), "MsgRcvd address: 0x00000001 UnknownMsg, msgId: 5 0x5 data: 00000005 ");
    EXPECT_EQ(entryLine(r.out, 104),
              "MsgSent address: 0x00000002 KYFILE_SICFTP_GET_REQ_MSG data: 00ab0a82 00000001 "
              "00000002 00000003 41414141 00000000 ");
    // Every entry consumed exactly its own words: the walk reached the validity flag.
    EXPECT_NE(lineIndex(r.out, END_LINE), -1) << r.out;
}

// On PHY the two file transfer requests print words 0 to 2 in hex, skip word 3 and print the bytes
// from word 4 on as text. That is why 0x33 and 0xc are missing from the expected lines.
TEST(Messages, PhyFileTransferMessagesPrintTheirText) {
    // The eleven characters and their NUL fill three words, lowest byte first: 6c6c6568, 6f77206f,
    // 00646c72. The hex form is what the TUP and MAC runs below expect.
    const std::vector<uint32_t> hello = qt::textWords("hello world");
    std::vector<uint32_t> put = {0x0A84, 0x11, 0x22, 0x33};
    put.insert(put.end(), hello.begin(), hello.end());
    std::vector<uint32_t> get = {0x0A82, 0xa, 0xb, 0xc};
    get.insert(get.end(), hello.begin(), hello.end());
    // No NUL inside the entry: the text stops at the entry's end, not in the next entry.
    std::vector<uint32_t> noNul = {0x0A84, 1, 2, 3, 0x44434241, 0x48474645};

    qt::Dump d;
    // No -SC is passed to this run, so the software version in the dump is what makes the decoder
    // treat it as PHY.
    d.si.targetSwVersion = "LTE_PHY_SW_2.0";
    d.entryData(MSG_SENT, 200, 0, 0x40, put);
    d.entryData(MSG_RCVD, 201, 0, 0x41, get);
    // The entry that follows starts with its own words, so a text read that ran on would add stray
    // characters after "ABCDEFGH".
    d.entryData(MSG_SENT, 202, 0, 0x42, noNul);
    d.entryData(MSG_SENT, 203, 0, 0x43, {0x0A84, 1, 2});  // text would start past the entry
    // 0x0A83 lies between the two text messages 0x0A82 and 0x0A84, so this catches a range test
    // used in place of the two exact identifiers.
    d.entryData(MSG_SENT, 204, 0, 0x44, {0x0A83, 1, 2, 3, 0x41});  // neighbour: plain words
    d.validity();
    qt::RunResult r = qt::decodeDump(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entryLine(r.out, 200),
              "MsgSent address: 0x00000040 KYFILE_SICFTP_PUT_REQ_MSG data: 00000a84 00000011 "
              "00000022 hello world");
    EXPECT_EQ(entryLine(r.out, 201),
              "MsgRcvd address: 0x00000041 KYFILE_SICFTP_GET_REQ_MSG data: 00000a82 0000000a "
              "0000000b hello world");
    EXPECT_EQ(entryLine(r.out, 202),
              "MsgSent address: 0x00000042 KYFILE_SICFTP_PUT_REQ_MSG data: 00000a84 00000001 "
              "00000002 ABCDEFGH");
    EXPECT_EQ(entryLine(r.out, 203),
              "MsgSent address: 0x00000043 KYFILE_SICFTP_PUT_REQ_MSG data: 00000a84 00000001 "
              "00000002 ");
    EXPECT_EQ(entryLine(r.out, 204),
              "MsgSent address: 0x00000044 KYFILE_SICFTP_GET_RESP_MSG data: 00000a83 00000001 "
              "00000002 00000003 00000041 ");
    EXPECT_NE(lineIndex(r.out, END_LINE), -1) << r.out;

    // The same entry for every other SC type prints all of its words.
    for (const char* sc : {"TUP", "MAC"}) {
        // This dump leaves the software version unset, so the SC type comes from the -SC option
        // alone. Word 3, 0x33, is printed here because no text handling applies.
        qt::Dump o;
        o.entryData(MSG_SENT, 200, 0, 0x40, put);
        o.validity();
        qt::RunResult ro = qt::decodeDump(o, {"-SC", sc});
        ASSERT_EQ(ro.status, 0) << ro.err;
        EXPECT_EQ(entryLine(ro.out, 200),
                  "MsgSent address: 0x00000040 KYFILE_SICFTP_PUT_REQ_MSG data: 00000a84 00000011 "
                  "00000022 00000033 6c6c6568 6f77206f 00646c72 ")
            << sc;
    }
}

// With -SC PHY some identifiers get another name. The three entry kinds must all look names up the
// same way, so one entry of each kind is decoded in a single run.
TEST(Messages, PhyRedefinedNamesReachEveryMessageKind) {
    qt::Dump d;
    d.entryData(MSG_RCVD, 300, 0, 0, {0x2229});
    // 0xC0002229 is identifier 0x2229 with bits 30 and 31 set, which read as DL and sent. The
    // frame and subframe bits are zero.
    d.entryData(LATENCY, 301, 0, 0, {0xC0002229});
    d.entryData(DIFFERENCE, 302, 0, 0, {0xF001, 7});
    d.validity();
    qt::RunResult r = qt::decodeDump(d, {"-SC", "PHY"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entryLine(r.out, 300), "MsgRcvd address: 0x00000000 RTM_START_SCRIPT_REQ data: 00002229 ");
    EXPECT_EQ(entryLine(r.out, 301),
              "MsgLatencyPoint: 0x2229 RTM_START_SCRIPT_REQ frame:0  subframe:0  direction:DL  "
              "message: sent");
    EXPECT_EQ(entryLine(r.out, 302), "MsgDifference: 0xF001 WakeUp microSecDiff:7 ");
}

TEST(Messages, LatencyPointsDecodeTheirBitFields) {
    // Bits 0 to 15 hold the identifier, 16 to 25 the frame, 26 to 29 the subframe, bit 30 is set
    // for DL and bit 31 for sent. This value is 0xC0052101: frame 5, subframe 0, DL, sent.
    const uint32_t dlSent = 0x2101u | (5u << 16) | (0u << 26) | (1u << 30) | (1u << 31);
    // Bits 30 and 31 are clear, so this is UL and received. Subframe 15 fills its four bits and
    // must not spill into the direction bit.
    const uint32_t ulRcvd = 0x2101u | (10u << 16) | (15u << 26);
    // Frame 1023 fills its ten bits. A mask one bit too wide or a wrong shift would show up as a
    // nonzero subframe or a changed identifier.
    const uint32_t maxFrame = 0x0005u | (1023u << 16) | (1u << 30);
    std::vector<uint32_t> sixty(59, 0);  // dataLength 60 is still accepted
    sixty[0] = ulRcvd;

    qt::Dump d;
    d.entryData(LATENCY, 400, 0, 0, {dlSent});
    d.entryData(LATENCY, 401, 0, 0, {ulRcvd});
    d.entryData(LATENCY, 402, 0, 0, {maxFrame});
    d.entryData(TRACE, 403, 0, 4101, {dlSent});
    d.entryData(TRACE, 404, 0, 4102, {ulRcvd});
    d.entry(LATENCY, 405);  // no data part
    d.entryData(LATENCY, 406, 0, 0, sixty);
    d.validity();
    qt::RunResult r = qt::decodeDump(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entryLine(r.out, 400),
              "MsgLatencyPoint: 0x2101 PHY_CCPCH_SEND_REQ_MSG frame:5  subframe:0  direction:DL  "
              "message: sent");
    // The expected text ends in a space after "received" but not after "sent". The comparison is
    // exact, so keep that difference when editing these strings.
    EXPECT_EQ(entryLine(r.out, 401),
              "MsgLatencyPoint: 0x2101 PHY_CCPCH_SEND_REQ_MSG frame:10  subframe:15  direction:UL  "
              "message: received ");
    EXPECT_EQ(entryLine(r.out, 402),
              "MsgLatencyPoint: 0x5 UnknownMsg, msgId: 5 0x5 frame:1023  subframe:0  "
              "direction:DL  message: received ");
    EXPECT_EQ(entryLine(r.out, 403),
              "Invalid 0x2101 PHY_CCPCH_SEND_REQ_MSG frame:5  subframe:0  direction:DL  message: sent");
    EXPECT_EQ(entryLine(r.out, 404),
              "Invalid 0x2101 PHY_CCPCH_SEND_REQ_MSG frame:10  subframe:15  direction:UL  "
              "message: received ");
    EXPECT_EQ(entryLine(r.out, 405), "MsgLatencyPoint: ");
    // Of the 59 data words the first is decoded and the rest leave no trace in the line, so it
    // matches entry 401.
    EXPECT_EQ(entryLine(r.out, 406),
              "MsgLatencyPoint: 0x2101 PHY_CCPCH_SEND_REQ_MSG frame:10  subframe:15  direction:UL  "
              "message: received ");
    // Length 60 is the last one accepted. Length 61 is covered by
    // LatencyAndDifferenceRejectLengthsAbove60.
    EXPECT_EQ(r.out.find("Illegal Data length"), std::string::npos);
    EXPECT_NE(lineIndex(r.out, END_LINE), -1) << r.out;
}

// Unlike the other kinds, a difference entry looks up all 32 bits of its first word. 0x00012101 is
// therefore unknown message 73985, not 0x2101 with its upper half dropped. The second word is a
// signed number of microseconds: 0xFFFFFF06 is -250.
TEST(Messages, DifferencesNameTheWholeWord) {
    qt::Dump d;
    d.entryData(DIFFERENCE, 500, 0, 0, {0x00012101, 0xFFFFFF06});
    d.entryData(DIFFERENCE, 501, 0, 0, {0x2101, 1000});
    d.entry(DIFFERENCE, 502);
    d.validity();
    qt::RunResult r = qt::decodeDump(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entryLine(r.out, 500),
              "MsgDifference: 0x12101 UnknownMsg, msgId: 73985 0x12101 microSecDiff:-250 ");
    EXPECT_EQ(entryLine(r.out, 501), "MsgDifference: 0x2101 PHY_CCPCH_SEND_REQ_MSG microSecDiff:1000 ");
    EXPECT_EQ(entryLine(r.out, 502), "MsgDifference: ");
    EXPECT_NE(lineIndex(r.out, END_LINE), -1) << r.out;
}

// Above 60 the entry counts as one without data: its text comes before the timestamp, and the
// walk advances five words only.
TEST(Messages, LatencyAndDifferenceRejectLengthsAbove60) {
    // One row for each way into the length check. The text is the bare prefix that an entry
    // without data would print.
    struct Case {
        uint16_t id;
        uint32_t param;
        const char* text;
    };
    for (const Case& c : {Case{LATENCY, 0, "MsgLatencyPoint: "}, Case{TRACE, 4101, "Invalid "},
                          Case{DIFFERENCE, 0, "MsgDifference: "}}) {
        // Sixty words plus the length word itself make 61, the smallest length that is refused.
        std::vector<uint32_t> data(60, 0x2101);
        qt::Dump d;
        d.entryData(c.id, 600, 0, c.param, data);  // dataLength 61
        d.validity();
        qt::RunResult r = qt::decodeDump(d);
        std::vector<std::string> ls = qt::lines(r.out);
        // The complaint must stand on a line of its own, with the entry's timestamp line directly
        // after it, so the test works on line positions rather than on entryLine alone.
        int i = lineIndex(r.out, "Illegal Data length: 61, will use length 0");
        ASSERT_NE(i, -1) << r.out;
        // The bound is asserted before ls[i + 1] is read, since the complaint could be the last
        // line of the output.
        ASSERT_LT(static_cast<size_t>(i + 1), ls.size());
        EXPECT_EQ(ls[i + 1], ticks(600) + c.text) << c.text;
        // Five words on is the length word 61, not a marker.
        EXPECT_NE(r.out.find("first u32 word 0x0000003d not equal to HISTBUF_MARKER"), std::string::npos)
            << r.out;
    }
}

// A data length running past the dump prints the words that are loaded and no more.
TEST(Messages, LengthPastTheDumpStopsAtItsEnd) {
    qt::Dump d;
    // The last argument overrides the declared length, while just two data words are stored.
    d.entryData(MSG_SENT, 700, 0, 0, {0x2101, 0x1234}, 0x7FFFFFFF);
    const uint32_t pos = 0;
    // The expected line is built from the dump's own words. Whatever build() places after the two
    // data words also counts as data, because the declared length reaches past it.
    const std::vector<uint32_t> all = d.build();
    qt::RunResult r = qt::decodeDump(d);
    std::string line = entryLine(r.out, 700);
    std::string expected = "MsgSent address: 0x00000000 PHY_CCPCH_SEND_REQ_MSG data: ";
    char b[16];
    // Five entry words and the length word come before the data, so data starts at index 6 of an
    // entry that begins at word 0.
    for (size_t i = pos + 6; i < all.size(); ++i) {
        snprintf(b, sizeof b, "%08x ", all[i]);
        expected += b;
    }
    EXPECT_EQ(line, expected);
}

// Any declared length, for every message kind, decodes without reading outside the dump (the
// sanitizer build checks the reads) and leaves the program with one of its own statuses.
TEST(Messages, EveryDataLengthIsSafe) {
    std::vector<uint32_t> lengths;
    for (uint32_t l = 0; l <= 24; ++l) lengths.push_back(l);
    // These sit around the limit of 60 and at the ends of the integer range. An entry takes 5 +
    // length words: in 32 bits 0xFFFFFFFA gives 0xFFFFFFFF, the last sum that fits, while
    // 0xFFFFFFFB wraps to 0 and a walk using it would not advance.
    for (uint32_t l : {59u, 60u, 61u, 62u, 100u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFAu, 0xFFFFFFFBu,
                       0xFFFFFFFFu})
        lengths.push_back(l);
    // The payload is a PHY text message and the run uses -SC PHY, so sent entries also exercise
    // the text branch. Its true length is 7; smaller values make the walk land inside the data.
    const std::vector<uint32_t> text = {0x0A84, 1, 2, 3, 0x41414141, 0x42424242};
    for (uint16_t id : {MSG_SENT, LATENCY, DIFFERENCE}) {
        for (uint32_t len : lengths) {
            qt::Dump d;
            d.entryData(MSG_RCVD, 800, 0, 0, {0x2101});
            d.entryData(id, 801, 0, 0, text, len);
            qt::RunResult r = qt::decodeDump(d, {"-SC", "PHY"});
            EXPECT_TRUE(r.status == 0 || r.status == 255) << id << " len " << len << ": " << r.err;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            // Even when the walk stops at this entry, its own line must have been printed.
            EXPECT_NE(entryLine(r.out, 801), "<none>") << id << " len " << len;
        }
    }
}

}  // namespace

// ---- Payloads printed as structures by the structure dumper ----

namespace {

// The global variables keep the two types in the debugging information, since a compiler may drop
// types that nothing uses. The sizes matter to the tests: 8 bytes for the first struct, 400 for
// the second.
const char* const FIXTURE_SOURCE = R"(
typedef struct { unsigned int first; unsigned int second; } PHY_CcpchSendReq;
PHY_CcpchSendReq g_small;
typedef struct { unsigned int w[100]; } PHY_CpichSetupReq;
PHY_CpichSetupReq g_big;
)";

// A target image named like a DSP image (the -o name may not contain ".so").
std::string buildImage(const qt::TempDir& dir, const std::vector<std::string>& flags = {}) {
    std::string so = qt::compileFixture(dir, "target", FIXTURE_SOURCE, flags);
    // An empty name tells the caller that the fixture did not compile, so callers assert on it
    // before they go on.
    if (so.empty()) return so;
    dir.write("target.out", dir.read("target.so"));
    // The name is relative to the temporary directory, so pass it to decodeIn with the same `dir`.
    return "target.out";
}

qt::RunResult decodeIn(const qt::TempDir& dir, const qt::Dump& d, std::vector<std::string> extra) {
    // The dump is written anew on each call, so one directory can serve several runs with
    // different options.
    dir.write("hb.bin", d.binary());
    std::vector<std::string> args = {"-b", "hb.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return qt::decodeIn(dir, args);
}

TEST(MessagePayloads, StructureFollowsTheDataLine) {
    qt::TempDir dir;
    const std::string image = buildImage(dir);
    ASSERT_FALSE(image.empty());
    qt::Dump d;
    // The first four data words are the header and the structure begins at the fifth. The data
    // line still prints all six words.
    d.entryData(MSG_SENT, 900, 0, 0x10, {0x2101, 0, 0, 0, 0x11, 0x22});  // 8 payload bytes
    d.entryData(MSG_SENT, 901, 0, 0x11, {0x2101, 0, 0, 0, 0x11});        // 4 payload bytes
    d.entryData(MSG_RCVD, 902, 0, 0x12, {0x2101, 0, 0, 0});              // header only
    // The catalogue names a struct for 0x2102 but the image does not define it. That is skipped
    // without output and decoding continues, unlike an image without debugging information, which
    // ends the program.
    d.entryData(MSG_RCVD, 903, 0, 0x13, {0x2102, 0, 0, 0, 0x11, 0x22});  // no such struct
    d.entryData(MSG_RCVD, 904, 0, 0x14, {0x0AE8, 0, 0, 0, 0x11, 0x22});  // no struct name
    d.validity();

    qt::RunResult r = decodeIn(dir, d, {"-o", image});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The expected text runs on into the next entry's timestamp, which proves that nothing else is
    // printed between the closing brace and that entry.
    const std::string full = ticks(900) +
                             "MsgSent address: 0x00000010 PHY_CCPCH_SEND_REQ_MSG data: 00002101 "
                             "00000000 00000000 00000000 00000011 00000022 \n"
                             "PHY_CcpchSendReq = \n"
                             "{\n"
                             "    first = 0x00000011 = 17\n"
                             "    second = 0x00000022 = 34\n"
                             "}\n" +
                             ticks(901);
    EXPECT_NE(r.out.find(full), std::string::npos) << r.out;
    // Four payload bytes cover `first` but not `second`. The dump stops at the member it cannot
    // fill and prints no closing brace, and the next entry follows at once.
    const std::string stopped = ticks(901) +
                                "MsgSent address: 0x00000011 PHY_CCPCH_SEND_REQ_MSG data: 00002101 "
                                "00000000 00000000 00000000 00000011 \n"
                                "PHY_CcpchSendReq = \n"
                                "{\n"
                                "    first = 0x00000011 = 17\n"
                                "    second = ...STOP\n" +
                                ticks(902);
    EXPECT_NE(r.out.find(stopped), std::string::npos) << r.out;
    // Nothing but the data line for the three others; decoding goes on to the end.
    for (uint32_t t : {902u, 903u}) {
        // The line after entry t must begin with the timestamp of entry t + 1, so a structure
        // printed in between would fail the comparison.
        std::string next = ticks(t + 1);
        size_t at = r.out.find(ticks(t));
        ASSERT_NE(at, std::string::npos);
        size_t eol = r.out.find('\n', at);
        EXPECT_EQ(r.out.compare(eol + 1, next.size(), next), 0) << r.out.substr(at, 300);
    }
    EXPECT_EQ(entryLine(r.out, 904),
              "MsgRcvd address: 0x00000014 AIF_PIC_CONF_RESP_MSG data: 00000ae8 00000000 00000000 "
              "00000000 00000011 00000022 ");
    EXPECT_NE(lineIndex(r.out, END_LINE), -1) << r.out;

    // With -d, or without an image, only the data lines.
    for (const std::vector<std::string>& opts :
         {std::vector<std::string>{"-o", image, "-d"}, std::vector<std::string>{}}) {
        qt::RunResult rn = decodeIn(dir, d, opts);
        ASSERT_EQ(rn.status, 0) << rn.err;
        EXPECT_EQ(rn.out.find("PHY_CcpchSendReq"), std::string::npos) << rn.out;
        EXPECT_NE(rn.out.find(ticks(900) + "MsgSent"), std::string::npos);
        EXPECT_NE(lineIndex(rn.out, END_LINE), -1) << rn.out;
    }
}

// A payload declared longer than the dump is handed over only as far as the dump goes.
TEST(MessagePayloads, PayloadIsCutAtTheEndOfTheDump) {
    qt::TempDir dir;
    const std::string image = buildImage(dir);
    ASSERT_FALSE(image.empty());
    qt::Dump d;
    // The declared length 1000 leaves 995 payload words after the length word and the four header
    // words, more than the 100 the structure holds.
    d.entryData(MSG_SENT, 950, 0, 0, {0x2229, 0, 0, 0, 0x5, 0x6}, 1000);  // 8745: PHY_CpichSetupReq
    const std::vector<uint32_t> all = d.build();
    const size_t payloadWord = 10;  // marker at 0, header words at 6..9
    const size_t loaded = all.size() - payloadWord;
    // Fewer words than the array has elements must be loaded. Otherwise the structure's own end
    // would stop the output and the cut at the end of the dump would go untested.
    ASSERT_LT(loaded, 100u);

    qt::RunResult r = decodeIn(dir, d, {"-o", image});
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    char last[96], stop[64];
    // The last element shown must be the last word of the dump, and the STOP line for the next
    // index must follow it directly.
    snprintf(last, sizeof last, "    w[%zu] = 0x%08X = %u", loaded - 1, all.back(), all.back());
    snprintf(stop, sizeof stop, "    w[%zu] = ...STOP", loaded);
    EXPECT_NE(lineIndex(r.out, "    w[0] = 0x00000005 = 5"), -1) << r.out;
    const int lastAt = lineIndex(r.out, last);
    ASSERT_NE(lastAt, -1) << r.out;
    EXPECT_EQ(lineIndex(r.out, stop), lastAt + 1) << r.out;
}

// A dumper failure ends the program with status 1 after its "= ?" line.
TEST(MessagePayloads, DumperFailureEndsTheProgram) {
    qt::TempDir dir;
    // The image exists and can be named with -o, but it has no type descriptions, which makes the
    // dumper itself fail.
    const std::string image = buildImage(dir, {"-g0"});  // no debugging information
    ASSERT_FALSE(image.empty());
    qt::Dump d;
    d.entryData(MSG_SENT, 980, 0, 0, {0x2101, 0, 0, 0, 0x11, 0x22});
    // A second entry of the same kind shows that the program stops at the first failure: its line
    // must be missing from the output.
    d.entryData(MSG_SENT, 981, 0, 0, {0x2101, 0, 0, 0, 0x11, 0x22});
    d.validity();
    qt::RunResult r = decodeIn(dir, d, {"-o", image});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(lineIndex(r.out, "PHY_CcpchSendReq = ?"), -1) << r.out;
    EXPECT_EQ(entryLine(r.out, 981), "<none>");
    EXPECT_EQ(r.out.find("Program finished"), std::string::npos);
}

// What the readers give a message's record, by field name: every other printer renders these.
TEST(Messages, RecordsNameTheirFields) {
    using W = std::vector<uint32_t>;
    struct Case {
        const char* what;
        uint16_t id;
        uint32_t param;
        W data;
        std::vector<std::string> names;
        std::string message, structName;
        // `header` holds up to the first four data words and `words` is what the "data" field
        // shows. They differ for the PHY text message, with four words in one and three in the
        // other.
        W header, words;
    };
    // The order is part of the expectation, since names() is compared as a whole list.
    const std::vector<std::string> plain = {"address", "message_id", "message", "struct", "header", "data"};
    const std::vector<Case> cases = {
        {"a catalogued message", MSG_RCVD, 0x12345678, {0x00012101, 2, 3, 4, 5}, plain, "PHY_CCPCH_SEND_REQ_MSG",
         "PHY_CcpchSendReq", {0x00012101, 2, 3, 4}, {0x00012101, 2, 3, 4, 5}},
        {"an unknown identifier keeps its generated name", MSG_SENT, 1, {0x5}, plain, "UnknownMsg, msgId: 5 0x5", "",
         {0x5}, {0x5}},
        {"a PHY text message: three words and its text", MSG_SENT, 2, {0x0A84, 0x11, 0x22, 0x33, 0x41414141, 0},
         {"address", "message_id", "message", "struct", "header", "data", "text"}, "KYFILE_SICFTP_PUT_REQ_MSG",
         "KyFileSicFtpPutReq", {0x0A84, 0x11, 0x22, 0x33}, {0x0A84, 0x11, 0x22}},
        {"no data part", MSG_SENT, 3, {}, {"address"}, "", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::EntryReader rd;
        const Step step = rd.read(qt::entryOf(c.id, c.param, c.data));
        // The step is the distance to the next entry: 5 words without data, otherwise 5 plus the
        // length word plus the data. Five data words give 11.
        EXPECT_EQ(step.words, static_cast<int64_t>(c.data.empty() ? 5 : c.data.size() + 6));
        EXPECT_EQ(rd.names(), c.names);
        EXPECT_EQ(rd.field("address").type, FieldType::Address);
        EXPECT_EQ(rd.field("address").u, c.param);
        // A message without data has just the address field, so the checks below do not apply to
        // it.
        if (c.data.empty()) continue;
        EXPECT_EQ(rd.field("message_id").u, c.data[0] & 0xFFFFu);
        // The reader's own stack is gone: the name must still read right.
        EXPECT_EQ(rd.text("message"), c.message);
        EXPECT_EQ(rd.text("struct"), c.structName);
        EXPECT_EQ(rd.words("header"), c.header);
        EXPECT_EQ(rd.words("data"), c.words);
        if (rd.has("text")) {
            EXPECT_EQ(rd.text("text"), "AAAA");
        }
    }
}

// The reader decides the payload to dump and counts the one it cannot; the text dumps it.
TEST(Messages, RecordsHoldThePayloadToDump) {
    const std::vector<uint32_t> data = {0x2101, 0, 0, 0, 0x44332211, 0x88776655};
    {
        qt::EntryReader rd;
        // The image path has to be set before read(), because reading is when the payload
        // reference is made.
        rd.ctx.target.imagePath = "fw.out";
        rd.read(qt::entryOf(MSG_SENT, 0, data));
        const PayloadRef& p = rd.record().payload;
        ASSERT_NE(p.data, nullptr);
        // Eight bytes remain after the four header words. The word 0x44332211 lies in memory as 11
        // 22 33 44, so the payload is compared in byte order.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), p.length),
                  std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
        EXPECT_STREQ(p.structName, "PHY_CcpchSendReq");
        EXPECT_STREQ(p.imagePath, "fw.out");
        EXPECT_EQ(rd.run.losses.payloadsNotDumped, 0u);
    }
    struct Case {
        const char* what;
        const char* image;
        std::vector<uint32_t> data;
        bool noStructDump;
        // A payload counts as lost when there are bytes to dump and a dump is wanted, but the
        // image or the struct name is missing. With -d, or with no bytes after the header, the
        // count stays 0.
        uint64_t lost;
    };
    const std::vector<Case> none = {
        {"no image", nullptr, data, false, 1},
        {"a type the catalogue does not name", "fw.out", {0x5, 0, 0, 0, 1, 2}, false, 1},
        {"-d: none asked for", "fw.out", data, true, 0},
        {"no bytes beyond the header", "fw.out", {0x2101, 0, 0, 0}, false, 0},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.what);
        RunOptions o = qt::EntryReader::phyRun();
        o.noStructDump = c.noStructDump;
        qt::EntryReader rd(o);
        rd.ctx.target.imagePath = c.image;
        rd.read(qt::entryOf(MSG_SENT, 0, c.data));
        EXPECT_EQ(rd.record().payload.data, nullptr);
        EXPECT_EQ(rd.run.losses.payloadsNotDumped, c.lost);
        // Printing comes after reading and must leave the count alone, or one payload would be
        // reported twice.
        rd.print();
        EXPECT_EQ(rd.run.losses.payloadsNotDumped, c.lost) << "counted again by the text";
    }
}

TEST(Messages, LatencyAndDifferenceRecords) {
    const uint32_t dlSent = 0x2101u | (5u << 16) | (3u << 26) | (1u << 30) | (1u << 31);
    const uint32_t ulRcvd = 0x0005u | (1023u << 16) | (15u << 26);
    struct Case {
        const char* what;
        uint16_t id;
        uint32_t param;
        uint32_t w;
        std::string message;
        uint64_t frame, subframe;
        const char* direction;
        bool sent;
    };
    // The trace row expects the same fields as the latency row with the same word, so the entry id
    // affects the text prefix but not the record.
    for (const Case& c : {Case{"a DL point sent", LATENCY, 0, dlSent, "PHY_CCPCH_SEND_REQ_MSG", 5, 3, "DL", true},
                          Case{"an UL point received", LATENCY, 0, ulRcvd, "UnknownMsg, msgId: 5 0x5", 1023, 15, "UL", false},
                          Case{"a trace entry with a latency param", TRACE, 4101, dlSent, "PHY_CCPCH_SEND_REQ_MSG", 5, 3,
                               "DL", true}}) {
        SCOPED_TRACE(c.what);
        qt::EntryReader rd;
        rd.read(qt::entryOf(c.id, c.param, {c.w}));
        EXPECT_EQ(rd.names(),
                  (std::vector<std::string>{"message_id", "message", "frame", "subframe", "direction", "sent"}));
        EXPECT_EQ(rd.field("message_id").u, c.w & 0xFFFFu);
        EXPECT_EQ(rd.text("message"), c.message);
        EXPECT_EQ(rd.field("frame").u, c.frame);
        EXPECT_EQ(rd.field("subframe").u, c.subframe);
        EXPECT_EQ(rd.text("direction"), c.direction);
        EXPECT_EQ(rd.field("sent").type, FieldType::Bool);
        EXPECT_EQ(rd.field("sent").u != 0, c.sent);
        EXPECT_EQ(rd.record().damage, nullptr);
    }

    qt::EntryReader diff;
    diff.read(qt::entryOf(DIFFERENCE, 0, {0x00012101, 0xFFFFFF06}));
    EXPECT_EQ(diff.names(), (std::vector<std::string>{"message_id", "message", "us"}));
    EXPECT_EQ(diff.field("message_id").u, 0x12101u);
    EXPECT_EQ(diff.text("message"), "UnknownMsg, msgId: 73985 0x12101");
    EXPECT_EQ(diff.field("us").type, FieldType::Signed);
    // The value is kept in an unsigned 64-bit field, so it must be sign-extended from 32 bits.
    // Without that, 0xFFFFFF06 would read as 4294967046 instead of -250.
    EXPECT_EQ(static_cast<int64_t>(diff.field("us").u), -250);

    // An illegal length is damage; its text comes before the entry's line.
    for (uint16_t id : {LATENCY, DIFFERENCE}) {
        qt::EntryReader rd;
        // Sixty data words declare length 61. The reader steps over 5 words, as for an entry
        // without data, and records the refused length as the single field in place of any message
        // fields.
        const Step step = rd.read(qt::entryOf(id, 0, std::vector<uint32_t>(60, 0x2101)));
        EXPECT_EQ(step.words, 5);
        EXPECT_NE(rd.record().damage, nullptr) << id;
        EXPECT_EQ(rd.names(), std::vector<std::string>{"data_length"});
        EXPECT_EQ(rd.field("data_length").u, 61u);
        const std::string text = rd.print();
        // 43 is the length of the complaint including its newline, so change both together.
        EXPECT_EQ(text.compare(0, 43, "Illegal Data length: 61, will use length 0\n"), 0) << text;
    }
}

}  // namespace
