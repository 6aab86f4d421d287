#include "support/dwarf_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

namespace qt {

const std::vector<std::vector<std::string>>& dwarfVariants() {
    static const std::vector<std::vector<std::string>> v = {{"-gdwarf-2"}, {"-gdwarf-4"}, {}};
    return v;
}

std::string variantName(const std::vector<std::string>& flags) {
    return flags.empty() ? "default (DWARF 5)" : flags[0];
}

std::string elfSection(const std::string& elf, const std::string& name) {
    // ELF32: e_shoff @32, e_shentsize @46, e_shnum @48, e_shstrndx @50;
    // section header: sh_name @0, sh_offset @16, sh_size @20.
    const uint32_t shoff = le32(elf, 32);
    const uint16_t shentsize = le16(elf, 46), shnum = le16(elf, 48), shstrndx = le16(elf, 50);
    auto hdr = [&](unsigned i) { return static_cast<size_t>(shoff) + static_cast<size_t>(shentsize) * i; };
    const uint32_t strOff = le32(elf, hdr(shstrndx) + 16);
    for (unsigned i = 0; i < shnum; ++i) {
        size_t nameAt = static_cast<size_t>(strOff) + le32(elf, hdr(i));
        if (nameAt >= elf.size() || elf.compare(nameAt, name.size() + 1, name.c_str(), name.size() + 1) != 0)
            continue;
        uint32_t off = le32(elf, hdr(i) + 16), size = le32(elf, hdr(i) + 20);
        if (off > elf.size() || size > elf.size() - off) return "";
        return elf.substr(off, size);
    }
    return "";
}

static void put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
static void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string tiCoff(const std::vector<CoffSection>& sections, const std::string& debugStr) {
    const uint32_t headersEnd = 22 + 48 * static_cast<uint32_t>(sections.size());
    std::string strtab = debugStr;
    std::vector<uint32_t> nameOffsets, dataOffsets;
    uint32_t dataAt = headersEnd;
    for (const auto& s : sections) {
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
    for (const auto& s : sections) f += s.bytes;
    f += strtab;
    return f;
}

std::vector<uint8_t> gdbBytes(const std::string& image, const std::string& variable) {
    // gdb wants a constant array length: ask for the size first.
    std::string out;
    runTool({"gdb", "-batch", "-nx", "-ex", "print sizeof(" + variable + ")", image}, &out);
    unsigned size = 0;
    const size_t eq = out.find("= ");
    if (eq == std::string::npos || sscanf(out.c_str() + eq + 2, "%u", &size) != 1 || size == 0) {
        ADD_FAILURE() << "gdb printed no size of " << variable << ":\n" << out;
        return {};
    }
    std::string expr = "print/x *(unsigned char (*)[" + std::to_string(size) + "])&" + variable;
    runTool({"gdb", "-batch", "-nx", "-ex", expr, image}, &out);
    std::vector<uint8_t> bytes;
    size_t at = out.find('{');
    if (at == std::string::npos) {
        ADD_FAILURE() << "gdb printed no bytes of " << variable << ":\n" << out;
        return bytes;
    }
    // "{0x2a, 0x0, 0x0 <repeats 15 times>, ...}"
    std::istringstream in(out.substr(at + 1));
    std::string item;
    while (std::getline(in, item, ',')) {
        unsigned v = 0, times = 1;
        size_t close = item.find('}');
        if (sscanf(item.c_str(), " 0x%x <repeats %u times>", &v, &times) < 1) break;
        for (unsigned i = 0; i < times; ++i) bytes.push_back(static_cast<uint8_t>(v));
        if (close != std::string::npos) break;
    }
    return bytes;
}

}  // namespace qt
