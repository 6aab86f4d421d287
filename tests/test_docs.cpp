// The manual page: it formats without a complaint, and it names the options the README names.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/e2e.h"

namespace {

const std::string kManPage = std::string(QUARNEL_SOURCE_DIR) + "/doc/quarnel.1";

// The lines of `text` from the one equal to `heading` up to the next line starting with `next`.
std::vector<std::string> section(const std::string& text, const std::string& heading, const std::string& next) {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& l : qt::lines(text)) {
        if (inside && l.rfind(next, 0) == 0) break;
        if (inside) out.push_back(l);
        if (l == heading) inside = true;
    }
    EXPECT_FALSE(out.empty()) << "no section " << heading;
    return out;
}

// The first cell's first word of every row of the README's option table.
std::set<std::string> readmeOptions() {
    std::set<std::string> opts;
    for (const std::string& l : section(qt::readFile(std::string(QUARNEL_SOURCE_DIR) + "/README.md"), "## Usage", "## ")) {
        if (l.rfind("| `-", 0) != 0) continue;
        const size_t end = l.find_first_of(" `", 3);
        opts.insert(l.substr(3, end - 3));
    }
    return opts;
}

// The tag of every .TP paragraph of the page's OPTIONS section, with roff's \- read as '-'.
std::set<std::string> manOptions() {
    std::set<std::string> opts;
    const std::vector<std::string> body = section(qt::readFile(kManPage), ".SH OPTIONS", ".SH ");
    for (size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] != ".TP") continue;
        std::istringstream tag(body[i + 1]);
        std::string macro, word;
        tag >> macro >> word;
        std::string name;
        for (size_t k = 0; k < word.size(); ++k) {
            if (word.compare(k, 2, "\\-") == 0) {
                name += '-';
                ++k;
            } else {
                name += word[k];
            }
        }
        opts.insert(name);
    }
    return opts;
}

}  // namespace

TEST(ManPage, MandocLintIsClean) {
    std::string out;
    EXPECT_EQ(qt::runTool({"mandoc", "-T", "lint", "-W", "all", kManPage}, &out), 0) << out;
    EXPECT_EQ(out, "");
}

TEST(ManPage, OptionsAreThoseOfTheReadme) {
    const std::set<std::string> readme = readmeOptions(), man = manOptions();
    // Every option the program knows, so that neither list can be empty or lose one unnoticed.
    for (const char* o : {"-b", "-c", "-o", "-so", "-s", "-d", "-g", "-t", "-n", "-csv", "-SC", "-MERGE", "--help",
                          "--version", "--timeline", "--html", "--resync"})
        EXPECT_TRUE(readme.count(o) == 1 && man.count(o) == 1) << o;
    for (const std::string& o : readme) EXPECT_EQ(man.count(o), 1u) << o << " is in the README, not in the page";
    for (const std::string& o : man) EXPECT_EQ(readme.count(o), 1u) << o << " is in the page, not in the README";
}
