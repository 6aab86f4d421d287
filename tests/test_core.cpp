// End-to-end tests of the command line, dump loading, dump set-up and the entry walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/in_process.h"
#include "support/dump_builder.h"
#include "support/e2e.h"
#include "support/entry_record.h"

using qt::Dump;
using qt::RunResult;

namespace {

// The whole usage text, with <BUILD> where the build date stands: compare it only with output that
// went through qt::maskBuildDate. Bad command lines print it as it is. HelpAndVersion derives the
// --help text from it by cutting the first line and inserting further options, so a change here
// moves both expectations.
const std::string kUsage =
    "Invalid command line!\n\n"
    "SYNOPSIS:\n"
    "  Quarnel [OPTION]...\n"
    "OPTIONS:\n"
    "  -b FILENAME --> HB in binary format\n"
    "  -c FILENAME --> HB in Code Composer ASCII format dumps\n"
    "  -o FILENAME --> .out file\n"
    "  -so FILENAME --> .so file\n"
    "  -s --> strict, only not corrupted HB analyzed\n"
    "  -d --> disable symbolic message dump (for performance)\n"
    "  -g --> show sync info in log\n"
    "  -t --> stream mode\n"
    "  -n NUM --> decode NUM(>=2) streamed files sequentially (STREAM MODE needed)\n"
    "  -csv [PhyTxLog.csv path] --> specify PhyTxLog.csv path (csv file must exist)\n"
    "  -SC [SC string] --> set Quarnel behaviour according to SC type among \"MAC\", \"PHY\", \"TUP\"\n"
    "  -MERGE SOURCE_FOLDER/ -o OUT_FOLDER/ -f outputFIlename--> merge traces from a set of decoded Hb sorting them "
    "chronologically and put the output is specified folder path\n"
    "EXAMPLE:\n"
    "  Quarnel -b hb_fast.bin -o DlMacDspCpu1.out > hb_fast.txt\n"
    "  Quarnel -b hb_STREAM_p008.bin -t -n 5 > hb_STREAM_from_008_to_012.txt\n"
    "  Quarnel -MERGE myFolder/ -o outFolder -f mergedAndSortedTraces.txt\n\n"
    "Quarnel main version is: 20.0\n"
    "Quarnel build date and time: <BUILD>\n"
    "\n";

// The walk's output: everything after the SC-type line of the header.
std::string walkText(const RunResult& r) {
    // The header ends with this line only when no SC type is known, that is without -SC and with a
    // version text that names none, such as the default TEST_SW_1.0. A dump set to PHY or MAC has
    // another line there and cannot go through this helper.
    const std::string key = "\nWarning: Unknown System Component\n";
    size_t at = r.out.find(key);
    if (at == std::string::npos) {
        // A missing line is recorded as a failure without stopping the test, and the full text
        // goes back, so that the caller's comparison still shows what was printed.
        ADD_FAILURE() << "no SC line in:\n" << r.out;
        return r.out;
    }
    return r.out.substr(at + key.size());
}

// A dump of a few entries without any tick sync (ticks-only prefixes).
Dump simpleDump() {
    // Eleven body words: an entry takes five here (marker, id, low ticks, high ticks, one value)
    // and the validity flag is the last, at word 10. With the 61 words of the State Info the file
    // holds 72 words, the numbers that the header and offset tests expect.
    Dump d;
    d.entry(1, 0x10, 0, 0x1234);
    d.entry(2, 0x20, 0, 0x5678);
    d.validity();
    return d;
}

// A tick sync is applied when it is read, so that the entries after it are timed from it whatever
// prints it; -g's line is the text of its record.
TEST(Core, TickSyncRecordsTheRadioTimeItPacks) {
    struct Case {
        uint32_t hyperFrame, frame, subFrame, samples;
        uint64_t us;  // samples of 30.72 MHz from the subframe's start, in whole microseconds
    };
    // In the second row subframe 1 adds 15360 samples to the 100: 15460 * 100 / 3072 is 503 whole
    // microseconds. The third has 16383 samples, which give 533. The integer division drops the
    // fraction.
    for (const Case& c : {Case{0, 0, 0, 0, 0}, Case{2, 513, 1, 100, (15360 + 100) * 100 / 3072},
                          Case{3, 1023, 0, 16383, 16383 * 100 / 3072}}) {
        // Read with and without -g: the fields and the recorded sync must be the same both times,
        // and only print() differs, with a line under -g and nothing otherwise.
        for (bool g : {false, true}) {
            RunOptions o;
            o.syncInfo = g;
            // A new reader for each round, so that a sync recorded by the round before cannot
            // satisfy the checks.
            qt::EntryReader rd(o);
            const uint32_t tcpl = qt::tcplTime(c.hyperFrame, c.frame, c.subFrame, c.samples);
            // Id 9 is the tick sync. Its ticks are 0x200 and its last word packs the radio time,
            // so the step covers five words, and 0x200 comes back as syncTicksLow and at the end
            // of the printed bracket.
            const Step step = rd.read({qt::MARKER, 9, 0x200, 0, tcpl});
            EXPECT_EQ(step.words, 5);
            EXPECT_EQ(rd.names(), (std::vector<std::string>{"tcpl", "hyperframe", "frame", "subframe", "us"}));
            EXPECT_EQ(rd.field("tcpl").type, FieldType::Address);
            EXPECT_EQ(rd.field("tcpl").u, tcpl);
            EXPECT_EQ(rd.field("hyperframe").u, c.hyperFrame);
            EXPECT_EQ(rd.field("frame").u, c.frame);
            EXPECT_EQ(rd.field("subframe").u, c.subFrame);
            EXPECT_EQ(rd.field("us").u, c.us);
            EXPECT_TRUE(rd.ctx.time.tickSync.synced);
            EXPECT_EQ(rd.ctx.time.tickSync.syncTicksLow, 0x200u);
            EXPECT_EQ(rd.out.str(), "") << "the reader prints nothing";
            // The frame is padded to four places and the microseconds to three, so the second row
            // prints (2. 513.1.503-0000000000000200).
            char line[128];
            snprintf(line, sizeof line, "<--.-- --:--:--.------>(%u.%4u.%u.%3u-0000000000000200) TickSync TCPL\n",
                     c.hyperFrame, c.frame, c.subFrame, static_cast<unsigned>(c.us));
            EXPECT_EQ(rd.print(), g ? std::string(line) : std::string());
        }
    }
}

// An id the reader does not know leads to a search and not to a step of known length: where the
// entry ends cannot be told, so the next marker is looked for from one word further on. Reading
// only fills the record, with the id and the damage text, and raises the reconstruction count; the
// message appears when the record is printed.
TEST(Core, UnknownEntryRecordIsDamage) {
    qt::EntryReader rd;
    const Step step = rd.read({qt::MARKER, 0x40, 0x10, 0, 0});
    EXPECT_EQ(step.kind, Step::Kind::Search);
    EXPECT_EQ(step.skip, 1u);
    EXPECT_EQ(rd.names(), std::vector<std::string>{"entry_id"});
    EXPECT_EQ(rd.field("entry_id").u, 0x40u);
    EXPECT_STREQ(rd.record().damage, "unknown entry id");
    EXPECT_EQ(rd.ctx.corrInfo.reconstructions, 1);
    EXPECT_EQ(rd.out.str(), "");
    EXPECT_EQ(rd.print(), "\n\n   UNKNOWN Entry Id (0x40) found: this Entry will NOT be decoded.\n"
                          "   Trying to find a new valid Entry\n\n");
}

}  // namespace

