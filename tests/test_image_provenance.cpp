// An image that cannot be the one that wrote the dump is named in one warning on the error
// stream: pairs of dumps and images that belong together (the examples, the images of every
// producer with their own dumps, rebuilt firmware with the dump its recipe writes for it) give
// none; pairs that do not (another core, another build, another program) give exactly one, and
// the decoded text is the same with or without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/provenance.h"
#include "support/dump_builder.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"
#include "support/firmware_example.h"
#include "support/image_fixtures.h"
#include "support/in_process.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

const std::string kSource = std::string(QUARNEL_SOURCE_DIR) + "/";
const std::string kWarning = "quarnel: warning: the image ";
const std::string kWarningEnd = "; formats and payloads read from it may be wrong";

constexpr uint16_t EID_FORMATTED = 19;
constexpr uint16_t EID_LARGE_STR = 21;
constexpr uint16_t EID_RAD = 33;
constexpr uint16_t EID_LARGE_DEBUG = 32;

// A reason that counts every sampled address outside the image, whatever their number.
const std::string kAllOutside = "<every address outside>";

// The provenance warnings among the lines of a run's error text.
std::vector<std::string> imageWarnings(const qt::RunResult& r) {
    std::vector<std::string> found;
    for (const std::string& l : qt::lines(r.err))
        if (l.rfind(kWarning, 0) == 0) found.push_back(l);
    return found;
}

std::string example(const std::string& name) { return qt::readFile(kSource + "examples/" + name); }

// The examples' files under the names the README's commands give them.
Files exampleFiles(const std::string& dump, const std::string& imageName, const std::string& image) {
    Files f = {{"examples/" + dump, example(dump)}, {"examples/PhyTxLog.csv", example("PhyTxLog.csv")}};
    if (!imageName.empty()) f.push_back({imageName, image});
    return f;
}

// ---- Firmware builds ----

// examples/firmware built by arm-none-eabi-gcc with the options of firmware.rsp through the tool
// cache, its linker script changed (`from` replaced by `to`) and `extra` compiled with it; the
// image's bytes, or "" (and a failure) when the build fails.
std::string buildFirmware(const qt::TempDir& dir, const std::string& name, const std::string& from = "",
                          const std::string& to = "", const std::string& extra = "") {
    const std::string src = kSource + "examples/firmware/";
    std::string ld = qt::readFile(src + "firmware.ld");
    if (!from.empty()) {
        const size_t at = ld.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at == std::string::npos) return "";
        ld.replace(at, from.size(), to);
    }
    dir.write(name + ".ld", ld);
    Args argv = {"arm-none-eabi-gcc"};
    Args inputs = {src + "hb.h", src + "messages.h", dir.file(name + ".ld")};
    std::istringstream rsp(qt::readFile(src + "firmware.rsp"));
    for (std::string tok; rsp >> tok;) {
        if (tok == "firmware.ld") {
            tok = dir.file(name + ".ld");
        } else if (tok.size() > 2 && tok.compare(tok.size() - 2, 2, ".c") == 0) {
            tok = src + tok;
            inputs.push_back(tok);
        } else if (tok == "-lgcc" && !extra.empty()) {
            dir.write(name + "_extra.c", extra);
            argv.push_back(dir.file(name + "_extra.c"));
            inputs.push_back(dir.file(name + "_extra.c"));
        }
        argv.push_back(tok);
    }
    argv.insert(argv.end(), {"-o", dir.file(name + ".elf")});
    std::string out;
    const int rc = qt::runToolCached(argv, &out, inputs, dir.file(name + ".elf"));
    EXPECT_EQ(rc, 0) << "arm-none-eabi-gcc (scripts/setup.sh installs it):\n" << out;
    return rc == 0 ? dir.read(name + ".elf") : "";
}

// The dump the firmware recipe writes for the image `elf`: the State Info names version
// LTE_PHY_FW_EXAMPLE_2.1 whatever the image holds.
std::string recipeDump(const std::string& elf) {
    std::string error;
    std::string bin = qt::firmwareDump(elf, &error);
    EXPECT_EQ(error, "");
    return bin;
}

