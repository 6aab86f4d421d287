#include "struct_dump/die_reads.h"

#include <dwarf.h>

#include <unordered_map>

namespace DumpStruct {

namespace {

// Releases what libdwarf handed out when the scope ends, also when a report is thrown.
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

// A DIE's key in the cache: its offset in its section, and which section (DWARF 4 type units lie
// in .debug_types, whose offsets start at 0 again).
Dwarf_Off dieOffset(Dwarf_Die die) {
    Dwarf_Off off = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_dieoffset(die, &off, &err) == DW_DLV_ERROR) DUMP_FAIL(DIE_OFFSET_FAILED, dwarf_errmsg(err));
    return off << 1 | (dwarf_get_die_infotypes_flag(die) ? 0u : 1u);
}

// The type DIE of the type unit that `attr` (DW_FORM_ref_sig8) names by its signature.
Dwarf_Die typeBySignature(Dwarf_Debug dbg, Dwarf_Attribute attr) {
    Dwarf_Sig8 sig;
    Dwarf_Error err = nullptr;
    if (dwarf_formsig8(attr, &sig, &err) == DW_DLV_ERROR) DUMP_FAIL(TYPE_SIGNATURE_FAILED, dwarf_errmsg(err));
    Dwarf_Die die = nullptr;
    Dwarf_Bool isInfo = 0;
    const int res = dwarf_find_die_given_sig8(dbg, &sig, &die, &isInfo, &err);
    if (res == DW_DLV_ERROR) DUMP_FAIL(TYPE_SIGNATURE_FAILED, dwarf_errmsg(err));
    if (res == DW_DLV_NO_ENTRY) {
        unsigned long long value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | static_cast<unsigned char>(sig.signature[i]);
        DUMP_FAIL(TYPE_SIGNATURE_UNKNOWN, value);
    }
    return die;
}

unsigned long long saturatingMul(unsigned long long a, unsigned long long b) {
    if (a != 0 && b > ~0ull / a) return ~0ull;
    return a * b;
}

bool isSignedEncoding(unsigned long long encoding) {
    return encoding == DW_ATE_signed || encoding == DW_ATE_signed_char;
}

// An enumerator's DW_AT_const_value. The dataN forms hold a bit pattern of N bytes, which
// dwarf_formsdata sign-extends: gcc writes an unsigned enumerator 200 as data1 0xC8 and
// 0x80000001 as data4, clang writes every enumerator >= 0 as udata, which dwarf_formsdata refuses.
DieReads::Enumerator readEnumerator(Dwarf_Debug dbg, Dwarf_Die die) {
    DieReads::Enumerator e{false, 0, 64, false};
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

}  // namespace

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
    std::unordered_map<uint64_t, Constant> constants;  // DIE key << 16 | attribute
    std::unordered_map<Dwarf_Off, TypeRef> types;
    std::unordered_map<Dwarf_Off, Name> names;
    std::unordered_map<Dwarf_Off, std::vector<DieReads::Child>> children;
    std::unordered_map<Dwarf_Off, DieReads::Placement> placements;
    std::unordered_map<Dwarf_Off, unsigned long long> arraySizes;
    std::unordered_map<Dwarf_Off, DieReads::Enumerator> enumerators;
    std::unordered_map<Dwarf_Off, bool> enumerationSigns;
};

void TypeCacheDelete::operator()(TypeCache* cache) const {
    for (auto& t : cache->types)
        if (t.second.die) dwarf_dealloc(dbg, t.second.die, DW_DLA_DIE);
    for (auto& list : cache->children)
        for (auto& c : list.second) dwarf_dealloc(dbg, c.die, DW_DLA_DIE);
    delete cache;
}

// The image's cache is made by its first read; its DIEs go back through that image's handle.
DieReads::DieReads(ExecutableRelatedData& image)
    : dbg_(image.dbg),
      cache_(image.types ? *image.types
                         : *(image.types = {new TypeCache(), TypeCacheDelete{image.dbg}})) {}

bool DieReads::isQualifier(Dwarf_Half tag) {
    return tag == DW_TAG_const_type || tag == DW_TAG_volatile_type || tag == DW_TAG_restrict_type ||
           tag == DW_TAG_atomic_type;
}

