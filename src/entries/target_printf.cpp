#include "entries/target_printf.h"

#include <cstdio>
#include <cstring>

namespace {

// Widths and precisions beyond this cannot change the first 255 characters of a text; clamping
// keeps a hostile "%999999999d" from costing anything.
constexpr int MAX_FIELD = 512;

struct Sink {
    char* p;
    size_t cap;
    size_t n = 0;
    bool full() const { return n + 1 >= cap; }
    void put(char c) {
        if (!full()) p[n++] = c;
    }
    void put(const char* s, size_t len) {
        for (size_t i = 0; i < len && !full(); ++i) p[n++] = s[i];
    }
};

struct Args {
    const uint32_t* a;
    size_t n;
    size_t i = 0;
    uint32_t next() {
        uint32_t v = i < n ? a[i] : 0;
        ++i;
        return v;
    }
    uint64_t next64() {
        uint64_t lo = next();
        uint64_t hi = next();
        return lo | hi << 32;
    }
};

enum class Len { None, HH, H, L, LL, BigL };

int clampField(long long v) { return v > MAX_FIELD ? MAX_FIELD : static_cast<int>(v); }

}  // namespace

size_t formatTargetArgs(char* out, size_t cap, const char* fmt, const uint32_t* args, size_t nArgs) {
    if (cap == 0) return 0;
    Sink sink{out, cap};
    Args arg{args, nArgs};
    const char* f = fmt;
    while (*f && !sink.full()) {
        if (*f != '%') {
            sink.put(*f++);
            continue;
        }
        const char* start = f++;
        if (*f == '%') {
            sink.put('%');
            ++f;
            continue;
        }
        // Only characters that this parser accepted go into the spec handed to snprintf.
        char flags[8];
        size_t nFlags = 0;
        bool minus = false;
        while (*f && std::strchr("-+ #0", *f)) {
            if (*f == '-') minus = true;
            if (nFlags < sizeof flags - 2 && !std::memchr(flags, *f, nFlags)) flags[nFlags++] = *f;
            ++f;
        }
        int width = -1;
        if (*f == '*') {
            long long w = static_cast<int32_t>(arg.next());
            if (w < 0) {
                minus = true;
                w = -w;
            }
            width = clampField(w);
            ++f;
        } else if (*f >= '0' && *f <= '9') {
            long long w = 0;
            while (*f >= '0' && *f <= '9') {
                if (w <= MAX_FIELD) w = w * 10 + (*f - '0');
                ++f;
            }
            width = clampField(w);
        }
        if (minus && !std::memchr(flags, '-', nFlags)) flags[nFlags++] = '-';
        int prec = -1;
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                long long p = static_cast<int32_t>(arg.next());
                prec = p < 0 ? -1 : clampField(p);
                ++f;
            } else {
                long long p = 0;
                while (*f >= '0' && *f <= '9') {
                    if (p <= MAX_FIELD) p = p * 10 + (*f - '0');
                    ++f;
                }
                prec = clampField(p);
            }
        }
        Len len = Len::None;
        if (f[0] == 'h' && f[1] == 'h') {
            len = Len::HH;
            f += 2;
        } else if (f[0] == 'l' && f[1] == 'l') {
            len = Len::LL;
            f += 2;
        } else if (*f == 'h') {
            len = Len::H;
            ++f;
        } else if (*f == 'l' || *f == 'z' || *f == 't') {
            len = Len::L;  // 32 bits on the target
            ++f;
        } else if (*f == 'j' || *f == 'q') {
            len = Len::LL;
            ++f;
        } else if (*f == 'L') {
            len = Len::BigL;
            ++f;
        }
        const char conv = *f;
        if (conv == '\0') {  // the text ends inside the conversion
            sink.put(start, static_cast<size_t>(f - start));
            break;
        }
        ++f;

        char spec[32];
        size_t k = 0;
        spec[k++] = '%';
        for (size_t i = 0; i < nFlags; ++i) spec[k++] = flags[i];
        spec[k] = '\0';
        char num[16];
        if (width >= 0) {
            snprintf(num, sizeof num, "%d", width);
            std::strcat(spec, num);
        }
        if (prec >= 0) {
            snprintf(num, sizeof num, ".%d", prec);
            std::strcat(spec, num);
        }
        k = std::strlen(spec);

        char tmp[MAX_FIELD * 2 + 64];
        int w = -1;
        const bool wide = len == Len::LL || len == Len::BigL;
        switch (conv) {
        case 'd':
        case 'i':
            if (wide) {
                std::strcpy(spec + k, "lld");
                w = snprintf(tmp, sizeof tmp, spec, static_cast<long long>(arg.next64()));
            } else {
                uint32_t v = arg.next();
                int sv = len == Len::HH  ? static_cast<signed char>(v)
                         : len == Len::H ? static_cast<short>(v)
                                         : static_cast<int32_t>(v);
                std::strcpy(spec + k, "d");
                w = snprintf(tmp, sizeof tmp, spec, sv);
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (wide) {
                spec[k] = 'l';
                spec[k + 1] = 'l';
                spec[k + 2] = conv;
                spec[k + 3] = '\0';
                w = snprintf(tmp, sizeof tmp, spec, static_cast<unsigned long long>(arg.next64()));
            } else {
                uint32_t v = arg.next();
                unsigned uv = len == Len::HH  ? static_cast<unsigned char>(v)
                              : len == Len::H ? static_cast<unsigned short>(v)
                                              : v;
                spec[k] = conv;
                spec[k + 1] = '\0';
                w = snprintf(tmp, sizeof tmp, spec, uv);
            }
            break;
        case 'p':  // a target address: shown as "%#x" of the word
            spec[k] = '#';
            spec[k + 1] = 'x';
            spec[k + 2] = '\0';
            w = snprintf(tmp, sizeof tmp, spec, static_cast<unsigned>(arg.next()));
            break;
        case 'c':
            std::strcpy(spec + k, "c");
            w = snprintf(tmp, sizeof tmp, spec, static_cast<int>(static_cast<unsigned char>(arg.next())));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            uint64_t bits = arg.next64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            spec[k] = conv;
            spec[k + 1] = '\0';
            w = snprintf(tmp, sizeof tmp, spec, d);
            break;
        }
        case 's':
        case 'S':
        case 'n':
        case 'C':
            // The word would be a target pointer: it is used up, the conversion shown as written.
            arg.next();
            sink.put(start, static_cast<size_t>(f - start));
            continue;
        default:
            sink.put(start, static_cast<size_t>(f - start));
            continue;
        }
        if (w > 0) {
            size_t got = static_cast<size_t>(w) < sizeof tmp ? static_cast<size_t>(w) : sizeof tmp - 1;
            // "%c" of 0 writes a NUL, which ends the text as it would on the target.
            sink.put(tmp, got);
        }
    }
    out[sink.n] = '\0';
    return sink.n;
}