std::string versionSource(const std::string& version) {
    return "const char fw_version[] __attribute__((used)) = \"" + version + "\";\n";
}

struct FirmwareBuilds {
    std::string moved;  // linked 256 MiB higher: every address of the example's dump lies outside it
    std::string same;   // carries the example's own version text
    std::string newer;  // carries version 2.2, the rest laid out like `same`
};

// Built once per test process.
const FirmwareBuilds& firmwareBuilds() {
    static const FirmwareBuilds b = [] {
        qt::TempDir dir;
        FirmwareBuilds f;
        f.moved = buildFirmware(dir, "moved", "ORIGIN = 0x80000000", "ORIGIN = 0x90000000");
        f.same = buildFirmware(dir, "v21", "", "", versionSource("LTE_PHY_FW_EXAMPLE_2.1"));
        f.newer = buildFirmware(dir, "v22", "", "", versionSource("LTE_PHY_FW_EXAMPLE_2.2"));
        return f;
    }();
    return b;
}

// ---- Images of the producer matrix ----

const char* const kFormats = R"(
const char fmt_two[] = "%d and %d";
const char fmt_kv[] = "%s=%d";
const char str_abc[] = "abc";
const char rad_tx[] = "TX";
)";

// A formatted, a large-data and a radio-data entry naming the texts of `sym`, as a DSP target (an
// image through -o) or an ARM target that loaded it at 0x10000000 (through -so) writes them.
qt::Dump formatsDump(const std::map<std::string, uint32_t>& sym, bool arm) {
    const uint32_t off = arm ? 0x10000000u : 0u;
    auto at = [&](const char* name) {
        auto it = sym.find(name);
        EXPECT_NE(it, sym.end()) << name;
        return (it == sym.end() ? 0u : it->second) + off;
    };
    qt::Dump d;
    d.si.targetSwVersion = "MAC";
    d.si.maxTraceLength = 16;
    if (arm) {
        d.si.dspType = 18;
        d.si.cpuFrequency = 19200000;
        d.si.sharedObjectName = "/opt/app/lib/fmt.so";
        d.si.sharedObjectOffset = off;
    }
    d.entryData(EID_FORMATTED, 0x10, 0, 2, {at("fmt_two"), 7, 3});
    d.entryData(EID_LARGE_STR, 0x11, 0, at("fmt_kv"), {9, at("str_abc"), 5});
    d.entryData(EID_RAD, 0x12, 0, 0, {at("rad_tx"), 2});
    d.entry(1, 0x99, 0, 0xcafe).validity();
    return d;
}

Args formatsArgs(bool arm) {
    return arm ? Args{"-b", "hb.bin", "-so", "fmt.so"} : Args{"-b", "hb.bin", "-o", "fmt.out"};
}

struct Pair {
    std::string what;
    Files files;
    Args args;
    std::string dump, image;  // as the command line names them
    std::string reason;       // of the warning; empty: none is due
};

// A pair that belongs together: no warning is due.
Pair belongs(const std::string& what, const Files& files, const Args& args) {
    return {what, files, args, "", "", ""};
}

void expectVerdict(const Pair& p) {
    SCOPED_TRACE(p.what);
    const qt::RunResult r = qt::decodeWith(p.files, p.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> w = imageWarnings(r);
    if (p.reason.empty()) {
        EXPECT_TRUE(w.empty()) << r.err;
        return;
    }
    ASSERT_EQ(w.size(), 1u) << r.err;
    const std::string head = kWarning + p.image + " cannot be the one that wrote " + p.dump + ": ";
    if (p.reason != kAllOutside) {
        EXPECT_EQ(w[0], head + p.reason + kWarningEnd);
    } else {
        unsigned outside = 0, sampled = 0;
        const int n = std::sscanf(w[0].c_str() + std::min(head.size(), w[0].size()),
                                  "%u of the dump's %u format and text addresses lie outside the image", &outside,
                                  &sampled);
        EXPECT_TRUE(w[0].rfind(head, 0) == 0 && n == 2 && outside == sampled && outside > 0) << w[0];
        EXPECT_EQ(w[0].substr(w[0].size() - std::min(kWarningEnd.size(), w[0].size())), kWarningEnd);
    }
    EXPECT_EQ(r.out.find("cannot be the one"), std::string::npos);
}

}  // namespace

