// One target image as the structure dumper holds it: its DWARF sections, the libdwarf handle on
// them and everything looked up in it; the loader, the search for a name and the guards that keep
// hostile images from libdwarf and libbfd.
#pragma once

#include <libdwarf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "struct_dump/diagnostics.h"

namespace DumpStruct {

// DWARF sections handed to libdwarf: .debug_info, .debug_abbrev and .debug_str first, then
// whatever else of DWARF the image holds (DWARF 5 string and address indexes, lists, lines).
constexpr unsigned NOF_SECTIONS = 24;

// Hostile images must end in a diagnostic or a STOP, never in a hang or a runaway allocation.
constexpr unsigned MAX_TYPE_DEPTH = 100;          // nested printer calls (typedef hops count too)
constexpr unsigned MAX_DIE_DEPTH = 256;           // DIE nesting walked by the structure search
constexpr unsigned MAX_VALUES_PER_DUMP = 1000000; // printer calls (values, elements, members)
constexpr size_t OUTPUT_RESERVE = 10000000;       // a dumper's one output buffer never grows beyond
constexpr unsigned MAX_DIMENSIONS = 5;            // of an array

// A structure type compiled for printing (layout.h): made by the first dump of its name and
// kept, and grown, by every later one.
struct Layout;
struct LayoutDelete {
    void operator()(Layout* layout) const;
};

struct StructInfo {
    Dwarf_Die die = nullptr;  // DIE carrying the name; null caches "no such name"
    Dwarf_Half tag = 0;       // DW_TAG_typedef or DW_TAG_structure_type
    std::unique_ptr<Layout, LayoutDelete> layout;
};

// What has been read from an image's DIEs (die_reads.h). Deleting it gives its DIEs back to
// libdwarf, so it goes before the image's handle is closed.
struct TypeCache;
struct TypeCacheDelete {
    Dwarf_Debug dbg = nullptr;
    void operator()(TypeCache* cache) const;
};

// Destroying it closes the handle, which releases everything libdwarf handed out for it.
struct ExecutableRelatedData {
    ExecutableRelatedData() = default;
    ExecutableRelatedData(const ExecutableRelatedData&) = delete;
    ExecutableRelatedData& operator=(const ExecutableRelatedData&) = delete;
    ~ExecutableRelatedData();

    Dwarf_Obj_Access_Section sections[NOF_SECTIONS] = {};  // addr = our copy of the bytes
    Dwarf_Obj_Access_Methods methods = {};
    Dwarf_Obj_Access_Interface objectInterface = {};
    Dwarf_Die cuDie = nullptr;  // CU in which the last search ended
    unsigned nofSections = 0;   // entries of `sections` claimed so far
    Dwarf_Debug dbg = nullptr;
    std::map<std::string, StructInfo, std::less<>> structs;  // every search result, found or not
    std::unique_ptr<TypeCache, TypeCacheDelete> types;        // made by the first dump that prints
    std::unique_ptr<Dwarf_Small[]> sectionBytes[NOF_SECTIONS];  // what `sections[i].addr` points to
    std::string sectionNames[NOF_SECTIONS];                     // what `sections[i].name` points to
};

// Sets libbfd up for the loader (sections.cpp), before its first load.
void initLibbfd();

// Loads the DWARF sections of the file and opens libdwarf on them (sections.cpp); throws,
// leaving nothing behind, on failure.
std::unique_ptr<ExecutableRelatedData> loadExecutable(const char* fileName);

// The DIE of the typedef or structure `name` (type_search.cpp), with its tag; null when no unit
// holds it. The search starts in the unit where the image's previous search ended.
Dwarf_Die searchStruct(ExecutableRelatedData* erd, const char* name, Dwarf_Half* tag);

// The DIE after `die` in its list (guards.cpp), as dwarf_siblingof answers: DW_DLV_OK with
// `*next`, DW_DLV_NO_ENTRY at the end of the list, or DW_DLV_ERROR with `*err`. A DW_AT_sibling
// that names its own DIE makes libdwarf answer the DIE itself, so a walk along the list would never
// end: that fails the dump (`inType`: while reading a type, so that the report shows the dump text).
// To move past a DIE with children and no DW_AT_sibling libdwarf walks them, and meeting such a
// DIE there it never returns: every DIE below `die` must have been taken through here first, as
// the structure search does, or `checkChildren` set to take them now.
int nextSibling(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* next, Dwarf_Error* err, bool inType,
                bool checkChildren);

// The `size` bytes of a file: a PE COFF file (an object, a big object or an image) with a COMDAT
// section and no symbols (guards.cpp). A COMDAT section is defined by its symbols, so no tool writes one; libbfd reads
// such a file's symbols through a null table, undefined behaviour in C. Such a file is not handed
// to libbfd.
bool peComdatWithoutSymbols(const unsigned char* bytes, uint64_t size);

// DWARF sections that libdwarf is not given (guards.cpp): .debug_rnglists. libdwarf 20210528 reads
// its headers when it opens .debug_info and frees one it cannot read twice; the dumper never asks
// for address ranges.
bool withheldFromLibdwarf(const char* sectionName);

}  // namespace DumpStruct
