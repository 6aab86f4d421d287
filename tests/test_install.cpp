// The Debian package: built by cpack from this build tree (once for the suite), unpacked into a
// scratch root, and the program found there decodes the examples found there (the firmware's with
// its image) into the decoded texts found there; the manual page and the lnav format are in their
// places, lnav reads the format from there, and lintian finds nothing to report.
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/e2e.h"

namespace {

// The one file in `dir` whose name ends in `suffix`; empty (and a failure) otherwise.
std::string onlyFileEndingIn(const std::string& dir, const std::string& suffix) {
    std::string found;
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found = dir + "/" + n;
                ++count;
            }
        }
        closedir(d);
    }
    EXPECT_EQ(count, 1) << "files ending in " << suffix << " in " << dir;
    return count == 1 ? found : std::string();
}

// The package of this build tree, built and unpacked once for the suite (cpack takes seconds).
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = new qt::TempDir;
        if (qt::runTool({"cpack", "-G", "DEB", "--config", std::string(QUARNEL_BINARY_DIR) + "/CPackConfig.cmake", "-B",
                         tmp_->file("pkg")},
                        &built) != 0)
            return;
        deb = onlyFileEndingIn(tmp_->file("pkg"), ".deb");
        if (!deb.empty() && qt::runTool({"dpkg-deb", "-x", deb, tmp_->file("root")}, &built) != 0) deb.clear();
    }
    static void TearDownTestSuite() {
        delete tmp_;
        tmp_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(deb.empty()) << built; }

    static qt::TempDir* tmp_;
    static std::string deb;    // the package; empty when it could not be built or unpacked
    static std::string built;  // what cpack and dpkg-deb said
    const qt::TempDir& tmp = *tmp_;
};
qt::TempDir* Package::tmp_ = nullptr;
std::string Package::deb, Package::built;

}  // namespace

TEST_F(Package, InstalledProgramDecodesTheInstalledExample) {
    std::string out;
    ASSERT_EQ(qt::runTool({"dpkg-deb", "-f", deb, "Package", "Section", "Depends"}, &out), 0) << out;
    EXPECT_NE(out.find("Package: quarnel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Section: "), std::string::npos) << out;
    // Computed from the program's shared libraries: libdwarf's and libbfd's packages among them.
    EXPECT_NE(out.find("libdwarf"), std::string::npos) << out;
    EXPECT_NE(out.find("libbinutils"), std::string::npos) << out;

    const std::string doc = tmp.file("root/usr/share/doc/quarnel");
    for (const char* f : {"README.md", "copyright", "changelog.Debian.gz", "hb_example.bin", "PhyTxLog.csv", "hb_example.txt", "hb_firmware.bin",
                          "firmware.elf", "hb_firmware.txt", "firmware/phy_app.c", "firmware/firmware.rsp"})
        EXPECT_EQ(access((doc + "/" + f).c_str(), R_OK), 0) << f;
    EXPECT_NE(tmp.read("root/usr/share/doc/quarnel/copyright").find("License: GPL-3.0-or-later"), std::string::npos);

    // The decoded example names the program and the files as its recipe ran them: run the
    // installed ones under those names.
    tmp.write("run/build/.keep", "");
    ASSERT_EQ(symlink(tmp.file("root/usr/bin/quarnel").c_str(), tmp.file("run/build/quarnel").c_str()), 0);
    ASSERT_EQ(symlink(doc.c_str(), tmp.file("run/examples").c_str()), 0);
    ASSERT_EQ(qt::runTool({"build/quarnel", "-b", "examples/hb_example.bin", "-csv", "examples/PhyTxLog.csv"}, &out,
                          tmp.file("run")),
              0)
        << out;
    // Standard error comes with it: the example's message payload needs an image it is decoded without.
    EXPECT_EQ(qt::maskBuildDate(out), qt::maskBuildDate(tmp.read("root/usr/share/doc/quarnel/hb_example.txt")) +
                                          "quarnel: warning: 1 message payload was not dumped: no target image was "
                                          "loaded (give it with -o or -so) or the structure type is unknown\n");
    ASSERT_EQ(qt::runTool({"build/quarnel", "-b", "examples/hb_firmware.bin", "-o", "examples/firmware.elf", "-csv",
                           "examples/PhyTxLog.csv"},
                          &out, tmp.file("run")),
              0)
        << out;
    EXPECT_EQ(qt::maskBuildDate(out), qt::maskBuildDate(tmp.read("root/usr/share/doc/quarnel/hb_firmware.txt")));
    EXPECT_NE(out.find("EIDFormatted: \"cell 1: pci 301"), std::string::npos) << out;

    ASSERT_EQ(qt::runTool({"man", "-P", "cat", "-l", tmp.file("root/usr/share/man/man1/quarnel.1.gz")}, &out), 0) << out;
    EXPECT_NE(out.find("EXIT STATUS"), std::string::npos) << out;
    EXPECT_NE(out.find("PhyTxLog.csv"), std::string::npos) << out;
}

