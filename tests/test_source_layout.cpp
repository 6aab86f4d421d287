// The folders of src/ stand on floors, and every include points down: a decoder that reached up
// into the walk, or the ground floor into a decoder, would make a circle sooner or later.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder may include its own files and those of folders on lower floors only. "" is src/ itself
// (quarnel.h, the library's one public header).
const std::map<std::string, int> kFloors = {
    {"base", 0},
    {"timebase", 1},
    {"dump", 2},      // what the decoders share with the walk
    {"image", 3},
    {"messages", 3},  // the catalogue
    {"struct_dump", 4},
    {"entries", 5},   // the decoders
    {"timeline", 5},
    {"merge", 5},
    {"", 6},
    {"jsonl", 6},     // the JSON Lines printer
    {"summary", 6},   // the crash summary, a printer like the JSON Lines
    {"html", 7},      // the offline viewer page, printed through the JSON Lines printer
    {"core", 8},      // the table of kinds, the walk, the entry points and main
};

// The folder of a path relative to src/: its first component, "" for a file of src/ itself.
std::string folderOf(const std::string& rel) {
    const size_t slash = rel.find('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

TEST(SourceLayout, EveryIncludePointsToALowerFloor) {
    const fs::path src = fs::path(QUARNEL_SOURCE_DIR) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex source(R"(\.(cpp|h)$)");
    int files = 0;
    for (const fs::directory_entry& f : fs::recursive_directory_iterator(src)) {
        if (!f.is_regular_file() || !std::regex_search(f.path().filename().string(), source)) continue;
        ++files;
        const std::string rel = f.path().lexically_relative(src).generic_string();
        const std::string from = folderOf(rel);
        const auto floor = kFloors.find(from);
        ASSERT_TRUE(floor != kFloors.end())
            << "src/" << from << " stands on no floor: give it one above what it includes";
        std::ifstream in(f.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string to = folderOf(m[1].str());
            if (to == from) continue;
            const auto target = kFloors.find(to);
            ASSERT_TRUE(target != kFloors.end()) << rel << ":" << n << " includes " << m[1] << ", of no folder of src/";
            EXPECT_LT(target->second, floor->second)
                << rel << ":" << n << " includes " << m[1] << ", which is not below it";
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
