// Inside of the structure dumper: the per-image data, the exception values and the type printer.
// Only the dumper's own files and the tests include this.
#pragma once

#include <libdwarf.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DumpStruct {

// Every failure inside the dumper is thrown and caught in Dumper::dump: a plain exceptionType
// when there is nothing to report, a Diagnostic of its reporting site otherwise.
typedef int exceptionType;
constexpr exceptionType EXC_ERROR = 1;      // the dump failed
constexpr exceptionType EXC_STOP = 2;       // a value reaches past the end of the caller's data
constexpr exceptionType EXC_NOT_FOUND = 3;  // no typedef or structure of that name

// A reporting site of the dumper (diagnostics.def): how it ends the dump, and its text.
enum class Ending : uint8_t { ERROR, ERROR_WITH_TEXT, ERROR_AFTER_OUTPUT, STOP };
struct Site {
    const char* name;
    unsigned number;
    Ending ending;
    const char* text;  // a printf format
};

namespace sites {
#define DUMP_SITE(NAME, NUMBER, ENDING, TEXT)     \
    inline constexpr char NAME##_TEXT[] = TEXT; \
    inline constexpr Site NAME{#NAME, NUMBER, Ending::ENDING, NAME##_TEXT};
#include "SS_DumpStruct/diagnostics.def"
#undef DUMP_SITE
inline constexpr Site ALL[] = {
#define DUMP_SITE(NAME, NUMBER, ENDING, TEXT) NAME,
#include "SS_DumpStruct/diagnostics.def"
#undef DUMP_SITE
};
}  // namespace sites

// A report of a site: "Error in dumpStruct line N: " and the site's text with its values. A site
// that shows the dump text gets it from whoever catches the report, which knows what was printed.
struct Diagnostic {
    const Site* site;
    std::string text;  // without the dump text and the closing line feed

    exceptionType kind() const { return site->ending == Ending::STOP ? EXC_STOP : EXC_ERROR; }
    bool flushOutFirst() const { return site->ending == Ending::ERROR_AFTER_OUTPUT; }
    // The whole report, `dumpText` being what the dump had printed when the site was reached.
    std::string complete(const char* dumpText) const;
};

[[noreturn]] void failAt(const Site& site, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports from the site NAME of diagnostics.def; the compiler checks the values against its text.
#define DUMP_FAIL(NAME, ...) ::DumpStruct::failAt(::DumpStruct::sites::NAME, ::DumpStruct::sites::NAME##_TEXT, ##__VA_ARGS__)

// DWARF sections handed to libdwarf: .debug_info, .debug_abbrev and .debug_str first, then
// whatever else of DWARF the image holds (DWARF 5 string and address indexes, lists, lines).
constexpr unsigned NOF_SECTIONS = 24;

// Zero-extended 0xFFFFFFFF: "this member printed no value".
constexpr unsigned long long NO_VALUE = 0xFFFFFFFFull;

// Hostile images must end in a diagnostic or a STOP, never in a hang or a runaway allocation.
constexpr unsigned MAX_TYPE_DEPTH = 100;          // nested printer calls (typedef hops count too)
constexpr unsigned MAX_DIE_DEPTH = 256;           // DIE nesting walked by the structure search
constexpr unsigned MAX_VALUES_PER_DUMP = 1000000; // printer calls (values, elements, members)
constexpr size_t OUTPUT_RESERVE = 10000000;       // a dumper's one output buffer never grows beyond
constexpr unsigned MAX_DIMENSIONS = 5;            // of an array

// A structure type compiled for printing (Layout.cpp): made by the first dump of its name and
// kept for every later one.
struct Layout;
struct LayoutDelete {
    void operator()(Layout* layout) const;
};

struct StructInfo {
    Dwarf_Die die = nullptr;  // DIE carrying the name; null caches "no such name"
    Dwarf_Half tag = 0;       // DW_TAG_typedef or DW_TAG_structure_type
    bool layoutTried = false; // a compilation was attempted; `layout` null: the walk prints it
    std::unique_ptr<Layout, LayoutDelete> layout;
};

// What the type printer has read from an image's DIEs (PrintType.cpp). Deleting it gives its
// DIEs back to libdwarf, so it goes before the image's handle is closed.
struct TypeCache;
struct TypeCacheDelete {
    Dwarf_Debug dbg = nullptr;
    void operator()(TypeCache* cache) const;
};

// One image: its DWARF sections, the libdwarf handle on them and everything looked up in it.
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

// What the type printer works with: the image being printed and the buffers a dumper keeps for
// all its dumps, so that printing allocates nothing once they have grown.
struct PrintState {
    ExecutableRelatedData* image = nullptr;
    std::string buf;  // the dump text, reserved once (OUTPUT_RESERVE)
    bool compiledLayouts = true;         // false: every dump walks the DWARF types
    std::unique_ptr<char[]> layoutText;  // the dump text of a compiled layout (OUTPUT_RESERVE bytes)
    size_t layoutSize = 0;               // bytes of it in use
    std::string enumNames[2][MAX_TYPE_DEPTH + 1];  // enumerator names handed between members, per depth
    std::string prefix[MAX_TYPE_DEPTH + 1];        // the text in front of each array element, per depth
};

// The caller's bytes. Positions inside them are offsets, never pointers past the end, so a
// hostile member offset cannot form an out-of-range pointer; a position is never above `length`.
struct Payload {
    const unsigned char* base;
    uint64_t length;
    unsigned depth = 0;       // current printer nesting, bounded by MAX_TYPE_DEPTH
    unsigned valuesLeft = MAX_VALUES_PER_DUMP;
};

unsigned long long recursivelyPrintType(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag,
                                        uint64_t data, unsigned bitOffset, unsigned bitSize,
                                        unsigned long long* value, std::string* enumeratorName,
                                        const std::string* previousEnumeratorName,
                                        unsigned long long previousValue,
                                        bool previousIsNumberOfItems, bool isLastMember,
                                        bool nameWritten, Payload& end, PrintState& ps,
                                        unsigned level);

// The walk's own cached reads of an image's DIEs (PrintType.cpp), for the layout compiler: each
// fails as the walk fails on the same DIE, and what it reads stays cached for both.
struct TypeReads {
    struct Child {
        Dwarf_Die die;
        Dwarf_Half tag;
    };
    static bool typeOfDie(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* out, Dwarf_Half* outTag, PrintState& ps);
    static const std::string* nameOfDie(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps);
    static void childrenOfDie(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps, std::vector<Child>& out);
    static bool constantOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at, unsigned long long* out, PrintState& ps);
    static unsigned long long byteSizeOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, PrintState& ps);
    static unsigned long long laidOutSizeOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, PrintState& ps);
    static void placementOf(Dwarf_Debug dbg, Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag,
                            unsigned long long* offset, unsigned* bitOffset, unsigned* bitSize, PrintState& ps);
    static bool isSignedEnumeration(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps);
    // false: no DW_AT_const_value
    static bool enumeratorOfDie(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps, long long* value,
                                unsigned* bits);
    static bool isQualifierTag(Dwarf_Half tag);
};

