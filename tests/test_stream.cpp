// Stream mode: numbered stream files decoded one after the other, the list of files, the hole and
// count checks, the following-file checks and the directory of the first name.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

const char* const LAST_ENTRY_WARNING =
    "\nWARNING: Impossible to check if there is a spanned Entry in the last file of the "
    "\n         range considered because the next sequential file after the last one specified cannot be "
    "found:"
    "\n         decoding of the LAST Entry of the LAST file might be incomplete.\n";
const char* const LAST_FILE_WARNING =
    "\nWARNING: Next decoded file is the LAST file and the LAST Entry might be incomplete\n\n";
const char* const NO_MARKER_WARNING =
    "\nWARNING:HISTBUF_MARKER not found in the first 500 words of the following file."
    "\nDecoding of the last Entry could be wrong because of it might be spanned in the following stream "
    "file\n";

// A stream file whose two task-start entries carry `number` as their address, so that the output
// tells which file was decoded. `leadingZeros` words before the first entry hold no marker.
std::string streamFile(uint32_t number, uint32_t leadingZeros = 0) {
    qt::Dump d;
    d.padTo(leadingZeros);
    d.entry(1, 1000 * number, 0, number).entry(1, 1000 * number + 1, 0, number);
    return d.binary();
}

std::string streamName(uint32_t number, const std::string& dir = "") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "hb_STREAM_p%03u.bin", number);
    return dir + buf;
}

std::string addressLine(uint32_t number) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TaskStart  address: 0x%08x", number);
    return buf;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The part of the output between the START and END lines of `name`.
std::string passOf(const std::string& out, const std::string& name) {
    size_t start = out.find("\nINFO: START decoding of " + name);
    size_t end = out.find("\nINFO: END decoding of " + name + "\n\n\n");
    if (start == std::string::npos || end == std::string::npos || end < start) return "";
    return out.substr(start, end - start);
}

qt::RunResult runStream(const qt::TempDir& dir, const std::string& first, int num) {
    return qt::runIn(dir, {"-b", first, "-t", "-n", std::to_string(num)});
}

