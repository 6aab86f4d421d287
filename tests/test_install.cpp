// The Debian package: built by cpack from this build tree, unpacked into a scratch root, and the
// program found there decodes the examples found there (the firmware's with its image) into the
// decoded texts found there; the manual page and the lnav format are in their places.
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

}  // namespace

TEST(Package, InstalledProgramDecodesTheInstalledExample) {
    qt::TempDir tmp;
    std::string out;
    ASSERT_EQ(qt::runTool({"cpack", "-G", "DEB", "--config", std::string(QUARNEL_BINARY_DIR) + "/CPackConfig.cmake",
                           "-B", tmp.file("pkg")},
                          &out),
              0)
        << out;
    const std::string deb = onlyFileEndingIn(tmp.file("pkg"), ".deb");
    ASSERT_FALSE(deb.empty());

    ASSERT_EQ(qt::runTool({"dpkg-deb", "-f", deb, "Package", "Section", "Depends"}, &out), 0) << out;
    EXPECT_NE(out.find("Package: quarnel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Section: "), std::string::npos) << out;
    // Computed from the program's shared libraries: libdwarf's and libbfd's packages among them.
    EXPECT_NE(out.find("libdwarf"), std::string::npos) << out;
    EXPECT_NE(out.find("libbinutils"), std::string::npos) << out;

    ASSERT_EQ(qt::runTool({"dpkg-deb", "-x", deb, tmp.file("root")}, &out), 0) << out;
    const std::string doc = tmp.file("root/usr/share/doc/quarnel");
    for (const char* f : {"README.md", "copyright", "hb_example.bin", "PhyTxLog.csv", "hb_example.txt", "hb_firmware.bin",
                          "firmware.elf", "hb_firmware.txt", "firmware/phy_app.c", "firmware/firmware.rsp"})
        EXPECT_EQ(access((doc + "/" + f).c_str(), R_OK), 0) << f;
    EXPECT_NE(tmp.read("root/usr/share/doc/quarnel/copyright").find("License: GPL-3.0-or-later"), std::string::npos);
    EXPECT_EQ(tmp.read("root/usr/share/lnav/formats/quarnel.json"),
              qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/share/lnav/formats/quarnel.json"));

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

    ASSERT_EQ(qt::runTool({"man", "-P", "cat", "-l", tmp.file("root/usr/share/man/man1/quarnel.1")}, &out), 0) << out;
    EXPECT_NE(out.find("EXIT STATUS"), std::string::npos) << out;
    EXPECT_NE(out.find("PhyTxLog.csv"), std::string::npos) << out;
}
