/*
 * Builds small binary images in memory and gets compiled ones from gcc, so that tests have object
 * files with known contents. The two build() methods lay out COFF and ELF files through putLe32
 * and putLe16, which grow the string as they write; le32 and le16 are the tolerant readers.
 * rleEncode and cinitSection produce section bytes that can be placed in such an image.
 * compileFixture returns the path of a shared object, and nmSymbols and objdumpSection take an
 * image path and turn the tools' text into maps. The tool runs go through runToolCached.
 */
#include "support/image_fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace qt {

// Out of range gives 0, so a caller cannot tell a truncated file from a stored zero. The size is
// compared by subtraction because off + 4 could wrap for a huge offset.
uint32_t le32(const std::string& b, size_t off) {
    if (off > b.size() || 4 > b.size() - off) return 0;
    // The cast through uint8_t keeps bytes from 0x80 up from being sign-extended into the higher
    // bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[off])) | static_cast<uint32_t>(static_cast<uint8_t>(b[off + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[off + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[off + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t off) {
    if (off > b.size() || 2 > b.size() - off) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8);
}

// Writing past the end extends the string with zeros, so a record can be started from an empty
// string; bytes outside the four written keep their values.
void putLe32(std::string& b, size_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4, '\0');
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
}

void putLe16(std::string& b, size_t off, uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2, '\0');
    b[off] = static_cast<char>(v);
    b[off + 1] = static_cast<char>(v >> 8);
}

// Encodes runs with `d` as the escape byte, after a leading 0 and `d` itself. With d = 0xFE, the
// bytes 5 5 5 5 5 7 become 00 FE, FE 05 05, 07, FE 00 00 00.
std::vector<uint8_t> rleEncode(const std::vector<uint8_t>& bytes, uint8_t d) {
    std::vector<uint8_t> out{0, d};
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t v = bytes[i];
        size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == v) ++run;
        i += run;
        while (run > 0) {
            // A run longer than 24 bits can count is split; the rest goes through the loop again.
            size_t l = run < 0xFFFFFF ? run : 0xFFFFFF;
            // A short run of the escape byte cannot stand as literals, so it is written as the
            // escape and a count of 1 to 3 without a value. Counts from 4 up carry the value,
            // which keeps the two forms apart.
            if (v == d && l <= 3) {
                out.insert(out.end(), {d, static_cast<uint8_t>(l)});
            } else if (l <= 3) {
                out.insert(out.end(), l, v);
            } else if (l <= 255) {
                out.insert(out.end(), {d, static_cast<uint8_t>(l), v});
            } else if (l <= 0xFFFF) {
                // The 0 after the escape announces a wider count: 300 gives d 00 01 2C v. The high
                // byte is at least 1 here, since shorter runs took the branch above.
                out.insert(out.end(), {d, 0, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), v});
            } else {
                // A second 0 marks the 24-bit count: 70000 gives d 00 00 01 11 70 v. Its top byte
                // is nonzero, which distinguishes it from the end mark d 00 00 00.
                out.insert(out.end(), {d, 0, 0, static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8),
                                       static_cast<uint8_t>(l), v});
            }
            run -= l;
        }
    }
    out.insert(out.end(), {d, 0, 0, 0});
    return out;
}

// Places the blocks back to back, pads to a multiple of 4 and appends one 8-byte load/run pair per
// record. At address 0x1000, blocks of 5 and 2 bytes load from 0x1000 and 0x1005, and *tableBase
// becomes 0x1008. tableBase must not be null.
std::string cinitSection(uint32_t address, const std::vector<CinitRecord>& recs, uint32_t* tableBase) {
    std::string sec;
    std::vector<uint32_t> loads;
    for (const auto& r : recs) {
        // Taken before the block is appended, so it is the block's start. A loadOutside record
        // points to 0x10 instead, but its block still occupies space.
        loads.push_back(r.loadOutside ? 0x10 : address + static_cast<uint32_t>(sec.size()));
        sec.append(r.block.begin(), r.block.end());
    }
    while (sec.size() % 4) sec.push_back('\0');
    *tableBase = address + static_cast<uint32_t>(sec.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        std::string rec;
        putLe32(rec, 0, loads[i]);
        putLe32(rec, 4, recs[i].run);
        sec += rec;
    }
    return sec;
}