// lnav 0.11 reads formats for every user from /etc/lnav/formats/*/: the package puts the format
// there, as a configuration file, and lnav given the unpacked /etc/lnav as a configuration folder
// (with a HOME that holds no format) reads the installed decoded example with it.
TEST_F(Package, LnavFormatIsWhereLnavReadsItForEveryUser) {
    EXPECT_EQ(tmp.read("root/etc/lnav/formats/quarnel/quarnel.json"),
              qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/share/lnav/formats/quarnel.json"));
    EXPECT_NE(access(tmp.file("root/usr/share/lnav").c_str(), F_OK), 0) << "a copy lnav does not read";
    std::string out;
    ASSERT_EQ(qt::runTool({"dpkg-deb", "--info", deb, "conffiles"}, &out), 0) << out;
    EXPECT_EQ(out, "/etc/lnav/formats/quarnel/quarnel.json\n");

    qt::TempDir home;
    home.write(".config/.keep", "");
    ASSERT_EQ(qt::runTool({"env", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file(".config"), "lnav", "-I",
                           tmp.file("root/etc/lnav"), "-n", "-c",
                           ";SELECT kind, task FROM quarnel_log WHERE task IS NOT NULL ORDER BY log_line", "-c",
                           ":write-csv-to -", tmp.file("root/usr/share/doc/quarnel/hb_example.txt")},
                          &out),
              0)
        << out;
    EXPECT_EQ(out, "kind,task\nTaskStart,0x80001000\nEIDTaskSwitch,0x80001000\nTaskEnd,0x80001000\n");
}

// The compressed files are the sources' bytes, and the changelog's latest entry is the package's
// version: a release that forgets the changelog fails here before lintian says it more vaguely.
TEST_F(Package, CompressedDocumentsAreTheirSourcesAndTheChangelogNamesThisVersion) {
    const struct {
        const char* installed;
        const char* source;
    } kCompressed[] = {
        {"root/usr/share/man/man1/quarnel.1.gz", "doc/quarnel.1"},
        {"root/usr/share/doc/quarnel/changelog.Debian.gz", "doc/changelog.Debian"},
    };
    std::string out;
    for (const auto& c : kCompressed) {
        ASSERT_EQ(qt::runTool({"gzip", "-dc", tmp.file(c.installed)}, &out), 0) << out;
        EXPECT_EQ(out, qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/" + c.source)) << c.installed;
    }
    ASSERT_EQ(qt::runTool({"dpkg-deb", "-f", deb, "Version"}, &out), 0) << out;
    const std::string version = out.substr(0, out.find('\n'));
    EXPECT_EQ(qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/doc/changelog.Debian").rfind("quarnel (" + version + ") ", 0), 0u)
        << version;
    // The package's version is the program's, then the package's own revision.
    ASSERT_EQ(qt::runTool({tmp.file("root/usr/bin/quarnel"), "--version"}, &out), 0) << out;
    ASSERT_EQ(out.rfind("Quarnel ", 0), 0u) << out;
    EXPECT_EQ(version.rfind(out.substr(8, out.find('\n') - 8) + "-", 0), 0u) << version << " / " << out;
}

// lintian, Debian's package checker, reports no error and no warning (its notes, "I:" and below,
// are not asked for; an override names its reason in the overrides file).
TEST_F(Package, LintianReportsNoErrorAndNoWarning) {
    std::string out;
    const int status = qt::runTool({"lintian", "--tag-display-limit", "0", deb}, &out);
    int reported = 0;
    for (const std::string& l : qt::lines(out)) reported += l.rfind("E: ", 0) == 0 || l.rfind("W: ", 0) == 0;
    EXPECT_EQ(reported, 0) << out;
    EXPECT_EQ(status, 0) << out;
}
