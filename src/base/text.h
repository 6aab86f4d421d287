// Hand-written number formatting for the lines of the entries: every entry's line is composed in
// the output buffer, and printf's format parsing dominated the decoding time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Writes `v` in decimal, right-aligned in `width` places padded with `pad` (like "%0Nu" or
// "%Nu"); returns the end. `p` needs room for max(width, 20) characters.
inline char* putUnsigned(char* p, uint64_t v, int width, char pad) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) *p++ = pad;
    while (n > 0) *p++ = digits[--n];
    return p;
}

// `v` in decimal without padding, two digits at a time (the JSON Lines write many numbers);
// returns the end. `p` needs room for 20 characters.
inline char* putDecimal(char* p, uint64_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[20];
    char* d = digits + sizeof digits;
    while (v >= 100) {
        const unsigned two = static_cast<unsigned>(v % 100);
        v /= 100;
        d -= 2;
        std::memcpy(d, kPairs + 2 * two, 2);
    }
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, kPairs + 2 * v, 2);
    } else {
        *--d = static_cast<char>('0' + v);
    }
    const size_t n = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, n);
    return p + n;
}

// Eight hex digits of `v`, the letters from `a` ('a' or 'A'). Every entry line holds some: the
// nibbles are spread to one byte each and turned into digits all eight at once.
inline char* putHex8Digits(char* p, uint32_t v, char a) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t x = v;
    x = ((x & 0xFFFF0000u) << 16) | (x & 0xFFFFu);
    x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
    x = ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);
    // 1 in each byte whose nibble is 10 or more.
    const uint64_t letter = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letter * static_cast<uint64_t>(a - '0' - 10);
    x = __builtin_bswap64(x);  // the lowest nibble sits in the lowest byte: it is written last
    std::memcpy(p, &x, 8);
    return p + 8;
#else
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned d = (v >> shift) & 0xF;
        *p++ = static_cast<char>(d < 10 ? '0' + d : a + d - 10);
    }
    return p;
#endif
}

// Eight lower-case hex digits ("%08x").
inline char* putHex8(char* p, uint32_t v) { return putHex8Digits(p, v, 'a'); }

// "%08X".
inline char* putHex8Upper(char* p, uint32_t v) { return putHex8Digits(p, v, 'A'); }

// Hexadecimal without leading zeros ("%x", or "%X" with `upper`).
inline char* putHex(char* p, uint32_t v, bool upper = false) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int shift = 28;
    while (shift > 0 && (v >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) *p++ = hex[(v >> shift) & 0xF];
    return p;
}

// Signed decimal in `width` places like "%Nd" (pad ' ') or "%0Nd" (pad '0', after the sign).
inline char* putSigned(char* p, int64_t v, int width = 0, char pad = ' ') {
    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (pad == '0') {
        if (v < 0) *p++ = '-';
        return putUnsigned(p, mag, v < 0 ? width - 1 : width, '0');
    }
    char digits[24];
    char* end = putUnsigned(digits, mag, 0, ' ');
    int n = static_cast<int>(end - digits) + (v < 0 ? 1 : 0);
    for (; n < width; ++n) *p++ = ' ';
    if (v < 0) *p++ = '-';
    for (const char* d = digits; d < end; ++d) *p++ = *d;
    return p;
}

inline char* putText(char* p, const char* s) {
    while (*s) *p++ = *s++;
    return p;
}

inline char* putBytes(char* p, const char* s, size_t n) {
    std::memcpy(p, s, n);
    return p + n;
}

// Leading decimal number of the text [s, end) as atoi reads it (blanks, a sign, digits; 0 when
// there are none), saturated far below the int64 limits instead of overflowing.
inline int64_t leadingNumber(const char* s, const char* end) {
    while (s < end && (*s == ' ' || (*s >= '\t' && *s <= '\r'))) ++s;
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-')) neg = (*s++ == '-');
    int64_t v = 0;
    for (; s < end && *s >= '0' && *s <= '9'; ++s)
        if (v < INT64_MAX / 16) v = v * 10 + (*s - '0');
    return neg ? -v : v;
}