TEST(ImageProvenance, PairsThatBelongTogetherGiveNoWarning) {
    std::vector<Pair> pairs = {
        belongs("the firmware example",
                exampleFiles("hb_firmware.bin", "examples/firmware.elf", example("firmware.elf")),
                {"-b", "examples/hb_firmware.bin", "-o", "examples/firmware.elf", "-csv", "examples/PhyTxLog.csv"}),
        belongs("the example without an image", exampleFiles("hb_example.bin", "", ""),
                {"-b", "examples/hb_example.bin", "-csv", "examples/PhyTxLog.csv"}),
    };
    // Rebuilt firmware with the dumps its recipe writes for it (that of version 2.2 is a mismatch:
    // the recipe's State Info names 2.1).
    const FirmwareBuilds& fw = firmwareBuilds();
    for (const auto& b : {std::make_pair("linked elsewhere", &fw.moved), std::make_pair("naming 2.1", &fw.same)})
        pairs.push_back(belongs(std::string("rebuilt firmware ") + b.first + " with its recipe's dump",
                                {{"hb.bin", recipeDump(*b.second)}, {"fw.elf", *b.second},
                                 {"PhyTxLog.csv", example("PhyTxLog.csv")}},
                                {"-b", "hb.bin", "-o", "fw.elf", "-csv", "PhyTxLog.csv"}));
    // Every producer's image with its own dump; the i386 images stand in for DSP and ARM targets.
    qt::TempDir dir;
    for (const qt::Producer& p : qt::producers()) {
        const std::string so = qt::compileBy(dir, p.name, kFormats, p, 4);
        ASSERT_FALSE(so.empty()) << p.name;
        const auto sym = qt::nmSymbols(so);
        for (bool arm : {false, true}) {
            if (p.arm && !arm) continue;  // a DSP dump with ARM code: the mismatches' table
            pairs.push_back(belongs(p.name + (arm ? " with an ARM dump" : " with a DSP dump"),
                                    {{"hb.bin", formatsDump(sym, arm).binary()},
                                     {formatsArgs(arm)[3], dir.read(p.name + ".so")}},
                                    formatsArgs(arm)));
        }
    }
    // The test writers' DSP images: COFF, and ELF with the C6000 machine.
    qt::Dump dsp;
    dsp.si.targetSwVersion = "LTE_MAC_DSP_4.0";
    dsp.entryData(EID_FORMATTED, 0x10, 0, 1, {0x00810000, 3});
    dsp.entryData(EID_LARGE_STR, 0x11, 0, 0x00810007, {1});
    dsp.entry(1, 0x99, 0, 0xcafe).validity();
    const std::string konst("cnt %d\0%x\0LTE_MAC_DSP_4.0\0", 26);
    qt::CoffImage coff;
    coff.sections = {{".text", 0x00800000, std::string(16, '\x90'), 0x20}, {".const", 0x00810000, konst, 0x40}};
    qt::ElfImage elf;
    elf.sections = {{".text", 0x00800000, std::string(16, '\x90'), 6}, {".const", 0x00810000, konst, 2}};
    for (const auto& img : {std::make_pair("COFF", coff.build()), std::make_pair("C6000 ELF", elf.build())})
        pairs.push_back(belongs(std::string("a ") + img.first + " DSP image with its dump",
                                {{"hb.bin", dsp.binary()}, {"dsp.out", img.second}},
                                {"-b", "hb.bin", "-o", "dsp.out"}));
    for (const Pair& p : pairs) expectVerdict(p);
}

