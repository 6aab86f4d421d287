// The reference that the structure dumper's compiled layouts are held to: the walk that printed
// every dump before the layouts did, reading the DWARF types as it prints. It keeps its own
// printing, so that a fault in the layouts' shows as a difference.
#include "support/walk_reference.h"

#include <dwarf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "struct_dump/die_reads.h"
#include "struct_dump/layout.h"

using namespace DumpStruct;

namespace {

// Positions in the walk are offsets from `base`, kept at or below `length`. `depth` is the present
// nesting and picks the scratch strings in Walk; `valuesLeft` is a budget for the whole dump and
// is not given back.
struct Payload {
    const unsigned char* base;
    uint64_t length;
    unsigned depth = 0;
    unsigned valuesLeft = MAX_VALUES_PER_DUMP;
};

// The scratch strings are indexed by Payload::depth, which runs from 1 to MAX_TYPE_DEPTH while a
// type is printed, hence the extra slot. A nested type uses a deeper slot, so it cannot overwrite
// strings its caller still holds.
struct Walk {
    DieReads reads;
    std::string& buf;
    std::string enumNames[2][MAX_TYPE_DEPTH + 1];
    std::string prefix[MAX_TYPE_DEPTH + 1];
};

unsigned long long readIntegerFromMemory(uint64_t data, unsigned nofBytes, const Payload& end);
long double readFloatingPointFromMemory(uint64_t data, unsigned nofBytes, const Payload& end);
unsigned long long recursivelyPrintType(Dwarf_Die die, Dwarf_Half tag, uint64_t data, unsigned bitOffset,
                                        unsigned bitSize, unsigned long long* value, std::string* enumeratorName,
                                        const std::string* previousEnumeratorName, unsigned long long previousValue,
                                        bool previousIsNumberOfItems, bool isLastMember, bool nameWritten,
                                        Payload& end, Walk& w, unsigned level);

enum IntKind { K_UNSIGNED, K_SIGNED, K_BOOL, K_UCHAR, K_SCHAR, K_ENUM };

// The limit is tested by subtraction, after the size itself, so that no sum can overflow; a piece
// that does not fit is left out whole.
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
    // snprintf returns the length of the full text, which can exceed the buffer: at most the 95
    // characters that fit are passed on, and a negative result prints nothing.
    char tmp[96];
    int n = snprintf(tmp, sizeof tmp, fmt, args...);
    put(buf, tmp, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof tmp ? n : sizeof tmp - 1));
}

// Needs `pos` at or below the length, or the subtraction wraps; the result keeps that rule for the
// next step. With length 10, going 5 on from 8 gives 10, where the next read of a value throws
// EXC_STOP.
uint64_t advance(uint64_t pos, unsigned long long by, const Payload& end) {
    return by > end.length - pos ? end.length : pos + by;
}

bool printable(long long v) { return v >= 0x20 && v <= 0x7E; }


// Drops the bits above the field, flips the sign bit and subtracts it again: 0xFE in 8 bits
// becomes 0x7E, less 0x80 is -2. Widths of 0 and of 64 or more pass unchanged.
long long signExtend(unsigned long long v, unsigned bits) {
    if (bits == 0 || bits >= 64) return static_cast<long long>(v);
    unsigned long long sign = 1ull << (bits - 1);
    v &= (sign << 1) - 1;
    return static_cast<long long>((v ^ sign) - sign);
}

