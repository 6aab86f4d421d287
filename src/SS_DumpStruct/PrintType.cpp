// Type printer: walks the DWARF type of a payload and appends one line per elementary value to
// the dump text ("path = value"), recursing through typedefs, structures, unions and arrays.
//
// Payload bytes are little-endian. A position in the payload is a byte offset that never exceeds
// the payload's length; every read first checks that its bytes lie wholly inside the payload.
// Bit fields follow the classic DWARF picture: `bitOffset` counts from the most significant bit of
// the storage unit (the member type's byte size), so the field's low bit sits
// 8 * size - bitSize - bitOffset bits above the unit's low bit.

#include <dwarf.h>
#include <libdwarf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "SS_DumpStruct/DumpStructInternal.h"

namespace DumpStruct {

namespace {

// Releases what libdwarf handed out when the scope ends, also when a value is thrown.
struct DieHolder {
    Dwarf_Debug dbg;
    Dwarf_Die die = nullptr;
    explicit DieHolder(Dwarf_Debug d) : dbg(d) {}
    ~DieHolder() {
        if (die) dwarf_dealloc(dbg, die, DW_DLA_DIE);
    }
    DieHolder(const DieHolder&) = delete;
    DieHolder& operator=(const DieHolder&) = delete;
    Dwarf_Die release() {
        Dwarf_Die d = die;
        die = nullptr;
        return d;
    }
};

struct AttrHolder {
    Dwarf_Debug dbg;
    Dwarf_Attribute attr = nullptr;
    explicit AttrHolder(Dwarf_Debug d) : dbg(d) {}
    ~AttrHolder() {
        if (attr) dwarf_dealloc(dbg, attr, DW_DLA_ATTR);
    }
    AttrHolder(const AttrHolder&) = delete;
    AttrHolder& operator=(const AttrHolder&) = delete;
};

struct NameHolder {
    Dwarf_Debug dbg;
    char* name = nullptr;
    explicit NameHolder(Dwarf_Debug d) : dbg(d) {}
    ~NameHolder() {
        if (name) dwarf_dealloc(dbg, name, DW_DLA_STRING);
    }
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;
};

// Appends to the dump. The buffer was reserved once for the dumper and is never let grow past
// that: a dump that would (hostile names, huge arrays) ends like data that ran out.
void put(std::string& buf, const char* s, size_t n) {
    if (buf.size() > OUTPUT_RESERVE || n > OUTPUT_RESERVE - buf.size()) {
        // What was printed so far is kept, ended by the STOP mark as when the data runs out.
        DUMP_FAIL(OUTPUT_FULL, OUTPUT_RESERVE);
    }
    buf.append(s, n);
}
void put(std::string& buf, const char* s) { put(buf, s, strlen(s)); }
void putIndent(std::string& buf, unsigned level) {
    static const char spaces[] = "                                                                ";
    for (unsigned long long n = 4ull * level; n > 0;) {
        size_t k = n < sizeof spaces - 1 ? static_cast<size_t>(n) : sizeof spaces - 1;
        put(buf, spaces, k);
        n -= k;
    }
}
template <typename... A>
void putf(std::string& buf, const char* fmt, A... args) {
    char tmp[96];
    int n = snprintf(tmp, sizeof tmp, fmt, args...);
    put(buf, tmp, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof tmp ? n : sizeof tmp - 1));
}

// The attribute `at` of `die`, or null when the DIE has none.
Dwarf_Attribute findAttr(Dwarf_Die die, Dwarf_Half at) {
    Dwarf_Attribute a = nullptr;
    Dwarf_Error err = nullptr;
    int res = dwarf_attr(die, at, &a, &err);
    if (res == DW_DLV_ERROR) DUMP_FAIL(ATTRIBUTE_READ_FAILED, dwarf_errmsg(err));
    return res == DW_DLV_OK ? a : nullptr;
}

// An unsigned constant. DWARF 5 abbreviations may hold it as DW_FORM_implicit_const, which
// dwarf_formudata of this libdwarf rejects and dwarf_formsdata reads.
unsigned long long readConstant(Dwarf_Attribute a) {
    Dwarf_Half form = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_whatform(a, &form, &err) == DW_DLV_ERROR) DUMP_FAIL(CONSTANT_FORM_FAILED, dwarf_errmsg(err));
    if (form == DW_FORM_implicit_const || form == DW_FORM_sdata) {
        Dwarf_Signed s = 0;
        if (dwarf_formsdata(a, &s, &err) == DW_DLV_ERROR) DUMP_FAIL(CONSTANT_SDATA_FAILED, dwarf_errmsg(err));
        return static_cast<unsigned long long>(s);
    }
    Dwarf_Unsigned u = 0;
    if (dwarf_formudata(a, &u, &err) == DW_DLV_ERROR) DUMP_FAIL(CONSTANT_UDATA_FAILED, dwarf_errmsg(err));
    return u;
}

// A signed constant. dwarf_formsdata sign-extends the dataN forms (clang writes a bit offset of -4
// as data8 0xFFFFFFFFFFFFFFFC) and refuses DW_FORM_udata, which can only hold a value >= 0.
long long readSignedConstant(Dwarf_Attribute a) {
    Dwarf_Half form = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_whatform(a, &form, &err) == DW_DLV_ERROR) DUMP_FAIL(SIGNED_CONSTANT_FORM_FAILED, dwarf_errmsg(err));
    if (form == DW_FORM_udata) {
        Dwarf_Unsigned u = 0;
        if (dwarf_formudata(a, &u, &err) == DW_DLV_ERROR) DUMP_FAIL(SIGNED_CONSTANT_UDATA_FAILED, dwarf_errmsg(err));
        return static_cast<long long>(u);
    }
    Dwarf_Signed v = 0;
    if (dwarf_formsdata(a, &v, &err) == DW_DLV_ERROR) DUMP_FAIL(SIGNED_CONSTANT_SDATA_FAILED, dwarf_errmsg(err));
    return v;
}

}  // namespace

