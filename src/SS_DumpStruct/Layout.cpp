// Compiled layouts: the first dump of a structure name turns its DWARF type into a tree of plain
// records (member lines with their indentation, offsets, the bytes of each storage unit, bit
// positions, signs, enumerator tables, array bounds), kept with the image; every dump of the name
// then prints from that tree into one text buffer with its own number formatting.
//
// The tree is the walk of PrintType.cpp unrolled: one node per printer call chain (typedef and
// qualifier hops folded in) of every member path, one element node per array. The printer does
// what the walk does at run time, piece for piece: the same texts in the same pieces (so that the
// output limit stops at the same byte), the same value count, counted arrays, discriminated
// unions, truncated payloads. A type that the walk would fail on anywhere is not compiled: the
// walk prints it and reports the failure as before.

#include <dwarf.h>

#include <algorithm>
#include <cstring>

#include "SS_DumpStruct/DumpStructInternal.h"

namespace DumpStruct {

namespace {

constexpr uint32_t NONE = 0xFFFFFFFFu;

// Hostile images (a type graph that unrolls into millions of paths, names of megabytes) are left
// to the walk, which bounds its output.
constexpr size_t MAX_LAYOUT_NODES = 1u << 18;
constexpr size_t MAX_LAYOUT_TEXT = 1u << 24;

// Scalars (one line each) before Structure.
enum class Op : uint8_t { Unsigned, Signed, SignedChar, UnsignedChar, Boolean, Pointer, Float, Enumeration, Structure, Array };

// How a value comes out of its storage unit, as the walk extracts it.
enum class Ext : uint8_t { Unsigned, Signed, Bool, UChar, SChar, Enum };

struct Node {
    Op op = Op::Structure;
    Ext ext = Ext::Unsigned;
    bool bitField = false;   // narrower than its unit
    uint8_t readAt = 0;      // first byte of the unit that is read: a bit field reads only its own
    uint8_t readLen = 0;     // bytes read
    uint8_t unitBits = 0;
    uint8_t shift = 0;       // a bit field's low bit above the unit's
    uint8_t bitSize = 0;
    uint8_t hexDigits = 0;   // two per unit byte
    uint8_t floatBytes = 0;  // 4, 8 or 12
    uint32_t calls = 0;      // printer calls of the walk: the typedef and qualifier hops, then the type
    uint32_t depth = 0;      // the walk's nesting depth inside the type
    uint32_t index = NONE;   // Structure, Array, Enumeration: its record
    unsigned long long mask = 0;
    unsigned long long size = 0;  // bytes the walk steps over after it
};

struct Member {
    uint32_t node = NONE;  // NONE: a child the walk skips, which hands nothing on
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
};

struct ArrayRec {
    uint32_t element = NONE;
    unsigned dims = 0;
    unsigned long long ub[MAX_DIMENSIONS] = {};
    bool empty = false;     // a dimension with DW_AT_count 0
    bool lastRule = false;  // one dimension of upper bound 0, the last member of the top level
};

struct EnumRec {
    std::vector<std::pair<long long, uint32_t>> keys;  // sorted: value -> first enumerator it matches
    std::vector<std::string> names;
};

}  // namespace

struct Layout {
    std::vector<Node> nodes;
    std::vector<Member> members;
    std::vector<StructRec> structs;
    std::vector<ArrayRec> arrays;
    std::vector<EnumRec> enums;
    std::string text;  // member lines and names
    uint32_t root = NONE;
};

void LayoutDelete::operator()(Layout* layout) const { delete layout; }

namespace {

struct Refused {};

// ---- Compilation: the walk's decisions taken once, in the walk's order ----

class Compiler {
public:
    Compiler(Dwarf_Debug dbg, PrintState& ps, Layout& l) : dbg_(dbg), ps_(ps), l_(l) {}