// Reads just the bytes a bit field touches and shifts them to their place in the unit, so the
// payload may end inside the unit if the field's own bytes are there. `bitOffset` counts from the
// most significant bit: 3 bits at offset 5 of a 4-byte unit have low = 24, so the one byte at data
// + 3 is read and shifted up by 24.
unsigned long long readStorageUnit(uint64_t data, unsigned nofBytes, unsigned bitOffset,
                                   unsigned bitSize, const Payload& end) {
    const unsigned long long unitBits = 8ull * nofBytes;
    // Whole units and unusable sizes or offsets take the full read: readIntegerFromMemory refuses
    // a bad size, and extractValue a field that reaches outside its unit.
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
    // Distance of the field's lowest bit from bit 0. In a raw unit of 0x05000000, 3 bits at offset
    // 5 give s = 24 and the value 5; as K_SIGNED the same bits are -3.
    const unsigned s = unitBits - bitSize - bitOffset;
    const unsigned long long mask = (1ull << bitSize) - 1;  // bitSize < unitBits <= 64
    switch (kind) {
    case K_UNSIGNED: return (raw >> s) & mask;
    case K_SIGNED:
        return static_cast<unsigned long long>(signExtend((raw >> s) & mask, bitSize));
    case K_BOOL: return ((raw >> s) & mask) != 0;
    case K_UCHAR: return ((raw & 0xFF) >> s) & mask;
    // The low byte is widened with its sign before the shift, so in a wider unit the bits above
    // bit 7 are copies of bit 7, not the bytes stored there. K_ENUM does the same with bit 31.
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

// Prints the value with its line end and hands integers back through `value`, which an array after
// this member may take as its count. Floats and booleans leave the NO_VALUE set by
// recursivelyPrintType.
void printBaseType(Dwarf_Die die, uint64_t data, unsigned nofBytes,
                   unsigned bitOffset, unsigned bitSize, unsigned long long* value, Payload& end,
                   Walk& w) {
    unsigned long long encoding = 0;
    if (!w.reads.constant(die, DW_AT_encoding, &encoding))
        DUMP_FAIL(ENCODING_MISSING);
    // Two hex digits per byte of the storage unit, also for a bit field: 10 in 4 bytes prints as
    // 0x0000000A = 10.
    const int width = static_cast<int>(2 * nofBytes);
    switch (encoding) {
    case DW_ATE_float: {
        long double f = readFloatingPointFromMemory(data, nofBytes, end);
        putf(w.buf, " = %Lg\n", f);
        return;
    }
    case DW_ATE_boolean: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        put(w.buf, extractValue(raw, nofBytes, bitOffset, bitSize, K_BOOL) ? " = true\n" : " = false\n");
        return;
    }
    case DW_ATE_signed: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_SIGNED);
        putf(w.buf, " = %lld\n", static_cast<long long>(v));
        if (value) *value = v;
        return;
    }
    case DW_ATE_signed_char: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        long long v = static_cast<long long>(extractValue(raw, nofBytes, bitOffset, bitSize, K_SCHAR));
        // 65 prints as 65 = 'A'; a value outside 0x20 to 0x7E gets the number alone, which keeps
        // line breaks and control bytes out of the text.
        if (printable(v))
            putf(w.buf, " = %lld = '%c'\n", v, static_cast<int>(v));
        else
            putf(w.buf, " = %lld\n", v);
        if (value) *value = static_cast<unsigned long long>(v);
        return;
    }
    case DW_ATE_unsigned: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_UNSIGNED);
        putf(w.buf, " = 0x%0*llX = %llu\n", width, v, v);
        if (value) *value = v;
        return;
    }
    case DW_ATE_unsigned_char: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_UCHAR);
        if (printable(static_cast<long long>(v)))
            putf(w.buf, " = 0x%0*llX = %llu = '%c'\n", width, v, v, static_cast<int>(v));
        else
            putf(w.buf, " = 0x%0*llX = %llu\n", width, v, v);
        if (value) *value = v;
        return;
    }
    default:
        DUMP_FAIL(UNEXPECTED_ENCODING, static_cast<unsigned long>(encoding));
    }
}

// Prints the number, then the name of the first enumerator that matches it, or "?" when none does.
// The name is also copied to `enumeratorName`, where a following union finds it; without a match
// that string stays as the caller left it, which is empty for a structure member.
void printEnumeration(Dwarf_Die die, uint64_t data, unsigned nofBytes,
                      unsigned bitOffset, unsigned bitSize, unsigned long long* value,
                      std::string* enumeratorName, Payload& end, Walk& w) {
    unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
    // One-, two- and four-byte enumerations carry their own sign (a short enumeration holding
    // -2 stores 0xFE; one whose largest enumerator is 200 stores 200 the same way); other sizes
    // keep the low 32 bits as a signed number.
    IntKind kind = K_ENUM;
    if (nofBytes == 1 || nofBytes == 2 || nofBytes == 4)
        kind = w.reads.isSignedEnumeration(die) ? K_SIGNED : K_UNSIGNED;
    const long long v = static_cast<long long>(extractValue(raw, nofBytes, bitOffset, bitSize, kind));
    putf(w.buf, " = %lld = ", v);
    if (value) *value = static_cast<unsigned long long>(v);

    for (const auto& child : w.reads.children(die)) {
        const DieReads::Enumerator& e = w.reads.enumerator(child.die);
        if (!e.present) DUMP_FAIL(ENUMERATOR_VALUE_MISSING);
        // A dataN pattern matches both as the signed and as the unsigned number it may stand for.
        const unsigned long long zext = e.bits < 64 ? static_cast<unsigned long long>(e.value) & ((1ull << e.bits) - 1)
                                                    : static_cast<unsigned long long>(e.value);
        // With an 8-bit pattern 0xFE held as -2, `zext` is 254, so a value of -2 or of 254 finds
        // the name.
        if (e.value == v || static_cast<long long>(zext) == v) {
            const std::string* name = w.reads.name(child.die);
            if (!name) DUMP_FAIL(ENUMERATOR_NAME_MISSING);
            put(w.buf, name->data(), name->size());
            put(w.buf, "\n", 1);
            if (enumeratorName) enumeratorName->assign(*name);
            return;
        }
    }
    put(w.buf, "?\n", 2);
}