// What the printer has read from the DIEs of an image, kept with the image's other state: every
// message of a kind walks the same types, and asking libdwarf for an attribute costs more than
// printing the value it describes. Entries are made only for reads that succeeded, so a damaged
// DIE reports its error on every dump; the cached DIEs go back when the image is released.
struct TypeCache {
    struct Constant {
        bool present;
        unsigned long long value;
    };
    struct TypeRef {
        Dwarf_Die die;  // null: no DW_AT_type
        Dwarf_Half tag;
    };
    struct Name {
        bool present;
        std::string text;
    };
    struct Child {
        Dwarf_Die die;
        Dwarf_Half tag;
    };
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
    std::unordered_map<uint64_t, Constant> constants;  // DIE offset << 16 | attribute
    std::unordered_map<Dwarf_Off, TypeRef> types;
    std::unordered_map<Dwarf_Off, Name> names;
    std::unordered_map<Dwarf_Off, std::vector<Child>> children;
    std::unordered_map<Dwarf_Off, Placement> placements;
    std::unordered_map<Dwarf_Off, unsigned long long> arraySizes;
    std::unordered_map<Dwarf_Off, Enumerator> enumerators;
    std::unordered_map<Dwarf_Off, bool> enumerationSigns;
};

namespace {

// The type cache of the image being printed, made by the image's first dump; its DIEs go back
// through that image's libdwarf handle.
TypeCache& cacheOf(PrintState& ps) {
    if (!ps.image->types) ps.image->types = {new TypeCache(), TypeCacheDelete{ps.image->dbg}};
    return *ps.image->types;
}

Dwarf_Off dieOffset(Dwarf_Die die) {
    Dwarf_Off off = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_dieoffset(die, &off, &err) == DW_DLV_ERROR) DUMP_FAIL(DIE_OFFSET_FAILED, dwarf_errmsg(err));
    return off;
}

// The constant attribute `at` of `die`; false when absent. A signed read hands back the
// two's complement of a negative value.
bool optionalConstant(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at, unsigned long long* out,
                      PrintState& ps, bool isSigned = false) {
    auto& constants = cacheOf(ps).constants;
    // Attribute codes stay below 0x4000: bit 15 tells the signed reading apart.
    const uint64_t key = static_cast<uint64_t>(dieOffset(die)) << 16 | at | (isSigned ? 0x8000u : 0u);
    auto it = constants.find(key);
    if (it == constants.end()) {
        TypeCache::Constant c{false, 0};
        AttrHolder a(dbg);
        a.attr = findAttr(die, at);
        if (a.attr) {
            c.value = isSigned ? static_cast<unsigned long long>(readSignedConstant(a.attr))
                               : readConstant(a.attr);
            c.present = true;
        }
        it = constants.emplace(key, c).first;
    }
    if (it->second.present) *out = it->second.value;
    return it->second.present;
}

// The DIE that `die`'s DW_AT_type names, with its tag; false when there is no DW_AT_type. The
// DIE belongs to the cache.
bool typeOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* out, Dwarf_Half* outTag, PrintState& ps) {
    auto& types = cacheOf(ps).types;
    const Dwarf_Off key = dieOffset(die);
    auto it = types.find(key);
    if (it == types.end()) {
        TypeCache::TypeRef r{nullptr, 0};
        AttrHolder a(dbg);
        a.attr = findAttr(die, DW_AT_type);
        if (a.attr) {
            Dwarf_Off off = 0;
            Dwarf_Error err = nullptr;
            if (dwarf_global_formref(a.attr, &off, &err) == DW_DLV_ERROR) DUMP_FAIL(TYPE_REFERENCE_FAILED, dwarf_errmsg(err));
            DieHolder target(dbg);
            int res = dwarf_offdie(dbg, off, &target.die, &err);
            if (res == DW_DLV_ERROR) DUMP_FAIL(TYPE_DIE_FAILED, dwarf_errmsg(err));
            if (res == DW_DLV_NO_ENTRY)
                DUMP_FAIL(TYPE_DIE_MISSING);
            if (dwarf_tag(target.die, &r.tag, &err) == DW_DLV_ERROR) DUMP_FAIL(TYPE_TAG_FAILED, dwarf_errmsg(err));
            r.die = target.release();
        }
        it = types.emplace(key, r).first;
    }
    if (!it->second.die) return false;
    *out = it->second.die;
    *outTag = it->second.tag;
    return true;
}

