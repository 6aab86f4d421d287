/*
 * Makes 32-bit test images from C text with a chosen compiler, asks gdb what their globals hold,
 * and brings gdb's answers and a structure dump into one path notation for comparison. Data runs
 * from compileBy to gdbRead, whose values gdbLeaves splits into paths such as "items[0].delta";
 * dumpedLeaves keys the dump by the same kind of path, and agrees compares one value with its
 * counterpart. Compiler and gdb run through runToolCached, so a repeated run can be answered from
 * its cache. Separately, elfSection cuts a section out of an ELF image and tiCoff packs sections
 * into a COFF one.
 */
#include "support/dwarf_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace qt {

// The values exercise padding, a negative number and a character code. On i386 the members lie at
// offsets 0, 4, 8, 10, 12, 28 and 32, 36 bytes in total; where enumerations are short, state takes
// one byte and the later members move up. The two items without initializers are zero.
const char* const EXAMPLE_SOURCE = R"(
typedef unsigned int U32;
typedef unsigned short TNumberOfItems;
typedef enum { STATE_IDLE, STATE_ACTIVE } EState;
typedef struct { short delta; unsigned char code; } SItem;
typedef struct {
    U32 transactionId;
    EState state;
    _Bool enabled;
    TNumberOfItems numOfItems;
    SItem items[4];
    float ratio;
    void* next;
} SExampleMsg;
SExampleMsg g_example = {42, STATE_ACTIVE, 1, 2, {{-3, 'A'}, {7, 10}}, 0.5f, 0};
)";

const std::vector<std::vector<std::string>>& dwarfVariants() {
    // An empty flag list adds no option, which leaves the DWARF version to the compiler.
    static const std::vector<std::vector<std::string>> v = {{"-gdwarf-2"}, {"-gdwarf-4"}, {}};
    return v;
}

std::string variantName(const std::vector<std::string>& flags) {
    return flags.empty() ? "default (DWARF 5)" : flags[0];
}

const std::vector<Producer>& producers() {
    // Built on the first call and alive until the process ends, so callers may keep references to
    // an entry. -nostdlib lets each command link without a C library for its target.
    static const std::vector<Producer> p = {
        {"gcc_i386", {"gcc", "-m32", "-g", "-shared", "-nostdlib"}, "gdb", false},
        {"clang_i386", {"clang", "--target=i386-linux-gnu", "-g", "-shared", "-nostdlib"}, "gdb", false},
        {"clang_armhf", {"clang", "--target=armv7a-linux-gnueabihf", "-fuse-ld=lld", "-g", "-shared", "-nostdlib"},
         "gdb-multiarch", true},
        // A bare-metal image is an executable without an entry point.
        {"clang_arm_none_eabi", {"clang", "--target=arm-none-eabi", "-fuse-ld=lld", "-g", "-nostdlib", "-Wl,--entry=0"},
         "gdb-multiarch", true},
        {"arm_none_eabi_gcc", {"arm-none-eabi-gcc", "-g", "-shared", "-nostdlib"}, "gdb-multiarch", true},
        {"arm_linux_gnueabihf_gcc", {"arm-linux-gnueabihf-gcc", "-g", "-shared", "-nostdlib"}, "gdb-multiarch", true},
    };
    return p;
}

const std::vector<int>& dwarfVersions() {
    static const std::vector<int> v = {2, 4, 5};
    return v;
}

std::string compileBy(const TempDir& dir, const std::string& name, const std::string& source,
                      const Producer& p, int version, const std::vector<std::string>& extra) {
    dir.write(name + ".c", source);
    // A copy, because the producer's own command is shared by later compilations.
    std::vector<std::string> argv = p.argv;
    // The version follows the producer's -g, and `extra` comes after both, so it can override
    // earlier options.
    argv.push_back("-gdwarf-" + std::to_string(version));
    argv.insert(argv.end(), extra.begin(), extra.end());
    // These two paths must be spelled exactly as they are passed to runToolCached below: it swaps
    // arguments equal to them for markers, which keeps the temporary folder's name out of the
    // cache key.
    argv.insert(argv.end(), {"-o", dir.file(name + ".so"), dir.file(name + ".c")});
    std::string out;
    const int rc = runToolCached(argv, &out, {dir.file(name + ".c")}, dir.file(name + ".so"));
    if (rc != 0) {
        ADD_FAILURE() << p.name << " -gdwarf-" << version << " failed on " << name << ".c (status " << rc
                      << "; scripts/setup.sh installs every producer):\n" << out;
        return "";
    }
    return dir.file(name + ".so");
}