// Prints the members between braces and passes the value and enumerator name of one to the next:
// that is how a count limits an array and a discriminator selects a union member. The byte size is
// returned as given, so an array of structures steps over the whole element even where members
// were skipped.
unsigned long long printStructure(Dwarf_Die die, Dwarf_Half tag, uint64_t data,
                                  unsigned long long byteSize,
                                  const std::string* previousEnumeratorName, bool nameWritten,
                                  Payload& end, Walk& w, unsigned level) {
    if (nameWritten) put(w.buf, " = \n");
    putIndent(w.buf, level);
    put(w.buf, "{\n", 2);

    // After an enumerator whose name starts with EDiscU, named members of a union are shown if
    // their name occurs in it: EDiscU_Msg shows `Msg` and leaves out `Ack`. Members without a name
    // are not filtered.
    const bool discriminated = tag == DW_TAG_union_type && previousEnumeratorName &&
                               previousEnumeratorName->compare(0, 6, "EDiscU") == 0;
    unsigned long long prevValue = NO_VALUE;
    bool prevIsCount = false;
    // Enumerator names handed from member to member, a pair per nesting depth (the members of a
    // member hand theirs on a level below); the dumper keeps them, so that long names do not
    // allocate on every dump.
    std::string& prevEnum = w.enumNames[0][end.depth];
    std::string& memberEnum = w.enumNames[1][end.depth];
    prevEnum.clear();

    const auto& children = w.reads.children(die);
    for (size_t i = 0; i < children.size(); ++i) {
        const DieReads::Child& child = children[i];
        bool print = child.tag == DW_TAG_member || child.tag == DW_TAG_inheritance;
        if (print) {
            Dwarf_Die type = nullptr;
            Dwarf_Half typeTag = 0;
            // Type and placement are read before the name is tested, so a member without a type is
            // refused even when its name would skip it.
            if (!w.reads.typeOf(child.die, &type, &typeTag))
                DUMP_FAIL(MEMBER_TYPE_MISSING);
            const DieReads::Placement at = w.reads.placement(child.die, type, typeTag);
            const unsigned long long offset = at.offset;
            const unsigned bitOffset = at.bitOffset, bitSize = at.bitSize;

            const std::string* name = w.reads.name(child.die);
            // Stays false for a member without a name or with '$' in it; a structure then opens
            // with its brace and no " = " before it.
            bool nameShown = false;
            if (name) {
                if (name->compare(0, 2, "__") == 0) {
                    print = false;
                } else if (discriminated && previousEnumeratorName->find(*name) == std::string::npos) {
                    print = false;
                } else if (name->find('$') == std::string::npos) {
                    putIndent(w.buf, level + 1);
                    put(w.buf, name->data(), name->size());
                    nameShown = true;
                }
            }
            if (print) {
                const bool isLastMember = i + 1 == children.size() || children[i + 1].tag != DW_TAG_member;
                unsigned long long memberValue = NO_VALUE;
                memberEnum.clear();
                recursivelyPrintType(type, typeTag, advance(data, offset, end), bitOffset,
                                     bitSize, &memberValue, &memberEnum, &prevEnum, prevValue,
                                     prevIsCount, isLastMember, nameShown, end, w, level + 1);
                prevValue = memberValue;
                prevIsCount = false;
                // Tested on the member's own type: a const TNumberOfItems, or another typedef of
                // it, does not set the flag.
                if (typeTag == DW_TAG_typedef) {
                    const std::string* typeName = w.reads.name(type);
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
    putIndent(w.buf, level);
    put(w.buf, "}\n", 2);
    return byteSize;
}

// Arrays of more than MAX_DIMENSIONS dimensions (DumpStructInternal.h, shared with the compiled
// layouts) are refused.

// Every element prints on a line of its own: the text before the array's value (its prefix, kept
// by the dumper per nesting depth so that printing allocates nothing), then the indexes.
unsigned long long printArray(Dwarf_Die die, uint64_t data,
                              unsigned long long previousValue, bool previousIsNumberOfItems,
                              bool isLastMember, Payload& end, Walk& w, unsigned level) {
    Dwarf_Die elem = nullptr;
    Dwarf_Half elemTag = 0;
    if (!w.reads.typeOf(die, &elem, &elemTag))
        DUMP_FAIL(ELEMENT_TYPE_MISSING);

    unsigned long long ub[MAX_DIMENSIONS] = {};
    bool empty = false;  // a dimension with DW_AT_count 0
    bool flexible = false;
    unsigned dims = 0;
    const auto& subranges = w.reads.children(die);
    if (subranges.empty()) DUMP_FAIL(SUBRANGE_MISSING);
    for (const auto& dim : subranges) {
        if (dims == MAX_DIMENSIONS) DUMP_FAIL(TOO_MANY_DIMENSIONS);
        unsigned long long count = 0;
        if (!w.reads.constant(dim.die, DW_AT_upper_bound, &ub[dims])) {
            if (!w.reads.constant(dim.die, DW_AT_count, &count)) {
                // A flexible array member: C99 leaves its first dimension without a bound.
                if (dims != 0) DUMP_FAIL(BOUND_MISSING);
                flexible = true;
                ++dims;
                continue;
            }
            // Count 0 makes the bound below wrap to the largest number; `empty` ends the array
            // before the loop could use it.
            if (count == 0) empty = true;
            ub[dims] = count - 1;
        }
        ++dims;
    }

    // gcc gives array types no byte size; the laid-out size steps arrays of arrays correctly.
    const unsigned long long byteSize = w.reads.laidOutSize(die, DW_TAG_array_type);

    std::string& prefix = w.prefix[end.depth];
    // The unfinished line, such as a member's indent and name, moves from the text into the prefix
    // and is written again for each element. An array that prints no element therefore leaves no
    // line at all, and an array inside an array finds the outer indexes in its own prefix.
    size_t nl = w.buf.rfind('\n');
    size_t from = nl == std::string::npos ? 0 : nl + 1;
    prefix.assign(w.buf, from, std::string::npos);
    w.buf.resize(from);

    if (flexible) {
        // Counted by the member before it as the last member of the top level, else empty.
        if (dims != 1 || level != 1 || !isLastMember || previousValue == NO_VALUE || previousValue == 0)
            return byteSize;
        ub[0] = previousValue - 1;
    } else if (dims == 1 && previousValue != NO_VALUE) {
        const unsigned long long n = previousValue;
        // A trailing top-level array declared with one element takes the value before it as its
        // length, whatever that member's type: 5 prints [0] to [4], past the declared end.
        if (ub[0] == 0 && level == 1 && isLastMember) {
            if (n == 0) return byteSize;
            ub[0] = n - 1;
        } else if (previousIsNumberOfItems) {
            if (n == 0) return byteSize;
            // The count shortens an array but does not lengthen it, unless one element is
            // declared: with bound 7, a count of 3 gives bound 2 and a count of 9 leaves 7.
            if (n <= ub[0] || ub[0] == 0) ub[0] = n - 1;
        }
    }
    if (empty) return byteSize;

    unsigned long long idx[MAX_DIMENSIONS] = {};
    for (;;) {
        put(w.buf, prefix.data(), prefix.size());
        for (unsigned d = 0; d < dims; ++d) putf(w.buf, "[%llu]", idx[d]);
        // Elements get no previous enumerator name, so a union that is itself the element is not
        // filtered by a discriminator.
        unsigned long long size =
            recursivelyPrintType(elem, elemTag, data, 0, 0, nullptr, nullptr, nullptr,
                                 previousValue, previousIsNumberOfItems, isLastMember, true, end,
                                 w, level);
        data = advance(data, size, end);
        // Counts up with the last dimension fastest: bounds 1 and 2 give [0][0], [0][1], [0][2],
        // [1][0] and so on. `d` below 0 means that each index has wrapped to 0 and the array is
        // done.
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

// Builds a little-endian value byte by byte, whatever the host's byte order: bytes 34 12 give
// 0x1234. A read past the payload's end throws EXC_STOP before a byte is touched; testing the
// position first keeps the subtraction from wrapping.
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
        // With all exponent bits set, the fraction left after shifting out the integer bit tells
        // infinity (zero) from NaN. Otherwise 63 is taken off because the significand is read as a
        // whole number: 0x8000000000000000 with exponent 0x3FFF is 2^63 times 2^-63, or 1.
        // Exponent 0 scales like 1, as the format has it for its smallest numbers.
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

// Follows typedefs and qualifiers to the type behind them, prints by its tag and returns its byte
// size, which arrays step by. `value` and `enumeratorName` carry results out for the next member;
// the `previous` arguments bring in those of the member before. `level` sets the indent and,
// unlike the depth, does not grow through typedefs or array elements.
unsigned long long recursivelyPrintType(Dwarf_Die die, Dwarf_Half tag,
                                        uint64_t data, unsigned bitOffset, unsigned bitSize,
                                        unsigned long long* value, std::string* enumeratorName,
                                        const std::string* previousEnumeratorName,
                                        unsigned long long previousValue,
                                        bool previousIsNumberOfItems, bool isLastMember,
                                        bool nameWritten, Payload& end, Walk& w,
                                        unsigned level) {
    if (value) *value = NO_VALUE;
    // Tested before the guard raises the depth, so the depth stays within the slots of Walk. A
    // chain of typedefs that loops ends here too.
    if (end.depth >= MAX_TYPE_DEPTH)
        DUMP_FAIL(TYPE_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
    if (end.valuesLeft == 0) {
        // What was printed so far is kept, ended by the STOP mark as when the data runs out.
        DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
    }
    // A call costs one, not just a printed value: an int behind one typedef takes two.
    --end.valuesLeft;
    struct DepthGuard {
        Payload& p;
        explicit DepthGuard(Payload& q) : p(q) { ++p.depth; }
        ~DepthGuard() { --p.depth; }
    } depthGuard(end);

    if (tag == DW_TAG_typedef || DieReads::isQualifier(tag)) {
        Dwarf_Die target = nullptr;
        Dwarf_Half targetTag = 0;
        if (w.reads.typeOf(die, &target, &targetTag))
            return recursivelyPrintType(target, targetTag, data, bitOffset, bitSize, value,
                                        enumeratorName, previousEnumeratorName, previousValue,
                                        previousIsNumberOfItems, isLastMember, nameWritten, end,
                                        w, level);
        if (tag == DW_TAG_typedef) DUMP_FAIL(TYPEDEF_TARGET_MISSING);
        // a qualified void keeps the structure form
    }

    const unsigned long long byteSize = w.reads.byteSize(die, tag);
    // 0 stands for no bit field; it and a size larger than the type become the full width, which
    // extractValue takes as a whole unit.
    if (bitSize == 0 || bitSize > 8 * byteSize) bitSize = static_cast<unsigned>(8 * byteSize);
    // Capped, not cut: a size of 0x100000004 would otherwise turn into 4 and pass as a valid
    // integer.
    const unsigned nofBytes = byteSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(byteSize);

    switch (tag) {
    case DW_TAG_array_type:
        return printArray(die, data, previousValue, previousIsNumberOfItems, isLastMember, end,
                          w, level);
    case DW_TAG_enumeration_type:
        printEnumeration(die, data, nofBytes, bitOffset, bitSize, value, enumeratorName, end, w);
        return byteSize;
    case DW_TAG_pointer_type: {
        unsigned long long raw = readStorageUnit(data, nofBytes, bitOffset, bitSize, end);
        unsigned long long v = extractValue(raw, nofBytes, bitOffset, bitSize, K_UNSIGNED);
        putf(w.buf, " = 0x%0*llX\n", static_cast<int>(2 * nofBytes), v);
        if (value) *value = v;
        return byteSize;
    }
    case DW_TAG_base_type:
        printBaseType(die, data, nofBytes, bitOffset, bitSize, value, end, w);
        return byteSize;
    default:
        return printStructure(die, tag, data, byteSize, previousEnumeratorName, nameWritten,
                              end, w, level);
    }
}


// Prints straight into `text`, so what was written before an exception stays there for the caller.
// The outermost type has level 0 and its members level 1, the level printArray tests for; no
// member precedes it, hence NO_VALUE and the null names.
void walkPrint(ExecutableRelatedData& image, Dwarf_Die die, Dwarf_Half tag, const unsigned char* data,
               uint64_t length, std::string& text) {
    std::unique_ptr<Walk> w(new Walk{DieReads(image), text, {}, {}});
    Payload payload{data, length};
    recursivelyPrintType(die, tag, 0, 0, 0, nullptr, nullptr, nullptr, NO_VALUE, false, false, true, payload, *w, 0);
}

}  // namespace

namespace qt {
// A const object at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to it.
const DumpStruct::ReferencePrinter WALK_REFERENCE{walkPrint};
}