// The DIE's name, or null when it has none.
const std::string* dieName(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps) {
    auto& names = cacheOf(ps).names;
    const Dwarf_Off key = dieOffset(die);
    auto it = names.find(key);
    if (it == names.end()) {
        NameHolder n(dbg);
        Dwarf_Error err = nullptr;
        int res = dwarf_diename(die, &n.name, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(NAME_READ_FAILED, dwarf_errmsg(err));
        it = names.emplace(key, TypeCache::Name{res == DW_DLV_OK, res == DW_DLV_OK ? n.name : ""}).first;
    }
    return it->second.present ? &it->second.text : nullptr;
}

// The DIE's children in order, with their tags; the DIEs belong to the cache.
const std::vector<TypeCache::Child>& childrenOf(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps) {
    auto& children = cacheOf(ps).children;
    const Dwarf_Off key = dieOffset(die);
    auto it = children.find(key);
    if (it != children.end()) return it->second;
    std::vector<TypeCache::Child> list;
    struct Release {  // a failed walk gives back what it took
        Dwarf_Debug dbg;
        std::vector<TypeCache::Child>* list;
        ~Release() {
            if (list)
                for (auto& c : *list) dwarf_dealloc(dbg, c.die, DW_DLA_DIE);
        }
    } release{dbg, &list};
    Dwarf_Error err = nullptr;
    Dwarf_Die child = nullptr;
    int res = dwarf_child(die, &child, &err);
    while (res == DW_DLV_OK) {
        list.push_back({child, 0});
        if (dwarf_tag(child, &list.back().tag, &err) == DW_DLV_ERROR) DUMP_FAIL(CHILD_TAG_FAILED, dwarf_errmsg(err));
        Dwarf_Die next = nullptr;
        res = nextSibling(dbg, child, &next, &err, true, true);
        child = next;
    }
    if (res == DW_DLV_ERROR) DUMP_FAIL(CHILDREN_READ_FAILED, dwarf_errmsg(err));
    release.list = nullptr;
    return children.emplace(key, std::move(list)).first->second;
}

// Qualifiers show the value of the type they qualify.
bool isQualifier(Dwarf_Half tag) {
    return tag == DW_TAG_const_type || tag == DW_TAG_volatile_type ||
           tag == DW_TAG_restrict_type || tag == DW_TAG_atomic_type;
}

// Byte size of a type: DW_AT_byte_size, else 4 for address class 0x20, else for a pointer (clang
// never sizes one) the address size of its compilation unit, else 0.
unsigned long long ownByteSize(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, PrintState& ps) {
    unsigned long long size = 0;
    if (optionalConstant(dbg, die, DW_AT_byte_size, &size, ps)) return size;
    unsigned long long cls = 0;
    if (optionalConstant(dbg, die, DW_AT_address_class, &cls, ps)) {
        if (cls != 0x20) DUMP_FAIL(UNEXPECTED_ADDRESS_CLASS, static_cast<unsigned long>(cls));
        return 4;
    }
    if (tag != DW_TAG_pointer_type) return 0;
    Dwarf_Half addressSize = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_get_die_address_size(die, &addressSize, &err) == DW_DLV_ERROR) DUMP_FAIL(ADDRESS_SIZE_FAILED, dwarf_errmsg(err));
    return addressSize;
}

unsigned long long saturatingMul(unsigned long long a, unsigned long long b) {
    if (a != 0 && b > ~0ull / a) return ~0ull;
    return a * b;
}

