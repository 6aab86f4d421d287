// A batch (--batch LIST, or several -b): every dump's outputs are byte for byte those of a run of
// its own, a dump that fails is said and the batch goes on, and the exit status tells whether all
// succeeded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

namespace fs = std::filesystem;
const std::string kSource = QUARNEL_SOURCE_DIR;

// The dumps of the batch: the firmware's, one damaged in its middle, one with a broken freeze, an
// image-less built one, one that cannot be decoded at all and one that does not exist.
struct Member {
    const char* file;
    int status;  // of its own run
};
const std::vector<Member> kMembers = {
    {"hb_firmware.bin", 0}, {"damaged.bin", 0}, {"freeze.bin", 0}, {"built.bin", 0}, {"garbage.bin", 255},
    {"missing.bin", 1},
};

void makeMembers(qt::TempDir& dir) {
    for (const char* f : {"hb_firmware.bin", "firmware.elf", "PhyTxLog.csv"})
        fs::copy_file(kSource + "/examples/" + f, dir.file(f));
    std::string fw = qt::readFile(dir.file("hb_firmware.bin"));
    std::string damaged = fw;
    for (size_t i = 400; i < 440; ++i) damaged[i] = static_cast<char>(0x5A);
    dir.write("damaged.bin", damaged);
    qt::Dump d;
    d.tickSync(0x1000, 0, qt::tcplTime(0, 1, 0, 0)).entry(1, 0x2000, 0, 0x80001000).entry(2, 0x3000, 0, 0x80001000);
    d.validity();
    dir.write("built.bin", d.binary());
    qt::Dump broken = d;
    broken.autoCurrOffset = false;
    broken.si.currOffset = 3;  // no validity flag there: the freeze failed
    dir.write("freeze.bin", broken.binary());
    dir.write("garbage.bin", std::string(4096, '\x11'));
}

std::vector<std::string> batchOptions() { return {"-o", "firmware.elf", "-csv", "PhyTxLog.csv"}; }

TEST(BatchProgram, EveryDumpsOutputsAreThoseOfItsOwnRun) {
    qt::TempDir dir;
    makeMembers(dir);
    std::string list;
    for (const Member& m : kMembers) list += m.file + std::string("\n");
    dir.write("list", list + "\n");  // a blank line is no dump
    fs::create_directory(dir.file("out"));
    std::vector<std::string> args = {"--batch", "list"};
    for (const std::string& o : batchOptions()) args.push_back(o);
    args.insert(args.end(), {"--text", "out", "--json", "out/", "--summary", "out"});
    const qt::RunResult batch = qt::runIn(dir, args);
    EXPECT_EQ(batch.status, 1) << batch.err;  // some failed
    EXPECT_EQ(batch.out, "");
    for (const Member& m : kMembers) {
        const std::string said = std::string("quarnel: ") + m.file + ": ";
        EXPECT_EQ(batch.err.find(said) != std::string::npos, m.status != 0) << m.file << "\n" << batch.err;
    }
    fs::rename(dir.file("out"), dir.file("batch"));
    fs::create_directory(dir.file("out"));
    for (const Member& m : kMembers) {
        std::string name = m.file;
        name.erase(name.rfind('.'));
        // The dump's own run, with the command line its header shows.
        std::vector<std::string> own = {"-b", m.file};
        for (const std::string& o : batchOptions()) own.push_back(o);
        own.insert(own.end(), {"--json", "out/" + name + ".jsonl", "--summary", "out/" + name + ".json"});
        const qt::RunResult alone = qt::runIn(dir, own);
        EXPECT_EQ(alone.status, m.status) << m.file << alone.err;
        EXPECT_EQ(qt::readFile(dir.file("batch/" + name + ".txt")), alone.out) << m.file;
        for (const char* ext : {".jsonl", ".json"})
            EXPECT_EQ(qt::readFile(dir.file("batch/" + name + ext)), qt::readFile(dir.file("out/" + name + ext)))
                << m.file << ext;
    }
    // The text of the firmware dump holds its decoded entries, not only a header.
    EXPECT_NE(qt::readFile(dir.file("batch/hb_firmware.txt")).find("PHY_PRACH_SETUP_REQ_MSG"), std::string::npos);
}

TEST(BatchProgram, SeveralDumpOptionsAndTheExitStatus) {
    qt::TempDir dir;
    makeMembers(dir);
    fs::create_directory(dir.file("s"));
    struct Case {
        std::vector<std::string> dumps;
        int status;
        std::string err;  // a part of standard error
    };
    const std::vector<Case> cases = {
        {{"-b", "hb_firmware.bin", "-b", "built.bin"}, 0, ""},
        {{"-b", "hb_firmware.bin", "-b", "garbage.bin"}, 1, "quarnel: garbage.bin: cannot be decoded (status 255)\n"},
        // Two dumps of one name would write the same files: the second is not decoded.
        {{"-b", "built.bin", "-b", "s/../built.bin"}, 1,
         "quarnel: s/../built.bin: not decoded: its outputs would be those of built.bin\n"},
        {{"-b", "hb_firmware.bin", "-b", "missing.bin"}, 1, "quarnel: missing.bin: failed (status 1)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.dumps;
        // With --text, several -b make a batch (without it the last one is the dump, as ever).
        args.insert(args.end(), {"-o", "firmware.elf", "--summary", "s", "--text", "s"});
        const qt::RunResult r = qt::runIn(dir, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(dir.file("s/built.json")), c.dumps[1] == "built.bin" || c.dumps[3] == "built.bin");
        std::error_code ec;
        fs::remove(dir.file("s/built.json"), ec);
    }
}

TEST(BatchProgram, RefusalsAndUsageErrors) {
    qt::TempDir dir;
    makeMembers(dir);
    dir.write("a.txt", qt::toAscii(qt::Dump().entry(1, 1).validity().build()));
    dir.write("list", "built.bin\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        // Its text would be the ASCII dump it decodes.
        {{"-c", "a.txt", "-b", "built.bin", "--text", "."}, "quarnel: the output file ./a.txt is an input of this run\n"},
        {{"--batch", "list", "--text", "out-missing"}, "quarnel: cannot open the output file out-missing/built.txt: "},
        {{"--batch", "nolist", "--text", "."}, "quarnel: nolist: No such file or directory\n"},
        {{"--batch", "list"}, "quarnel: a batch writes into folders: give --text DIR, --json DIR or --summary DIR; "},
        {{"--batch", "list", "--json", "-"}, "quarnel: in a batch, --text, --json and --summary name folders, not '-'; "},
        {{"--batch", "list", "--text", ".", "--timeline", "t.json"},
         "quarnel: option '--timeline' is not valid in a batch; "},
        {{"--batch", "list", "--text", ".", "-t"}, "quarnel: options '-t' and '-n' are not valid in a batch; "},
        {{"--batch", "list", "-b", "built.bin", "--text", "."},
         "quarnel: a batch takes its dumps from --batch LIST or from -b, not from both; "},
        {{"-b", "built.bin", "--text", "."}, "quarnel: option '--text' is for a batch (--batch LIST, or -b given several "
                                             "times); "},
    };
    const std::string ascii = qt::readFile(dir.file("a.txt"));
    for (const Case& c : cases) {
        const qt::RunResult r = qt::runIn(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(qt::readFile(dir.file("a.txt")), ascii);
}

}  // namespace