    // One printer call of the walk with this static context; returns its node.
    uint32_t compile(Dwarf_Die die, Dwarf_Half tag, unsigned bitOffset, unsigned bitSize, bool handedEnumName,
                     bool isLastMember, bool nameWritten, unsigned level, unsigned depth) {
        uint32_t calls = 0;
        for (;;) {
            if (depth >= MAX_TYPE_DEPTH) throw Refused{};
            ++calls;
            ++depth;
            if (tag == DW_TAG_typedef || TypeReads::isQualifierTag(tag)) {
                Dwarf_Die target = nullptr;
                Dwarf_Half targetTag = 0;
                if (TypeReads::typeOfDie(dbg_, die, &target, &targetTag, ps_)) {
                    die = target;
                    tag = targetTag;
                    continue;
                }
                if (tag == DW_TAG_typedef) throw Refused{};
            }
            break;
        }
        if (l_.nodes.size() >= MAX_LAYOUT_NODES) throw Refused{};
        const uint32_t id = static_cast<uint32_t>(l_.nodes.size());
        l_.nodes.emplace_back();

        Node n;
        n.calls = calls;
        n.depth = depth;
        const unsigned long long byteSize = TypeReads::byteSizeOf(dbg_, die, tag, ps_);
        if (bitSize == 0 || bitSize > 8 * byteSize) bitSize = static_cast<unsigned>(8 * byteSize);
        const unsigned nofBytes = byteSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(byteSize);
        n.size = byteSize;

        switch (tag) {
        case DW_TAG_array_type:
            n.op = Op::Array;
            compileArray(n, die, isLastMember, level, depth);
            break;
        case DW_TAG_enumeration_type:
            n.op = Op::Enumeration;
            compileEnumeration(n, die, nofBytes, bitOffset, bitSize);
            break;
        case DW_TAG_pointer_type:
            n.op = Op::Pointer;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Unsigned);
            break;
        case DW_TAG_base_type:
            compileBaseType(n, die, nofBytes, bitOffset, bitSize);
            break;
        default:
            n.op = Op::Structure;
            compileStructure(n, die, tag, handedEnumName, nameWritten, level, depth);
            break;
        }
        l_.nodes[id] = n;
        return id;
    }

private:
    // The storage unit read and the extraction of the value, as readStorageUnit and extractValue
    // do them; what they would fail on is refused.
    void unit(Node& n, unsigned nofBytes, unsigned bitOffset, unsigned bitSize, Ext ext) {
        if (nofBytes < 1 || nofBytes > 8) throw Refused{};
        const unsigned unitBits = 8 * nofBytes;
        // bitSize is 1..unitBits here: 0 and oversized ones became the unit's width.
        if (bitSize == 0 || bitSize > unitBits) throw Refused{};
        n.ext = ext;
        n.unitBits = static_cast<uint8_t>(unitBits);
        n.bitSize = static_cast<uint8_t>(bitSize);
        n.hexDigits = static_cast<uint8_t>(2 * nofBytes);
        n.bitField = bitSize < unitBits;
        if (!n.bitField) {
            n.readAt = 0;
            n.readLen = static_cast<uint8_t>(nofBytes);
            return;
        }
        if (bitOffset > unitBits - bitSize) throw Refused{};  // outside its storage unit
        const unsigned low = unitBits - bitSize - bitOffset;
        const unsigned first = low / 8, last = (low + bitSize - 1) / 8;
        n.readAt = static_cast<uint8_t>(first);
        n.readLen = static_cast<uint8_t>(last - first + 1);
        n.shift = static_cast<uint8_t>(low);
        n.mask = (1ull << bitSize) - 1;
    }