TEST(ImageProvenance, PairsThatDoNotBelongTogetherWarnOnce) {
    const FirmwareBuilds& fw = firmwareBuilds();
    qt::TempDir dir;
    const std::string i386 = qt::compileFixture(dir, "fmt", kFormats);
    ASSERT_FALSE(i386.empty());
    const Args firmwareArgs = {"-b", "examples/hb_firmware.bin", "-o", "fw.out", "-csv", "examples/PhyTxLog.csv"};
    std::vector<Pair> pairs = {
        {"the firmware dump with a gcc i386 image", exampleFiles("hb_firmware.bin", "fw.out", qt::readFile(i386)),
         firmwareArgs, "examples/hb_firmware.bin", "fw.out", kAllOutside},
        {"the DSP example with the ARM firmware image",
         exampleFiles("hb_example.bin", "examples/firmware.elf", example("firmware.elf")),
         {"-b", "examples/hb_example.bin", "-o", "examples/firmware.elf", "-csv", "examples/PhyTxLog.csv"},
         "examples/hb_example.bin", "examples/firmware.elf",
         "the dump's State Info names a DSP core (type 17) and the image holds ARM code"},
        {"the firmware dump with the firmware linked elsewhere",
         exampleFiles("hb_firmware.bin", "fw.out", fw.moved), firmwareArgs, "examples/hb_firmware.bin", "fw.out",
         kAllOutside},
        {"a dump of version 2.1 with the image of version 2.2, laid out alike",
         {{"hb.bin", recipeDump(fw.newer)}, {"fw.elf", fw.newer}, {"PhyTxLog.csv", example("PhyTxLog.csv")}},
         {"-b", "hb.bin", "-o", "fw.elf", "-csv", "PhyTxLog.csv"}, "hb.bin", "fw.elf",
         "the dump's State Info names version LTE_PHY_FW_EXAMPLE_2.1 and the image holds version "
         "LTE_PHY_FW_EXAMPLE_2.2"},
    };
    // Every ARM producer's image with a DSP dump of its texts.
    for (const qt::Producer& p : qt::producers()) {
        if (!p.arm) continue;
        const std::string so = qt::compileBy(dir, p.name, kFormats, p, 4);
        ASSERT_FALSE(so.empty()) << p.name;
        pairs.push_back({p.name + " with a DSP dump",
                         {{"hb.bin", formatsDump(qt::nmSymbols(so), false).binary()},
                          {"fmt.out", dir.read(p.name + ".so")}},
                         formatsArgs(false), "hb.bin", "fmt.out",
                         "the dump's State Info names a DSP core (type 17) and the image holds ARM code"});
    }
    // The firmware dump (ARM) with DSP images (without DWARF: -d); the COFF one also names another
    // version of its software and none of the dump's addresses: still one warning, the first reason.
    qt::CoffImage coff;
    coff.sections = {{".const", 0x00810000, std::string("LTE_PHY_FW_EXAMPLE_1.9\0", 23), 0x40}};
    qt::ElfImage elf;
    elf.sections = {{".const", 0x00810000, std::string("cnt %d\0", 7), 2}};
    for (const auto& img : {std::make_pair("COFF", coff.build()), std::make_pair("C6000 ELF", elf.build())})
        pairs.push_back({std::string("the firmware dump with a ") + img.first + " DSP image",
                         exampleFiles("hb_firmware.bin", "fw.out", img.second),
                         {"-b", "examples/hb_firmware.bin", "-o", "fw.out", "-d", "-csv", "examples/PhyTxLog.csv"},
                         "examples/hb_firmware.bin", "fw.out",
                         "the dump's State Info names an ARM core (type 18) and the image holds DSP code"});
    for (const Pair& p : pairs) expectVerdict(p);
}

