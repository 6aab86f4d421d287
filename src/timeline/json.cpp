#include "timeline/json.h"

#include <cstring>

#include "base/text.h"
#include "base/writer.h"

namespace json {

size_t utf8Length(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    // Lead byte: sequence length and the range its second byte must lie in (which rules out
    // overlong forms, surrogates and code points above U+10FFFF).
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return len;
}

namespace {

// Whether any of the eight bytes of `x` needs more than a copy: a control byte, a quote, a
// backslash or a byte of 0x80 and above. May say so for a byte that does not (a borrow from a
// lower byte); never misses one.
inline bool needsCare(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
    const uint64_t below20 = (x - ones * 0x20) & ~x;
    const uint64_t zeroQuote = (quote - ones) & ~quote, zeroBackslash = (backslash - ones) & ~backslash;
    return ((x | below20 | zeroQuote | zeroBackslash) & highs) != 0;
}

}  // namespace

void string(Writer& w, const char* text, size_t n) {
    static const char hex[] = "0123456789abcdef";
    // Worst case: every byte becomes a six-byte escape.
    char* p = w.reserve(6 * n + 2);
    *p++ = '"';
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        // Plain text, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t x;
            std::memcpy(&x, s + i, 8);
            if (needsCare(x)) break;
            std::memcpy(p, s + i, 8);
            p += 8;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '\n' || c == '\t' || c == '\r') {
            *p++ = '\\';
            *p++ = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t len = utf8Length(s + i, n - i);
            if (len != 0) {
                std::memcpy(p, s + i, len);
                p += len;
                i += len;
                continue;
            }
        }
        // Another control byte, or a byte outside any valid sequence.
        std::memcpy(p, "\\u00", 4);
        p[4] = hex[c >> 4];
        p[5] = hex[c & 0xF];
        p += 6;
        ++i;
    }
    *p++ = '"';
    w.commit(p);
}

void string(Writer& w, const char* s) { string(w, s, std::strlen(s)); }

void integer(Writer& w, int64_t v) {
    char* p = w.reserve(21);
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    w.commit(putUnsigned(p, u, 1, '0'));
}

char* putMicros(char* p, int64_t ns) {
    // Two digits at a time: every event has a time, and most have sixteen digits of it.
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    uint64_t u = static_cast<uint64_t>(ns);
    if (ns < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    uint64_t whole = u / 1000;
    const unsigned frac = static_cast<unsigned>(u % 1000);
    char digits[20];
    char* d = digits + sizeof digits;
    while (whole >= 100) {
        const unsigned two = static_cast<unsigned>(whole % 100);
        whole /= 100;
        d -= 2;
        std::memcpy(d, pairs + 2 * two, 2);
    }
    if (whole >= 10) {
        d -= 2;
        std::memcpy(d, pairs + 2 * whole, 2);
    } else {
        *--d = static_cast<char>('0' + whole);
    }
    const size_t n = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, n);
    p += n;
    *p++ = '.';
    *p++ = static_cast<char>('0' + frac / 100);
    std::memcpy(p, pairs + 2 * (frac % 100), 2);
    return p + 2;
}

void micros(Writer& w, int64_t ns) { w.commit(putMicros(w.reserve(32), ns)); }

void hex32(Writer& w, uint32_t v) {
    char* p = w.reserve(12);
    std::memcpy(p, "\"0x", 3);
    p = putHex8(p + 3, v);
    *p++ = '"';
    w.commit(p);
}

}  // namespace json