    void compileBaseType(Node& n, Dwarf_Die die, unsigned nofBytes, unsigned bitOffset, unsigned bitSize) {
        unsigned long long encoding = 0;
        if (!TypeReads::constantOf(dbg_, die, DW_AT_encoding, &encoding, ps_)) throw Refused{};
        switch (encoding) {
        case DW_ATE_float:
            if (nofBytes != 4 && nofBytes != 8 && nofBytes != 12) throw Refused{};
            n.op = Op::Float;
            n.floatBytes = static_cast<uint8_t>(nofBytes);
            return;
        case DW_ATE_boolean:
            n.op = Op::Boolean;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Bool);
            return;
        case DW_ATE_signed:
            n.op = Op::Signed;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Signed);
            return;
        case DW_ATE_signed_char:
            n.op = Op::SignedChar;
            unit(n, nofBytes, bitOffset, bitSize, Ext::SChar);
            return;
        case DW_ATE_unsigned:
            n.op = Op::Unsigned;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Unsigned);
            return;
        case DW_ATE_unsigned_char:
            n.op = Op::UnsignedChar;
            unit(n, nofBytes, bitOffset, bitSize, Ext::UChar);
            return;
        default:
            throw Refused{};
        }
    }

    // Every enumerator must have a value and a name: the walk fails on one without them when it
    // reaches it, which depends on the value printed.
    void compileEnumeration(Node& n, Dwarf_Die die, unsigned nofBytes, unsigned bitOffset, unsigned bitSize) {
        if (nofBytes < 1 || nofBytes > 8) throw Refused{};
        Ext ext = Ext::Enum;
        if (nofBytes == 1 || nofBytes == 2 || nofBytes == 4)
            ext = TypeReads::isSignedEnumeration(dbg_, die, ps_) ? Ext::Signed : Ext::Unsigned;
        unit(n, nofBytes, bitOffset, bitSize, ext);

        std::vector<TypeReads::Child> children;
        TypeReads::childrenOfDie(dbg_, die, ps_, children);
        EnumRec e;
        for (const TypeReads::Child& c : children) {
            long long value = 0;
            unsigned bits = 64;
            if (!TypeReads::enumeratorOfDie(dbg_, c.die, ps_, &value, &bits)) throw Refused{};
            const std::string* name = TypeReads::nameOfDie(dbg_, c.die, ps_);
            if (!name) throw Refused{};
            const uint32_t at = static_cast<uint32_t>(e.names.size());
            const unsigned long long zext = bits < 64 ? static_cast<unsigned long long>(value) & ((1ull << bits) - 1)
                                                      : static_cast<unsigned long long>(value);
            e.keys.push_back({value, at});
            e.keys.push_back({static_cast<long long>(zext), at});
            e.names.push_back(*name);
            addText(name->size());
        }
        // The first enumerator in order that matches a value wins.
        std::sort(e.keys.begin(), e.keys.end(),
                  [](const std::pair<long long, uint32_t>& a, const std::pair<long long, uint32_t>& b) {
                      return a.first < b.first || (a.first == b.first && a.second < b.second);
                  });
        e.keys.erase(std::unique(e.keys.begin(), e.keys.end(),
                                 [](const std::pair<long long, uint32_t>& a, const std::pair<long long, uint32_t>& b) {
                                     return a.first == b.first;
                                 }),
                     e.keys.end());
        n.index = static_cast<uint32_t>(l_.enums.size());
        l_.enums.push_back(std::move(e));
    }

    void compileStructure(Node& n, Dwarf_Die die, Dwarf_Half tag, bool handedEnumName, bool nameWritten,
                          unsigned level, unsigned depth) {
        StructRec s;
        s.level = level;
        s.nameWritten = nameWritten;
        s.discriminable = tag == DW_TAG_union_type && handedEnumName;
        if (level > MAX_TYPE_DEPTH) throw Refused{};

        std::vector<TypeReads::Child> children;
        TypeReads::childrenOfDie(dbg_, die, ps_, children);
        std::vector<Member> list;
        for (size_t i = 0; i < children.size(); ++i) {
            const TypeReads::Child& child = children[i];
            Member m;
            if (child.tag == DW_TAG_member || child.tag == DW_TAG_inheritance) {
                Dwarf_Die type = nullptr;
                Dwarf_Half typeTag = 0;
                if (!TypeReads::typeOfDie(dbg_, child.die, &type, &typeTag, ps_)) throw Refused{};
                unsigned long long offset = 0;
                unsigned bitOffset = 0, bitSize = 0;
                TypeReads::placementOf(dbg_, child.die, type, typeTag, &offset, &bitOffset, &bitSize, ps_);
                const std::string* name = TypeReads::nameOfDie(dbg_, child.die, ps_);
                if (!name || name->compare(0, 2, "__") != 0) {
                    m.offset = offset;
                    m.named = name != nullptr;
                    m.shown = name && name->find('$') == std::string::npos;
                    if (name) {
                        m.indent = 4 * (level + 1);
                        addText(m.indent + name->size());
                        m.headAt = static_cast<uint32_t>(l_.text.size());
                        m.nameAt = m.headAt + m.indent;
                        m.nameLength = static_cast<uint32_t>(name->size());
                        m.headLength = m.indent + m.nameLength;
                        l_.text.append(m.indent, ' ');
                        l_.text += *name;
                    }
                    const bool isLast = i + 1 == children.size() || children[i + 1].tag != DW_TAG_member;
                    m.node = compile(type, typeTag, bitOffset, bitSize, true, isLast, m.shown, level + 1, depth);
                    if (typeTag == DW_TAG_typedef) {
                        const std::string* typeName = TypeReads::nameOfDie(dbg_, type, ps_);
                        m.countsItems = typeName && *typeName == "TNumberOfItems";
                    }
                }
            }
            list.push_back(m);
        }
        s.first = static_cast<uint32_t>(l_.members.size());
        s.count = static_cast<uint32_t>(list.size());
        l_.members.insert(l_.members.end(), list.begin(), list.end());
        n.index = static_cast<uint32_t>(l_.structs.size());
        l_.structs.push_back(s);
    }

    void compileArray(Node& n, Dwarf_Die die, bool isLastMember, unsigned level, unsigned depth) {
        Dwarf_Die elem = nullptr;
        Dwarf_Half elemTag = 0;
        if (!TypeReads::typeOfDie(dbg_, die, &elem, &elemTag, ps_)) throw Refused{};
        std::vector<TypeReads::Child> subranges;
        TypeReads::childrenOfDie(dbg_, die, ps_, subranges);
        if (subranges.empty()) throw Refused{};
        ArrayRec a;
        for (const TypeReads::Child& dim : subranges) {
            if (a.dims == MAX_DIMENSIONS) throw Refused{};
            unsigned long long count = 0;
            if (!TypeReads::constantOf(dbg_, dim.die, DW_AT_upper_bound, &a.ub[a.dims], ps_)) {
                if (!TypeReads::constantOf(dbg_, dim.die, DW_AT_count, &count, ps_)) throw Refused{};
                if (count == 0) a.empty = true;
                a.ub[a.dims] = count - 1;
            }
            ++a.dims;
        }
        n.size = TypeReads::laidOutSizeOf(dbg_, die, DW_TAG_array_type, ps_);
        a.lastRule = a.dims == 1 && a.ub[0] == 0 && level == 1 && isLastMember;
        a.element = compile(elem, elemTag, 0, 0, false, isLastMember, true, level, depth);
        n.index = static_cast<uint32_t>(l_.arrays.size());
        l_.arrays.push_back(a);
    }

    void addText(unsigned long long n) {
        textBudget_ += n;
        if (textBudget_ > MAX_LAYOUT_TEXT) throw Refused{};
    }

    Dwarf_Debug dbg_;
    PrintState& ps_;
    Layout& l_;
    unsigned long long textBudget_ = 0;
};

