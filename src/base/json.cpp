#include "base/json.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Digit pairs "00" to "99": every event has a time, and most have sixteen digits of it.
const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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

#if defined(__SSE2__)
// One bit per byte of `x` that needs more than a copy (as needsCare, but exact).
inline unsigned careMask(__m128i x) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    // Signed: bytes from 0x80 on compare below 0x20 too.
    const __m128i care = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                      _mm_cmplt_epi8(x, space));
    return static_cast<unsigned>(_mm_movemask_epi8(care));
}
#endif

// Copies the plain run at the start of s[i, n) (no byte that needsCare) to `p`; advances both.
// The texts are mostly plain: this loop is most of the time spent on them.
inline void copyPlain(const unsigned char* s, size_t& i, size_t n, char*& p) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // The room for six bytes per byte left holds these sixteen whatever they are.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
        const unsigned mask = careMask(x);
        if (mask != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
            p += k;
            i += k;
            return;
        }
        p += 16;
        i += 16;
    }
    if (i < n && n >= 16) {
        // The last bytes: the final sixteen of the string, of which those before i are done.
        const size_t from = n - 16;
        const unsigned mask = careMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from))) >> (i - from);
        const size_t k = mask != 0 ? static_cast<size_t>(__builtin_ctz(mask)) : n - i;
        std::memcpy(p, s + i, k);
        p += k;
        i += k;
        return;
    }
#endif
    while (i + 8 <= n) {
        uint64_t x;
        std::memcpy(&x, s + i, 8);
        if (needsCare(x)) break;
        std::memcpy(p, s + i, 8);
        p += 8;
        i += 8;
    }
}

// A plain string of 4 to 15 bytes (names, mostly) in two overlapping pieces; false, copying
// nothing, when it is shorter or not plain.
inline bool copyShortPlain(const unsigned char* s, size_t n, char*& p) {
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        if (needsCare(a) || needsCare(b)) return false;
        std::memcpy(p, &a, 8);
        std::memcpy(p + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        if (needsCare(a | static_cast<uint64_t>(b) << 32)) return false;
        std::memcpy(p, &a, 4);
        std::memcpy(p + n - 4, &b, 4);
    } else {
        return false;
    }
    p += n;
    return true;
}

}  // namespace

char* putString(char* p, const char* text, size_t n) {
    static const char hex[] = "0123456789abcdef";
    *p++ = '"';
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (n < 16 && copyShortPlain(s, n, p)) {
        *p++ = '"';
        return p;
    }
    size_t i = 0;
    while (i < n) {
        copyPlain(s, i, n, p);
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
    return p;
}

void string(Writer& w, const char* s, size_t n) { w.commit(putString(w.reserve(6 * n + 2), s, n)); }

void string(Writer& w, const char* s) { string(w, s, std::strlen(s)); }

char* putInteger(char* p, int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    return putDecimal(p, u);
}

void integer(Writer& w, int64_t v) { w.commit(putInteger(w.reserve(21), v)); }

char* putMicros(char* p, int64_t ns) {
    uint64_t u = static_cast<uint64_t>(ns);
    if (ns < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    const unsigned frac = static_cast<unsigned>(u % 1000);
    p = putDecimal(p, u / 1000);
    *p++ = '.';
    *p++ = static_cast<char>('0' + frac / 100);
    std::memcpy(p, kPairs + 2 * (frac % 100), 2);
    return p + 2;
}

void micros(Writer& w, int64_t ns) { w.commit(putMicros(w.reserve(32), ns)); }

char* Micros::put(char* p, int64_t ns) {
    if (ns < 0) return putMicros(p, ns);
    if (ns < 1000000000) {
        // No whole second: the microseconds without leading zeros. Times from an origin spend
        // their first second here, so it is as quick as the kept second's digits.
        const uint32_t u = static_cast<uint32_t>(ns), micro = u / 1000, frac = u % 1000;
        char d[12] = {};  // six digits, then room for a whole copy of six from any of them
        std::memcpy(d, kPairs + 2 * (micro / 10000), 2);
        std::memcpy(d + 2, kPairs + 2 * (micro / 100 % 100), 2);
        std::memcpy(d + 4, kPairs + 2 * (micro % 100), 2);
        const size_t lead = micro >= 100000 ? 0 : micro >= 10000 ? 1 : micro >= 1000 ? 2 : micro >= 100 ? 3 : micro >= 10 ? 4 : 5;
        std::memcpy(p, d + lead, 6);
        p += 6 - lead;
        p[0] = '.';
        p[1] = static_cast<char>('0' + frac / 100);
        std::memcpy(p + 2, kPairs + 2 * (frac % 100), 2);
        return p + 4;
    }
    const uint64_t u = static_cast<uint64_t>(ns);
    if (u - secondNs_ >= 1000000000) {
        const uint64_t second = u / 1000000000;
        secondNs_ = second * 1000000000;
        n_ = static_cast<size_t>(putUnsigned(digits_, second, 1, '0') - digits_);
    }
    const uint32_t rest = static_cast<uint32_t>(u - secondNs_);
    const uint32_t micro = rest / 1000, frac = rest % 1000;
    std::memcpy(p, digits_, sizeof digits_);  // a whole copy: cheaper than one of n_ bytes
    p += n_;
    std::memcpy(p, kPairs + 2 * (micro / 10000), 2);
    std::memcpy(p + 2, kPairs + 2 * (micro / 100 % 100), 2);
    std::memcpy(p + 4, kPairs + 2 * (micro % 100), 2);
    p[6] = '.';
    p[7] = static_cast<char>('0' + frac / 100);
    std::memcpy(p + 8, kPairs + 2 * (frac % 100), 2);
    return p + 10;
}

char* putHex32(char* p, uint32_t v) {
    std::memcpy(p, "\"0x", 3);
    p = putHex8(p + 3, v);
    *p++ = '"';
    return p;
}

void hex32(Writer& w, uint32_t v) { w.commit(putHex32(w.reserve(12), v)); }

}  // namespace json
