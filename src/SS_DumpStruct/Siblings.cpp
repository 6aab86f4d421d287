// Moving along a list of sibling DIEs without trusting DW_AT_sibling.
#include <utility>

#include "SS_DumpStruct/DumpStructInternal.h"

namespace DumpStruct {

namespace {

// Frees its DIE at every scope exit. Hand the handle on with swap or exchange, since a copy would
// free it twice.
struct OwnedDie {
    Dwarf_Debug dbg;
    Dwarf_Die die = nullptr;
    ~OwnedDie() {
        if (die) dwarf_dealloc(dbg, die, DW_DLA_DIE);
    }
};

[[noreturn]] void failDwarf(Dwarf_Error err, const std::string* buf) {
    if (buf) DS_FAIL("%s; buf=%s\n", dwarf_errmsg(err), buf->c_str());
    DS_FAIL("%s\n", dwarf_errmsg(err));
}

// Every DIE below `die` taken through nextSibling, so that none of them names itself.
void checkBelow(Dwarf_Debug dbg, Dwarf_Die die, const std::string* buf, unsigned depth) {
    if (depth > MAX_DIE_DEPTH) DS_FAIL("DIE nesting deeper than %u levels\n", MAX_DIE_DEPTH);
    Dwarf_Error err = nullptr;
    OwnedDie child{dbg};
    int res = dwarf_child(die, &child.die, &err);
    while (res == DW_DLV_OK) {
        checkBelow(dbg, child.die, buf, depth + 1);
        OwnedDie next{dbg};
        // With false, the subtree just walked by the recursion is not walked again.
        res = nextSibling(dbg, child.die, &next.die, &err, buf, false);
        // child takes the sibling and next frees the old DIE as the iteration ends; after the last
        // sibling child is null.
        std::swap(child.die, next.die);
    }
    if (res == DW_DLV_ERROR) failDwarf(err, buf);
}

}  // namespace

int nextSibling(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* next, Dwarf_Error* err, const std::string* buf,
                bool checkChildren) {
    // Comes first because dwarf_siblingof may step through the children to find the sibling, and
    // could circle on one that names itself.
    if (checkChildren) checkBelow(dbg, die, buf, 0);
    const int res = dwarf_siblingof(dbg, die, next, err);
    if (res != DW_DLV_OK) return res;
    // Taken out of *next so that an error below frees the sibling and leaves the caller null, not
    // a dangling handle.
    OwnedDie sibling{dbg, std::exchange(*next, nullptr)};
    Dwarf_Off at = 0, after = 0;
    if (dwarf_dieoffset(die, &at, err) != DW_DLV_OK || dwarf_dieoffset(sibling.die, &after, err) != DW_DLV_OK)
        return DW_DLV_ERROR;
    // Offsets must rise strictly, so that a walk cannot come back to a DIE: from 0x40, both 0x40
    // and 0x20 fail while 0x5c passes.
    if (after <= at) {
        if (buf) DS_FAIL("DW_AT_sibling of the DIE at 0x%llx does not lead past it; buf=%s\n",
                         static_cast<unsigned long long>(at), buf->c_str());
        DS_FAIL("DW_AT_sibling of the DIE at 0x%llx does not lead past it\n", static_cast<unsigned long long>(at));
    }
    *next = std::exchange(sibling.die, nullptr);
    return DW_DLV_OK;
}

}  // namespace DumpStruct
