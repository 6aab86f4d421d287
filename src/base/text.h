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