// Every bad command line prints the usage text, then one line that names what was wrong.
TEST(CmdLine, BadCommandLinesPrintUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string culprit;
    };
    // The folder of these runs is empty. x.bin does not exist and the rows naming it still end
    // with a usage error, so the command line is judged before the dump is opened. -csv alone is
    // answered with the usage text, while the same slip behind "-b x.bin" has a text of its own,
    // held in OptionErrorsHaveTheirOwnTexts.
    const std::vector<Case> cases = {
        {{}, "no dump named: give -b FILE or -c FILE"},
        {{"-b"}, "option '-b' needs a value"},
        {{"-csv"}, "option '-csv' needs a value"},
        {{"-g"}, "no dump named: give -b FILE or -c FILE"},
        {{"x.bin"}, "unexpected argument 'x.bin'"},
        {{"-b", "x.bin", "-MERGE"}, "option '-MERGE' must come first"},
        {{"-b", "x.bin", "-n", "3"}, "option '-n' needs -t (stream mode)"},
        {{"-b", "x.bin", "-SC", "phy"}, "-SC value 'phy' is none of \"MAC\", \"PHY\", \"TUP\""},
        {{"-b", "x.bin", "-SC"}, "option '-SC' needs a value"},
        {{"-b", "x.bin", "-x"}, "unknown option '-x'"},
        {{"-b", "x.bin", "y.bin"}, "unexpected argument 'y.bin'"},
        {{"-g", "-d"}, "no dump named: give -b FILE or -c FILE"},
        {{"-b", "x.bin", "-o"}, "option '-o' needs a value"},
        {{"-b", "x.bin", "-n"}, "option '-n' needs a value"},
        {{"-b", "x.bin", "--timeline"}, "option '--timeline' needs a value"},
    };
    for (const auto& c : cases) {
        RunResult r = qt::runWith({}, c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, 1) << joined;
        // Standard error is compared whole: the usage text, then exactly one line with the
        // culprit. A second complaint about the same command line would fail here.
        EXPECT_EQ(qt::maskBuildDate(r.err), kUsage + "quarnel: " + c.culprit + "; see 'quarnel --help'\n") << joined;
        EXPECT_EQ(r.out, "") << joined;
    }
}

// An -n value that is not a plain decimal number is read as before, and named.
TEST(CmdLine, StreamCountThatIsNoPlainNumberIsNamed) {
    const Dump d = simpleDump();
    struct Case {
        const char* value;
        const char* warning;
    } cases[] = {
        {"abc", "quarnel: warning: -n value 'abc' is not a plain decimal number; it is read as 0\n"},
        {"-3", "quarnel: warning: -n value '-3' is not a plain decimal number; it is read as -3\n"},
        {"1x", "quarnel: warning: -n value '1x' is not a plain decimal number; it is read as 1\n"},
        {"1", ""},
    };
    // The values are read as 0, -3, 1 and 1, all below 2, so the run stays with the one file
    // although -t is given. The warning concerns the spelling alone: a plain 1 is silent, while 1x
    // gives the same number with a warning.
    for (const Case& c : cases) {
        RunResult r = qt::runWith({{"x.bin", d.binary()}}, {"-b", "x.bin", "-t", "-n", c.value});
        EXPECT_EQ(r.status, 0) << c.value;
        EXPECT_EQ(r.err, c.warning);
        EXPECT_EQ(r.out.find("INFO: START decoding"), std::string::npos) << "one file, no sequence";
        EXPECT_NE(r.out.find("Program finished"), std::string::npos);
    }
}