TEST(StreamRun, DecodesNumFilesAndOpensTheOneAfterAsFollowingFile) {
    qt::TempDir dir;
    for (uint32_t n = 8; n <= 13; ++n) dir.write(streamName(n), streamFile(n));
    dir.write(streamName(20), streamFile(20));  // not among 008 .. 013
    dir.write("hb_STREAM_p009.txt", "not a stream file");
    qt::RunResult r = runStream(dir, streamName(8), 5);
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(dir.read("bin_files_list.txt"),
              "hb_STREAM_p008.bin\nhb_STREAM_p009.bin\nhb_STREAM_p010.bin\nhb_STREAM_p011.bin\n"
              "hb_STREAM_p012.bin\nhb_STREAM_p013.bin\n");
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "Program finished"), 5u);
    EXPECT_EQ(count(r.out, "\nINFO: START decoding of "), 5u);
    EXPECT_EQ(r.out.find("START decoding of hb_STREAM_p013.bin"), std::string::npos);
    EXPECT_EQ(r.out.find(addressLine(13)), std::string::npos);
    size_t last = 0;
    for (uint32_t n = 8; n <= 12; ++n) {
        std::string pass = passOf(r.out, streamName(n));
        ASSERT_FALSE(pass.empty()) << "no pass for " << n << "\n" << r.out;
        EXPECT_EQ(count(pass, addressLine(n)), 2u) << pass;
        EXPECT_EQ(count(pass, "TaskStart "), 2u) << pass;
        EXPECT_NE(pass.find("\nINFO: Following file name: " + streamName(n + 1) + ".\n\n"), std::string::npos);
        // The command line of each header names the file being decoded.
        EXPECT_NE(pass.find("Actual command line: " + std::string(qt::quarnelBin()) + " -b " + streamName(n) +
                            " -t -n 5\n"),
                  std::string::npos)
            << pass;
        size_t at = r.out.find("START decoding of " + streamName(n));
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST(StreamRun, ExactlyNumFilesWarnsThatTheLastEntryIsUnchecked) {
    qt::TempDir dir;
    for (uint32_t n = 8; n <= 12; ++n) dir.write(streamName(n), streamFile(n));
    qt::RunResult r = runStream(dir, streamName(8), 5);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t warn = r.out.find(LAST_ENTRY_WARNING);
    ASSERT_NE(warn, std::string::npos) << r.out;
    EXPECT_LT(warn, r.out.find("\nINFO: START decoding of "));
    std::string lastPass = passOf(r.out, streamName(12));
    EXPECT_EQ(lastPass.find("\nINFO: START decoding of " + streamName(12) + LAST_FILE_WARNING), 0u) << lastPass;
    EXPECT_EQ(lastPass.find("Following file name"), std::string::npos);
    EXPECT_EQ(count(lastPass, addressLine(12)), 2u);
    EXPECT_EQ(count(r.out, "Program finished"), 5u);
    EXPECT_EQ(count(r.out, LAST_FILE_WARNING), 1u);
}

TEST(StreamRun, ListErrorsEndTheRunBeforeAnyDecoding) {
    struct Case {
        const char* what;
        std::vector<uint32_t> files;
        int num;
        std::string text;
    } cases[] = {
        {"hole", {8, 9, 11}, 3,
         "\nerror: There is a hole in the range of file name numbers. Decoding aborted.\n"},
        {"first file missing", {9, 10, 11}, 2,
         "\nerror: There is a hole in the range of file name numbers. Decoding aborted.\n"},
        {"fewer files", {8, 9, 10}, 5,
         "\nerror: the files found are fewer than the specified range. Try to change the given range, -n 3 is "
         "the maximum value.\n"},
        {"no file at all", {}, 2,
         "\nerror: the files found are fewer than the specified range. Try to change the given range, -n 0 is "
         "the maximum value.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        for (uint32_t n : c.files) dir.write(streamName(n), streamFile(n));
        qt::RunResult r = runStream(dir, streamName(8), c.num);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("START decoding"), std::string::npos);
        EXPECT_EQ(r.out.find("Program finished"), std::string::npos);
        EXPECT_TRUE(dir.exists("bin_files_list.txt"));
    }
}

TEST(StreamRun, FollowingFileWithoutMarkerInItsHeadWarnsAndGoesOn) {
    qt::TempDir dir;
    dir.write(streamName(8), streamFile(8));
    dir.write(streamName(9), streamFile(9, 499));  // first marker at word 499, beyond the head
    dir.write(streamName(10), streamFile(10, 498));  // marker at word 498, still inside
    dir.write(streamName(11), streamFile(11));
    qt::RunResult r = runStream(dir, streamName(8), 3);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string first = passOf(r.out, streamName(8));
    EXPECT_NE(first.find(std::string("\nINFO: Following file name: hb_STREAM_p009.bin.\n\n") + NO_MARKER_WARNING),
              std::string::npos)
        << first;
    EXPECT_EQ(passOf(r.out, streamName(9)).find("HISTBUF_MARKER not found in the first 500"), std::string::npos);
    EXPECT_EQ(count(r.out, NO_MARKER_WARNING), 1u);
    // The file without a marker at its start is still decoded from its first marker on.
    EXPECT_EQ(count(passOf(r.out, streamName(9)), addressLine(9)), 2u);
    EXPECT_EQ(count(r.out, "Program finished"), 3u);
}

TEST(StreamRun, ShortFollowingFileIsNotJudgedByTheHeadOfTheOneBefore) {
    qt::TempDir dir;
    dir.write(streamName(8), streamFile(8));
    dir.write(streamName(9), streamFile(9));
    dir.write(streamName(10), std::string(4, '\0'));  // one word, no marker
    qt::RunResult r = runStream(dir, streamName(8), 2);
    EXPECT_EQ(passOf(r.out, streamName(8)).find("HISTBUF_MARKER not found"), std::string::npos);
    EXPECT_NE(passOf(r.out, streamName(9)).find(NO_MARKER_WARNING), std::string::npos) << r.out;
}

TEST(StreamRun, FilesAreFoundInTheDirectoryOfTheFirstName) {
    struct Case {
        const char* first;
        std::vector<std::string> files;
        const char* listFile;
        std::vector<std::string> passes;  // current names of the two passes, then the following file
    } cases[] = {
        // No "hbstr": the directory part of the name, not the current directory.
        {"logs/hb_STREAM_p008.bin",
         {"logs/hb_STREAM_p008.bin", "logs/hb_STREAM_p009.bin", "logs/hb_STREAM_p010.bin"},
         "logs/bin_files_list.txt",
         {"logs/hb_STREAM_p008.bin", "logs/hb_STREAM_p009.bin", "logs/hb_STREAM_p010.bin"}},
        // "hbstr" after a directory: the prefix ends with the directory.
        {"logs/hbstream_p001.bin",
         {"logs/hbstream_p001.bin", "logs/hbstream_p002.bin", "logs/hbstream_p003.bin"},
         "logs/bin_files_list.txt",
         {"logs/hbstream_p001.bin", "logs/hbstream_p002.bin", "logs/hbstream_p003.bin"}},
        // "hbstr" inside the file name: only names that begin like the first one are listed.
        {"logs/tx_hbstream_p001.bin",
         {"logs/tx_hbstream_p001.bin", "logs/tx_hbstream_p002.bin", "logs/tx_hbstream_p003.bin",
          "logs/rx_hbstream_p002.bin"},
         "logs/tx_bin_files_list.txt",
         {"logs/tx_hbstream_p001.bin", "logs/tx_hbstream_p002.bin", "logs/tx_hbstream_p003.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        qt::TempDir dir;
        // Decoys in the current directory that must not be picked up.
        dir.write("hb_STREAM_p009.bin", streamFile(99));
        dir.write("hbstream_p002.bin", streamFile(99));
        uint32_t number = 1;
        for (const std::string& f : c.files) dir.write(f, streamFile(number++));
        qt::RunResult r = runStream(dir, c.first, 2);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(dir.exists(c.listFile));
        EXPECT_EQ(r.out.find(addressLine(99)), std::string::npos);
        EXPECT_NE(r.out.find("\nINFO: START decoding of " + c.passes[0]), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nINFO: Following file name: " + c.passes[1] + ".\n"), std::string::npos);
        EXPECT_NE(r.out.find("\nINFO: START decoding of " + c.passes[1]), std::string::npos);
        EXPECT_NE(r.out.find("\nINFO: Following file name: " + c.passes[2] + ".\n"), std::string::npos);
        EXPECT_EQ(count(r.out, "Program finished"), 2u);
    }
}

TEST(StreamRun, ListIsInNameOrderWithoutRegardToLetterCase) {
    qt::TempDir dir;
    dir.write("b_p009.bin", streamFile(9));
    dir.write("A_p008.bin", streamFile(8));
    dir.write("a_p010.bin", streamFile(10));  // sorts after b_ only by its number
    dir.write("c_p0100.bin", streamFile(99));  // four digits: no "*p???.bin" name
    dir.write("subdir_p009.bin/x", "");        // a directory is no stream file
    qt::RunResult r = runStream(dir, "A_p008.bin", 2);
    EXPECT_EQ(dir.read("bin_files_list.txt"), "A_p008.bin\na_p010.bin\nb_p009.bin\n");
    // Case-insensitive order puts a_p010 before b_p009: that is a hole.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("There is a hole"), std::string::npos);
}

TEST(StreamRun, NameWithoutBinOrUnopenableFollowingFileIsAnError) {
    {
        qt::TempDir dir;
        dir.write("hb_STREAM_p008.dat", streamFile(8));
        qt::RunResult r = runStream(dir, "hb_STREAM_p008.dat", 2);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\nerror: cannot open file filename list file.\n"), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("bin_files_list.txt"));
    }
    {
        qt::TempDir dir;
        dir.write(streamName(8), streamFile(8));
        dir.write(streamName(10), streamFile(10));
        ASSERT_EQ(symlink("nowhere.bin", dir.file(streamName(9)).c_str()), 0);
        qt::RunResult r = runStream(dir, streamName(8), 2);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\nINFO: Following file name: hb_STREAM_p009.bin.\n\n"
                             "error: cannot open the \"following file\" in the list.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Program finished"), std::string::npos);
    }
}

TEST(StreamRun, FileThatEndsTheProgramEndsTheWholeRun) {
    qt::TempDir dir;
    dir.write(streamName(8), "");  // an empty binary dump ends the program with status 0
    dir.write(streamName(9), streamFile(9));
    dir.write(streamName(10), streamFile(10));
    qt::RunResult r = runStream(dir, streamName(8), 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "\nINFO: START decoding of "), 1u);
    EXPECT_EQ(r.out.find("END decoding"), std::string::npos);
    EXPECT_EQ(r.out.find(addressLine(9)), std::string::npos);
}

TEST(StreamRun, SmallNumDecodesOneFileWithoutTheSequence) {
    qt::TempDir dir;
    dir.write(streamName(8), streamFile(8));
    for (const char* num : {"1", "0", "x"}) {
        qt::RunResult r = qt::runIn(dir, {"-b", streamName(8), "-t", "-n", num});
        EXPECT_EQ(r.status, 0) << num;
        EXPECT_EQ(count(r.out, addressLine(8)), 2u);
        EXPECT_EQ(r.out.find("INFO:"), std::string::npos);
        EXPECT_FALSE(dir.exists("bin_files_list.txt"));
    }
}

}  // namespace
