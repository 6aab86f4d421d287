// Inside of the structure dumper: the per-image cache, the exception values and the type printer.
// Only DumpStruct.cpp, PrintType.cpp and the tests include this.
#pragma once

#include <libdwarf.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace DumpStruct {

// Every failure inside the dumper is a thrown plain int, caught in dumpStruct.
typedef int exceptionType;
constexpr exceptionType EXC_ERROR = 1;      // a diagnostic is already on standard error
constexpr exceptionType EXC_STOP = 2;       // a value reaches past the end of the caller's data
constexpr exceptionType EXC_NOT_FOUND = 3;  // no typedef or structure of that name

// Prints "Error in dumpStruct line N: ..." to standard error and throws EXC_ERROR.
#define DS_FAIL(fmt, ...)                                                                     \
    do {                                                                                      \
        fprintf(stderr, "Error in dumpStruct line %u: " fmt, static_cast<unsigned>(__LINE__), \
                ##__VA_ARGS__);                                                               \
        throw EXC_ERROR;                                                                      \
    } while (0)

// DWARF sections handed to libdwarf: .debug_info, .debug_abbrev and .debug_str first, then
// whatever else of DWARF the image holds (DWARF 5 string and address indexes, lists, lines).
constexpr unsigned NOF_SECTIONS = 24;

// Zero-extended 0xFFFFFFFF: "this member printed no value".
constexpr unsigned long long NO_VALUE = 0xFFFFFFFFull;

// Hostile images must end in a diagnostic or a STOP, never in a hang or a runaway allocation.
constexpr unsigned MAX_TYPE_DEPTH = 100;          // nested printer calls (typedef hops count too)
constexpr unsigned MAX_DIE_DEPTH = 256;           // DIE nesting walked by the structure search
constexpr unsigned MAX_VALUES_PER_DUMP = 1000000; // printer calls (values, elements, members)
constexpr size_t OUTPUT_RESERVE = 10000000;       // the run's one output buffer never grows beyond

struct StructInfo {
    Dwarf_Die die = nullptr;  // DIE carrying the name; null caches "no such name"
    Dwarf_Half tag = 0;       // DW_TAG_typedef or DW_TAG_structure_type
};

struct ExecutableRelatedData {
    Dwarf_Obj_Access_Section sections[NOF_SECTIONS] = {};  // addr = our copy of the bytes
    Dwarf_Obj_Access_Methods methods = {};
    Dwarf_Obj_Access_Interface objectInterface = {};
    Dwarf_Die cuDie = nullptr;  // CU in which the last search ended
    unsigned nofSections = 0;   // entries of `sections` claimed so far
    Dwarf_Debug dbg = nullptr;
    std::map<std::string, StructInfo, std::less<>> structs;  // every search result, found or not
    std::unique_ptr<Dwarf_Small[]> sectionBytes[NOF_SECTIONS];  // what `sections[i].addr` points to
    std::string sectionNames[NOF_SECTIONS];                     // what `sections[i].name` points to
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
                                        bool nameWritten, Payload& end, std::string& buf,
                                        unsigned level);

// `nofBytes` little-endian bytes at `data` of the payload, zero-extended. Error for sizes outside
// 1..8, EXC_STOP (before reading) when they do not lie wholly inside the payload.
unsigned long long readIntegerFromMemory(uint64_t data, unsigned nofBytes, const Payload& end,
                                         std::string& buf);
// IEEE single (4), double (8) or x87 extended in the first 10 of 12 bytes, little-endian.
long double readFloatingPointFromMemory(uint64_t data, unsigned nofBytes, const Payload& end,
                                        std::string& buf);

}  // namespace DumpStruct
