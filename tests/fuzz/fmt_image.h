// The fixed image of the formatted_entries target: format texts one after the other in a section
// linked at a known address, so that seed dumps can name them, and a structure with DWARF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qf {

constexpr uint32_t FMT_BASE = 0x20000;

inline const std::vector<std::string>& fmtTexts() {
    static const std::vector<std::string> texts = {
        "%d and %d", "name %s", "%s=%d", "big %lld hex %llx", "pi %.3f, e %g", "[%*d]",
        "%u/%x/%X/%o/%c/%5d|%-5d|%+d|%hhd", "100%% done", "line\nnext", "abc", "TX",
        "a name of more than forty-five characters, never padded", "%d %y %d", "%-5s|%.2s|%ls|%n",
        "%s, %s: %d", std::string(300, 'a') + "%d",
    };
    return texts;
}

// Image address of text `i`.
inline uint32_t fmtAddr(size_t i) {
    uint32_t a = FMT_BASE;
    for (size_t k = 0; k < i; ++k) a += static_cast<uint32_t>(fmtTexts()[k].size() + 1);
    return a;
}

inline std::string fmtSource() {
    std::string s =
        "typedef struct { unsigned int id; short v[3]; unsigned char c; } SData;\n"
        "SData g_data;\n"
        "__attribute__((section(\".fmt\"), used)) const char fmts[] = \"";
    for (const std::string& t : fmtTexts()) {
        for (unsigned char c : t) {
            char o[8];
            std::snprintf(o, sizeof o, "\\%03o", c);
            s += o;
        }
        s += "\\000";
    }
    return s + "\";\n";
}

// gcc's command for the image, run in the folder that holds fmt.c.
inline const char* fmtCompileCommand() {
    return "gcc -m32 -g -shared -nostdlib -Wl,--section-start=.fmt=0x20000 -o fmt.so fmt.c";
}

}  // namespace qf