// The DIE after `die` in its list (Guards.cpp), as dwarf_siblingof answers: DW_DLV_OK with
// `*next`, DW_DLV_NO_ENTRY at the end of the list, or DW_DLV_ERROR with `*err`. A DW_AT_sibling
// that names its own DIE makes libdwarf answer the DIE itself, so a walk along the list would never
// end: that fails the dump (`inType`: while reading a type, so that the report shows the dump text). To move
// past a DIE with children and no DW_AT_sibling libdwarf walks them, and meeting such a DIE there
// it never returns: every DIE below `die` must have been taken through here first, as the
// structure search does, or `checkChildren` set to take them now.
int nextSibling(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* next, Dwarf_Error* err, bool inType,
                bool checkChildren);

// A PE COFF file (an object, a big object or an image) with a COMDAT section and no symbols
// (Guards.cpp). A COMDAT section is defined by its symbols, so no tool writes one; libbfd reads
// such a file's symbols through a null table, undefined behaviour in C. Such a file is not handed
// to libbfd.
bool peComdatWithoutSymbols(const char* fileName);

// DWARF sections that libdwarf is not given (Guards.cpp): .debug_rnglists. libdwarf 20210528 reads
// its headers when it opens .debug_info and frees one it cannot read twice; the dumper never asks
// for address ranges.
bool withheldFromLibdwarf(const char* sectionName);

// The compiled layout of the type `die` (the name's DIE and tag), or null when the type holds
// anything the walk would fail on or that lies outside what a layout reproduces: such types are
// printed by the walk, which reports them as before.
std::unique_ptr<Layout, LayoutDelete> compileLayout(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag,
                                                    PrintState& ps);
// Prints `length` bytes at `data` from the layout after the text already in ps.layoutText, exactly
// as the walk prints them; stops (EXC_STOP or the walk's stop diagnostics) as the walk stops.
void printLayout(const Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps);

// `nofBytes` little-endian bytes at `data` of the payload, zero-extended. Error for sizes outside
// 1..8, EXC_STOP (before reading) when they do not lie wholly inside the payload.
unsigned long long readIntegerFromMemory(uint64_t data, unsigned nofBytes, const Payload& end);
// IEEE single (4), double (8) or x87 extended in the first 10 of 12 bytes, little-endian.
long double readFloatingPointFromMemory(uint64_t data, unsigned nofBytes, const Payload& end);

}  // namespace DumpStruct