// The same decoding warned and not warned (the image changed only where the test looks: its
// machine, its version text) prints the same text, byte for byte; the example's is the committed one.
TEST(ImageProvenance, TheWarningLeavesTheDecodedTextAlone) {
    const Args exampleArgs = {"-b", "examples/hb_example.bin", "-o", "examples/firmware.elf", "-csv",
                              "examples/PhyTxLog.csv"};
    std::string i386 = example("firmware.elf");
    qt::putLe16(i386, 18, 3);  // EM_386: a stand-in, which says nothing
    const qt::RunResult armed = qt::decodeWith(exampleFiles("hb_example.bin", "examples/firmware.elf",
                                                            example("firmware.elf")), exampleArgs);
    const qt::RunResult plain =
        qt::decodeWith(exampleFiles("hb_example.bin", "examples/firmware.elf", i386), exampleArgs);
    ASSERT_EQ(imageWarnings(armed).size(), 1u) << armed.err;
    EXPECT_TRUE(imageWarnings(plain).empty()) << plain.err;
    EXPECT_EQ(armed.out, plain.out);
    // The committed text, but for the command line and the image's load line.
    std::vector<std::string> want = qt::lines(example("hb_example.txt")), got = qt::lines(armed.out);
    ASSERT_GT(want.size(), 3u);
    ASSERT_EQ(got.size(), want.size() + 1) << armed.out;
    EXPECT_EQ(got[9], "out file examples/firmware.elf successfully loaded, format ELF");
    got.erase(got.begin() + 9);
    for (size_t i = 3; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;

    const FirmwareBuilds& fw = firmwareBuilds();
    std::string renumbered = fw.newer;
    const std::string v22 = "LTE_PHY_FW_EXAMPLE_2.2", v21 = "LTE_PHY_FW_EXAMPLE_2.1";
    size_t renamed = 0;
    for (size_t at = renumbered.find(v22); at != std::string::npos; at = renumbered.find(v22, at), ++renamed)
        renumbered.replace(at, v21.size(), v21);
    ASSERT_GT(renamed, 0u);
    // One folder for both: the text names the folder PhyTxLog.csv was found in.
    qt::TempDir dir;
    dir.write("hb.bin", recipeDump(fw.newer));
    dir.write("PhyTxLog.csv", example("PhyTxLog.csv"));
    const Args args = {"-b", "hb.bin", "-o", "fw.elf", "-csv", "PhyTxLog.csv"};
    dir.write("fw.elf", fw.newer);
    const qt::RunResult warned = qt::decodeIn(dir, args);
    dir.write("fw.elf", renumbered);
    const qt::RunResult quiet = qt::decodeIn(dir, args);
    ASSERT_EQ(imageWarnings(warned).size(), 1u) << warned.err;
    EXPECT_TRUE(imageWarnings(quiet).empty()) << quiet.err;
    EXPECT_EQ(warned.out, quiet.out);
    EXPECT_NE(warned.out.find("EIDFormatted: \""), std::string::npos);
}

// The format rule on a DSP image with loaded constants, code, and debug information at address 0
// that the loader's lookup reads but the target never loads.
TEST(ImageProvenance, FormatAddressesOutsideTheImage) {
    qt::ElfImage elf;
    elf.sections = {{".text", 0x00800000, std::string(64, '\x90'), 6},
                    {".const", 0x00810000, std::string("a %d\0b %d\0c %d\0d %d\0", 20), 2},
                    {".debug_str", 0, std::string(0x1000, 'x'), 0}};
    const std::string image = elf.build();
    const uint32_t in[] = {0x00810000, 0x00810005, 0x0081000A};
    const uint32_t out[] = {0x00A00000, 0x00A00010, 0x00A00020};
    struct Case {
        const char* what;
        std::function<void(qt::Dump&)> entries;
        std::string reason;  // empty: no warning
    };
    auto formatted = [](qt::Dump& d, uint32_t a) { d.entryData(EID_FORMATTED, 0x10, 0, 1, {a, 1}); };
    const Case cases[] = {
        {"one address outside: damage, not another image", [&](qt::Dump& d) { formatted(d, out[0]); }, ""},
        {"two of four outside", [&](qt::Dump& d) {
             for (uint32_t a : {in[0], out[0], in[1], out[1]}) formatted(d, a);
         },
         "2 of the dump's 4 format and text addresses lie outside the image"},
        {"two of five outside", [&](qt::Dump& d) {
             for (uint32_t a : {in[0], out[0], in[1], out[1], in[2]}) formatted(d, a);
         },
         ""},
        {"one address outside traced often counts once", [&](qt::Dump& d) {
             for (int k = 0; k < 10; ++k) formatted(d, out[0]);
             formatted(d, in[0]);
         },
         ""},
        {"addresses only a debug section holds", [&](qt::Dump& d) {
             for (uint32_t a : {0x100u, 0x200u, 0x300u}) formatted(d, a);
         },
         "3 of the dump's 3 format and text addresses lie outside the image"},
        {"large-data formats and radio-data names count", [&](qt::Dump& d) {
             d.entryData(EID_LARGE_STR, 0x10, 0, out[0], {1});
             d.entryData(EID_RAD, 0x10, 0, 0, {out[1], 5});
             d.entryData(EID_LARGE_DEBUG, 0x10, 0, out[2], {1});
         },
         "3 of the dump's 3 format and text addresses lie outside the image"},
        {"entries that look nothing up do not count", [&](qt::Dump& d) {
             for (uint32_t a : {out[0], out[1]}) d.entry(EID_LARGE_STR, 0x10, 0, a, 0);  // no data part
             for (uint32_t a : {out[1], out[2]}) d.entryData(12, 0x10, 0, a, {a});       // EIDHexData: no text
             d.entryData(EID_FORMATTED, 0x10, 0, 0, {}, 1);  // data length 1: no format word
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qt::Dump d;
        d.si.targetSwVersion = "MAC";
        d.si.maxTraceLength = 16;
        c.entries(d);
        d.entry(1, 0x99, 0, 0xcafe).validity();
        expectVerdict({c.what, {{"hb.bin", d.binary()}, {"dsp.out", image}}, {"-b", "hb.bin", "-o", "dsp.out"}, "hb.bin",
                       "dsp.out", c.reason});
    }
    // Only the first entries are looked at: a ring of millions costs no more than theirs.
    qt::Dump late;
    late.si.targetSwVersion = "MAC";
    late.si.maxTraceLength = 16;
    for (uint32_t k = 0; k < PROVENANCE_ENTRIES; ++k) late.entry(1, 0x10 + k, 0, 0xcafe);
    for (uint32_t a : out) formatted(late, a);
    qt::Dump early = late;
    early.body().erase(early.body().begin(), early.body().begin() + 10);  // two entries fewer
    late.entry(1, 0x99, 0, 0xcafe).validity();
    early.entry(1, 0x99, 0, 0xcafe).validity();
    expectVerdict({"texts after the first entries", {{"hb.bin", late.binary()}, {"dsp.out", image}},
                   {"-b", "hb.bin", "-o", "dsp.out", "-d"}, "hb.bin", "dsp.out", ""});
    expectVerdict({"texts among the first entries", {{"hb.bin", early.binary()}, {"dsp.out", image}},
                   {"-b", "hb.bin", "-o", "dsp.out", "-d"}, "hb.bin", "dsp.out",
                   "2 of the dump's 2 format and text addresses lie outside the image"});
    // Words after the validity flag of a ring that never wrapped are not the run's entries.
    qt::Dump stale;
    stale.si.targetSwVersion = "MAC";
    formatted(stale, in[0]);
    stale.validity();
    for (uint32_t a : out) formatted(stale, a);
    expectVerdict({"entries after the validity flag", {{"hb.bin", stale.binary()}, {"dsp.out", image}},
                   {"-b", "hb.bin", "-o", "dsp.out"}, "hb.bin", "dsp.out", ""});
}

// The version rule: another version of the dump's software in the image's loaded data, and not
// the dump's own.
TEST(ImageProvenance, VersionTextsOfTheImage) {
    const std::string mine = "LTE_MAC_AAAAAA_3.1", other = "LTE_MAC_AAAAAA_3.2";
    auto z = [](const std::string& s) { return s + '\0'; };
    auto elfWith = [](const std::string& name, const std::string& data, uint32_t flags) {
        qt::ElfImage e;
        e.sections = {{".text", 0x00800000, std::string(16, '\x90'), 6}, {name, 0x00810000, data, flags}};
        return e.build();
    };
    auto coffWith = [](const std::string& data, uint32_t flags) {
        qt::CoffImage c;
        c.sections = {{".text", 0x00800000, std::string(16, '\x90'), 0x20}, {".const", 0x00810000, data, flags}};
        return c.build();
    };
    // The other version only in run-length compressed initialised data: not in the file as such.
    std::vector<uint8_t> text(other.begin(), other.end());
    text.push_back(0);
    uint32_t base = 0;
    const std::string cinit = qt::cinitSection(0x00880000, {{qt::rleEncode(text, 0xFE), 0x00900000}}, &base);
    ASSERT_EQ(cinit.find(other), std::string::npos);
    qt::ElfImage ti;
    ti.sections = {{".text", 0x00800000, std::string(16, '\x90'), 6}, {".cinit", 0x00880000, cinit, 2}};
    ti.symbols = {{"__TI_CINIT_Base", base}};
    // Another version whose text crosses the first MiB of a large section.
    std::string large(1u << 20, '\0');
    large.replace(large.size() - 5, std::string::npos, z(other).substr(0, 5));
    large += z(other).substr(5) + std::string(64, '\0');

    const std::string differs = "the dump's State Info names version " + mine + " and the image holds version ";
    struct Case {
        const char* what;
        std::string version;  // of the dump
        std::string image;
        std::string reason;
    };
    const Case cases[] = {
        {"the dump's own version", mine, elfWith(".const", z("x") + z(mine), 2), ""},
        {"another version only", mine, elfWith(".const", z("x") + z(other), 2), differs + other},
        {"a table of versions that holds the dump's", mine, elfWith(".const", z(other) + z(mine), 2), ""},
        {"more digits", mine, elfWith(".const", z("LTE_MAC_AAAAAA_3.10"), 2), differs + "LTE_MAC_AAAAAA_3.10"},
        {"another version inside a longer text", mine, elfWith(".const", z(other + " (debug)"), 2), ""},
        {"no version text", mine, elfWith(".const", z("cnt %d"), 2), ""},
        {"a short name says nothing", "V3.1", elfWith(".const", z("V3.2"), 2), ""},
        {"another version in code", mine, elfWith(".text2", z(other), 6), ""},
        {"another version in a section that is not loaded", mine, elfWith(".comment", z(other), 0), ""},
        {"another version in expanded initialised data", mine, ti.build(), differs + other},
        {"across the first MiB of a section", mine, elfWith(".const", large, 2), differs + other},
        {"COFF constants", mine, coffWith(z(other), 0x40), differs + other},
        {"a COFF copy section", mine, coffWith(z(other), 0x10), ""},
        {"a line feed in the texts keeps the warning one line", "LTE_MAC\nAAAAAA_3.1",
         elfWith(".const", z("LTE_MAC\nAAAAAA_3.2"), 2),
         "the dump's State Info names version LTE_MAC?AAAAAA_3.1 and the image holds version LTE_MAC?AAAAAA_3.2"},
    };
    for (const Case& c : cases) {
        qt::Dump d;
        d.si.targetSwVersion = c.version;
        d.entry(1, 0x99, 0, 0xcafe).validity();
        expectVerdict({c.what, {{"hb.bin", d.binary()}, {"dsp.out", c.image}}, {"-b", "hb.bin", "-o", "dsp.out"},
                       "hb.bin", "dsp.out", c.reason});
    }
}