namespace {
// 22 bytes of file header plus the 28 bytes of optional header whose size build() stores at offset
// 16.
constexpr uint32_t COFF_HEADERS = 50;
}

// Must agree with the order in which build() writes: headers, 48 bytes per section, then all data.
// Two sections of 8 and 6 bytes give 50 + 96 + 14 = 160.
uint32_t CoffImage::symbolTableOffset() const {
    uint32_t off = COFF_HEADERS + 48 * static_cast<uint32_t>(sections.size());
    for (const auto& s : sections) off += static_cast<uint32_t>(s.data.size());
    return off;
}

std::string CoffImage::build() const {
    // The first four bytes are reserved for the table's own length, filled in at the end, so the
    // first long name gets offset 4.
    std::string strtab(4, '\0');
    // Name field: inline up to 8 characters, otherwise 0 and the string-table offset.
    auto nameField = [&](const std::string& name) {
        std::string f(8, '\0');
        if (name.size() <= 8) {
            f.replace(0, name.size(), name);
        } else {
            putLe32(f, 4, static_cast<uint32_t>(strtab.size()));
            strtab += name + '\0';
        }
        return f;
    };
    std::string file(COFF_HEADERS, '\0');
    putLe16(file, 0, 0x00C2);
    putLe16(file, 2, static_cast<uint16_t>(sections.size()));
    putLe32(file, 8, symbolTableOffset());
    putLe32(file, 12, static_cast<uint32_t>(symbols.size()));
    putLe16(file, 16, 28);
    putLe16(file, 20, 0x0099);
    putLe16(file, 22, 0x0108);
    uint32_t dataOff = COFF_HEADERS + 48 * static_cast<uint32_t>(sections.size());
    for (const auto& s : sections) {
        std::string h = nameField(s.name);
        h.resize(48, '\0');
        putLe32(h, 8, s.address);
        putLe32(h, 12, s.address);
        // A section without contents declares a size but has file offset 0. dataOff still advances
        // by its data size, matching the data loop and symbolTableOffset().
        putLe32(h, 16, s.sizeWithoutContents != 0 ? s.sizeWithoutContents : static_cast<uint32_t>(s.data.size()));
        putLe32(h, 20, s.sizeWithoutContents != 0 ? 0 : dataOff);
        putLe32(h, 40, s.flags);
        file += h;
        dataOff += static_cast<uint32_t>(s.data.size());
    }
    for (const auto& s : sections) file += s.data;
    for (const auto& y : symbols) {
        std::string r = nameField(y.name);
        r.resize(18, '\0');
        putLe32(r, 8, y.value);
        file += r;
    }
    putLe32(strtab, 0, static_cast<uint32_t>(strtab.size()));
    // COFF readers expect the string table directly after the last 18-byte symbol record.
    return file + strtab;
}