// A signed read hands back the two's complement of a negative value.
bool DieReads::optionalConstant(Dwarf_Die die, Dwarf_Half at, unsigned long long* out, bool isSigned) {
    auto& constants = cache_.constants;
    // Attribute codes stay below 0x4000: bit 15 tells the signed reading apart.
    const uint64_t key = static_cast<uint64_t>(dieOffset(die)) << 16 | at | (isSigned ? 0x8000u : 0u);
    auto it = constants.find(key);
    if (it == constants.end()) {
        TypeCache::Constant c{false, 0};
        AttrHolder a(dbg_);
        a.attr = findAttr(die, at);
        if (a.attr) {
            c.value = isSigned ? static_cast<unsigned long long>(readSignedConstant(a.attr)) : readConstant(a.attr);
            c.present = true;
        }
        it = constants.emplace(key, c).first;
    }
    if (it->second.present) *out = it->second.value;
    return it->second.present;
}

bool DieReads::constant(Dwarf_Die die, Dwarf_Half at, unsigned long long* out) {
    return optionalConstant(die, at, out, false);
}

bool DieReads::typeOf(Dwarf_Die die, Dwarf_Die* out, Dwarf_Half* outTag) {
    auto& types = cache_.types;
    const Dwarf_Off key = dieOffset(die);
    auto it = types.find(key);
    if (it == types.end()) {
        TypeCache::TypeRef r{nullptr, 0};
        AttrHolder a(dbg_);
        a.attr = findAttr(die, DW_AT_type);
        if (a.attr) {
            Dwarf_Half form = 0;
            Dwarf_Error err = nullptr;
            if (dwarf_whatform(a.attr, &form, &err) == DW_DLV_ERROR) DUMP_FAIL(TYPE_REFERENCE_FAILED, dwarf_errmsg(err));
            DieHolder target(dbg_);
            if (form == DW_FORM_ref_sig8) {
                target.die = typeBySignature(dbg_, a.attr);
            } else {
                Dwarf_Off off = 0;
                if (dwarf_global_formref(a.attr, &off, &err) == DW_DLV_ERROR) DUMP_FAIL(TYPE_REFERENCE_FAILED, dwarf_errmsg(err));
                // A reference inside a DWARF 4 type unit is an offset in .debug_types.
                int res = dwarf_offdie_b(dbg_, off, dwarf_get_die_infotypes_flag(die), &target.die, &err);
                if (res == DW_DLV_ERROR) DUMP_FAIL(TYPE_DIE_FAILED, dwarf_errmsg(err));
                if (res == DW_DLV_NO_ENTRY) DUMP_FAIL(TYPE_DIE_MISSING);
            }
            // A declaration that names its type unit (DW_AT_signature) stands for the type there.
            for (unsigned hops = 0;; ++hops) {
                AttrHolder sig(dbg_);
                sig.attr = findAttr(target.die, DW_AT_signature);
                if (!sig.attr) break;
                if (hops == MAX_TYPE_DEPTH) DUMP_FAIL(SIGNATURE_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
                Dwarf_Die definition = typeBySignature(dbg_, sig.attr);
                dwarf_dealloc(dbg_, target.release(), DW_DLA_DIE);
                target.die = definition;
            }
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

const std::string* DieReads::name(Dwarf_Die die) {
    auto& names = cache_.names;
    const Dwarf_Off key = dieOffset(die);
    auto it = names.find(key);
    if (it == names.end()) {
        NameHolder n(dbg_);
        Dwarf_Error err = nullptr;
        int res = dwarf_diename(die, &n.name, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(NAME_READ_FAILED, dwarf_errmsg(err));
        it = names.emplace(key, TypeCache::Name{res == DW_DLV_OK, res == DW_DLV_OK ? n.name : ""}).first;
    }
    return it->second.present ? &it->second.text : nullptr;
}

const std::vector<DieReads::Child>& DieReads::children(Dwarf_Die die) {
    auto& children = cache_.children;
    const Dwarf_Off key = dieOffset(die);
    auto it = children.find(key);
    if (it != children.end()) return it->second;
    std::vector<Child> list;
    struct Release {  // a failed walk gives back what it took
        Dwarf_Debug dbg;
        std::vector<Child>* list;
        ~Release() {
            if (list)
                for (auto& c : *list) dwarf_dealloc(dbg, c.die, DW_DLA_DIE);
        }
    } release{dbg_, &list};
    Dwarf_Error err = nullptr;
    Dwarf_Die child = nullptr;
    int res = dwarf_child(die, &child, &err);
    while (res == DW_DLV_OK) {
        list.push_back({child, 0});
        if (dwarf_tag(child, &list.back().tag, &err) == DW_DLV_ERROR) DUMP_FAIL(CHILD_TAG_FAILED, dwarf_errmsg(err));
        Dwarf_Die next = nullptr;
        res = nextSibling(dbg_, child, &next, &err, true, true);
        child = next;
    }
    if (res == DW_DLV_ERROR) DUMP_FAIL(CHILDREN_READ_FAILED, dwarf_errmsg(err));
    release.list = nullptr;
    return children.emplace(key, std::move(list)).first->second;
}

unsigned long long DieReads::byteSize(Dwarf_Die die, Dwarf_Half tag) {
    unsigned long long size = 0;
    if (constant(die, DW_AT_byte_size, &size)) return size;
    unsigned long long cls = 0;
    if (constant(die, DW_AT_address_class, &cls)) {
        if (cls != 0x20) DUMP_FAIL(UNEXPECTED_ADDRESS_CLASS, static_cast<unsigned long>(cls));
        return 4;
    }
    if (tag != DW_TAG_pointer_type) return 0;
    Dwarf_Half addressSize = 0;
    Dwarf_Error err = nullptr;
    if (dwarf_get_die_address_size(die, &addressSize, &err) == DW_DLV_ERROR) DUMP_FAIL(ADDRESS_SIZE_FAILED, dwarf_errmsg(err));
    return addressSize;
}

unsigned long long DieReads::laidOutSize(Dwarf_Die die, Dwarf_Half tag, unsigned hops) {
    if (hops > MAX_TYPE_DEPTH) DUMP_FAIL(SIZE_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
    if (tag == DW_TAG_typedef || isQualifier(tag)) {
        Dwarf_Die t = nullptr;
        Dwarf_Half tt = 0;
        if (!typeOf(die, &t, &tt)) return 0;
        return laidOutSize(t, tt, hops + 1);
    }
    unsigned long long size = byteSize(die, tag);
    if (size != 0 || tag != DW_TAG_array_type) return size;
    auto& sizes = cache_.arraySizes;
    const Dwarf_Off key = dieOffset(die);
    auto it = sizes.find(key);
    if (it != sizes.end()) return it->second;
    Dwarf_Die elem = nullptr;
    Dwarf_Half et = 0;
    if (!typeOf(die, &elem, &et)) return 0;
    unsigned long long total = laidOutSize(elem, et, hops + 1);
    unsigned n = 0;
    for (const auto& dim : children(die)) {
        if (n++ > 5) break;
        unsigned long long ub = 0, count = 0;
        if (constant(dim.die, DW_AT_upper_bound, &ub))
            total = saturatingMul(total, ub == ~0ull ? ~0ull : ub + 1);
        else if (constant(dim.die, DW_AT_count, &count))
            total = saturatingMul(total, count);
    }
    sizes.emplace(key, total);
    return total;
}

const DieReads::Enumerator& DieReads::enumerator(Dwarf_Die die) {
    auto& enumerators = cache_.enumerators;
    const Dwarf_Off key = dieOffset(die);
    auto it = enumerators.find(key);
    if (it == enumerators.end()) it = enumerators.emplace(key, readEnumerator(dbg_, die)).first;
    return it->second;
}

bool DieReads::isSignedEnumeration(Dwarf_Die die) {
    auto& signs = cache_.enumerationSigns;
    const Dwarf_Off key = dieOffset(die);
    auto it = signs.find(key);
    if (it != signs.end()) return it->second;
    bool isSigned = false;
    for (const auto& child : children(die))
        if (child.tag == DW_TAG_enumerator && enumerator(child.die).negative) isSigned = true;
    unsigned long long encoding = 0;
    Dwarf_Die type = nullptr;
    Dwarf_Half typeTag = 0;
    Dwarf_Die at = die;
    for (unsigned hops = 0; !isSigned && typeOf(at, &type, &typeTag); ++hops) {
        if (hops > MAX_TYPE_DEPTH) DUMP_FAIL(ENUMERATION_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
        at = type;
        if (typeTag == DW_TAG_base_type) {
            isSigned = constant(at, DW_AT_encoding, &encoding) && isSignedEncoding(encoding);
            break;
        }
        if (typeTag != DW_TAG_typedef && !isQualifier(typeTag)) break;
    }
    if (!isSigned && at == die && constant(die, DW_AT_encoding, &encoding)) isSigned = isSignedEncoding(encoding);
    signs.emplace(key, isSigned);
    return isSigned;
}

// Byte offset, bit offset and bit size of a member, in the classic (DWARF 2-4) terms. DWARF 3+
// gives the location as a constant, DWARF 2 as an expression (DW_OP_plus_uconst N). A bit field
// is placed from its first bit on little-endian targets: DWARF 5 gives that as
// DW_AT_data_bit_offset, DWARF 2-4 as DW_AT_bit_offset inside the member's storage unit.
DieReads::Placement DieReads::computePlacement(Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag) {
    Placement p{0, 0, 0};
    unsigned long long* const offset = &p.offset;
    {
        AttrHolder a(dbg_);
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
                    dwarf_dealloc(dbg_, llbuf->ld_s, DW_DLA_LOC_BLOCK);
                    dwarf_dealloc(dbg_, llbuf, DW_DLA_LOCDESC);
                }
            }
            }
        }
    }
    // Both pictures become one: the field's first bit counted from the member location.
    unsigned long long bs = 0, bo = 0, rawBitOffset = 0, dataBitOffset = 0;
    constant(member, DW_AT_bit_size, &bs);
    bool haveBitPosition = false;
    if (bs != 0 && optionalConstant(member, DW_AT_bit_offset, &rawBitOffset, true)) {
        // Classic: counted from the most significant bit of the storage unit at the member
        // location. It is negative when the field reaches past that unit (packed long long).
        unsigned long long unit = 0;
        if (!constant(member, DW_AT_byte_size, &unit)) unit = laidOutSize(type, typeTag);
        const long long signedBitOffset = static_cast<long long>(rawBitOffset);
        // Kept far from the limits of the arithmetic below; no honest offset comes near them.
        const long long low = signedBitOffset < -(1ll << 40) || signedBitOffset > (1ll << 40)
                                  ? -1
                                  : static_cast<long long>(8 * (unit > 8 ? 8 : unit)) - signedBitOffset -
                                        static_cast<long long>(bs > 64 ? 64 : bs);
        if (low < 0) DUMP_FAIL(BIT_OFFSET_OUTSIDE_UNIT, static_cast<long long>(rawBitOffset), bs);
        dataBitOffset = static_cast<unsigned long long>(low);
        haveBitPosition = true;
    } else if (constant(member, DW_AT_data_bit_offset, &dataBitOffset)) {
        haveBitPosition = true;
    }
    if (haveBitPosition) {
        if (bs == 0) {
            *offset += dataBitOffset / 8;
        } else {
            // The unit the printer reads: the member type's size, aligned when the field fits
            // in such a unit, else starting at the field's first byte.
            unsigned long long unit = laidOutSize(type, typeTag);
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
    p.bitOffset = bo > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(bo);
    p.bitSize = bs > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(bs);
    return p;
}

DieReads::Placement DieReads::placement(Dwarf_Die member, Dwarf_Die type, Dwarf_Half typeTag) {
    auto& placements = cache_.placements;
    const Dwarf_Off key = dieOffset(member);
    auto it = placements.find(key);
    if (it == placements.end()) it = placements.emplace(key, computePlacement(member, type, typeTag)).first;
    return it->second;
}

}  // namespace DumpStruct