namespace {

// "{0x2a, 0x0, 0x0 <repeats 15 times>, ...}" after the first '{' of `out`.
std::vector<uint8_t> parseBytes(const std::string& out) {
    // Traced: "{0x2a, 0x0 <repeats 3 times>}" splits at the comma and gives the four bytes 2a 00
    // 00 00.
    std::vector<uint8_t> bytes;
    size_t at = out.find('{');
    if (at == std::string::npos) return bytes;
    std::istringstream in(out.substr(at + 1));
    std::string item;
    while (std::getline(in, item, ',')) {
        // A plain item fills v alone and keeps times at 1; a repeated one fills both. An item that
        // is no number, such as "...", matches nothing and ends the list.
        unsigned v = 0, times = 1;
        size_t close = item.find('}');
        if (sscanf(item.c_str(), " 0x%x <repeats %u times>", &v, &times) < 1) break;
        for (unsigned i = 0; i < times; ++i) bytes.push_back(static_cast<uint8_t>(v));
        // The item holding the first '}' is still stored, then reading stops, so text after the
        // array is ignored.
        if (close != std::string::npos) break;
    }
    return bytes;
}

// gdb's answer to each "print", in order: the text after "$N = " up to the line's end.
std::vector<std::string> printed(const std::string& out) {
    std::vector<std::string> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned n = 0;
        int used = 0;
        // %n is not counted in sscanf's result, so a match gives 1; used stays 0 if the text after
        // the number differs. "$1 = 36" sets used to 5 and leaves "36".
        if (sscanf(line.c_str(), "$%u = %n", &n, &used) == 1 && used > 0) values.push_back(line.substr(used));
    }
    return values;
}

}  // namespace

std::vector<GdbVariable> gdbRead(const std::string& gdb, const std::string& image,
                                 const std::vector<std::string>& vars) {
    // gdb wants a constant array length: sizes and values first, then the bytes.
    // Characters in one byte each: a byte above 0x7F in a character array is an escape, not the
    // start of an incomplete UTF-8 sequence.
    std::vector<std::string> argv = {gdb, "-batch", "-nx", "-ex", "set print elements unlimited",
                                     "-ex", "set print repeats unlimited", "-ex", "set charset ISO-8859-1"};
    // Two answers per variable, in this order: for variable i the size lands in first[2 * i] and
    // the value in first[2 * i + 1].
    for (const auto& v : vars) argv.insert(argv.end(), {"-ex", "print sizeof(" + v + ")", "-ex", "print " + v});
    argv.push_back(image);
    std::string out;
    runToolCached(argv, &out, {image});
    const std::vector<std::string> first = printed(out);
    // Sized before any check, so that callers can index it by variable even after a failure; the
    // entries are then empty.
    std::vector<GdbVariable> result(vars.size());
    // gdb's exit status is not consulted; the number of answers decides. A missing answer would
    // shift the later ones onto the wrong variables.
    if (first.size() != 2 * vars.size()) {
        ADD_FAILURE() << gdb << " did not print every variable of " << image << ":\n" << out;
        return result;
    }
    // The bytes of a variable longer than gdb's default limit of 200 elements come whole too.
    argv = {gdb, "-batch", "-nx", "-ex", "set print elements unlimited", "-ex", "set print repeats unlimited"};
    for (size_t i = 0; i < vars.size(); ++i) {
        result[i].value = first[2 * i + 1];
        // The size printed by the first run becomes the array length: for a 36-byte g_example this
        // asks for "print/x *(unsigned char (*)[36])&g_example".
        argv.insert(argv.end(), {"-ex", "print/x *(unsigned char (*)[" + first[2 * i] + "])&" + vars[i]});
    }
    argv.push_back(image);
    runToolCached(argv, &out, {image});
    const std::vector<std::string> second = printed(out);
    for (size_t i = 0; i < vars.size(); ++i) {
        if (i < second.size()) result[i].bytes = parseBytes(second[i]);
        // Compared with the size from the first run, so a list that is cut short or unreadable
        // fails here and not in a later comparison.
        if (result[i].bytes.size() != std::stoul(first[2 * i]))
            ADD_FAILURE() << gdb << " printed no bytes of " << vars[i] << ":\n" << out;
    }
    return result;
}

namespace {

// Recursive descent over gdb's one-line value syntax: "{name = value, ...}" for structures and
// unions, "{value, ...}" for arrays (an item may end in " <repeats N times>"), else a scalar up
// to the next ',' or '}' outside quotes.
struct GdbValueParser {
    // A reference: the text must outlive the parser. The methods share the position `at`, each
    // leaving it just behind what it has consumed.
    const std::string& s;
    size_t at = 0;
    // Kept in printed order, as pairs of path and first word.
    std::vector<std::pair<std::string, std::string>> leaves;

