// What every printer of a compiled layout makes of a value's bytes, so that the text and the JSON
// show the same values: a storage unit's value or its bit field's, sign-extended by the node's
// kind, a floating-point value, and the digits of "%llu", "%lld" and "%0*llX" without the C
// library.
//
// Bit fields follow the classic DWARF picture: `bitOffset` counts from the most significant bit of
// the storage unit (the member type's byte size), so the field's low bit sits
// 8 * size - bitSize - bitOffset bits above the unit's low bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "struct_dump/layout.h"

namespace DumpStruct {

inline constexpr char DIGITS2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr char HEX[] = "0123456789ABCDEF";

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
inline constexpr HexPairs HEX_PAIRS;

inline constexpr unsigned long long POWERS_OF_10[20] = {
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

inline long long signExtend(unsigned long long v, unsigned bits) {
    if (bits == 0 || bits >= 64) return static_cast<long long>(v);
    const unsigned long long sign = 1ull << (bits - 1);
    v &= (sign << 1) - 1;
    return static_cast<long long>((v ^ sign) - sign);
}

// The value of an integer-like storage unit `raw` (as readUnit reads it), or of the bit field
// inside it; signed kinds come back sign-extended to 64 bits.
inline unsigned long long extract(const Node& n, unsigned long long raw) {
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
inline long double floatingPoint(const unsigned char* p, unsigned nofBytes) {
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

}  // namespace DumpStruct