// Byte size of a type as laid out in memory: typedefs and qualifiers are followed, and an array
// without DW_AT_byte_size (gcc never gives one) is its element size times its element count.
unsigned long long typeByteSize(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, PrintState& ps,
                                unsigned hops = 0) {
    if (hops > MAX_TYPE_DEPTH)
        DUMP_FAIL(SIZE_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
    if (tag == DW_TAG_typedef || isQualifier(tag)) {
        Dwarf_Die t = nullptr;
        Dwarf_Half tt = 0;
        if (!typeOf(dbg, die, &t, &tt, ps)) return 0;
        return typeByteSize(dbg, t, tt, ps, hops + 1);
    }
    unsigned long long size = ownByteSize(dbg, die, tag, ps);
    if (size != 0 || tag != DW_TAG_array_type) return size;
    auto& sizes = cacheOf(ps).arraySizes;
    const Dwarf_Off key = dieOffset(die);
    auto it = sizes.find(key);
    if (it != sizes.end()) return it->second;
    Dwarf_Die elem = nullptr;
    Dwarf_Half et = 0;
    if (!typeOf(dbg, die, &elem, &et, ps)) return 0;
    unsigned long long total = typeByteSize(dbg, elem, et, ps, hops + 1);
    unsigned n = 0;
    for (const auto& dim : childrenOf(dbg, die, ps)) {
        if (n++ > 5) break;
        unsigned long long ub = 0, count = 0;
        if (optionalConstant(dbg, dim.die, DW_AT_upper_bound, &ub, ps))
            total = saturatingMul(total, ub == ~0ull ? ~0ull : ub + 1);
        else if (optionalConstant(dbg, dim.die, DW_AT_count, &count, ps))
            total = saturatingMul(total, count);
    }
    sizes.emplace(key, total);
    return total;
}

uint64_t advance(uint64_t pos, unsigned long long by, const Payload& end) {
    return by > end.length - pos ? end.length : pos + by;
}

bool printable(long long v) { return v >= 0x20 && v <= 0x7E; }

enum IntKind { K_UNSIGNED, K_SIGNED, K_BOOL, K_UCHAR, K_SCHAR, K_ENUM };

long long signExtend(unsigned long long v, unsigned bits) {
    if (bits == 0 || bits >= 64) return static_cast<long long>(v);
    unsigned long long sign = 1ull << (bits - 1);
    v &= (sign << 1) - 1;
    return static_cast<long long>((v ^ sign) - sign);
}

// The storage unit of `nofBytes` bytes at `data` as readIntegerFromMemory reads it, except that a
// bit field reads only the bytes that hold it (the others stay 0): the unit of a field near the
// end of a structure may reach past the payload although the field itself does not.
unsigned long long readStorageUnit(uint64_t data, unsigned nofBytes, unsigned bitOffset,
                                   unsigned bitSize, const Payload& end) {
    const unsigned long long unitBits = 8ull * nofBytes;
    if (nofBytes < 1 || nofBytes > 8 || bitSize == 0 || bitSize >= unitBits ||
        bitOffset > unitBits - bitSize)
        return readIntegerFromMemory(data, nofBytes, end);
    const unsigned low = static_cast<unsigned>(unitBits - bitSize - bitOffset);
    const unsigned first = low / 8, last = (low + bitSize - 1) / 8;
    return readIntegerFromMemory(data + first, last - first + 1, end) << (8 * first);
}

// The value of an integer-like storage unit `raw` of `nofBytes` bytes, or of the bit field
// (`bitOffset`, `bitSize`) inside it; signed kinds come back sign-extended to 64 bits.
unsigned long long extractValue(unsigned long long raw, unsigned nofBytes, unsigned bitOffset,
                                unsigned bitSize, IntKind kind) {
    const unsigned unitBits = 8 * nofBytes;
    const bool bitField = bitSize < unitBits;
    if (!bitField) {
        switch (kind) {
        case K_UNSIGNED: return raw;
        case K_SIGNED: return static_cast<unsigned long long>(signExtend(raw, unitBits));
        case K_BOOL: return raw != 0;
        case K_UCHAR: return raw & 0xFF;
        case K_SCHAR: return static_cast<unsigned long long>(signExtend(raw & 0xFF, 8));
        case K_ENUM: return static_cast<unsigned long long>(signExtend(raw & 0xFFFFFFFFull, 32));
        }
    }
    if (bitOffset > unitBits - bitSize)
        DUMP_FAIL(BIT_FIELD_OUTSIDE_UNIT, bitOffset, bitSize, nofBytes);
    const unsigned s = unitBits - bitSize - bitOffset;
    const unsigned long long mask = (1ull << bitSize) - 1;  // bitSize < unitBits <= 64
    switch (kind) {
    case K_UNSIGNED: return (raw >> s) & mask;
    case K_SIGNED:
        return static_cast<unsigned long long>(signExtend((raw >> s) & mask, bitSize));
    case K_BOOL: return ((raw >> s) & mask) != 0;
    case K_UCHAR: return ((raw & 0xFF) >> s) & mask;
    case K_SCHAR: {
        unsigned long long c = static_cast<unsigned long long>(signExtend(raw & 0xFF, 8));
        return static_cast<unsigned long long>(signExtend((s < 64 ? c >> s : 0) & mask, bitSize));
    }
    case K_ENUM: {
        unsigned long long e = static_cast<unsigned long long>(signExtend(raw & 0xFFFFFFFFull, 32));
        return static_cast<unsigned long long>(signExtend((s < 64 ? e >> s : 0) & mask, bitSize));
    }
    }
    return 0;
}

void printBaseType(Dwarf_Debug dbg, Dwarf_Die die, uint64_t data, unsigned nofBytes,
                   unsigned bitOffset, unsigned bitSize, unsigned long long* value, Payload& end,
                   PrintState& ps) {
    unsigned long long encoding = 0;
    if (!optionalConstant(dbg, die, DW_AT_encoding, &encoding, ps))
        DUMP_FAIL(ENCODING_MISSING);
    const int width = static_cast<int>(2 * nofBytes);
    switch (encoding) {
    case DW_ATE_float: {
        long double f = readFloatingPointFromMemory(data, nofBytes, end);
        putf(ps.buf, " = %Lg\n", f);
        return;
    }
    case DW_ATE_boolean: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        put(ps.buf, extractValue(raw, nofBytes, bitOffset, bitSize, K_BOOL) ? " = true\n" : " = false\n");
        return;
    }
    case DW_ATE_signed: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_SIGNED);
        putf(ps.buf, " = %lld\n", static_cast<long long>(v));
        if (value) *value = v;
        return;
    }
    case DW_ATE_signed_char: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        long long v = static_cast<long long>(extractValue(raw, nofBytes, bitOffset, bitSize, K_SCHAR));
        if (printable(v))
            putf(ps.buf, " = %lld = '%c'\n", v, static_cast<int>(v));
        else
            putf(ps.buf, " = %lld\n", v);
        if (value) *value = static_cast<unsigned long long>(v);
        return;
    }
    case DW_ATE_unsigned: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_UNSIGNED);
        putf(ps.buf, " = 0x%0*llX = %llu\n", width, v, v);
        if (value) *value = v;
        return;
    }
    case DW_ATE_unsigned_char: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_UCHAR);
        if (printable(static_cast<long long>(v)))
            putf(ps.buf, " = 0x%0*llX = %llu = '%c'\n", width, v, v, static_cast<int>(v));
        else
            putf(ps.buf, " = 0x%0*llX = %llu\n", width, v, v);
        if (value) *value = v;
        return;
    }
    default:
        DUMP_FAIL(UNEXPECTED_ENCODING, static_cast<unsigned long>(encoding));
    }
}

// An enumerator's DW_AT_const_value. The dataN forms hold a bit pattern of N bytes, which
// dwarf_formsdata sign-extends: gcc writes an unsigned enumerator 200 as data1 0xC8 and
// 0x80000001 as data4, clang writes every enumerator >= 0 as udata, which dwarf_formsdata refuses.
TypeCache::Enumerator readEnumerator(Dwarf_Debug dbg, Dwarf_Die die) {
    TypeCache::Enumerator e{false, 0, 64, false};
    AttrHolder a(dbg);
    a.attr = findAttr(die, DW_AT_const_value);
    if (!a.attr) return e;
    Dwarf_Half form = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_whatform(a.attr, &form, &err) == DW_DLV_ERROR) DUMP_FAIL(ENUMERATOR_FORM_FAILED, dwarf_errmsg(err));
    e.present = true;
    if (form == DW_FORM_udata) {
        Dwarf_Unsigned u = 0;
        if (dwarf_formudata(a.attr, &u, &err) == DW_DLV_ERROR) DUMP_FAIL(ENUMERATOR_UDATA_FAILED, dwarf_errmsg(err));
        e.value = static_cast<long long>(u);
        return e;
    }
    Dwarf_Signed c = 0;
    if (dwarf_formsdata(a.attr, &c, &err) == DW_DLV_ERROR) DUMP_FAIL(ENUMERATOR_SDATA_FAILED, dwarf_errmsg(err));
    e.value = c;
    e.bits = form == DW_FORM_data1 ? 8u : form == DW_FORM_data2 ? 16u : form == DW_FORM_data4 ? 32u : 64u;
    // Only a signed form (or a full 64-bit pattern) says that the value is below 0.
    e.negative = c < 0 && e.bits == 64;
    return e;
}