// ---- Printing ----

const char DIGITS2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
const char HEX[] = "0123456789ABCDEF";

// Copies of the few bytes of a piece without a call: two overlapping moves of a fixed width.
inline void copyShort(char* dst, const char* src, size_t n) {
    if (n >= 16) {
        if (n > 32) {
            std::memcpy(dst, src, n);
            return;
        }
        std::memcpy(dst, src, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// "000102...FEFF": the two hexadecimal digits of every byte.
struct HexPairs {
    char text[512];
    constexpr HexPairs() : text() {
        for (unsigned i = 0; i < 256; ++i) {
            text[2 * i] = "0123456789ABCDEF"[i >> 4];
            text[2 * i + 1] = "0123456789ABCDEF"[i & 0xF];
        }
    }
};
constexpr HexPairs HEX_PAIRS;

constexpr unsigned long long POWERS_OF_10[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};

inline unsigned decimalDigits(unsigned long long v) {
    // log10 from log2 (1233/4096 ~ log10(2)), corrected by one comparison.
    const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(v | 1));
    const unsigned guess = (bits * 1233) >> 12;
    return guess + (v >= POWERS_OF_10[guess]);
}

// As "%llu".
inline char* putUnsigned(char* p, unsigned long long v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100) {
        std::memcpy(p, DIGITS2 + 2 * v, 2);
        return p + 2;
    }
    char* const end = p + decimalDigits(v);
    char* q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, DIGITS2 + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(q - 2, DIGITS2 + 2 * v, 2);
    else
        q[-1] = static_cast<char>('0' + v);
    return end;
}

// As "%lld".
inline char* putSigned(char* p, long long v) {
    if (v < 0) {
        *p++ = '-';
        return putUnsigned(p, 0ull - static_cast<unsigned long long>(v));
    }
    return putUnsigned(p, static_cast<unsigned long long>(v));
}

// As "%0*llX" with `width` digits.
inline char* putHex(char* p, unsigned long long v, unsigned width) {
    unsigned digits = width;  // at least 2: two per byte of a unit
    if (digits < 16 && (v >> (4 * digits)) != 0) digits = (64 - static_cast<unsigned>(__builtin_clzll(v)) + 3) / 4;
    char* const end = p + digits;
    char* q = end;
    for (; q - p >= 2; v >>= 8) {
        q -= 2;
        std::memcpy(q, HEX_PAIRS.text + 2 * (v & 0xFF), 2);
    }
    if (q > p) *--q = HEX[v & 0xF];
    return end;
}

bool printable(long long v) { return v >= 0x20 && v <= 0x7E; }

long long signExtend(unsigned long long v, unsigned bits) {
    if (bits == 0 || bits >= 64) return static_cast<long long>(v);
    const unsigned long long sign = 1ull << (bits - 1);
    v &= (sign << 1) - 1;
    return static_cast<long long>((v ^ sign) - sign);
}

// extractValue of the walk on a unit read by readUnit.
unsigned long long extract(const Node& n, unsigned long long raw) {
    if (!n.bitField) {
        switch (n.ext) {
        case Ext::Unsigned: return raw;
        case Ext::Signed: return static_cast<unsigned long long>(signExtend(raw, n.unitBits));
        case Ext::Bool: return raw != 0;
        case Ext::UChar: return raw & 0xFF;
        case Ext::SChar: return static_cast<unsigned long long>(signExtend(raw & 0xFF, 8));
        case Ext::Enum: return static_cast<unsigned long long>(signExtend(raw & 0xFFFFFFFFull, 32));
        }
    }
    const unsigned s = n.shift;
    switch (n.ext) {
    case Ext::Unsigned: return (raw >> s) & n.mask;
    case Ext::Signed: return static_cast<unsigned long long>(signExtend((raw >> s) & n.mask, n.bitSize));
    case Ext::Bool: return ((raw >> s) & n.mask) != 0;
    case Ext::UChar: return ((raw & 0xFF) >> s) & n.mask;
    case Ext::SChar: {
        const unsigned long long c = static_cast<unsigned long long>(signExtend(raw & 0xFF, 8));
        return static_cast<unsigned long long>(signExtend((c >> s) & n.mask, n.bitSize));
    }
    case Ext::Enum: {
        const unsigned long long e = static_cast<unsigned long long>(signExtend(raw & 0xFFFFFFFFull, 32));
        return static_cast<unsigned long long>(signExtend((e >> s) & n.mask, n.bitSize));
    }
    }
    return 0;
}

constexpr char SPACES[] = "                                                                ";

class Printer {
public:
    Printer(const Layout& l, const unsigned char* base, uint64_t length, PrintState& ps)
        : l_(l), ps_(ps), payload_{base, length}, out_(ps.layoutText.get()), size_(ps.layoutSize) {}

    size_t size() const { return size_; }

    void node(uint32_t id, uint64_t data, unsigned long long prevValue, bool prevIsCount,
              const std::string* prevEnum, unsigned long long* value, const std::string** enumName) {
        const Node& n = l_.nodes[id];
        if (payload_.valuesLeft < n.calls) DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
        payload_.valuesLeft -= n.calls;
        *value = NO_VALUE;
        switch (n.op) {
        case Op::Structure:
            structure(n, data, prevEnum);
            return;
        case Op::Array:
            array(n, data, prevValue, prevIsCount);
            return;
        default:
            scalar(n, data, value, enumName);
            return;
        }
    }

private:
    // A node that prints one line: its value is handed back, and an enumeration's name.
    __attribute__((always_inline)) void scalar(const Node& n, uint64_t data, unsigned long long* value,
                                               const std::string** enumName) {
        switch (n.op) {
        case Op::Unsigned:
        case Op::UnsignedChar: {
            const unsigned long long v = extract(n, readUnit(n, data));
            putLine([&](char* p) {
                std::memcpy(p, " = 0x", 5);
                p = putHex(p + 5, v, n.hexDigits);
                std::memcpy(p, " = ", 3);
                p = putUnsigned(p + 3, v);
                if (n.op == Op::UnsignedChar && printable(static_cast<long long>(v))) {
                    std::memcpy(p, " = '", 4);
                    p[4] = static_cast<char>(v);
                    p[5] = '\'';
                    p += 6;
                }
                *p = '\n';
                return p + 1;
            });
            *value = v;
            return;
        }
        case Op::Signed:
        case Op::SignedChar: {
            const long long v = static_cast<long long>(extract(n, readUnit(n, data)));
            putLine([&](char* p) {
                std::memcpy(p, " = ", 3);
                p = putSigned(p + 3, v);
                if (n.op == Op::SignedChar && printable(v)) {
                    std::memcpy(p, " = '", 4);
                    p[4] = static_cast<char>(v);
                    p[5] = '\'';
                    p += 6;
                }
                *p = '\n';
                return p + 1;
            });
            *value = static_cast<unsigned long long>(v);
            return;
        }
        case Op::Pointer: {
            const unsigned long long v = extract(n, readUnit(n, data));
            putLine([&](char* p) {
                std::memcpy(p, " = 0x", 5);
                p = putHex(p + 5, v, n.hexDigits);
                *p = '\n';
                return p + 1;
            });
            *value = v;
            return;
        }
        case Op::Boolean:
            if (extract(n, readUnit(n, data)))
                put(" = true\n", 8);
            else
                put(" = false\n", 9);
            return;
        case Op::Float: {
            // Floating-point texts stay those of the C library.
            const long double f = readFloatingPointFromMemory(data, n.floatBytes, payload_);
            char line[LINE_ROOM];
            const int k = snprintf(line, sizeof line, " = %Lg\n", f);
            put(line, k < 0 ? 0 : (static_cast<size_t>(k) < sizeof line ? k : sizeof line - 1));
            return;
        }
        case Op::Enumeration:
            enumeration(n, data, value, enumName);
            return;
        case Op::Structure:
        case Op::Array:
            return;
        }
    }

    // The longest value line is far shorter: " = 0x", 16 digits, " = ", 20 digits, " = 'c'\n".
    static constexpr size_t LINE_ROOM = 96;

    void put(const char* s, size_t n) {
        if (n > OUTPUT_RESERVE - size_) DUMP_FAIL(OUTPUT_FULL, OUTPUT_RESERVE);
        copyShort(out_ + size_, s, n);
        size_ += n;
    }

    // One piece written by `format` (a char* to its end): in place when a line surely fits,
    // else through put(), which stops the dump when it does not.
    template <class Format>
    __attribute__((always_inline)) void putLine(Format format) {
        if (OUTPUT_RESERVE - size_ >= LINE_ROOM) {
            size_ = static_cast<size_t>(format(out_ + size_) - out_);
            return;
        }
        char line[LINE_ROOM];
        put(line, static_cast<size_t>(format(line) - line));
    }

    // The walk's indentation comes in pieces of at most 64 spaces.
    void putIndent(unsigned level) {
        size_t n = 4ull * level;
        if (n <= OUTPUT_RESERVE - size_ && n < sizeof SPACES) {
            copyShort(out_ + size_, SPACES, n);
            size_ += n;
            return;
        }
        while (n > 0) {
            const size_t k = n < sizeof SPACES - 1 ? n : sizeof SPACES - 1;
            put(SPACES, k);
            n -= k;
        }
    }

    void putHead(const Member& m) {
        if (m.headLength <= OUTPUT_RESERVE - size_) {
            copyShort(out_ + size_, l_.text.data() + m.headAt, m.headLength);
            size_ += m.headLength;
            return;
        }
        putIndent(m.indent / 4);
        put(l_.text.data() + m.nameAt, m.nameLength);
    }

    // Little-endian bytes of the unit (of a bit field, only those that hold it); a read reaching
    // past the payload stops before it. Where eight bytes of the payload are there, one load takes
    // them and the bytes beyond the read are masked off.
    unsigned long long readUnit(const Node& n, uint64_t data) const {
        const uint64_t at = data + n.readAt;
        if (at > payload_.length || n.readLen > payload_.length - at) throw EXC_STOP;
        const unsigned char* b = payload_.base + at;
        unsigned long long v = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (payload_.length - at >= 8) {
            std::memcpy(&v, b, 8);
            if (n.readLen < 8) v &= (1ull << (8 * n.readLen)) - 1;
            return v << (8 * n.readAt);
        }
#endif
        for (unsigned i = 0; i < n.readLen; ++i) v |= static_cast<unsigned long long>(b[i]) << (8 * i);
        return v << (8 * n.readAt);
    }

    uint64_t advance(uint64_t pos, unsigned long long by) const {
        return by > payload_.length - pos ? payload_.length : pos + by;
    }

    void enumeration(const Node& n, uint64_t data, unsigned long long* value, const std::string** enumName) {
        const long long v = static_cast<long long>(extract(n, readUnit(n, data)));
        putLine([&](char* p) {
            std::memcpy(p, " = ", 3);
            p = putSigned(p + 3, v);
            std::memcpy(p, " = ", 3);
            return p + 3;
        });
        *value = static_cast<unsigned long long>(v);
        const EnumRec& e = l_.enums[n.index];
        auto it = std::lower_bound(e.keys.begin(), e.keys.end(), v,
                                   [](const std::pair<long long, uint32_t>& k, long long x) { return k.first < x; });
        if (it == e.keys.end() || it->first != v) {
            put("?\n", 2);
            return;
        }
        const std::string& name = e.names[it->second];
        put(name.data(), name.size());
        put("\n", 1);
        *enumName = &name;
    }

    void structure(const Node& n, uint64_t data, const std::string* prevEnum) {
        const StructRec& s = l_.structs[n.index];
        if (s.nameWritten) put(" = \n", 4);
        putIndent(s.level);
        put("{\n", 2);
        const bool discriminated = s.discriminable && prevEnum && prevEnum->compare(0, 6, "EDiscU") == 0;
        unsigned long long prevValue = NO_VALUE;
        bool prevIsCount = false;
        const std::string* prevName = nullptr;  // null: no enumerator name handed on
        for (uint32_t i = s.first; i < s.first + s.count; ++i) {
            const Member& m = l_.members[i];
            if (m.node == NONE ||
                (discriminated && m.named &&
                 prevEnum->find(l_.text.data() + m.nameAt, 0, m.nameLength) == std::string::npos)) {
                prevValue = NO_VALUE;
                prevIsCount = false;
                prevName = nullptr;
                continue;
            }
            if (m.shown) putHead(m);
            unsigned long long memberValue = NO_VALUE;
            const std::string* memberName = nullptr;
            const Node& mn = l_.nodes[m.node];
            if (mn.op < Op::Structure) {
                if (payload_.valuesLeft < mn.calls) DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
                payload_.valuesLeft -= mn.calls;
                scalar(mn, advance(data, m.offset), &memberValue, &memberName);
            } else {
                node(m.node, advance(data, m.offset), prevValue, prevIsCount, prevName, &memberValue, &memberName);
            }
            prevValue = memberValue;
            prevIsCount = m.countsItems;
            prevName = memberName;
        }
        putIndent(s.level);
        put("}\n", 2);
    }

    void array(const Node& n, uint64_t data, unsigned long long prevValue, bool prevIsCount) {
        const ArrayRec& a = l_.arrays[n.index];
        // Every element repeats the text in front of the array's value: the current line.
        const void* nl = size_ ? memrchr(out_, '\n', size_) : nullptr;
        const size_t from = nl ? static_cast<size_t>(static_cast<const char*>(nl) - out_) + 1 : 0;
        std::string& prefix = ps_.prefix[n.depth];
        prefix.assign(out_ + from, size_ - from);
        size_ = from;

        unsigned long long ub[MAX_DIMENSIONS];
        std::memcpy(ub, a.ub, sizeof ub);
        if (a.dims == 1 && prevValue != NO_VALUE) {
            const unsigned long long count = prevValue;
            if (a.lastRule) {
                if (count == 0) return;
                ub[0] = count - 1;
            } else if (prevIsCount) {
                if (count == 0) return;
                if (count <= ub[0] || ub[0] == 0) ub[0] = count - 1;
            }
        }
        if (a.empty) return;

        const Node& e = l_.nodes[a.element];
        const unsigned long long step = e.size;
        unsigned long long idx[MAX_DIMENSIONS] = {};
        for (;;) {
            put(prefix.data(), prefix.size());
            for (unsigned d = 0; d < a.dims; ++d) {
                putLine([&](char* p) {
                    *p = '[';
                    p = putUnsigned(p + 1, idx[d]);
                    *p = ']';
                    return p + 1;
                });
            }
            unsigned long long ignoredValue;
            const std::string* ignoredName = nullptr;
            if (e.op < Op::Structure) {
                if (payload_.valuesLeft < e.calls) DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
                payload_.valuesLeft -= e.calls;
                scalar(e, data, &ignoredValue, &ignoredName);
            } else {
                node(a.element, data, prevValue, prevIsCount, nullptr, &ignoredValue, &ignoredName);
            }
            data = advance(data, step);
            int d = static_cast<int>(a.dims) - 1;
            for (; d >= 0; --d) {
                if (idx[d] < ub[d]) {
                    ++idx[d];
                    break;
                }
                idx[d] = 0;
            }
            if (d < 0) break;
        }
    }

    const Layout& l_;
    PrintState& ps_;
    Payload payload_;
    char* out_;
    size_t size_;
};

}  // namespace

std::unique_ptr<Layout, LayoutDelete> compileLayout(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag,
                                                    PrintState& ps) {
    std::unique_ptr<Layout, LayoutDelete> layout(new Layout());
    try {
        Compiler c(dbg, ps, *layout);
        layout->root = c.compile(die, tag, 0, 0, false, false, true, 0, 0);
    } catch (...) {
        // Whatever the walk would report, it reports itself on every dump of the name.
        return nullptr;
    }
    return layout;
}

void printLayout(const Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps) {
    Printer p(layout, data, length, ps);
    unsigned long long value = NO_VALUE;
    const std::string* name = nullptr;
    try {
        p.node(layout.root, 0, NO_VALUE, false, nullptr, &value, &name);
    } catch (...) {
        ps.layoutSize = p.size();
        throw;
    }
    ps.layoutSize = p.size();
}

}  // namespace DumpStruct
