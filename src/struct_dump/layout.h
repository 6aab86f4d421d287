// Compiled layouts: a structure type turned into a tree of plain records (member lines with their
// indentation, offsets, the bytes of each storage unit, bit positions, signs, enumerator tables,
// array bounds), kept with the image and printed from by every dump of its name.
//
// A node stands for one chain of nested printing calls (typedef and qualifier hops folded in) in
// its context: nesting level, whether its name was written, what the member before it hands on.
// Nodes are compiled when a dump first reaches them, so a dump reads little beyond the types it
// prints, and a node reached in the same context again is the same node. What cannot be printed compiles to a
// Fail node carrying the report of its site, raised when a dump reaches it: the dump shows what it
// printed up to there, exactly as far as the text, the values counted and the data allow.
#pragma once

#include <libdwarf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "struct_dump/diagnostics.h"
#include "struct_dump/image.h"

namespace DumpStruct {

constexpr uint32_t NONE = 0xFFFFFFFFu;

// Zero-extended 0xFFFFFFFF: "this member printed no value".
constexpr unsigned long long NO_VALUE = 0xFFFFFFFFull;

// Scalars (one line each) and Fail before Structure; Pending: not compiled yet.
enum class Op : uint8_t {
    Unsigned, Signed, SignedChar, UnsignedChar, Boolean, Pointer, Float, Enumeration, Fail,
    Structure, Array, Pending
};

// How a value comes out of its storage unit.
enum class Ext : uint8_t { Unsigned, Signed, Bool, UChar, SChar, Enum };

struct Node {
    Op op = Op::Pending;
    Ext ext = Ext::Unsigned;
    bool bitField = false;   // narrower than its unit
    uint8_t readAt = 0;      // first byte of the unit that is read: a bit field reads only its own
    uint8_t readLen = 0;     // bytes read
    uint8_t unitBits = 0;
    uint8_t shift = 0;       // a bit field's low bit above the unit's
    uint8_t bitSize = 0;
    uint8_t hexDigits = 0;   // two per unit byte
    uint8_t floatBytes = 0;  // 4, 8 or 12
    uint32_t calls = 0;      // printing calls counted: the typedef and qualifier hops, then the type
    uint32_t depth = 0;      // nesting depth inside the type, after the hops
    uint32_t index = NONE;   // Structure, Array, Enumeration, Fail, Pending: its record
    unsigned long long mask = 0;
    unsigned long long size = 0;  // bytes an array steps over after it
};

// A report raised where a dump reaches it. `readLength` bytes at `readAt` of the value are looked
// at first: where they run past the data, the dump stops there instead, as a read would.
struct FailRec {
    Diagnostic report;
    bool readsFirst = false;
    uint64_t readAt = 0, readLength = 0;
};

struct Member {
    uint32_t node = NONE;  // NONE: a child that is skipped, which hands nothing on; a Fail node
                           // of no calls stands for a read of the structure that failed there
    uint32_t headAt = 0, headLength = 0, indent = 0;  // indentation and name in Layout::text
    uint32_t nameAt = 0, nameLength = 0;              // the name alone, inside the head
    bool named = false;        // has a name (one of "__" is skipped outright)
    bool shown = false;        // the name is printed
    bool countsItems = false;  // its type is the typedef TNumberOfItems
    unsigned long long offset = 0;
};

struct StructRec {
    uint32_t first = 0, count = 0;  // members
    unsigned level = 0;
    bool nameWritten = false;
    bool discriminable = false;  // a union handed the enumerator name of the member before it
    // Whether two of its members that may print share a key in the JSON tree: 0 not known yet,
    // 1 no, 2 yes (asked once, at its first JSON dump).
    uint8_t jsonKeysRepeat = 0;
};

struct ArrayRec {
    uint32_t element = NONE;
    unsigned dims = 0;
    unsigned long long ub[MAX_DIMENSIONS] = {};
    bool empty = false;     // a dimension with DW_AT_count 0
    bool flexible = false;  // a flexible array member: its first dimension has no bound
    // One dimension, of upper bound 0 or flexible, the last member of the top level: counted by
    // the member before it.
    bool lastRule = false;
};

struct EnumRec {
    std::vector<std::pair<long long, uint32_t>> keys;  // sorted: value -> first enumerator it matches
    std::vector<std::string> names;
    std::vector<uint32_t> nameFails;  // per enumerator: its name could not be read (a FailRec)
    uint32_t fail = NONE;             // an enumerator could not be read: raised when none before matched
};

// What a Pending node is compiled from: the type and the context it is printed in.
struct PendingRec {
    Dwarf_Die die;
    Dwarf_Half tag;
    unsigned bitOffset, bitSize;
    bool handedEnumName, isLastMember, nameWritten;
    unsigned level, depth;
    auto key() const {
        return std::make_tuple(die, tag, bitOffset, bitSize, handedEnumName, isLastMember, nameWritten, level, depth);
    }
};

struct Layout {
    std::vector<Node> nodes;
    std::vector<Member> members;
    std::vector<StructRec> structs;
    std::vector<ArrayRec> arrays;
    std::vector<EnumRec> enums;
    std::vector<FailRec> fails;
    std::vector<PendingRec> pending;
    std::map<decltype(std::declval<PendingRec>().key()), uint32_t> byContext;  // every node made
    std::string text;  // member lines and names
    std::vector<std::string> jsonKeys;  // per member: its key as the JSON tree writes it, `"name":` (made at first use)
    uint32_t root = NONE;
};

// What printing works with: the image being printed and the buffers a dumper keeps for all its
// dumps, so that printing allocates nothing once they have grown.
struct PrintState {
    ExecutableRelatedData* image = nullptr;
    std::unique_ptr<char[]> text;  // the dump text
    size_t room = 0;               // bytes of `text`: OUTPUT_RESERVE, or a longer name
    size_t size = 0;               // bytes of it in use
    std::string prefix[MAX_TYPE_DEPTH + 1];  // the text in front of each array element, per depth
};

// The layout of the type `die` (the name's DIE and tag), its root not compiled yet.
std::unique_ptr<Layout, LayoutDelete> newLayout(Dwarf_Die die, Dwarf_Half tag);

// Compiles the Pending node `id` of the layout (layout_compiler.cpp); the nodes it refers to are
// made Pending. Never throws: what the type's reads report becomes a Fail node.
void compileNode(Layout& layout, uint32_t id, ExecutableRelatedData& image);

// Prints `length` bytes at `data` from the layout after the text already in ps.text
// (printer.cpp), compiling the nodes it reaches for the first time; ends with EXC_STOP or a
// Diagnostic where the data, the output room, the value count or the type give out.
void printLayout(Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps);

// The same bytes as one JSON value appended to `out` (json_printer.cpp), from the same walk: ends
// where printLayout would, with what was written so far closed into a valid value.
void printLayoutJson(Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps, std::string& out);

}  // namespace DumpStruct