const TypeCache::Enumerator& enumeratorOf(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps) {
    auto& enumerators = cacheOf(ps).enumerators;
    const Dwarf_Off key = dieOffset(die);
    auto it = enumerators.find(key);
    if (it == enumerators.end()) it = enumerators.emplace(key, readEnumerator(dbg, die)).first;
    return it->second;
}

bool isSignedEncoding(unsigned long long encoding) {
    return encoding == DW_ATE_signed || encoding == DW_ATE_signed_char;
}

// Whether the values of an enumeration are signed: it has a negative enumerator, or its
// underlying type (DW_AT_type, else gcc's DW_AT_encoding on the enumeration) is signed.
bool enumerationIsSigned(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps) {
    auto& signs = cacheOf(ps).enumerationSigns;
    const Dwarf_Off key = dieOffset(die);
    auto it = signs.find(key);
    if (it != signs.end()) return it->second;
    bool isSigned = false;
    for (const auto& child : childrenOf(dbg, die, ps))
        if (child.tag == DW_TAG_enumerator && enumeratorOf(dbg, child.die, ps).negative) isSigned = true;
    unsigned long long encoding = 0;
    Dwarf_Die type = nullptr;
    Dwarf_Half typeTag = 0;
    Dwarf_Die at = die;
    for (unsigned hops = 0; !isSigned && typeOf(dbg, at, &type, &typeTag, ps); ++hops) {
        if (hops > MAX_TYPE_DEPTH)
            DUMP_FAIL(ENUMERATION_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
        at = type;
        if (typeTag == DW_TAG_base_type) {
            isSigned = optionalConstant(dbg, at, DW_AT_encoding, &encoding, ps) && isSignedEncoding(encoding);
            break;
        }
        if (typeTag != DW_TAG_typedef && !isQualifier(typeTag)) break;
    }
    if (!isSigned && at == die && optionalConstant(dbg, die, DW_AT_encoding, &encoding, ps))
        isSigned = isSignedEncoding(encoding);
    signs.emplace(key, isSigned);
    return isSigned;
}

void printEnumeration(Dwarf_Debug dbg, Dwarf_Die die, uint64_t data, unsigned nofBytes,
                      unsigned bitOffset, unsigned bitSize, unsigned long long* value,
                      std::string* enumeratorName, Payload& end, PrintState& ps) {
    unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
    // One-, two- and four-byte enumerations carry their own sign (a short enumeration holding
    // -2 stores 0xFE; one whose largest enumerator is 200 stores 200 the same way); other sizes
    // keep the low 32 bits as a signed number.
    IntKind kind = K_ENUM;
    if (nofBytes == 1 || nofBytes == 2 || nofBytes == 4)
        kind = enumerationIsSigned(dbg, die, ps) ? K_SIGNED : K_UNSIGNED;
    const long long v = static_cast<long long>(extractValue(raw, nofBytes, bitOffset, bitSize, kind));
    putf(ps.buf, " = %lld = ", v);
    if (value) *value = static_cast<unsigned long long>(v);

    for (const auto& child : childrenOf(dbg, die, ps)) {
        const TypeCache::Enumerator& e = enumeratorOf(dbg, child.die, ps);
        if (!e.present) DUMP_FAIL(ENUMERATOR_VALUE_MISSING);
        // A dataN pattern matches both as the signed and as the unsigned number it may stand for.
        const unsigned long long zext = e.bits < 64 ? static_cast<unsigned long long>(e.value) & ((1ull << e.bits) - 1)
                                                    : static_cast<unsigned long long>(e.value);
        if (e.value == v || static_cast<long long>(zext) == v) {
            const std::string* name = dieName(dbg, child.die, ps);
            if (!name) DUMP_FAIL(ENUMERATOR_NAME_MISSING);
            put(ps.buf, name->data(), name->size());
            put(ps.buf, "\n", 1);
            if (enumeratorName) enumeratorName->assign(*name);
            return;
        }
    }
    put(ps.buf, "?\n", 2);
}

// Byte offset, bit offset and bit size of a member, in the classic (DWARF 2-4) terms. DWARF 3+
// gives the location as a constant, DWARF 2 as an expression (DW_OP_plus_uconst N). A bit field
// is placed from its first bit on little-endian targets: DWARF 5 gives that as
// DW_AT_data_bit_offset, DWARF 2-4 as DW_AT_bit_offset inside the member's storage unit.
void computeMemberPlacement(Dwarf_Debug dbg, Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag,
                            unsigned long long* offset, unsigned* bitOffset, unsigned* bitSize,
                     PrintState& ps) {
    *offset = 0;
    {
        AttrHolder a(dbg);
        a.attr = findAttr(member, DW_AT_data_member_location);
        if (a.attr) {
            Dwarf_Half form = 0;
            Dwarf_Error err = nullptr;
            if (dwarf_whatform(a.attr, &form, &err) == DW_DLV_ERROR) DUMP_FAIL(MEMBER_LOCATION_FORM_FAILED, dwarf_errmsg(err));
            switch (form) {
            case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4: case DW_FORM_data8:
            case DW_FORM_udata: case DW_FORM_sdata: case DW_FORM_implicit_const:
                *offset = readConstant(a.attr);
                break;
            default: {
                Dwarf_Locdesc* llbuf = nullptr;
                Dwarf_Signed count = 0;
                if (dwarf_loclist(a.attr, &llbuf, &count, &err) == DW_DLV_ERROR) DUMP_FAIL(MEMBER_LOCATION_EXPRESSION_FAILED, dwarf_errmsg(err));
                if (llbuf) {
                    if (llbuf->ld_cents > 0 && llbuf->ld_s) *offset = llbuf->ld_s[0].lr_number;
                    dwarf_dealloc(dbg, llbuf->ld_s, DW_DLA_LOC_BLOCK);
                    dwarf_dealloc(dbg, llbuf, DW_DLA_LOCDESC);
                }
            }
            }
        }
    }
    // Both pictures become one: the field's first bit counted from the member location.
    unsigned long long bs = 0, bo = 0, rawBitOffset = 0, dataBitOffset = 0;
    optionalConstant(dbg, member, DW_AT_bit_size, &bs, ps);
    bool haveBitPosition = false;
    if (bs != 0 && optionalConstant(dbg, member, DW_AT_bit_offset, &rawBitOffset, ps, true)) {
        // Classic: counted from the most significant bit of the storage unit at the member
        // location. It is negative when the field reaches past that unit (packed long long).
        unsigned long long unit = 0;
        if (!optionalConstant(dbg, member, DW_AT_byte_size, &unit, ps)) unit = typeByteSize(dbg, type, typeTag, ps);
        const long long signedBitOffset = static_cast<long long>(rawBitOffset);
        // Kept far from the limits of the arithmetic below; no honest offset comes near them.
        const long long low = signedBitOffset < -(1ll << 40) || signedBitOffset > (1ll << 40)
                                  ? -1
                                  : static_cast<long long>(8 * (unit > 8 ? 8 : unit)) - signedBitOffset -
                                        static_cast<long long>(bs > 64 ? 64 : bs);
        if (low < 0) DUMP_FAIL(BIT_OFFSET_OUTSIDE_UNIT, static_cast<long long>(rawBitOffset), bs);
        dataBitOffset = static_cast<unsigned long long>(low);
        haveBitPosition = true;
    } else if (optionalConstant(dbg, member, DW_AT_data_bit_offset, &dataBitOffset, ps)) {
        haveBitPosition = true;
    }
    if (haveBitPosition) {
        if (bs == 0) {
            *offset += dataBitOffset / 8;
        } else {
            // The unit the printer reads: the member type's size, aligned when the field fits
            // in such a unit, else starting at the field's first byte.
            unsigned long long unit = typeByteSize(dbg, type, typeTag, ps);
            unsigned long long unitBits = 8 * unit;
            if (unit == 0 || unit > 8 || bs >= unitBits) {
                *offset += dataBitOffset / 8;
                bo = dataBitOffset % 8;
            } else {
                unsigned long long unitByte = dataBitOffset / unitBits * unit;
                unsigned long long rel = dataBitOffset - 8 * unitByte;
                if (rel + bs > unitBits) {  // straddles an aligned unit (packed structures)
                    unitByte = dataBitOffset / 8;
                    rel = dataBitOffset % 8;
                }
                *offset += unitByte;
                bo = rel + bs <= unitBits ? unitBits - rel - bs : unitBits;
            }
        }
    }
    *bitOffset = bo > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(bo);
    *bitSize = bs > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(bs);
}

void memberPlacement(Dwarf_Debug dbg, Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag,
                     unsigned long long* offset, unsigned* bitOffset, unsigned* bitSize,
                     PrintState& ps) {
    auto& placements = cacheOf(ps).placements;
    const Dwarf_Off key = dieOffset(member);
    auto it = placements.find(key);
    if (it == placements.end()) {
        TypeCache::Placement p{0, 0, 0};
        computeMemberPlacement(dbg, member, type, typeTag, &p.offset, &p.bitOffset, &p.bitSize, ps);
        it = placements.emplace(key, p).first;
    }
    *offset = it->second.offset;
    *bitOffset = it->second.bitOffset;
    *bitSize = it->second.bitSize;
}

unsigned long long printStructure(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, uint64_t data,
                                  unsigned long long byteSize,
                                  const std::string* previousEnumeratorName, bool nameWritten,
                                  Payload& end, PrintState& ps, unsigned level) {
    if (nameWritten) put(ps.buf, " = \n");
    putIndent(ps.buf, level);
    put(ps.buf, "{\n", 2);

    const bool discriminated = tag == DW_TAG_union_type && previousEnumeratorName &&
                               previousEnumeratorName->compare(0, 6, "EDiscU") == 0;
    unsigned long long prevValue = NO_VALUE;
    bool prevIsCount = false;
    // Enumerator names handed from member to member, a pair per nesting depth (the members of a
    // member hand theirs on a level below); the dumper keeps them, so that long names do not
    // allocate on every dump.
    std::string& prevEnum = ps.enumNames[0][end.depth];
    std::string& memberEnum = ps.enumNames[1][end.depth];
    prevEnum.clear();

    const auto& children = childrenOf(dbg, die, ps);
    for (size_t i = 0; i < children.size(); ++i) {
        const TypeCache::Child& child = children[i];
        bool print = child.tag == DW_TAG_member || child.tag == DW_TAG_inheritance;
        if (print) {
            Dwarf_Die type = nullptr;
            Dwarf_Half typeTag = 0;
            if (!typeOf(dbg, child.die, &type, &typeTag, ps))
                DUMP_FAIL(MEMBER_TYPE_MISSING);
            unsigned long long offset = 0;
            unsigned bitOffset = 0, bitSize = 0;
            memberPlacement(dbg, child.die, type, typeTag, &offset, &bitOffset, &bitSize, ps);

            const std::string* name = dieName(dbg, child.die, ps);
            bool nameShown = false;
            if (name) {
                if (name->compare(0, 2, "__") == 0) {
                    print = false;
                } else if (discriminated && previousEnumeratorName->find(*name) == std::string::npos) {
                    print = false;
                } else if (name->find('$') == std::string::npos) {
                    putIndent(ps.buf, level + 1);
                    put(ps.buf, name->data(), name->size());
                    nameShown = true;
                }
            }
            if (print) {
                const bool isLastMember = i + 1 == children.size() || children[i + 1].tag != DW_TAG_member;
                unsigned long long memberValue = NO_VALUE;
                memberEnum.clear();
                recursivelyPrintType(dbg, type, typeTag, advance(data, offset, end), bitOffset,
                                     bitSize, &memberValue, &memberEnum, &prevEnum, prevValue,
                                     prevIsCount, isLastMember, nameShown, end, ps, level + 1);
                prevValue = memberValue;
                prevIsCount = false;
                if (typeTag == DW_TAG_typedef) {
                    const std::string* typeName = dieName(dbg, type, ps);
                    prevIsCount = typeName && *typeName == "TNumberOfItems";
                }
                prevEnum.swap(memberEnum);
            }
        }
        if (!print) {  // skipped children hand nothing on to the member after them
            prevValue = NO_VALUE;
            prevIsCount = false;
            prevEnum.clear();
        }
    }
    putIndent(ps.buf, level);
    put(ps.buf, "}\n", 2);
    return byteSize;
}

// Arrays of more than MAX_DIMENSIONS dimensions (DumpStructInternal.h, shared with the compiled
// layouts) are refused.

// Every element prints on a line of its own: the text before the array's value (its prefix, kept
// by the dumper per nesting depth so that printing allocates nothing), then the indexes.
unsigned long long printArray(Dwarf_Debug dbg, Dwarf_Die die, uint64_t data,
                              unsigned long long previousValue, bool previousIsNumberOfItems,
                              bool isLastMember, Payload& end, PrintState& ps, unsigned level) {
    Dwarf_Die elem = nullptr;
    Dwarf_Half elemTag = 0;
    if (!typeOf(dbg, die, &elem, &elemTag, ps))
        DUMP_FAIL(ELEMENT_TYPE_MISSING);

    unsigned long long ub[MAX_DIMENSIONS] = {};
    bool empty = false;  // a dimension with DW_AT_count 0
    unsigned dims = 0;
    const auto& subranges = childrenOf(dbg, die, ps);
    if (subranges.empty()) DUMP_FAIL(SUBRANGE_MISSING);
    for (const auto& dim : subranges) {
        if (dims == MAX_DIMENSIONS) DUMP_FAIL(TOO_MANY_DIMENSIONS);
        unsigned long long count = 0;
        if (!optionalConstant(dbg, dim.die, DW_AT_upper_bound, &ub[dims], ps)) {
            if (!optionalConstant(dbg, dim.die, DW_AT_count, &count, ps))
                DUMP_FAIL(BOUND_MISSING);
            if (count == 0) empty = true;
            ub[dims] = count - 1;
        }
        ++dims;
    }

    // gcc gives array types no byte size; the laid-out size steps arrays of arrays correctly.
    const unsigned long long byteSize = typeByteSize(dbg, die, DW_TAG_array_type, ps);

    std::string& prefix = ps.prefix[end.depth];
    size_t nl = ps.buf.rfind('\n');
    size_t from = nl == std::string::npos ? 0 : nl + 1;
    prefix.assign(ps.buf, from, std::string::npos);
    ps.buf.resize(from);

    if (dims == 1 && previousValue != NO_VALUE) {
        const unsigned long long n = previousValue;
        if (ub[0] == 0 && level == 1 && isLastMember) {
            if (n == 0) return byteSize;
            ub[0] = n - 1;
        } else if (previousIsNumberOfItems) {
            if (n == 0) return byteSize;
            if (n <= ub[0] || ub[0] == 0) ub[0] = n - 1;
        }
    }
    if (empty) return byteSize;

    unsigned long long idx[MAX_DIMENSIONS] = {};
    for (;;) {
        put(ps.buf, prefix.data(), prefix.size());
        for (unsigned d = 0; d < dims; ++d) putf(ps.buf, "[%llu]", idx[d]);
        unsigned long long size =
            recursivelyPrintType(dbg, elem, elemTag, data, 0, 0, nullptr, nullptr, nullptr,
                                 previousValue, previousIsNumberOfItems, isLastMember, true, end,
                                 ps, level);
        data = advance(data, size, end);
        int d = static_cast<int>(dims) - 1;
        for (; d >= 0; --d) {
            if (idx[d] < ub[d]) {
                ++idx[d];
                break;
            }
            idx[d] = 0;
        }
        if (d < 0) break;
    }
    return byteSize;
}

}  // namespace

