// Hand-written number formatting for the per-entry timestamp: the prefix is printed for every
// entry, and printf's format parsing dominated the decoding time.
#pragma once

#include <cstdint>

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

// Eight lower-case hex digits ("%08x").
inline char* putHex8(char* p, uint32_t v) {
    static const char hex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = hex[(v >> shift) & 0xF];
    return p;
}

inline char* putText(char* p, const char* s) {
    while (*s) *p++ = *s++;
    return p;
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
