// Printing from a compiled layout into the dumper's one text buffer, with number formatting of its
// own (the texts are those of "%llu", "%lld" and "%0*llX"; floating-point values keep the C
// library's "%Lg"). Each piece of text is written whole or not at all, so the output limit stops a
// dump at a piece's edge.
//
// Payload bytes are little-endian. A position in the payload is a byte offset that never exceeds
// the payload's length; every read first checks that its bytes lie wholly inside the payload.
// Bit fields follow the classic DWARF picture: `bitOffset` counts from the most significant bit of
// the storage unit (the member type's byte size), so the field's low bit sits
// 8 * size - bitSize - bitOffset bits above the unit's low bit.

#include <cmath>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "struct_dump/layout.h"

namespace DumpStruct {

namespace {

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

// The value of an integer-like storage unit `raw` (as readUnit reads it), or of the bit field
// inside it; signed kinds come back sign-extended to 64 bits.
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


// IEEE single (4), double (8) or x87 extended in the first 10 of 12 bytes, little-endian.
long double floatingPoint(const unsigned char* p, unsigned nofBytes) {
    switch (nofBytes) {
    case 4: {
        uint32_t bits = 0;
        for (unsigned i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(p[i]) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 8: {
        uint64_t bits = 0;
        for (unsigned i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: {
        // x87 extended: 64-bit significand with explicit integer bit, 15-bit exponent, sign.
        uint64_t mant = 0;
        for (unsigned i = 0; i < 8; ++i) mant |= static_cast<uint64_t>(p[i]) << (8 * i);
        const unsigned se = p[8] | (p[9] << 8);
        const bool negative = (se & 0x8000) != 0;
        const int exp = se & 0x7FFF;
        long double v;
        if (exp == 0x7FFF)
            v = (mant << 1) == 0 ? HUGE_VALL : NAN;
        else
            v = ldexpl(static_cast<long double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
        return negative ? -v : v;
    }
    }
}

// What a member hands on to the member after it: its value (the count of an array after it),
// whether its type is the typedef TNumberOfItems, and the name of the enumerator it printed (which
// picks the member of a union after it).
struct Handed {
    unsigned long long value = NO_VALUE;
    bool countsItems = false;
    const std::string* enumName = nullptr;
};

constexpr char SPACES[] = "                                                                ";

// The caller's bytes. Positions inside them are offsets, never pointers past the end, so a
// hostile member offset cannot form an out-of-range pointer; a position is never above `length`.
struct Payload {
    const unsigned char* base;
    uint64_t length;
    unsigned valuesLeft = MAX_VALUES_PER_DUMP;
};

class Printer {
public:
    Printer(Layout& l, const unsigned char* base, uint64_t length, PrintState& ps)
        : l_(l), ps_(ps), payload_{base, length}, out_(ps.text.get()), size_(ps.size) {}

    size_t size() const { return size_; }

    void node(uint32_t id, uint64_t data, const Handed& before, Handed& out) {
        if (l_.nodes[id].op == Op::Pending) compileNode(l_, id, *ps_.image);
        const Node& n = l_.nodes[id];
        count(n);
        switch (n.op) {
        case Op::Structure:
            structure(n.index, data, before.enumName);
            return;
        case Op::Array:
            array(n.index, n.depth, data, before);
            return;
        default:
            scalar(n, data, out);
            return;
        }
    }

private:
    // The printing calls a node stands for, each counted against the dump's limit.
    void count(const Node& n) {
        if (payload_.valuesLeft < n.calls) DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
        payload_.valuesLeft -= n.calls;
    }

    [[noreturn]] void fail(uint32_t index, uint64_t data) const {
        const FailRec& f = l_.fails[index];
        if (f.readsFirst) {
            const uint64_t at = data + f.readAt;
            if (at > payload_.length || f.readLength > payload_.length - at) throw EXC_STOP;
        }
        throw f.report;
    }

    // A node that prints one line: its value is handed back, and an enumeration's name.
    __attribute__((always_inline)) void scalar(const Node& n, uint64_t data, Handed& out) {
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
            out.value = v;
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
            out.value = static_cast<unsigned long long>(v);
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
            out.value = v;
            return;
        }
        case Op::Boolean:
            if (extract(n, readUnit(n, data)))
                put(" = true\n", 8);
            else
                put(" = false\n", 9);
            return;
        case Op::Float: {
            if (data > payload_.length || n.floatBytes > payload_.length - data) throw EXC_STOP;
            // Floating-point texts stay those of the C library.
            const long double f = floatingPoint(payload_.base + data, n.floatBytes);
            char line[LINE_ROOM];
            const int k = snprintf(line, sizeof line, " = %Lg\n", f);
            put(line, k < 0 ? 0 : (static_cast<size_t>(k) < sizeof line ? k : sizeof line - 1));
            return;
        }
        case Op::Enumeration:
            enumeration(n, data, out);
            return;
        case Op::Fail:
            fail(n.index, data);
        case Op::Structure:
        case Op::Array:
        case Op::Pending:
            return;
        }
    }

    // The longest value line is far shorter: " = 0x", 16 digits, " = ", 20 digits, " = 'c'\n".
    static constexpr size_t LINE_ROOM = 96;

    void put(const char* s, size_t n) {
        if (size_ > OUTPUT_RESERVE || n > OUTPUT_RESERVE - size_) DUMP_FAIL(OUTPUT_FULL, OUTPUT_RESERVE);
        copyShort(out_ + size_, s, n);
        size_ += n;
    }

    // One piece written by `format` (a char* to its end): in place when a line surely fits,
    // else through put(), which stops the dump when it does not.
    template <class Format>
    __attribute__((always_inline)) void putLine(Format format) {
        if (size_ <= OUTPUT_RESERVE - LINE_ROOM) {
            size_ = static_cast<size_t>(format(out_ + size_) - out_);
            return;
        }
        char line[LINE_ROOM];
        put(line, static_cast<size_t>(format(line) - line));
    }

    // Indentation comes in pieces of at most 64 spaces.
    __attribute__((always_inline)) void putIndent(unsigned level) {
        size_t n = 4ull * level;
        if (size_ <= OUTPUT_RESERVE && n <= OUTPUT_RESERVE - size_ && n < sizeof SPACES) {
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
        if (size_ <= OUTPUT_RESERVE && m.headLength <= OUTPUT_RESERVE - size_) {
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
    __attribute__((always_inline)) unsigned long long readUnit(const Node& n, uint64_t data) const {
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

    void enumeration(const Node& n, uint64_t data, Handed& out) {
        const long long v = static_cast<long long>(extract(n, readUnit(n, data)));
        putLine([&](char* p) {
            std::memcpy(p, " = ", 3);
            p = putSigned(p + 3, v);
            std::memcpy(p, " = ", 3);
            return p + 3;
        });
        out.value = static_cast<unsigned long long>(v);
        const EnumRec& e = l_.enums[n.index];
        auto it = std::lower_bound(e.keys.begin(), e.keys.end(), v,
                                   [](const std::pair<long long, uint32_t>& k, long long x) { return k.first < x; });
        if (it == e.keys.end() || it->first != v) {
            if (e.fail != NONE) fail(e.fail, data);
            put("?\n", 2);
            return;
        }
        if (e.nameFails[it->second] != NONE) fail(e.nameFails[it->second], data);
        const std::string& name = e.names[it->second];
        put(name.data(), name.size());
        put("\n", 1);
        out.enumName = &name;
    }

    // Compiling a member may grow every table: what is needed of a member after it has printed is
    // taken before.
    __attribute__((always_inline)) void structure(uint32_t index, uint64_t data, const std::string* prevEnum) {
        const StructRec s = l_.structs[index];
        if (s.nameWritten) put(" = \n", 4);
        putIndent(s.level);
        put("{\n", 2);
        const bool discriminated = s.discriminable && prevEnum && prevEnum->compare(0, 6, "EDiscU") == 0;
        Handed handed;  // by the member before
        for (uint32_t i = s.first; i < s.first + s.count; ++i) {
            const Member& m = l_.members[i];
            if (m.node == NONE ||
                (discriminated && m.named &&
                 prevEnum->find(l_.text.data() + m.nameAt, 0, m.nameLength) == std::string::npos)) {
                handed = Handed();
                continue;
            }
            if (m.shown) putHead(m);
            const bool countsItems = m.countsItems;
            const uint64_t at = advance(data, m.offset);
            Handed got;
            const Node& mn = l_.nodes[m.node];
            if (mn.op < Op::Fail) {
                count(mn);
                scalar(mn, at, got);
            } else {
                node(m.node, at, handed, got);
            }
            got.countsItems = countsItems;
            handed = got;
        }
        putIndent(s.level);
        put("}\n", 2);
    }

    __attribute__((always_inline)) void array(uint32_t index, uint32_t depth, uint64_t data, const Handed& before) {
        const ArrayRec a = l_.arrays[index];
        // Every element repeats the text in front of the array's value: the current line.
        const void* nl = size_ ? memrchr(out_, '\n', size_) : nullptr;
        const size_t from = nl ? static_cast<size_t>(static_cast<const char*>(nl) - out_) + 1 : 0;
        std::string& prefix = ps_.prefix[depth];
        prefix.assign(out_ + from, size_ - from);
        size_ = from;

        unsigned long long ub[MAX_DIMENSIONS];
        std::memcpy(ub, a.ub, sizeof ub);
        if (a.flexible) {
            // Elements only as counted by the member before it, else none.
            if (!a.lastRule || before.value == NO_VALUE || before.value == 0) return;
            ub[0] = before.value - 1;
        } else if (a.dims == 1 && before.value != NO_VALUE) {
            const unsigned long long count = before.value;
            if (a.lastRule) {
                if (count == 0) return;
                ub[0] = count - 1;
            } else if (before.countsItems) {
                if (count == 0) return;
                if (count <= ub[0] || ub[0] == 0) ub[0] = count - 1;
            }
        }
        if (a.empty) return;

        if (l_.nodes[a.element].op == Op::Pending) compileNode(l_, a.element, *ps_.image);
        const Node& e = l_.nodes[a.element];
        const unsigned long long step = e.size;
        const bool scalarElement = e.op < Op::Fail;
        // Every element is handed what the array was handed, but an enumerator's name.
        const Handed elementBefore{before.value, before.countsItems, nullptr};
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
            Handed ignored;
            if (scalarElement) {
                const Node& se = l_.nodes[a.element];
                count(se);
                scalar(se, data, ignored);
            } else {
                node(a.element, data, elementBefore, ignored);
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

    Layout& l_;
    PrintState& ps_;
    Payload payload_;
    char* out_;
    size_t size_;
};

}  // namespace

void printLayout(Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps) {
    Printer p(layout, data, length, ps);
    Handed none, ignored;
    try {
        p.node(layout.root, 0, none, ignored);
    } catch (...) {
        ps.size = p.size();
        throw;
    }
    ps.size = p.size();
}

}  // namespace DumpStruct
