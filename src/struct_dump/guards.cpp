// What hostile images would make libdwarf or libbfd do wrong, caught before they are asked.
#include <cstring>
#include <utility>

#include "struct_dump/image.h"
#include "base/le.h"

namespace DumpStruct {

namespace {

struct OwnedDie {
    Dwarf_Debug dbg;
    Dwarf_Die die = nullptr;
    ~OwnedDie() {
        if (die) dwarf_dealloc(dbg, die, DW_DLA_DIE);
    }
};

// Every DIE below `die` taken through nextSibling, so that none of them names itself.
void checkBelow(Dwarf_Debug dbg, Dwarf_Die die, unsigned depth) {
    if (depth > MAX_DIE_DEPTH) DUMP_FAIL(CHILD_NESTING_TOO_DEEP, MAX_DIE_DEPTH);
    Dwarf_Error err = nullptr;
    OwnedDie child{dbg};
    int res = dwarf_child(die, &child.die, &err);
    while (res == DW_DLV_OK) {
        checkBelow(dbg, child.die, depth + 1);
        OwnedDie next{dbg};
        res = nextSibling(dbg, child.die, &next.die, &err, true, false);
        std::swap(child.die, next.die);
    }
    if (res == DW_DLV_ERROR) DUMP_FAIL(CHILD_BELOW_FAILED, dwarf_errmsg(err));
}

}  // namespace

bool withheldFromLibdwarf(const char* sectionName) { return std::strcmp(sectionName, ".debug_rnglists") == 0; }

bool peComdatWithoutSymbols(const unsigned char* bytes, uint64_t size) {
    auto read = [&](unsigned long long at, unsigned char* out, unsigned n) {
        if (at > size || n > size - at) return false;
        std::memcpy(out, bytes + at, n);
        return true;
    };
    // The machines libbfd's PE readers take: i386 and x86-64, also as the BSD, Linux and Apple
    // variants mark them, and three older i386 COFF magics.
    auto peMachine = [](uint32_t m) {
        for (uint32_t base : {0x14Cu, 0x8664u})
            for (uint32_t mark : {0u, 0x4644u, 0xADC4u, 0x7B79u, 0x1993u})
                if (m == (base ^ mark)) return true;
        return m == 0x154 || m == 0x175 || m == 0x10D;
    };
    unsigned char h[56];
    unsigned long long at = 0;  // the COFF header, behind an MZ stub in an image
    if (read(0, h, 2) && h[0] == 'M' && h[1] == 'Z') {
        if (!read(0x3C, h, 4)) return false;
        at = le32(h);
        if (!read(at, h, 4) || le32(h) != 0x4550) return false;  // "PE\0\0"
        at += 4;
    }
    unsigned long long sections, count, symbols;
    if (read(at, h, 56) && le16(h) == 0 && le16(h + 2) == 0xFFFF && peMachine(le16(h + 6))) {
        // The big-object header: 32-bit counts, no optional header.
        count = le32(h + 44);
        symbols = le32(h + 52);
        sections = at + 56;
    } else if (read(at, h, 20) && peMachine(le16(h))) {
        count = le16(h + 2);
        symbols = le32(h + 8) ? le32(h + 12) : 0;  // libbfd drops symbols that have no table
        sections = at + 20 + le16(h + 16);
    } else {
        return false;
    }
    if (symbols != 0) return false;
    constexpr uint32_t LNK_COMDAT = 0x1000;
    for (unsigned long long i = 0; i < count; ++i) {
        unsigned char flags[4];
        if (!read(sections + 40 * i + 36, flags, 4)) return false;  // the rest is past the file's end
        if (le32(flags) & LNK_COMDAT) return true;
    }
    return false;
}

int nextSibling(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* next, Dwarf_Error* err, bool inType,
                bool checkChildren) {
    if (checkChildren) checkBelow(dbg, die, 0);
    const int res = dwarf_siblingof_b(dbg, die, dwarf_get_die_infotypes_flag(die), next, err);
    if (res != DW_DLV_OK) return res;
    OwnedDie sibling{dbg, std::exchange(*next, nullptr)};
    Dwarf_Off at = 0, after = 0;
    if (dwarf_dieoffset(die, &at, err) != DW_DLV_OK || dwarf_dieoffset(sibling.die, &after, err) != DW_DLV_OK)
        return DW_DLV_ERROR;
    if (after <= at) {
        if (inType) DUMP_FAIL(SIBLING_LOOPS_BACK, static_cast<unsigned long long>(at));
        DUMP_FAIL(SEARCH_SIBLING_LOOPS_BACK, static_cast<unsigned long long>(at));
    }
    *next = std::exchange(sibling.die, nullptr);
    return DW_DLV_OK;
}

}  // namespace DumpStruct