    void skipSpaces() {
        while (at < s.size() && s[at] == ' ') ++at;
    }
    std::string scalar() {
        const size_t from = at;
        // Holds the open quote character, or 0 outside quotes. Thus "44 ','" is read whole, and
        // its quoted comma does not end the value.
        char quote = 0;
        for (; at < s.size(); ++at) {
            const char c = s[at];
            if (quote) {
                // Steps over the escaped character, so the middle quote of '\'' does not close the
                // literal.
                if (c == '\\') ++at;
                else if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ',' || c == '}') {
                break;
            }
        }
        std::string text = s.substr(from, at - from);
        // Without a space find gives npos and the whole text is kept; "65 'A'" becomes "65".
        return text.substr(0, text.find(' '));
    }
    // A member name: an identifier followed by " = ".
    bool memberName(std::string* name) {
        size_t k = at;
        while (k < s.size() && (isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
        // Leaves `at` where it was, so the caller can read the same text as a value: an enumerator
        // such as STATE_ACTIVE looks like a name but has no " = " after it.
        if (k == at || s.compare(k, 3, " = ") != 0) return false;
        *name = s.substr(at, k - at);
        at = k + 3;
        return true;
    }
    // Calls itself for nested braces, extending the path on the way down: "{a = 1, arr = {2, 3}}"
    // yields a = 1, arr[0] = 2 and arr[1] = 3. The index advances for unnamed items alone.
    void value(const std::string& path) {
        skipSpaces();
        if (at >= s.size() || s[at] != '{') {
            leaves.emplace_back(path, scalar());
            return;
        }
        ++at;
        for (size_t index = 0;;) {
            skipSpaces();
            // Text that ends before its closing brace stops the parse and keeps the leaves found
            // so far.
            if (at >= s.size()) return;
            if (s[at] == '}') {
                ++at;
                return;
            }
            std::string name;
            if (memberName(&name)) {
                value(path.empty() ? name : path + "." + name);
            } else {
                // Marks where this item's leaves begin; a nested item may add several, and a
                // repeat has to copy them as a group.
                const size_t before = leaves.size();
                value(path + "[" + std::to_string(index) + "]");
                unsigned times = 1;
                if (sscanf(s.c_str() + at, " <repeats %u times>", &times) == 1) {
                    at = s.find('>', at) + 1;
                    // Copied out first, since appending to leaves may reallocate it and invalidate
                    // iterators into it.
                    const std::vector<std::pair<std::string, std::string>> one(leaves.begin() + before, leaves.end());
                    const std::string mark = path + "[" + std::to_string(index) + "]";
                    // "{{x = 1} <repeats 3 times>}" has already stored [0].x; this adds [1].x and
                    // [2].x by replacing the leading "[0]" of the path.
                    for (unsigned r = 1; r < times; ++r)
                        for (const auto& l : one)
                            leaves.emplace_back(path + "[" + std::to_string(index + r) + "]" + l.first.substr(mark.size()),
                                                l.second);
                    // Together with the increment below this moves past the whole run: from 0 to 3
                    // for three repeats.
                    index += times - 1;
                }
                ++index;
            }
            skipSpaces();
            if (at < s.size() && s[at] == ',') ++at;
        }
    }
};

}  // namespace

std::vector<std::pair<std::string, std::string>> gdbLeaves(const std::string& value) {
    // A value without braces gives one leaf with an empty path, because the root path is empty.
    GdbValueParser p{value, 0, {}};
    p.value("");
    return p.leaves;
}

// The dumped values by path ("inner.x", "m[1][2]"), each with the parts of its line between " = ".
std::map<std::string, std::vector<std::string>> dumpedLeaves(const std::string& out) {
    std::map<std::string, std::vector<std::string>> leaves;
    std::vector<std::string> path;  // the names of the enclosing aggregates, the dumped type first
    for (const std::string& l : lines(out)) {
        // For a blank line find_first_not_of gives npos, which min turns into the line's length,
        // so c is empty and not an out-of-range error.
        const std::string c = l.substr(std::min(l.size(), l.find_first_not_of(' ')));
        if (c == "{") continue;
        if (c == "}") {
            if (!path.empty()) path.pop_back();
            continue;
        }
        const size_t eq = c.find(" = ");
        if (eq == std::string::npos) continue;
        // Nothing behind " = " means that an aggregate opens; its name stays on the path until the
        // matching "}".
        if (eq + 3 == c.size()) {
            path.push_back(c.substr(0, eq));
            continue;
        }
        std::string name;
        // Starts at 1 to leave out the dumped type. With the path {T, inner}, the line "x = 42 =
        // 0x2a" is stored under "inner.x" as the parts "42" and "0x2a".
        for (size_t i = 1; i < path.size(); ++i) name += path[i] + ".";
        name += c.substr(0, eq);
        std::vector<std::string> parts;
        for (size_t at = eq + 3;;) {
            const size_t next = c.find(" = ", at);
            parts.push_back(c.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (next == std::string::npos) break;
            at = next + 3;
        }
        // A path that occurs twice keeps its last line.
        leaves[name] = parts;
    }
    return leaves;
}

// gdb's value among the dumped parts; hexadecimal numbers compare by value (gdb prints 0x0).
bool agrees(const std::string& gdbValue, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        if (p == gdbValue) return true;
        // Both sides need the prefix: "0x0" agrees with "0x00000000", but "42" does not agree with
        // "0x2a".
        if (gdbValue.compare(0, 2, "0x") == 0 && p.compare(0, 2, "0x") == 0 &&
            std::stoull(gdbValue, nullptr, 16) == std::stoull(p, nullptr, 16))
            return true;
    }
    return false;
}

std::string elfSection(const std::string& elf, const std::string& name) {
    // ELF32: e_shoff @32, e_shentsize @46, e_shnum @48, e_shstrndx @50;
    // section header: sh_name @0, sh_offset @16, sh_size @20.
    const uint32_t shoff = le32(elf, 32);
    const uint16_t shentsize = le16(elf, 46), shnum = le16(elf, 48), shstrndx = le16(elf, 50);
    // Widened before multiplying, so that the header's position is not computed in 32 bits.
    auto hdr = [&](unsigned i) { return static_cast<size_t>(shoff) + static_cast<size_t>(shentsize) * i; };
    // The name table is itself a section; its index comes from the file header, and sh_name counts
    // from its start.
    const uint32_t strOff = le32(elf, hdr(shstrndx) + 16);
    for (unsigned i = 0; i < shnum; ++i) {
        size_t nameAt = static_cast<size_t>(strOff) + le32(elf, hdr(i));
        // The comparison includes the terminating NUL, so ".debug" does not match ".debug_info".
        if (nameAt >= elf.size() || elf.compare(nameAt, name.size() + 1, name.c_str(), name.size() + 1) != 0)
            continue;
        uint32_t off = le32(elf, hdr(i) + 16), size = le32(elf, hdr(i) + 20);
        // Subtracting avoids the sum off + size, which could wrap in 32 bits; the first test keeps
        // the subtraction from going below zero.
        if (off > elf.size() || size > elf.size() - off) return "";
        return elf.substr(off, size);
    }
    return "";
}

// Low byte first whatever the host's order: 0x00C2 is written as C2 00.
static void put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
static void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string tiCoff(const std::vector<CoffSection>& sections, const std::string& debugStr) {
    // The file header written below takes 22 bytes and each section header 48, so both numbers
    // must follow any change of fields. Two sections of 10 and 20 bytes put their data at 118 and
    // 128 and the string table at 148.
    const uint32_t headersEnd = 22 + 48 * static_cast<uint32_t>(sections.size());
    // debugStr comes first so that offsets into it stay valid from the start of the table.
    std::string strtab = debugStr;
    std::vector<uint32_t> nameOffsets, dataOffsets;
    uint32_t dataAt = headersEnd;
    for (const auto& s : sections) {
        // Recorded for short names too, which keeps the vector in step with the section index.
        nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
        if (s.name.size() > 8) strtab += s.name + '\0';
        dataOffsets.push_back(dataAt);
        dataAt += static_cast<uint32_t>(s.bytes.size());
    }
    std::string f;
    put16(f, 0x00C2);                                    // version id of TI COFF 2
    put16(f, static_cast<uint16_t>(sections.size()));    // section headers
    put32(f, 0);                                         // time stamp
    put32(f, dataAt);                                    // symbol table: right after the data
    put32(f, 0);                                         // no symbols
    put16(f, 0);                                         // no optional header
    put16(f, 0);                                         // flags
    put16(f, 0x0099);                                    // target id (C6000)
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        // The name field holds 8 bytes. A longer name is stored as a zero word and its string
        // table offset; a shorter one is padded with NULs, and one of exactly 8 has no terminator.
        if (s.name.size() > 8) {
            put32(f, 0);
            put32(f, nameOffsets[i]);
        } else {
            std::string n = s.name;
            n.resize(8, '\0');
            f += n;
        }
        put32(f, 0);                                     // physical address
        put32(f, 0);                                     // virtual address
        put32(f, static_cast<uint32_t>(s.bytes.size()));
        put32(f, dataOffsets[i]);
        put32(f, 0);                                     // relocations
        put32(f, 0);                                     // reserved
        put32(f, 0);                                     // number of relocations
        put32(f, 0);                                     // number of line entries
        put32(f, 0);                                     // flags
        put16(f, 0);                                     // reserved
        put16(f, 0);                                     // memory page
    }
    // Same order as the offsets were handed out and without padding, or the headers would point at
    // the wrong data.
    for (const auto& s : sections) f += s.bytes;
    f += strtab;
    return f;
}

}  // namespace qt