unsigned long long readIntegerFromMemory(uint64_t data, unsigned nofBytes, const Payload& end) {
    if (nofBytes < 1 || nofBytes > 8)
        DUMP_FAIL(INTEGER_SIZE_UNEXPECTED, nofBytes, static_cast<unsigned>(sizeof(uint64_t)));
    if (data > end.length || nofBytes > end.length - data) throw EXC_STOP;
    unsigned long long v = 0;
    for (unsigned i = 0; i < nofBytes; ++i)
        v |= static_cast<unsigned long long>(end.base[data + i]) << (8 * i);
    return v;
}

long double readFloatingPointFromMemory(uint64_t data, unsigned nofBytes, const Payload& end) {
    if (data > end.length || nofBytes > end.length - data) throw EXC_STOP;
    const unsigned char* p = end.base + data;
    switch (nofBytes) {
    case 4: {
        uint32_t bits = 0;
        for (unsigned i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(p[i]) << (8 * i);
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 8: {
        uint64_t bits = 0;
        for (unsigned i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 12: {
        // x87 extended: 64-bit significand with explicit integer bit, 15-bit exponent, sign.
        uint64_t mant = 0;
        for (unsigned i = 0; i < 8; ++i) mant |= static_cast<uint64_t>(p[i]) << (8 * i);
        unsigned se = p[8] | (p[9] << 8);
        bool negative = (se & 0x8000) != 0;
        int exp = se & 0x7FFF;
        long double v;
        if (exp == 0x7FFF)
            v = (mant << 1) == 0 ? HUGE_VALL : NAN;
        else
            v = ldexpl(static_cast<long double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
        return negative ? -v : v;
    }
    default:
        DUMP_FAIL(FLOAT_SIZE_UNEXPECTED, nofBytes);
    }
}

unsigned long long recursivelyPrintType(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag,
                                        uint64_t data, unsigned bitOffset, unsigned bitSize,
                                        unsigned long long* value, std::string* enumeratorName,
                                        const std::string* previousEnumeratorName,
                                        unsigned long long previousValue,
                                        bool previousIsNumberOfItems, bool isLastMember,
                                        bool nameWritten, Payload& end, PrintState& ps,
                                        unsigned level) {
    if (value) *value = NO_VALUE;
    if (end.depth >= MAX_TYPE_DEPTH)
        DUMP_FAIL(TYPE_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
    if (end.valuesLeft == 0) {
        // What was printed so far is kept, ended by the STOP mark as when the data runs out.
        DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
    }
    --end.valuesLeft;
    struct DepthGuard {
        Payload& p;
        explicit DepthGuard(Payload& q) : p(q) { ++p.depth; }
        ~DepthGuard() { --p.depth; }
    } depthGuard(end);

    if (tag == DW_TAG_typedef || isQualifier(tag)) {
        Dwarf_Die target = nullptr;
        Dwarf_Half targetTag = 0;
        if (typeOf(dbg, die, &target, &targetTag, ps))
            return recursivelyPrintType(dbg, target, targetTag, data, bitOffset, bitSize, value,
                                        enumeratorName, previousEnumeratorName, previousValue,
                                        previousIsNumberOfItems, isLastMember, nameWritten, end,
                                        ps, level);
        if (tag == DW_TAG_typedef) DUMP_FAIL(TYPEDEF_TARGET_MISSING);
        // a qualified void keeps the structure form
    }

    const unsigned long long byteSize = ownByteSize(dbg, die, tag, ps);
    if (bitSize == 0 || bitSize > 8 * byteSize) bitSize = static_cast<unsigned>(8 * byteSize);
    const unsigned nofBytes = byteSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(byteSize);

    switch (tag) {
    case DW_TAG_array_type:
        return printArray(dbg, die, data, previousValue, previousIsNumberOfItems, isLastMember, end,
                          ps, level);
    case DW_TAG_enumeration_type:
        printEnumeration(dbg, die, data, nofBytes, bitOffset, bitSize, value, enumeratorName, end, ps);
        return byteSize;
    case DW_TAG_pointer_type: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_UNSIGNED);
        putf(ps.buf, " = 0x%0*llX\n", static_cast<int>(2 * nofBytes), v);
        if (value) *value = v;
        return byteSize;
    }
    case DW_TAG_base_type:
        printBaseType(dbg, die, data, nofBytes, bitOffset, bitSize, value, end, ps);
        return byteSize;
    default:
        return printStructure(dbg, die, tag, data, byteSize, previousEnumeratorName, nameWritten,
                              end, ps, level);
    }
}

void TypeCacheDelete::operator()(TypeCache* cache) const {
    for (auto& t : cache->types)
        if (t.second.die) dwarf_dealloc(dbg, t.second.die, DW_DLA_DIE);
    for (auto& list : cache->children)
        for (auto& c : list.second) dwarf_dealloc(dbg, c.die, DW_DLA_DIE);
    delete cache;
}

bool TypeReads::typeOfDie(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Die* out, Dwarf_Half* outTag, PrintState& ps) {
    return typeOf(dbg, die, out, outTag, ps);
}

const std::string* TypeReads::nameOfDie(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps) {
    return dieName(dbg, die, ps);
}

void TypeReads::childrenOfDie(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps, std::vector<Child>& out) {
    out.clear();
    for (const TypeCache::Child& c : childrenOf(dbg, die, ps)) out.push_back({c.die, c.tag});
}

bool TypeReads::constantOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at, unsigned long long* out,
                           PrintState& ps) {
    return optionalConstant(dbg, die, at, out, ps);
}

unsigned long long TypeReads::byteSizeOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, PrintState& ps) {
    return ownByteSize(dbg, die, tag, ps);
}

unsigned long long TypeReads::laidOutSizeOf(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half tag, PrintState& ps) {
    return typeByteSize(dbg, die, tag, ps);
}

void TypeReads::placementOf(Dwarf_Debug dbg, Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag,
                            unsigned long long* offset, unsigned* bitOffset, unsigned* bitSize,
                            PrintState& ps) {
    memberPlacement(dbg, member, type, typeTag, offset, bitOffset, bitSize, ps);
}

bool TypeReads::isSignedEnumeration(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps) {
    return enumerationIsSigned(dbg, die, ps);
}

bool TypeReads::enumeratorOfDie(Dwarf_Debug dbg, Dwarf_Die die, PrintState& ps, long long* value,
                                unsigned* bits) {
    const TypeCache::Enumerator& e = enumeratorOf(dbg, die, ps);
    *value = e.value;
    *bits = e.bits;
    return e.present;
}

bool TypeReads::isQualifierTag(Dwarf_Half tag) { return isQualifier(tag); }

}  // namespace DumpStruct
