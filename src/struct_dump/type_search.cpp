// The search for a typedef or structure by name among an image's compilation units.
#include <dwarf.h>
#include <libdwarf.h>

#include <cstring>

#include "struct_dump/image.h"

namespace DumpStruct {

namespace {

bool isStructInDie(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half* tag, const char* name) {
    Dwarf_Error err = nullptr;
    if (dwarf_tag(die, tag, &err) != DW_DLV_OK) DUMP_FAIL(SEARCH_TAG_FAILED, dwarf_errmsg(err));
    // Only now ask for the name: most DIEs cannot match, and a name costs a string lookup.
    if (*tag != DW_TAG_typedef && *tag != DW_TAG_structure_type) return false;
    char* dieName = nullptr;
    int res = dwarf_diename(die, &dieName, &err);
    if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_NAME_FAILED, dwarf_errmsg(err));
    if (res == DW_DLV_NO_ENTRY) return false;
    bool match = strcmp(dieName, name) == 0;
    dwarf_dealloc(dbg, dieName, DW_DLA_STRING);
    return match;
}

// Pre-order search of `die`'s subtree and of its following siblings' subtrees.
Dwarf_Die recursivelySearchForStruct(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half* tag,
                                     const char* name, unsigned depth = 0) {
    if (depth > MAX_DIE_DEPTH) DUMP_FAIL(SEARCH_TOO_DEEP, MAX_DIE_DEPTH);
    if (isStructInDie(dbg, die, tag, name)) return die;
    Dwarf_Die current = die;
    struct Release {  // `current` is ours unless it is the caller's `die`
        Dwarf_Debug dbg;
        Dwarf_Die die;
        Dwarf_Die* current;
        ~Release() {
            if (*current && *current != die) dwarf_dealloc(dbg, *current, DW_DLA_DIE);
        }
    } release{dbg, die, &current};
    for (;;) {
        Dwarf_Error err = nullptr;
        Dwarf_Die child = nullptr;
        int res = dwarf_child(current, &child, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_CHILD_FAILED, dwarf_errmsg(err));
        if (res == DW_DLV_OK) {
            Dwarf_Die found = nullptr;
            try {
                found = recursivelySearchForStruct(dbg, child, tag, name, depth + 1);
            } catch (...) {
                dwarf_dealloc(dbg, child, DW_DLA_DIE);
                throw;
            }
            if (found != child) dwarf_dealloc(dbg, child, DW_DLA_DIE);
            if (found) return found;
        }
        Dwarf_Die sibling = nullptr;
        res = nextSibling(dbg, current, &sibling, &err, false, false);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_SIBLING_FAILED, dwarf_errmsg(err));
        if (current != die) dwarf_dealloc(dbg, current, DW_DLA_DIE);
        current = nullptr;
        if (res == DW_DLV_NO_ENTRY) return nullptr;
        current = sibling;
        if (isStructInDie(dbg, sibling, tag, name)) {
            current = nullptr;
            return sibling;
        }
    }
}

// One round over the units of a section as libdwarf walks them: from wherever its previous walk
// stopped, starting again at the first unit after the last, until the unit met first comes again.
// Two ends in a row mean there is no unit at all; `steps` bounds the round against headers that
// lead round in a circle.
class UnitRound {
public:
    enum Answer { OVER, AGAIN, UNIT };
    explicit UnitRound(unsigned long long steps) : stepsLeft_(steps) {}
    // What to do after libdwarf answered `res` for the next unit header, `nextHeader` behind it.
    Answer next(int res, Dwarf_Unsigned nextHeader) {
        if (res == DW_DLV_NO_ENTRY) return ++noEntryInRow_ >= 2 ? OVER : AGAIN;
        noEntryInRow_ = 0;
        if (!haveFirst_) {
            haveFirst_ = true;
            first_ = nextHeader;
        } else if (nextHeader == first_) {
            return OVER;
        }
        return stepsLeft_-- == 0 ? OVER : UNIT;
    }

private:
    unsigned long long stepsLeft_;
    bool haveFirst_ = false;
    Dwarf_Unsigned first_ = 0;
    unsigned noEntryInRow_ = 0;
};

// The type units of DWARF 4 (.debug_types), each once; null when none holds the name.
Dwarf_Die searchTypeUnits(ExecutableRelatedData* erd, const char* name, Dwarf_Half* tag) {
    Dwarf_Debug dbg = erd->dbg;
    unsigned long long steps = 4;  // a type unit header takes at least 23 bytes
    for (unsigned i = 0; i < erd->nofSections; ++i)
        if (std::strcmp(erd->sections[i].name, ".debug_types") == 0) steps += 2 * (erd->sections[i].size / 23 + 1);
    UnitRound round(steps);
    for (;;) {
        Dwarf_Unsigned nextHeader = 0;
        Dwarf_Error err = nullptr;
        int res = dwarf_next_cu_header_d(dbg, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, &nextHeader, nullptr, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_NEXT_TYPE_UNIT_FAILED, dwarf_errmsg(err));
        const UnitRound::Answer answer = round.next(res, nextHeader);
        if (answer == UnitRound::OVER) return nullptr;
        if (answer == UnitRound::AGAIN) continue;
        Dwarf_Die unit = nullptr;
        res = dwarf_siblingof_b(dbg, nullptr, false, &unit, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_TYPE_UNIT_DIE_FAILED, dwarf_errmsg(err));
        if (res == DW_DLV_NO_ENTRY) continue;
        Dwarf_Die found = recursivelySearchForStruct(dbg, unit, tag, name);
        if (found != unit) dwarf_dealloc(dbg, unit, DW_DLA_DIE);
        if (found) return found;
    }
}

// Searches the units of .debug_info, starting with the one in which the previous search of this
// image ended and wrapping around once; null when no unit holds the name.
Dwarf_Die searchInfoUnits(ExecutableRelatedData* erd, const char* name, Dwarf_Half* tag) {
    Dwarf_Debug dbg = erd->dbg;
    // A compilation unit header takes at least 11 bytes.
    UnitRound round(2 * (erd->sections[0].size / 11 + 1) + 4);
    for (;;) {
        if (erd->cuDie) {
            Dwarf_Die found = recursivelySearchForStruct(dbg, erd->cuDie, tag, name);
            if (found) { if (found == erd->cuDie) erd->cuDie = nullptr; return found; }  // a matching unit DIE is the cache's now
            dwarf_dealloc(dbg, erd->cuDie, DW_DLA_DIE);
            erd->cuDie = nullptr;
        }
        Dwarf_Unsigned nextHeader = 0;
        Dwarf_Error err = nullptr;
        int res = dwarf_next_cu_header_b(dbg, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &nextHeader, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_NEXT_UNIT_FAILED, dwarf_errmsg(err));
        const UnitRound::Answer answer = round.next(res, nextHeader);
        if (answer == UnitRound::OVER) return nullptr;
        if (answer == UnitRound::AGAIN) continue;
        Dwarf_Die cu = nullptr;
        res = dwarf_siblingof(dbg, nullptr, &cu, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_UNIT_DIE_FAILED, dwarf_errmsg(err));
        if (res == DW_DLV_NO_ENTRY) DUMP_FAIL(SEARCH_UNIT_DIE_MISSING);
        erd->cuDie = cu;
    }
}

}  // namespace

Dwarf_Die searchStruct(ExecutableRelatedData* erd, const char* name, Dwarf_Half* tag) {
    Dwarf_Die found = searchInfoUnits(erd, name, tag);
    return found ? found : searchTypeUnits(erd, name, tag);
}

}  // namespace DumpStruct