// --help and --version answer on standard output with status 0, the program itself and the library
// alike; an option's value is never taken for them. --help names --timeline, which the usage text
// of a bad command line does not.
TEST(CmdLine, HelpAndVersion) {
    // The cut takes away the complaint and the empty line after it, since --help is no error.
    std::string help = kUsage.substr(std::string("Invalid command line!\n\n").size());
    // The leading blanks and the folder name pick the option's own line; the example further down
    // has "Quarnel -MERGE myFolder/" and must not match. Should the usage text lose this line,
    // find gives npos and insert throws.
    const std::string beforeMerge = "  -MERGE SOURCE_FOLDER/";
    help.insert(help.find(beforeMerge),
                "  --timeline FILE.json --> also write a timeline of the entries in the Trace Event Format (JSON: "
                "Perfetto UI, chrome://tracing, speedscope)\n"
                "  --json FILE --> also write the entries as JSON Lines (- for standard output, then instead of the "
                "text)\n"
                "  --html FILE --> also write an offline viewer of the entries: one HTML page with a timeline and the "
                "log\n"
                "  --summary FILE --> also write a crash summary with its signature as one JSON object (- as for "
                "--json)\n"
                "  --batch LIST --> decode every dump LIST names (one path a line; or -b FILE given several times "
                "with --text), the images loaded once\n"
                "  --text DIR, --json DIR, --summary DIR --> in a batch, each dump's text, JSON Lines and summary as "
                "DIR/NAME.txt, .jsonl, .json\n"
                "  --since T, --until T --> print only the entries from or up to T: UTC \"YYYY-MM-DD "
                "hh:mm:ss.uuuuuu\" or its time of day, ticks 0x..., or radio time h.f.s.u\n"
                "  --last DURATION --> print only the entries of the last DURATION (5ms, 1.5s, 250us) before the "
                "last entry\n"
                "  --task ADDR|SYMBOL --> print only the entries of that task\n"
                "  --kind NAME[,NAME...] --> print only the entries of these kinds (as printed: MsgSent, EIDFormatted, "
                "...)\n"
                "  --resync --> at damage, go on decoding at the next entry that can be trusted\n");
    const std::string version = "Quarnel 20.0\nbuild date and time: <BUILD>\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Neither x.bin nor missing.csv exists, so the status 0 of the rows that name them shows that
    // --help and --version are answered before a file is looked at, and even before the unknown
    // option -x is complained about.
    const std::vector<Case> cases = {
        {{"--help"}, 0, help, ""},
        {{"--version"}, 0, version, ""},
        // The first one wins, whatever else the line holds.
        {{"-b", "x.bin", "-x", "--help"}, 0, help, ""},
        {{"-g", "--version", "--help"}, 0, version, ""},
        {{"-n", "7", "-csv", "missing.csv", "--version"}, 0, version, ""},
        // A value of an option is the value, not a request.
        {{"-b", "--help"}, 1, "", "error: history buffer file does not exist\nquarnel: --help: No such file or directory\n"},
        {{"-b", "x.bin", "-SC", "--version"},
         1,
         "",
         kUsage + "quarnel: -SC value '--version' is none of \"MAC\", \"PHY\", \"TUP\"; see 'quarnel --help'\n"},
        {{"-b", "x.bin", "--timeline", "--help"}, 1, "", "error: history buffer file does not exist\nquarnel: x.bin: No such file or directory\n"},
        {{"-help"}, 1, "", kUsage + "quarnel: unknown option '-help'; see 'quarnel --help'\n"},
        {{"--versions"}, 1, "", kUsage + "quarnel: unknown option '--versions'; see 'quarnel --help'\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Each row goes through the child process and through the library, which must agree in
        // status and in both texts. In process, decodeIn turns what parseCommandLine answers into
        // a status and does not start the decoder.
        for (const bool inProcess : {false, true}) {
            const RunResult r = inProcess ? qt::decodeWith({}, c.args) : qt::runWith({}, c.args);
            EXPECT_EQ(r.status, c.status) << joined << inProcess;
            EXPECT_EQ(qt::maskBuildDate(r.out), c.out) << joined << inProcess;
            EXPECT_EQ(qt::maskBuildDate(r.err), c.err) << joined << inProcess;
        }
    }
}

// Wrong values of -csv, -o, -so, -b and -c are told without the usage text. The csv file is judged
// before the dump: x.bin does not exist either, yet the -csv rows complain about the csv file
// only.
TEST(CmdLine, OptionErrorsHaveTheirOwnTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // -o refuses a file name in which ".so" occurs and -so one in which ".out" occurs, and not
    // only at the end: trace.so.out ends in .out and is still refused, and lib.outer.so is refused
    // for the ".out" within ".outer".
    const std::vector<Case> cases = {
        {{"-b", "x.bin", "-csv"}, "\nCould not find .csv file in this path\nquarnel: option '-csv' needs a value\n"},
        {{"-b", "x.bin", "-csv", "missing.csv"},
         "\nCould not find .csv file in this path\nquarnel: missing.csv: No such file or directory\n"},
        {{"-b", "x.bin", "-csv", "."}, "\nCould not find .csv file in this path\nquarnel: .: Is a directory\n"},
        {{"-b", "x.bin", "-csv", "/dev/null"},
         "\nCould not find .csv file in this path\nquarnel: /dev/null: not a regular file (a pipe, a device or a socket)\n"},
        {{"-b", "x.bin", "-o", "trace.so.out"}, "\nERROR: option \"-o\" detected but \".so\" file entered\n"},
        {{"-b", "x.bin", "-so", "lib.outer.so"}, "\nERROR: option \"-so\" detected but \".out\" file entered\n"},
        // The extension is the file's own, not its folders': these pass the check and reach the dump.
        {{"-o", "my.software/fw.elf", "-b", "missing.bin"},
         "error: history buffer file does not exist\nquarnel: missing.bin: No such file or directory\n"},
        {{"-so", "tools.outdated/lib.so", "-b", "missing.bin"},
         "error: history buffer file does not exist\nquarnel: missing.bin: No such file or directory\n"},
        {{"-b", "missing.bin"}, "error: history buffer file does not exist\nquarnel: missing.bin: No such file or directory\n"},
        // A directory opens for reading on Linux but is no dump file.
        {{"-b", "."}, "error: history buffer file does not exist\nquarnel: .: Is a directory\n"},
        {{"-c", "."}, "error: history buffer file does not exist\nquarnel: .: Is a directory\n"},
        {{"-c", "no/such.txt"}, "error: history buffer file does not exist\nquarnel: no/such.txt: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        RunResult r = qt::runWith({}, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CmdLine, OptionsWithoutValuesAndLaterDumpOptionsWin) {
    Dump d = simpleDump();
    // -g takes no value: the dump is x.bin; a later -c overrides -b and selects the ASCII form.
    RunResult r = qt::runWith({{"x.bin", d.binary()}, {"y.txt", d.ascii()}}, {"-g", "-b", "x.bin", "-c", "y.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The word count names the file that was read. This line tells the two apart; the entries
    // cannot, because both files hold the same dump.
    EXPECT_NE(r.out.find("words read from file: y.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("TaskStart  address: 0x00001234\n"), std::string::npos);

    // -SC PHY followed by an unknown -SC keeps PHY.
    r = qt::runWith({{"x.bin", d.binary()}}, {"-b", "x.bin", "-SC", "PHY", "-SC", "XYZ"});
    // An unknown -SC value is an error when no valid one came before it, as the row with 'phy' in
    // BadCommandLinesPrintUsage shows. The version text of this dump names no type, so PHY can
    // come only from the option.
    EXPECT_NE(r.out.find("\nQuarnel behaviour is set for: PHY\n"), std::string::npos) << r.out << r.err;
}

// 1, 0 and abc (read as 0) all fall short of two files. The stream banner must still open the
// output, as rfind from position 0 matches at the start only, but no sequence begins and x.bin is
// decoded as a single dump.
TEST(CmdLine, StreamModeWithFewerThanTwoFilesDecodesOneFile) {
    Dump d = simpleDump();
    for (const char* n : {"1", "0", "abc"}) {
        RunResult r = qt::runWith({{"x.bin", d.binary()}}, {"-b", "x.bin", "-t", "-n", n});
        EXPECT_EQ(r.status, 0) << n << r.err;
        EXPECT_EQ(r.out.rfind("\"-t\" option detected --> Stream mode enabled\n"
                              "-------------------------------------------------------------\n",
                              0),
                  0u)
            << n;
        EXPECT_EQ(r.out.find("START decoding"), std::string::npos);
        EXPECT_NE(r.out.find("Program finished\n"), std::string::npos);
    }
}

// Holds the whole text of a plain run, from the version line to the last. The word count is that
// of the 11 body words, without the 61 of the State Info. Without a tick sync an entry shows its
// raw 64-bit ticks in hex and decimal, so 0x10 is followed by 16. The program's path is part of
// the text because decodeIn puts quarnelBin() in front of the arguments.
TEST(Header, FullHeaderOfAPlainDump) {
    Dump d = simpleDump();
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = std::string("Quarnel version 20.0 started\n") +
                           "Quarnel build date and time: <BUILD>\n"
                           "Actual command line: " +
                           qt::quarnelBin() +
                           " -b hb.bin\n"
                           "DSP: Kepler\n"
                           "CPU Frequency: 1,228 GHz  1228800000\n"
                           "11 words read from file: hb.bin\n"
                           "max. trace length (words): 256\n"
                           "Target SW Version: TEST_SW_1.0\n"
                           "UTC reference at: 2014-01-30 15h35m26s.000ms ticks:0x00000000 - 0x00000000\n"
                           "\nWarning: Unknown System Component\n"
                           "HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: 6, no timeSync found\n\n"
                           "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, "
                           "ticks only.\n\n"
                           "ticks: 0x0000000000000010 (        16[dec]) TaskStart  address: 0x00001234\n"
                           "ticks: 0x0000000000000020 (        32[dec]) TaskEnd  address: 0x00005678\n"
                           "\nHistory Buffer end successfully detected, EXITING!\n"
                           "Program finished\n";
    EXPECT_EQ(qt::maskBuildDate(r.out), expected);
}

TEST(Loading, AsciiDumpDropsItsFirstLineAndReadsEitherSpelling) {
    Dump d = simpleDump();
    std::vector<uint32_t> w = d.build();
    // Were this line read as a word, the whole dump would move on by one and the first entry would
    // no longer start at word 0.
    std::string ascii = "0xBADEAFFE\n";  // header line: dropped even though it holds a value
    for (size_t i = 0; i < w.size(); ++i) {
        char line[32];
        // Alternate "0x"-prefixed upper case, bare lower case and leading blanks.
        std::snprintf(line, sizeof line, i % 3 == 0 ? "0x%08X\n" : i % 3 == 1 ? "%08x\n" : "   %x\n", w[i]);
        ascii += line;
    }
    RunResult r = qt::runWith({{"hb.txt", ascii}}, {"-c", "hb.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The second entry lies in words 5 to 9, which are written in all three spellings (i % 3 gives
    // 2, 0, 1, 2, 0). Its line comes out right only if each of them was read as the same kind of
    // number.
    EXPECT_NE(r.out.find("TaskEnd  address: 0x00005678\n"), std::string::npos) << r.out;
}

// The ASCII form is read up to the design's 2,097,152 words; what a file holds beyond them is
// counted and named, since the text then ends (here without its State Info) for no visible reason.
TEST(Loading, AsciiDumpBeyondItsLimitSaysHowManyWordsWereNotRead) {
    std::string ascii = "header\n";
    // A word's line is 11 characters long, so 12 for each leaves room for the header line too, and
    // the string does not have to grow while it is filled.
    ascii.reserve(12u * (0x200000u + 8));
    for (uint32_t i = 0; i < 0x200000u + 7; ++i) ascii += "0x00000000\n";
    RunResult r = qt::runWith({{"hb.txt", ascii}}, {"-c", "hb.txt"});
    // Zeros hold no State Info, so the run ends with 255 with or without the surplus words. Only
    // the warning in front tells the two halves of this test apart.
    EXPECT_EQ(r.status, 255);
    const std::string noStateInfo = "\nHistory Buffer corrupted: NO StateInfo found. Exiting\n";
    EXPECT_EQ(r.err, "quarnel: warning: hb.txt: the ASCII dump holds 7 words more than the 2097152 that are read; "
                     "they were not decoded\n" + noStateInfo);
    // Taking off 7 lines of 11 characters leaves exactly 2097152 words. At the limit itself
    // nothing goes unread, so the warning must be gone.
    ascii.resize(ascii.size() - 7 * 11);
    r = qt::runWith({{"hb.txt", ascii}}, {"-c", "hb.txt"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, noStateInfo);
}

// The edges of a file's size: one byte over a whole word is noted and the dump decoded all the
// same, an empty file is a finding with status 0, and a file too short for a State Info ends with
// 255. These three are reported by the decoder; the oversized file at the end is refused earlier,
// with status 1.
TEST(Loading, OddSizesAndTinyFiles) {
    Dump d = simpleDump();
    std::string bin = d.binary();
    RunResult r = qt::runWith({{"hb.bin", bin + "x"}}, {"-b", "hb.bin"});
    EXPECT_EQ(r.out.rfind("\nHistory Buffer size not a factor of 4 bytes (u32), this is unexpected.\n", 0), 0u);
    EXPECT_EQ(r.status, 0);

    r = qt::runWith({{"hb.bin", ""}}, {"-b", "hb.bin"});
    EXPECT_EQ(r.out, "\nThis History Buffer binary \"hb.bin\" is EMPTY. Exiting.\n");
    EXPECT_EQ(r.status, 0);

    // One word is too few for a State Info.
    r = qt::runWith({{"hb.bin", std::string(4, '\0')}}, {"-b", "hb.bin"});
    EXPECT_EQ(r.err, "\nHistory Buffer corrupted: NO StateInfo found. Exiting\n");
    EXPECT_EQ(r.status, 255);

    // A dump of more words than a 32-bit count holds is refused before anything is allocated
    // (a sparse file: it takes no disk space).
    qt::TempDir dir;
    dir.write("huge.bin", "");
    // 0x400000000 bytes are 2^34, which makes 2^32 words, one more than 32 bits can count. The
    // largest size accepted, 17179869183 bytes, holds 2^32 - 1 whole words. If the file could not
    // be stretched it would be an empty one and the checks below would mean nothing, hence the
    // ASSERT.
    ASSERT_EQ(truncate(dir.file("huge.bin").c_str(), 0x400000000LL), 0);
    r = qt::runIn(dir, {"-b", "huge.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quarnel: history buffer file holds 17179869184 bytes, more than the 17179869183 bytes that can be "
              "decoded\n");
}

// A binary dump is read whole before decoding: what is not a regular file, or does not hold the
// bytes its size promised, is refused before anything is decoded.
TEST(Loading, FilesThatCannotBeReadWholeAreRefused) {
    // Both helpers give the whole of standard error, with the file named as it stood on the
    // command line.
    const auto notRegular = [](const std::string& name) {
        return "error: history buffer file does not exist\nquarnel: " + name +
               ": not a regular file (a pipe, a device or a socket)\n";
    };
    const auto changed = [](const std::string& name, const std::string& size) {
        return "quarnel: history buffer file " + name + " changed its size while it was read (" + size +
               " bytes expected)\n";
    };
    qt::TempDir dir;
    // A pipe with a writer at its other end (this process), so that opening it does not wait.
    const std::string fifo = dir.file("hb.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string bin = simpleDump().binary();
    // The 288 bytes of the dump (72 words) fit into the pipe at once, so this write does not wait
    // for a reader. The contents are a good dump, so the refusal can come only from the kind of
    // file.
    ASSERT_EQ(write(writer, bin.data(), bin.size()), static_cast<ssize_t>(bin.size()));
    RunResult r = qt::runIn(dir, {"-b", "hb.fifo"});
    // The descriptor stays open until the run is over. Closed earlier, it would leave the pipe
    // without a writer and the bytes in it would be dropped.
    close(writer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, notRegular("hb.fifo"));

    // /dev/zero never ends, so a program that tried to read it whole would not come back. It has
    // to be refused by its kind, before the first read.
    r = qt::runIn(dir, {"-b", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, notRegular("/dev/zero"));

    // Files of the kernel's own stand in for files written or cut while they are read: a size of
    // 0 with text behind it reads like a file that grew, a size of a whole page with a short text
    // like one that was cut.
    r = qt::runIn(dir, {"-b", "/proc/self/status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, changed("/proc/self/status", "0"));

    // Whether these exist and what size they report depends on the kernel, so they are tried in
    // turn.
    const char* const shortFiles[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online"};
    for (const char* name : shortFiles) {
        struct stat st;
        // A file serves only if its text is shorter than its reported size. One that is missing,
        // reports under 64 bytes or is as long as it says is passed over.
        if (stat(name, &st) != 0 || st.st_size < 64 || qt::readFile(name).size() >= static_cast<size_t>(st.st_size))
            continue;
        r = qt::runIn(dir, {"-b", name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, changed(name, std::to_string(st.st_size)));
        // One suitable file is enough; the skip below is reached only when neither served.
        return;
    }
    GTEST_SKIP() << "no file of /sys that is shorter than its size here: the cut file was not tried";
}

// The limit is set by prlimit on a child, since it would otherwise bind the test process itself.
// The sparse file is 512 MiB long and the limit 268435456 bytes, 256 MiB, so the dump cannot be
// held whole. That has to end with status 1 and a message, not with an abort.
TEST(Loading, MemoryShortageEndsAsAMemoryError) {
#ifdef __SANITIZE_ADDRESS__
    // GTEST_SKIP returns from the test, so under the sanitizer the lines below are compiled but
    // not run.
    GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit allows";
#endif
    qt::TempDir dir;
    dir.write("big.bin", "");
    ASSERT_EQ(truncate(dir.file("big.bin").c_str(), 512LL << 20), 0);
    std::string out;
    int status = qt::runTool({"prlimit", "--as=268435456", qt::quarnelBin(), "-b", dir.file("big.bin")}, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("\nError: cannot allocate memory.\n"), std::string::npos) << out;
}

// hbVersion holds ten times the version: 201 is 20.1 and 99 is 9.9. A dump newer than the
// program's 20.0 is decoded with a warning on standard output. The older ones, 19.9 and 9.9, are
// refused with 255, each with its own text on standard error.
TEST(SetUp, HbVersionChecks) {
    struct Case {
        int version;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {201, 0,
         "Warning: Quarnel version 20.0 doesn't match the History Buffer Binary version 20.1 ...\n"
         "         ... EventIds may be decoded incorrectly\n",
         ""},
        {199, 255, "",
         "EXITING because of ERROR: Quarnel version 20.0 too NEW for internal Structures in History Buffer Binary "
         "version 19.9 ...\n         ... NO DECODING of the BINARY possible whatsoever\n"},
        {99, 255, "",
         "EXITING because of ERROR: Quarnel version 20.0 too NEW for this PRE-OPTIMIZED History Buffer Binary "
         "version 9.9 ...\n         ... NO DECODING of the BINARY possible whatsoever\n"},
    };
    for (const auto& c : cases) {
        Dump d = simpleDump();
        d.si.hbVersion = c.version;
        RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, c.status) << c.version;
        EXPECT_EQ(r.err, c.err) << c.version;
        // An empty `out` stands for no check of standard output and does not claim that nothing
        // was printed. `err`, in contrast, is compared whole in each row.
        if (!c.out.empty()) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
    }
}

TEST(SetUp, StateInfoOfAnotherLayout) {
    Dump d = simpleDump();
    // Makes room for the move. The body now ends at word 100, where the State Info starts, with
    // its version at word 102 and its magic at 104. Ten words earlier, 92 and 94, lie in the
    // padding; without it they would fall on the entries.
    d.padTo(100);
    std::vector<uint32_t> w = d.build();
    // Move the magic 10 words before its place; the version is the word two before it.
    size_t si = w.size() - 61;
    // The magic must be gone from its usual place, or the dump would still carry the mark of the
    // known layout.
    w[si + 4] = 0;
    w[si + 4 - 10] = qt::SI_MAGIC;
    w[si + 2 - 10] = 215;
    RunResult r = qt::decodeWith({{"hb.bin", qt::toBinary(w)}}, {"-b", "hb.bin"});
    // A magic found elsewhere is enough for a refusal: the version word in front of it, 215,
    // serves only to name 21.5 in the message. Nothing of the header is printed by then, so
    // standard output stays empty.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "\nDetected modified  StateInfo structure in Hb..."
              "\nEXITING because of ERROR: Quarnel version 20.0 not compatible for internal Structures in History "
              "Buffer Binary version 21.5 ...\n"
              "         ... NO DECODING of the BINARY possible whatsoever.\n");
    EXPECT_EQ(r.out, "");
}

TEST(SetUp, DspTypesAndFrequencies) {
    struct Case {
        uint32_t type, freq;
        std::string lines;
    };
    // Type 16 takes 1044480000 and 1228800000 and falls back to 1,044 GHz for another value. Type
    // 17 does not take 1044480000 and falls back to 1,228 GHz. Types 18 and 19 show the dump's
    // value as a tick frequency, and types 15 and 3 show none.
    const std::vector<Case> cases = {
        {15, 0, "DSP: Faraday\n"},
        {16, 1044480000, "DSP: Nyquist\nCPU Frequency: 1,044 GHz  1044480000\n"},
        {16, 1228800000, "DSP: Nyquist\nCPU Frequency: 1,228 GHz  1228800000\n"},
        {16, 1000000000,
         "DSP: Nyquist\nError in CPU Frequency, History Buffer will decoded with CPU Frequency: 1,044 GHz\n"},
        {17, 1044480000,
         "DSP: Kepler\nError in CPU Frequency, History Buffer will decoded with CPU Frequency: 1,228 GHz\n"},
        {18, 19200000, "ARM: ZUB K2\nTick Frequency: 19200000\n"},
        {19, 1000000, "ARM: ZUB AXM\nTick Frequency: 1000000\n"},
        {3, 0, "Unknown DSP Type! Check for correct HB version; Timing calculated for Faraday\n"},
    };
    for (const auto& c : cases) {
        Dump d = simpleDump();
        d.si.dspType = c.type;
        d.si.cpuFrequency = c.freq;
        RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 0);
        // The expected lines stand between a line break and the word count, so one line too many
        // or too few among them fails.
        EXPECT_NE(r.out.find("\n" + c.lines + "11 words read"), std::string::npos) << c.type << "\n" << r.out;
    }
}

TEST(SetUp, TickFrequencyFollowsTheDspType) {
    // 12288 ticks are 10 us at 1228.8 MHz and 11 us at 1044.48 MHz; 19200 ticks are 1000 us at 19.2 MHz.
    struct Case {
        uint32_t type, freq, ticks;
        std::string bracket;
    };
    // The first row's frequency is not accepted for type 16, so 1044.48 MHz counts: 12288 /
    // 1044.48 is 11.76, shown as 11. The second row's is not accepted for type 17, so 1228.8 MHz
    // counts and gives 10. In the third, 1000 us make one whole subframe, which leaves subframe 1
    // and 0 us.
    const std::vector<Case> cases = {
        {16, 1000000000, 12288, "(0.   0.0. 11-"},
        {17, 1044480000, 12288, "(0.   0.0. 10-"},
        {18, 19200000, 19200, "(0.   0.1.  0-"},
    };
    for (const auto& c : cases) {
        Dump d;
        d.si.dspType = c.type;
        d.si.cpuFrequency = c.freq;
        // The sync at tick 1000 carries the radio time 0, so the time in the brackets of entry 13
        // is just the `ticks` that have passed since the sync.
        d.tickSync(1000, 0, 0).entry(13, 1000 + c.ticks, 0, 7).validity();
        RunResult r = qt::decodeDump(d);
        EXPECT_NE(r.out.find(c.bracket), std::string::npos) << c.type << "\n" << r.out;
    }
}

TEST(SetUp, OffsetChecks) {
    {
        Dump d = simpleDump();
        d.autoCurrOffset = false;
        // The file has 11 + 61 = 72 words, 0x48 in the message, so word 500 (0x1f4) lies outside
        // it. autoCurrOffset has to be off for a test that sets its own currOffset.
        d.si.currOffset = 500;
        RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("Incompatible file sizes: offset: 1f4 fSizeInU32Words 48\nProgram terminated\n"),
                  std::string::npos)
            << r.out;
    }
    {
        Dump d;  // only the State Info
        RunResult r = qt::decodeDump(d);
        // A dump without traces is a valid answer and not damage, so the status is 0, unlike that
        // of the bad offsets around it.
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("\nThis History Buffer binary contains only the State Info: no information about traces "
                             "has been found. Exiting.\n"),
                  std::string::npos);
    }
    {
        Dump d = simpleDump();
        d.si.wrapOffset = d.pos();  // equal to the State Info index
        // The body ends after 11 words, so word 11 is the first of the State Info. A wrapOffset
        // equal to it is already refused, although the text says "beyond".
        RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("\nHistory Buffer corrupted: the wrapOffset: 0x0000000b is beyond the beginning of the "
                             "State Info: 0x0000000b. Exiting.\n"),
                  std::string::npos)
            << r.out;
    }
    {
        Dump d;
        d.padTo(9).entry(1, 1).validity().padTo(40);
        d.si.startOffset = 36;
        d.si.wrapOffset = 20;
        RunResult r = qt::decodeDump(d);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("\nHB wrapOffset: 0x00000014 is not valid, bacause it is not between startOffset: "
                             "0x00000024 and beginning of State Info: 0x00000028. Exiting.\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST(SetUp, MissingValidityFlag) {
    Dump d;
    // Two entries fill words 0 to 9, a garbage word stands at 10, a third entry follows at 11 to
    // 15 and a flag at 16. currOffset points at the garbage word, where the flag should be, and so
    // the freeze is taken to have failed.
    d.entry(1, 0x10, 0, 1).entry(2, 0x20, 0, 2);
    d.si.currOffset = d.pos();
    d.word(0x12345678).entry(1, 0x30, 0, 3).validity();
    d.si.currOffset = 10;
    d.autoCurrOffset = false;
    // With -s the missing flag ends the run with 255 before an entry is decoded.
    RunResult strict = qt::decodeDump(d, {"-s"});
    EXPECT_EQ(strict.status, 255);
    EXPECT_NE(strict.out.find("No validity flag: 12345678 expected flag: 4da300\n"
                              "currOffset: a  wrapOffset: 0\n"
                              "HB corrupted, potential error: Freeze mechanism doesn't work. Program terminated due "
                              "to strict option\n"),
              std::string::npos)
        << strict.out;

    // Without -s: decoded from the top, the garbage word reconstructed over; the flag at the end
    // does not stop the walk, and the search behind it finds nothing more.
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    // The garbage word is announced and jumped over, and the third entry is decoded. The flag at
    // word 16 is then one more word without a marker. That second search finds nothing: it is
    // announced but not counted, so the total stays at 1, and the one word left is the flag
    // itself.
    EXPECT_EQ(walkText(r),
              "No validity flag: 12345678 expected flag: 4da300\n"
              "currOffset: a  wrapOffset: 0\n"
              "HB corrupted, potential error: Freeze mechanism doesn't work. Start analysis at top of HB:\n\n"
              "No HISTBUF_VALIDITY_FLAG detected. No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks only.\n\n"
              "ticks: 0x0000000000000010 (        16[dec]) TaskStart  address: 0x00000001\n"
              "ticks: 0x0000000000000020 (        32[dec]) TaskEnd  address: 0x00000002\n"
              "\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the HB\n\n"
              "ticks: 0x0000000000000030 (        48[dec]) TaskStart  address: 0x00000003\n"
              "\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the HB\n\n"
              "Corrupted HB, nothing for reconstruction found\n"
              "Potentionally the end of HB has been reached\n"
              "nWords left: 1  number of reconstructions: 1\n"
              "\nThis HB has some corrupted Entries that have been skipped."
              "\nNumber of reconstruction(s):1 nWords left:1\n"
              "Program finished\n");
}

TEST(Walk, WrappedRingStartsAtTheOldestEntryAndFollowsTheWrap) {
    // Newest entries 0..9 then the flag at 10; oldest entries from 12 to the wrap at 22.
    Dump d;
    d.entry(1, 0x30, 0, 3).entry(1, 0x40, 0, 4).validity();
    d.word(0);  // stale word after the flag
    d.entry(1, 0x10, 0, 1).entry(1, 0x20, 0, 2);
    d.si.wrapOffset = d.pos();
    d.padTo(30);
    // The walk starts behind the flag, passes the stale word 11, prints the entries at 12 to 21,
    // goes from the wrap at 22 to word 0 and ends at the flag. The ticks rise from 0x10 to 0x40
    // only in this order.
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(walkText(r),
              "HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: 7, no timeSync found\n\n"
              "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks only.\n\n"
              "ticks: 0x0000000000000010 (        16[dec]) TaskStart  address: 0x00000001\n"
              "ticks: 0x0000000000000020 (        32[dec]) TaskStart  address: 0x00000002\n"
              "ticks: 0x0000000000000030 (        48[dec]) TaskStart  address: 0x00000003\n"
              "ticks: 0x0000000000000040 (        64[dec]) TaskStart  address: 0x00000004\n"
              "\nHistory Buffer end successfully detected, EXITING!\n"
              "Program finished\n");

    // The flag at the wrap point itself (currOffset = wrapOffset): the ring's oldest entry is at
    // word 0, and the look-ahead's marker search after the newest entry ends on its last word, the
    // flag. The walk wraps to word 0 with no words left and ends there.
    Dump full;
    full.entry(1, 0x10, 0, 1).entry(1, 0x20, 0, 2).entry(1, 0x30, 0, 3);
    // The three entries fill words 0 to 14, so wrapOffset is 15 and the flag written next lands on
    // the same word.
    full.si.wrapOffset = full.pos();
    full.validity();
    full.padTo(20);
    r = qt::decodeDump(full);
    EXPECT_EQ(r.status, 0) << r.out;
    // The line about the successfully detected end is absent here: the words run out at the wrap,
    // before the walk meets the flag as the next word to read.
    EXPECT_EQ(walkText(r),
              "HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: 5, no timeSync found\n\n"
              "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks only.\n\n"
              "ticks: 0x0000000000000010 (        16[dec]) TaskStart  address: 0x00000001\n"
              "ticks: 0x0000000000000020 (        32[dec]) TaskStart  address: 0x00000002\n"
              "ticks: 0x0000000000000030 (        48[dec]) TaskStart  address: 0x00000003\n"
              "Program finished\n");
}

TEST(Walk, WrappedRingSearchGoesOnAtWordZero) {
    Dump d;
    // The entry fills words 0 to 4 and the flag is word 5. The search for the oldest entry begins
    // behind the flag, meets only zeros up to the wrap at 12 and has to go on at word 0. If it
    // gave up at the wrap, the only entry would be lost.
    d.entry(1, 0x30, 0, 3).validity();
    d.padTo(12);  // nothing but zeros up to the wrap
    d.si.wrapOffset = 12;
    d.padTo(14);
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(walkText(r).find("TaskStart  address: 0x00000003\n\nHistory Buffer end successfully detected"),
              std::string::npos)
        << r.out;
}

TEST(Walk, LomHeaderIsPrintedAndSkipped) {
    Dump d;
    // The header is nine words long: a name, seven words from the year down to the milliseconds,
    // and the ticks. That makes the 36 bytes of startOffset, so the first entry is at word 36 / 4
    // = 9. The ticks 0x1000 are printed in hex and again as 4096.
    d.words({0xABCD, 2014, 1, 30, 15, 35, 26, 7, 0x1000});
    d.entry(1, 0x10, 0, 1).validity();
    d.si.startOffset = 36;
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("LOM registered History Buffer. Length of Header Info: 36 Bytes\n"
                         "EBrowserObjectName: 0x0000abcd\n"
                         "year.month.day:    2014. 1.30\n"
                         "hour.min.sec.msec:   15.35.26.  7\n"
                         "ticks:                0x    1000 - 4096\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("TaskStart  address: 0x00000001\n"), std::string::npos);

    // A wrapped ring behind the header: past the wrap point the walk goes on at the first word
    // after the header (startOffset counts bytes), where the newest entries are.
    Dump wrapped;
    wrapped.words({0xABCD, 2014, 1, 30, 15, 35, 26, 7, 0x1000});
    wrapped.entry(1, 0x50, 0, 5).entry(1, 0x60, 0, 6).validity();
    wrapped.word(0);  // stale word after the flag
    // The newest entries, ticks 0x50 and 0x60, are at words 9 to 18, the flag at 19 and the stale
    // word at 20. These four older ones fill words 21 to 40, so the wrap is at 41.
    for (uint32_t n = 1; n <= 4; ++n) wrapped.entry(1, 0x10 * n, 0, n);
    wrapped.si.wrapOffset = wrapped.pos();
    wrapped.si.startOffset = 36;
    wrapped.padTo(50);
    r = qt::decodeDump(wrapped);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string tasks;
    // An entry's address is its place in time, so a wrong order shows at once. The seven zeros in
    // front leave room for one digit, which holds while n is below 10.
    for (uint32_t n = 1; n <= 6; ++n) tasks += qt::ticks(0x10 * n) + "TaskStart  address: 0x0000000" + std::to_string(n) + "\n";
    EXPECT_NE(walkText(r).find("ticks only.\n\n" + tasks + "\nHistory Buffer end successfully detected, EXITING!\n"
                               "Program finished\n"),
              std::string::npos)
        << r.out;

    // An ARM target has no LOM header, but decoding still starts at word 9.
    d.si.dspType = 18;
    d.si.cpuFrequency = 19200000;
    r = qt::decodeDump(d);
    EXPECT_EQ(r.out.find("LOM registered"), std::string::npos);
    EXPECT_NE(r.out.find("TaskStart  address: 0x00000001\n"), std::string::npos) << r.out;
}

TEST(Walk, NoMarkerAtTheStart) {
    Dump d;
    // A good entry follows at word 1, but the start is not searched for: without a marker on the
    // first word the run ends with 255.
    d.word(0x11111111).entry(1, 1).validity();
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("No entry marker, program terminated!\nexpected: badeaffe  read: 11111111\n"),
              std::string::npos);

    // A start offset beyond the dump is reported without reading outside it.
    Dump far = simpleDump();
    // 4000 bytes make word 1000, while the file has 11 + 61 = 72 words. The message says "nothing"
    // where it would otherwise show the word it read.
    far.si.startOffset = 4000;
    r = qt::decodeDump(far);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("No entry marker, program terminated!\nexpected: badeaffe  read: nothing, word 1000 lies "
                         "beyond the 72 words of the dump\n"),
              std::string::npos)
        << r.out;
}

TEST(Walk, CorruptionWithAWorkingFreezeEndsTheWalk) {
    Dump d;
    // The flag stands at currOffset, so here a word without the marker ends the walk, where
    // MissingValidityFlag searches on. The entries are at words 0 to 4 and 6 to 10, the bad word
    // is 5 and the flag 11. Words 6 to 11 stay undecoded, the six of the warning, and the status
    // is still 0.
    d.entry(1, 0x10, 0, 1).word(0xDEAD0001).entry(1, 0x20, 0, 2).validity();
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("TaskStart  address: 0x00000001\n"
                         "\nHistory Buffer corruption detected, first u32 word 0xdead0001 not equal to "
                         "HISTBUF_MARKER 0xbadeaffe, EXITING!\n"
                         "Program finished\n"),
              std::string::npos)
        << r.out;
    // The entries after the damage are not decoded: said where a user who redirected the text sees it.
    EXPECT_EQ(r.err, "quarnel: warning: decoding stopped at damage at word 5; 6 words after it were not decoded "
                     "(--resync decodes past it)\n");
}

TEST(Walk, OvershootingCurrOffsetOntoAMarkerEndsSilently) {
    Dump d;
    // The length word at 5 counts itself. A value of 3 covers words 5 to 7 and would end the entry
    // on the flag at word 8; the 4 set below takes in the flag as data and ends on the marker at
    // word 9.
    d.entry(1, 0x10, 0, 1, 1).word(3).word(0xAAAA).word(0xBBBB).validity().entry(1, 0x20, 0, 2);
    // The task switch claims 8 words: it ends on the marker after the flag.
    d.body()[5] = 4;
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    // The flag, 004da300, comes out as the last data word, so the walk does not meet it as the end
    // of the ring. It is then past currOffset and stops with neither the line for a good end nor
    // one for damage.
    EXPECT_NE(walkText(r).find("data: 0000aaaa 0000bbbb 004da300 \nProgram finished\n"), std::string::npos) << r.out;
}

TEST(Walk, UnknownEntryIsSkippedAndCounted) {
    Dump d;
    // The unknown entry, id 34 or 0x22, fills words 0 to 7 and the next marker is at word 8.
    // Decoding goes on there although the freeze worked: an unknown id is skipped, where a missing
    // marker would end the walk. It counts as a reconstruction, which brings up the closing lines
    // about corrupted entries.
    d.entry(34, 0x10, 0, 0, 1).word(3).word(0).word(0).entry(1, 0x20, 0, 2).validity();
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(walkText(r),
              "HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: 6, no timeSync found\n\n"
              "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks only.\n\n"
              "\n\n   UNKNOWN Entry Id (0x22) found: this Entry will NOT be decoded."
              "\n   Trying to find a new valid Entry\n\n"
              "ticks: 0x0000000000000020 (        32[dec]) TaskStart  address: 0x00000002\n"
              "\nHistory Buffer end successfully detected, EXITING!\n"
              "\nThis HB has some corrupted Entries that have been skipped."
              "\nNumber of reconstruction(s):1 nWords left:2\n"
              "Program finished\n");
}

TEST(Walk, UnknownEntryWithNoMarkerAfterItStepsOneWord) {
    // The search behind an unknown entry finds nothing: the walk goes on one word after its
    // marker and treats that word like any other word where an entry should start.
    struct Case {
        const char* name;
        Dump d;
        std::string tail;
    };
    std::vector<Case> cases;
    {
        // Freeze failed: the word after the marker is reconstructed over, and nothing is found.
        Dump d;
        // The unknown entry starts at word 5 and the four words of 0x11 are 10 to 13. currOffset
        // is 13, one of these, so no flag is found there and the freeze counts as failed.
        d.entry(1, 0x10, 0, 1).entry(34, 0x20).words({0x11, 0x11, 0x11, 0x11});
        d.si.currOffset = d.pos() - 1;
        d.autoCurrOffset = false;
        cases.push_back({"freeze failed", d,
                         "\n   Trying to find a new valid Entry\n\n"
                         "\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of "
                         "the HB\n\n"
                         "Corrupted HB, nothing for reconstruction found\n"
                         "Potentionally the end of HB has been reached\n"
                         "nWords left: 9  number of reconstructions: 1\n"
                         "\nThis HB has some corrupted Entries that have been skipped."
                         "\nNumber of reconstruction(s):1 nWords left:9\n"
                         "Program finished\n"});
    }
    {
        // Wrapped ring: the unknown entry's marker is the last word before wrapOffset, so the
        // word after it is the wrap point and the walk goes on at the ring start.
        Dump d;
        // The newest entry is at words 0 to 4, the flag at 5 and a stale word at 6. The oldest
        // entry at 7 to 11 is where the walk starts, and the unknown one follows at 12.
        d.entry(1, 0x30, 0, 3).validity().word(0);
        d.entry(1, 0x10, 0, 1).entry(34, 0x20);
        // pos() is 17 here, so the wrap is at 13: of the unknown entry only the marker, word 12,
        // is still inside the ring.
        d.si.wrapOffset = d.pos() - 4;
        d.padTo(27);
        cases.push_back({"last word before the wrap", d,
                         "\n   Trying to find a new valid Entry\n\n"
                         "ticks: 0x0000000000000030 (        48[dec]) TaskStart  address: 0x00000003\n"
                         "\nHistory Buffer end successfully detected, EXITING!\n"
                         "\nThis HB has some corrupted Entries that have been skipped."
                         "\nNumber of reconstruction(s):1 nWords left:3\n"
                         "Program finished\n"});
    }
    {
        // A ring of one word holding an unknown entry would wrap back onto it for ever.
        Dump d;
        d.entry(34, 0x20).validity();
        d.si.wrapOffset = 1;
        cases.push_back({"one-word ring", d,
                         "\n   Trying to find a new valid Entry\n\n"
                         "\nNo further HISTBUF_MARKER found after word 0: end of decoding.\n"
                         "\nThis HB has some corrupted Entries that have been skipped."
                         "\nNumber of reconstruction(s):1 nWords left:1\n"
                         "Program finished\n"});
    }
    for (const auto& c : cases) {
        RunResult r = qt::decodeDump(c.d);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
        std::string out = walkText(r);
        // This has to be an ASSERT: with a text shorter than the tail the subtraction below would
        // wrap around and substr would throw.
        ASSERT_GE(out.size(), c.tail.size()) << c.name << "\n" << out;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.name << "\n" << out;
        // The tails begin behind the line that names the id, so that line is checked by itself.
        EXPECT_NE(out.find("UNKNOWN Entry Id (0x22) found"), std::string::npos) << c.name;
    }
}

TEST(Walk, MessageLongerThanTheWordsLeftEndsTheWalk) {
    // A message length near 2^32 is a step beyond the words left, not a validity flag met by a search.
    Dump d;
    // The message entry starts at word 5 and, with its length word and five data words, ends at
    // 15. The flag is word 16, which leaves 17 - 5 = 12 words. The claimed length 0x90000000 is
    // 2415919104, and the five words before it make the 2415919109 of the text. As a signed 32-bit
    // number this would be negative and could pass for a small step.
    d.entry(1, 0x10, 0, 1).entryData(4, 0x20, 0, 0x1234, {1, 2, 3, 4, 5}, 0x90000000).validity();
    RunResult r = qt::decodeDump(d, {"-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nThe entry at word 5 takes 2415919109 words, more than the 12 words left to decode: end "
                         "of decoding.\nProgram finished\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("HISTBUF_VALIDITY_FLAG reached"), std::string::npos) << r.out;
    // The count starts after the entry's marker, with words 6 to 16: 11 words, one fewer than the
    // 12 left to decode in the text above.
    EXPECT_EQ(r.err, "quarnel: warning: decoding stopped at damage at word 5; 11 words after it were not decoded "
                     "(--resync decodes past it)\n");
}

TEST(Walk, PhyPreScanStepsByComputedLength) {
    // Task switch without data (word 5 is the next marker), event without data flag but with a
    // length of 3, and an entry whose data holds a marker word: stepping by their lengths reaches
    // the tick sync ahead of the first entry.
    Dump d;
    d.entry(1, 100, 0, 0x1234);
    // The length of 3 counts itself, so this event takes words 5 to 12 even though its data flag
    // is not set.
    d.entry(8, 110, 0, 0).words({3, 0x41424344, 0});
    // A scan that went from marker to marker would stop inside this data and take the 7 behind it
    // for an entry id.
    d.entryData(15, 130, 0, 2, {qt::MARKER, 7});
    d.tickSync(200, 0, qt::tcplTime(0, 5, 0, 0)).entry(13, 300, 0, 2).validity();
    d.si.targetSwVersion = "X_PHY";
    RunResult r = qt::decodeDump(d, {"-g"});
    EXPECT_EQ(r.status, 0);
    // The sync has ticks 200 and the first entry 100. It must be found before the walk starts, or
    // the entries in front of it would have no radio time. The two checks below rule out that the
    // scan lost its way or gave up.
    EXPECT_NE(r.out.find("TickSync TCPL ahead!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("History Buffer corrupt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No tickSync found"), std::string::npos) << r.out;
}

TEST(Walk, LogEventsOutsidePhyAreSkippedToTheNextMarker) {
    Dump d;
    // The words 1 and 2 belong to the log event, and the next entry starts at word 7. In a MAC
    // dump the event is only named as not valid, and the walk goes on at that marker with nothing
    // printed in between.
    d.entry(25, 0x10, 0, 7).word(1).word(2).entry(1, 0x20, 0, 2).validity();
    d.si.targetSwVersion = "MAC_SW";
    RunResult r = qt::decodeDump(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nQuarnel behaviour is set for: MAC\n"), std::string::npos);
    EXPECT_NE(r.out.find("EIDLogEvent only valid for System Component type \"PHY\".\n"
                         "ticks: 0x0000000000000020 (        32[dec]) TaskStart  address: 0x00000002\n"),
              std::string::npos)
        << r.out;
}

TEST(Walk, ScTypeFromTheVersionTextAndSharedObject) {
    struct Case {
        std::string version, so, line;
    };
    // In the first two rows the version text holds two types, and PHY is taken before TUP and TUP
    // before MAC. The last row's text says PHY, but the shared object name libDcmPs.so overrules
    // it and gives MAC.
    const std::vector<Case> cases = {
        {"X_PHY_TUP", "", "PHY"},
        {"X_TUP_MAC", "", "TUPu"},
        {"X_MAC", "", "MAC"},
        {"X_PHY", "/opt/app/lib/libDcmPs.so", "MAC"},
    };
    for (const auto& c : cases) {
        Dump d = simpleDump();
        d.si.targetSwVersion = c.version;
        d.si.sharedObjectName = c.so;
        RunResult r = qt::decodeDump(d);
        EXPECT_NE(r.out.find("\nQuarnel behaviour is set for: " + c.line + "\n"), std::string::npos)
            << c.version << "\n"
            << r.out;
    }
}

TEST(Walk, SharedObjectNameMismatchOpensNoImage) {
    Dump d = simpleDump();
    d.si.sharedObjectName = "/opt/app/lib/libA.so";
    // Only hb.bin is in the folder. other/libB.so does not exist and the run still ends with 0,
    // because a name other than the one in the State Info keeps the image from being opened. The
    // warning shows both names so that the user can choose the right one.
    RunResult r = qt::decodeWith({{"hb.bin", d.binary()}}, {"-b", "hb.bin", "-so", "other/libB.so"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nWarning: Shared object filename chosen:\"-so other/libB.so\" is different from the one "
                         "used during application run \"/opt/app/lib/libA.so\"."
                         "\n         Enter the correct shared object filename otherwise every formatted trace "
                         "will NOT be correctly decoded.\n"),
              std::string::npos)
        << r.out;
}

TEST(Robustness, HostileDumpsEndCleanly) {
    // The seed is fixed and mt19937 gives the same numbers on each platform, so a failing dump can
    // be made again. The dumps share one generator: one draw more or less changes all the dumps
    // that follow.
    std::mt19937 rng(1234);
    std::vector<std::vector<uint32_t>> dumps;
    // Random words behind a plausible State Info, with and without a marker at the start.
    for (int i = 0; i < 40; ++i) {
        Dump d;
        for (int k = 0; k < 200; ++k) {
            uint32_t v = rng();
            // Five of the eight cases replace the random word by a marker, a flag, all ones, a
            // small number, or a small number with bit 16 set. Plain random words would hardly
            // ever form an entry, and the walk would not get far into the decoder.
            switch (rng() % 8) {
            case 0: v = qt::MARKER; break;
            case 1: v = qt::VALIDITY; break;
            case 2: v = 0xFFFFFFFFu; break;
            case 3: v = rng() % 40; break;
            case 4: v = 0x00010000u | (rng() % 40); break;
            default: break;
            }
            d.word(v);
        }
        // A marker at word 0 gets a walk that starts there past the check that NoMarkerAtTheStart
        // holds.
        d.body()[0] = qt::MARKER;
        // The trace length goes through 0, the largest 32-bit value and an ordinary 64, so that
        // limits derived from it are tried at both ends.
        d.si.maxTraceLength = (i % 3 == 0) ? 0 : (i % 3 == 1 ? 0xFFFFFFFFu : 64);
        // The offset runs from 0 to 259 while the body has 200 words, so some dumps point into the
        // State Info, and others at a word that is no flag.
        d.si.currOffset = rng() % 260;
        // The odd dumps may be wrapped rings, with the wrap at some word of the body that need not
        // be an entry's start. Each fifth dump also gets a start offset of 32 random bits.
        d.si.wrapOffset = (i % 2) ? rng() % 200 : 0;
        d.si.startOffset = (i % 5 == 0) ? rng() : 0;
        d.si.utcMonth = rng();
        d.si.utcDay = rng();
        d.autoCurrOffset = false;
        dumps.push_back(d.build());
    }
    for (const auto& w : dumps) {
        RunResult r = qt::decodeWith({{"hb.bin", qt::toBinary(w)}}, {"-b", "hb.bin", "-SC", "PHY"});
        // Damage may be decoded around (0) or refused (255), and another status fails. The decoder
        // runs in this process, so a crash would end the whole test program and not just this
        // check.
        EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status << "\n" << r.err;
    }
}

TEST(Robustness, TruncationAtEveryLengthEndsCleanly) {
    Dump d;
    // A sync, a plain entry, entries with data words, one with text and one behind them: the cuts
    // below fall into headers, length words and data alike.
    d.tickSync(100, 0, qt::tcplTime(1, 2, 0, 0));
    d.entry(1, 200).entryData(10, 300, 0, 1, {5, 6}).entryData(6, 400, 0, 9, qt::textWords("hello"));
    d.entryData(15, 500, 0, 2, {1, 2, 3}).entry(13, 600, 0, 3).validity();
    std::string bin = d.binary();
    // The cuts go by whole words, from the empty file to the full dump. The State Info lies at the
    // end, so even the first word cut off damages it, and what is then taken for one may be
    // entries. Only the last round has the dump complete.
    for (size_t len = 0; len <= bin.size(); len += 4) {
        RunResult r = qt::decodeWith({{"hb.bin", bin.substr(0, len)}}, {"-b", "hb.bin"});
        EXPECT_TRUE(r.status == 0 || r.status == 255) << len << " " << r.status << r.err;
    }
}
