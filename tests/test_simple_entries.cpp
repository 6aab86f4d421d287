// End-to-end tests of task switch, string, event, timer deregistration and test entries. Each
// case is followed by a TaskStart entry, so a wrong word count shows as a broken walk.
#include <gtest/gtest.h>

#include <string>

#include "support/in_process.h"
#include "support/dump_builder.h"
#include "support/e2e.h"

using qt::Dump;
using qt::RunResult;

namespace {

using qt::ticks;

const std::string kFollower = ticks(0x99) + "TaskStart  address: 0x0000cafe\n";
const std::string kEnd = std::string("\n") + qt::END_LINE + "\n";

// The walk's lines from the first entry on.
std::string decodeEntry(const std::vector<uint32_t>& entryWords, uint32_t maxTraceLength = 16) {
    Dump d;
    d.si.maxTraceLength = maxTraceLength;
    d.si.targetSwVersion = "MAC";  // no PhyTxLog.csv wanted
    d.words(entryWords).entry(1, 0x99, 0, 0xcafe).validity();
    RunResult r = qt::decodeWith({{"hb.bin", d.binary()}}, {"-b", "hb.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string key = "only.\n\n";
    size_t at = r.out.find(key);
    if (at == std::string::npos) return r.out;
    std::string w = r.out.substr(at + key.size());
    size_t fin = w.find("Program finished\n");
    return fin == std::string::npos ? w : w.substr(0, fin);
}

std::vector<uint32_t> header(uint16_t id, uint32_t lo, uint32_t param, uint16_t hasData = 0) {
    return {qt::MARKER, id | (static_cast<uint32_t>(hasData) << 16), lo, 0, param};
}

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(SimpleEntries, TaskSwitches) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"start without data, word 5 ignored", header(1, 1, 0x10) + std::vector<uint32_t>{},
         "TaskStart  address: 0x00000010\n"},
        {"EIDTaskSwitch with idEU and IRP", header(10, 1, 0x20, 1) + std::vector<uint32_t>{3, 0xAB, 0xCD},
         "EIDTaskSwitch  address: 0x00000020  idEU: 000000ab  IRP: 000000cd\n"},
        {"EIDTaskSwitch with dataLength 1", header(10, 1, 0x20, 1) + std::vector<uint32_t>{1},
         "EIDTaskSwitch  address: 0x00000020 data: \n"},
        {"EIDTaskSwitch without an IRP word", header(10, 1, 0x20, 1) + std::vector<uint32_t>{2, 0xAB},
         "EIDTaskSwitch  address: 0x00000020  idEU: 000000ab  IRP: none\n"},
        {"TaskEnd with three data words", header(2, 1, 0x30, 1) + std::vector<uint32_t>{4, 1, 2, 3},
         "TaskEnd  address: 0x00000030 data: 00000001 00000002 00000003 \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeEntry(c.words), ticks(1) + c.line + kFollower + kEnd) << c.name;

    // A data length equal to the maximum is still printed.
    std::vector<uint32_t> full = header(2, 1, 0x30, 1) + std::vector<uint32_t>(16, 0);
    full[5] = 16;
    std::string zeros;
    for (int i = 0; i < 15; ++i) zeros += "00000000 ";
    EXPECT_EQ(decodeEntry(full), ticks(1) + "TaskEnd  address: 0x00000030 data: " + zeros + "\n" + kFollower + kEnd);
}

TEST(SimpleEntries, TaskSwitchLongerThanTheMaximumIsImplausible) {
    std::vector<uint32_t> w = header(1, 1, 0x10, 1) + std::vector<uint32_t>{17};
    EXPECT_EQ(decodeEntry(w), ticks(1) +
                                  "TaskStart  address: 0x00000010"
                                  "\nHistory Buffer corruption detected, first u32 word 0x00010001 not equal to "
                                  "HISTBUF_MARKER 0xbadeaffe, EXITING!\n");
}

TEST(SimpleEntries, StringTraces) {
    std::vector<uint32_t> text = qt::textWords("hello world");
    EXPECT_EQ(decodeEntry(header(6, 1, 0xffffffffu, 1) + std::vector<uint32_t>{static_cast<uint32_t>(text.size() + 1)} +
                          text),
              ticks(1) + "String Trace: Value from Appl.: 0xffffffff (-1 dec): hello world\n" + kFollower + kEnd);
    EXPECT_EQ(decodeEntry(header(6, 1, 42)),
              ticks(1) + "String Trace: Value from Appl.: 0x0000002a (42 dec): \n" + kFollower + kEnd);
    // A text without NUL ends with the entry's data words.
    EXPECT_EQ(decodeEntry(header(6, 1, 1, 1) + std::vector<uint32_t>{2, 0x64636261}),
              ticks(1) + "String Trace: Value from Appl.: 0x00000001 (1 dec): abcd\n" + kFollower + kEnd);
}

TEST(SimpleEntries, Events) {
    // fileNameWords 2, valueCount 3: values at bytes 36, 40, 44 and the text from byte 48.
    std::vector<uint32_t> name = qt::textWords("ev.c");  // 2 words
    std::vector<uint32_t> txt = qt::textWords("boom");
    uint32_t eventLength = 2 + 2 + 3 + static_cast<uint32_t>(txt.size());
    uint32_t w5 = eventLength | (3u << 16) | (2u << 24);
    std::vector<uint32_t> e = header(8, 1, 77) + std::vector<uint32_t>{w5, 2u << 24} + name +
                              std::vector<uint32_t>{0x11, 0x2222, 0xabcdef} + txt;
    EXPECT_EQ(decodeEntry(e), ticks(1) + "Event Severity 2, ev.c, lineNo 77: boom 0x11  0x2222  0xabcdef \n" + kFollower +
                                  kEnd);

    // No values: the text only.
    std::vector<uint32_t> noValues = header(8, 1, 5) + std::vector<uint32_t>{(2u + 2u + 1u) | (1u << 24), 2u << 24} +
                                     name + qt::textWords("ok!");
    EXPECT_EQ(decodeEntry(noValues), ticks(1) + "Event Severity 1, ev.c, lineNo 5: ok!\n" + kFollower + kEnd);

    // Values that would lie beyond the entry are not printed.
    std::vector<uint32_t> cut = header(8, 1, 5) + std::vector<uint32_t>{4u | (9u << 16), 1u << 24} +
                                qt::textWords("f") + std::vector<uint32_t>{0x5};
    EXPECT_EQ(decodeEntry(cut), ticks(1) + "Event Severity 0, f, lineNo 5:  0x5 \n" + kFollower + kEnd);

    // A text that would start beyond the whole dump is empty.
    std::vector<uint32_t> far = header(8, 1, 5) + std::vector<uint32_t>{4u | (255u << 16), 255u << 24} +
                                qt::textWords("ab") + std::vector<uint32_t>{0};
    EXPECT_EQ(decodeEntry(far), ticks(1) + "Event Severity 0, ab, lineNo 5: \n" + kFollower + kEnd);
}

TEST(SimpleEntries, TimerDeregistrationIgnoresItsDataPart) {
    EXPECT_EQ(decodeEntry(header(13, 1, 0x1234, 1)),
              ticks(1) + "TimerDeregister, address: 0x00001234 \n" + kFollower + kEnd);
}

TEST(SimpleEntries, TestEntriesAndTheDataDump) {
    EXPECT_EQ(decodeEntry(header(15, 1, 0x5, 1) + std::vector<uint32_t>{3, 0xA, 0xB}),
              ticks(1) + "EIDTestEntry: Trace 0x00000005, data: 0000000a 0000000b \n" + kFollower + kEnd);
    // A data length of 0 counts as no data part: the entry is 5 words, so its length word is
    // where the next marker should be.
    EXPECT_EQ(decodeEntry(header(15, 1, 0x5, 1) + std::vector<uint32_t>{0}),
              ticks(1) + "EIDTestEntry: Trace 0x00000005, \n" +
                  "\nHistory Buffer corruption detected, first u32 word 0x00000000 not equal to HISTBUF_MARKER "
                  "0xbadeaffe, EXITING!\n");
    EXPECT_EQ(decodeEntry(header(15, 1, 0x5)), ticks(1) + "EIDTestEntry: Trace 0x00000005, \n" + kFollower + kEnd);
    // Equal to the maximum is already corrupt; the walk lands maxTraceLength + 5 words on.
    std::vector<uint32_t> big = header(15, 1, 0x5, 1) + std::vector<uint32_t>(16, 0);
    big[5] = 16;
    EXPECT_EQ(decodeEntry(big), ticks(1) +
                                    "EIDTestEntry: Trace 0x00000005, "
                                    "\n\n   CORRUPTION DETECTED: Entry data length (16) is greater than the max allowed "
                                    "(16).\n\n" +
                                    kFollower + kEnd);
}
