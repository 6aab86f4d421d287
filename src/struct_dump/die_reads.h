// The reads of an image's DIEs that printing a type needs, each asked of libdwarf once per image:
// every message of a kind walks the same types, and asking libdwarf for an attribute costs more
// than printing the value it describes. Entries are made only for reads that succeeded, so a
// damaged DIE reports its error each time it is read; the cached DIEs go back when the image is
// released. A failed read throws the Diagnostic of its site.
#pragma once

#include <libdwarf.h>

#include <string>
#include <vector>

#include "struct_dump/image.h"

namespace DumpStruct {

class DieReads {
public:
    struct Child {
        Dwarf_Die die;
        Dwarf_Half tag;
    };
    // Where a member lies, in the classic (DWARF 2-4) terms: its byte offset, and for a bit field
    // the field's bits counted from the most significant bit of its storage unit.
    struct Placement {
        unsigned long long offset;
        unsigned bitOffset, bitSize;
    };
    struct Enumerator {
        bool present;  // DW_AT_const_value
        long long value;
        unsigned bits;  // width of a dataN form, 64 otherwise
        bool negative;  // given as a number below 0
    };

    explicit DieReads(ExecutableRelatedData& image);

    // The DIE that `die`'s DW_AT_type names, with its tag; false when there is no DW_AT_type. The
    // DIE belongs to the cache.
    bool typeOf(Dwarf_Die die, Dwarf_Die* out, Dwarf_Half* outTag);
    // The DIE's name, or null when it has none.
    const std::string* name(Dwarf_Die die);
    // The DIE's children in order, with their tags; the DIEs belong to the cache.
    const std::vector<Child>& children(Dwarf_Die die);
    // The unsigned constant attribute `at` of `die`; false when absent.
    bool constant(Dwarf_Die die, Dwarf_Half at, unsigned long long* out);
    // Byte size of a type: DW_AT_byte_size, else 4 for address class 0x20, else for a pointer
    // (clang never sizes one) the address size of its compilation unit, else 0.
    unsigned long long byteSize(Dwarf_Die die, Dwarf_Half tag);
    // Byte size of a type as laid out in memory: typedefs and qualifiers are followed, and an array
    // without DW_AT_byte_size (gcc never gives one) is its element size times its element count.
    unsigned long long laidOutSize(Dwarf_Die die, Dwarf_Half tag, unsigned hops = 0);
    Placement placement(Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag);
    // Whether the values of an enumeration are signed: it has a negative enumerator, or its
    // underlying type (DW_AT_type, else gcc's DW_AT_encoding on the enumeration) is signed.
    bool isSignedEnumeration(Dwarf_Die die);
    const Enumerator& enumerator(Dwarf_Die die);

    // Qualifiers show the value of the type they qualify.
    static bool isQualifier(Dwarf_Half tag);

private:
    bool optionalConstant(Dwarf_Die die, Dwarf_Half at, unsigned long long* out, bool isSigned);
    Placement computePlacement(Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag);

    Dwarf_Debug dbg_;
    TypeCache& cache_;
};

}  // namespace DumpStruct