// Appends the contents first while collecting section headers in `sh`, then writes the header
// table and finally patches the 52-byte file header, as the table's offset and count are known
// only then.
std::string ElfImage::build() const {
    struct Sh {
        uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
    };
    std::string shstr(1, '\0');
    auto shName = [&](const std::string& n) {
        uint32_t off = static_cast<uint32_t>(shstr.size());
        shstr += n + '\0';
        return off;
    };
    std::string file(52, '\0');
    auto align4 = [&] { file.resize((file.size() + 3) & ~size_t{3}, '\0'); };
    // Index 0 is the null section ELF requires, so sections[i] gets header index i + 1.
    std::vector<Sh> sh{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& s : sections) {
        align4();
        sh.push_back({shName(s.name), 1, s.flags, s.address, static_cast<uint32_t>(file.size()),
                      static_cast<uint32_t>(s.data.size()), 0, 0, 4, 0});
        file += s.data;
    }
    if (!symbols.empty()) {
        // Both tables begin with their mandatory empty entry: an empty name at offset 0 and a null
        // symbol.
        std::string strtab(1, '\0'), symtab(16, '\0');
        for (const auto& y : symbols) {
            std::string r(16, '\0');
            putLe32(r, 0, static_cast<uint32_t>(strtab.size()));
            putLe32(r, 4, y.value);
            strtab += y.name + '\0';
            symtab += r;
        }
        align4();
        uint32_t symtabIdx = static_cast<uint32_t>(sh.size());
        // The link names the string table by index, so .strtab has to be pushed immediately after
        // .symtab.
        sh.push_back({shName(".symtab"), 2, 0, 0, static_cast<uint32_t>(file.size()),
                      static_cast<uint32_t>(symtab.size()), symtabIdx + 1, 1, 4, 16});
        file += symtab;
        sh.push_back({shName(".strtab"), 3, 0, 0, static_cast<uint32_t>(file.size()),
                      static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0});
        file += strtab;
    }
    // Registered before the header is filled in, so that the recorded size of the name table
    // includes its own name.
    uint32_t shstrName = shName(".shstrtab");
    sh.push_back({shstrName, 3, 0, 0, static_cast<uint32_t>(file.size()), static_cast<uint32_t>(shstr.size()), 0,
                  0, 1, 0});
    file += shstr;
    align4();
    uint32_t shoff = static_cast<uint32_t>(file.size());
    for (const Sh& h : sh) {
        std::string r(40, '\0');
        const uint32_t f[10] = {h.name, h.type, h.flags, h.addr, h.offset, h.size, h.link, h.info, h.align, h.entsize};
        for (int i = 0; i < 10; ++i) putLe32(r, 4 * i, f[i]);
        file += r;
    }
    const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    file.replace(0, sizeof ident, ident, sizeof ident);
    putLe16(file, 16, 2);    // executable
    putLe16(file, 18, 140);  // TI C6000
    putLe32(file, 20, 1);
    putLe32(file, 32, shoff);
    putLe16(file, 40, 52);
    putLe16(file, 46, 40);
    putLe16(file, 48, static_cast<uint16_t>(sh.size()));
    // The name table is the last section pushed; a section added after it would break this index.
    putLe16(file, 50, static_cast<uint16_t>(sh.size() - 1));
    return file;
}

// Returns the path of the shared object, or an empty string after recording a test failure. The
// caller's flags follow the defaults. Only the .c file is passed as an input, so flags should not
// name other files whose contents affect the result.
std::string compileFixture(const TempDir& dir, const std::string& name, const std::string& source,
                           const std::vector<std::string>& flags) {
    dir.write(name + ".c", source);
    std::vector<std::string> argv = {"gcc", "-m32", "-g", "-shared", "-nostdlib"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"-o", dir.file(name + ".so"), dir.file(name + ".c")});
    std::string out;
    if (runToolCached(argv, &out, {dir.file(name + ".c")}, dir.file(name + ".so")) != 0) {
        ADD_FAILURE() << "gcc failed on " << name << ".c:\n" << out;
        return "";
    }
    return dir.file(name + ".so");
}

std::map<std::string, uint32_t> nmSymbols(const std::string& image) {
    std::string out;
    EXPECT_EQ(runToolCached({"nm", image}, &out, {image}), 0) << out;
    std::map<std::string, uint32_t> syms;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string value, type, name;
        // Undefined symbols have no value column, so reading the third field fails and they are
        // skipped. For a repeated name the last line wins.
        if (l >> value >> type >> name) syms[name] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    }
    return syms;
}

// Maps each address objdump prints to its byte; addresses outside the dumped section are absent.
std::map<uint32_t, uint8_t> objdumpSection(const std::string& image, const std::string& section) {
    std::string out;
    EXPECT_EQ(runToolCached({"objdump", "-s", "-j", section, image}, &out, {image}), 0) << out;
    std::map<uint32_t, uint8_t> bytes;
    std::istringstream in(out);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("Contents of section ", 0) == 0) {
            inSection = true;
            continue;
        }
        if (!inSection || line.size() < 2 || line[0] != ' ') continue;
        // " ADDR HHHHHHHH HHHHHHHH HHHHHHHH HHHHHHHH  ascii": the hex area is 36 characters wide.
        size_t p = line.find(' ', 1);
        if (p == std::string::npos) continue;
        uint32_t addr = static_cast<uint32_t>(std::stoul(line.substr(1, p - 1), nullptr, 16));
        std::string hex;
        // Four groups of a space and eight digits make 36 characters, which leaves out the text
        // column. A short last row is padded with spaces, and these are dropped here.
        for (char c : line.substr(p, 36))
            if (c != ' ') hex += c;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes[addr++] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace qt
