/*
 * Expands printf-style format text against an array of 32-bit argument words, following the
 * argument sizes of the target instead of those of the host. A conversion is parsed into a
 * TargetConversion, applyConversion draws its words from Args, and the resulting characters go
 * into a Sink that cuts the text at its capacity. formatTargetArgs parses while it expands;
 * TargetFormat parses once in its constructor, and expand then replays the stored pieces against
 * each new set of words. Both routes share parseConversion and applyConversion, so a change to
 * either function affects both.
 */
#include "entries/target_printf.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Widths and precisions beyond this cannot change the first 255 characters of a text; clamping
// keeps a hostile "%999999999d" from costing anything.
constexpr int MAX_FIELD = 512;

// Bounded output that keeps the last byte of cap free for the terminating NUL: with cap 8 it takes
// 7 characters and silently drops the rest. It never writes the NUL itself; the functions that
// create it do so at p[n], which needs a cap of at least 1.
struct Sink {
    char* p;
    size_t cap;
    size_t n = 0;
    bool full() const { return n + 1 >= cap; }
    void put(char c) {
        if (!full()) p[n++] = c;
    }
    void put(const char* s, size_t len) {
        if (full()) return;
        // The full() test above guarantees n + 1 < cap, so this unsigned subtraction cannot wrap.
        const size_t k = len < cap - 1 - n ? len : cap - 1 - n;
        std::memcpy(p + n, s, k);
        n += k;
    }
};

// Cursor over the argument words, shared by all conversions of one expansion, so the order of the
// next() calls decides which word each conversion gets. Reading past the end yields 0, so a format
// that asks for more words than were recorded still expands.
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
        // The low word comes first: words 1, 2 give 0x0000000200000001. Separate statements fix
        // the order of the two reads.
        uint64_t lo = next();
        uint64_t hi = next();
        return lo | hi << 32;
    }
};

using Len = TargetConversion::Len;

// Limits only the upper end, so callers deal with negative values first.
int clampField(long long v) { return v > MAX_FIELD ? MAX_FIELD : static_cast<int>(v); }

constexpr unsigned PLUS = 1, SPACE = 2, HASH = 4, ZERO = 8;

// The '-' flag adds no bit here; it travels separately as `minus`, because a negative '*' width
// can also switch it on.
unsigned flagBits(const char* flags, size_t n) {
    unsigned bits = 0;
    for (size_t i = 0; i < n; ++i)
        bits |= flags[i] == '+' ? PLUS : flags[i] == ' ' ? SPACE : flags[i] == '#' ? HASH : flags[i] == '0' ? ZERO : 0u;
    return bits;
}

// The conversion whose '%' is at fmt[at] (not "%%").
TargetConversion parseConversion(const char* fmt, size_t at) {
    TargetConversion c;
    c.start = static_cast<uint32_t>(at);
    const char* f = fmt + at + 1;
    // The test for NUL is needed because strchr also finds the terminator of its search string.
    while (*f && std::strchr("-+ #0", *f)) {
        if (*f == '-') c.minus = true;
        // Repeated flags are stored once, which bounds the list to the five distinct characters
        // however long the run in the text is.
        if (c.nFlags < sizeof c.flags - 2 && !std::memchr(c.flags, *f, c.nFlags)) c.flags[c.nFlags++] = *f;
        ++f;
    }
    c.flagBits = flagBits(c.flags, c.nFlags);
    if (*f == '*') {
        c.widthArg = true;
        ++f;
    } else if (*f >= '0' && *f <= '9') {
        long long w = 0;
        while (*f >= '0' && *f <= '9') {
            // Digits stop accumulating once the value exceeds MAX_FIELD, but are still skipped.
            // "%999999999d" stops at 999 and is then clamped to 512, so no digit run can overflow.
            if (w <= MAX_FIELD) w = w * 10 + (*f - '0');
            ++f;
        }
        c.width = clampField(w);
    }
    if (*f == '.') {
        ++f;
        if (*f == '*') {
            c.precArg = true;
            ++f;
        } else {
            // A '.' without digits means precision 0, which differs from having no precision at
            // all (negative).
            long long p = 0;
            while (*f >= '0' && *f <= '9') {
                if (p <= MAX_FIELD) p = p * 10 + (*f - '0');
                ++f;
            }
            c.prec = clampField(p);
        }
    }
    // The two-letter modifiers have to be tested before 'h' and 'l', or their second letter would
    // be taken for the conversion character.
    if (f[0] == 'h' && f[1] == 'h') {
        c.len = Len::HH;
        f += 2;
    } else if (f[0] == 'l' && f[1] == 'l') {
        c.len = Len::LL;
        f += 2;
    } else if (*f == 'h') {
        c.len = Len::H;
        ++f;
    } else if (*f == 'l' || *f == 'z' || *f == 't') {
        c.len = Len::L;  // 32 bits on the target
        ++f;
    } else if (*f == 'j' || *f == 'q') {
        c.len = Len::LL;
        ++f;
    } else if (*f == 'L') {
        c.len = Len::BigL;
        ++f;
    }
    c.conv = *f;
    // At the end of the text, `end` stays on the NUL instead of passing it, so start..end still
    // spans just the characters that were written.
    if (c.conv != '\0') ++f;
    c.end = static_cast<uint32_t>(f - fmt);
    return c;
}

bool hasFlag(const char* flags, size_t n, char f) { return std::memchr(flags, f, n) != nullptr; }

// An integer conversion (d i u o x X) laid out as C's printf lays it out: precision zeros, sign
// or "0x" prefix, then the width, filled with blanks or (flag '0' without a precision) zeros.
size_t formatInteger(char* out, char conv, bool negative, uint64_t mag, unsigned flags, bool minus, int width,
                     int prec) {
    const unsigned base = conv == 'o' ? 8 : conv == 'x' || conv == 'X' ? 16 : 10;
    const char* digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Filled from the lowest digit up and copied out backwards. The longest case, a 64-bit value
    // in octal, takes 22 digits.
    char digits[24];
    int nd = 0;
    // A value of 0 with precision 0 has no digits, as in C.
    if (!(prec == 0 && mag == 0)) {
        do {
            digits[nd++] = digitSet[mag % base];
            mag /= base;
        } while (mag != 0);
    }
    const bool hash = flags & HASH;
    // For "%+8.5d" of 42: two digits, three zeros and the '+' make len 6, which leaves two blanks:
    // "  +00042".
    int zeros = prec > nd ? prec - nd : 0;
    // "#o": the first digit is a 0.
    if (conv == 'o' && hash && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
    char prefix[2];
    int np = 0;
    if (conv == 'd' || conv == 'i') {
        if (negative)
            prefix[np++] = '-';
        else if (flags & PLUS)
            prefix[np++] = '+';
        else if (flags & SPACE)
            prefix[np++] = ' ';
    } else if ((conv == 'x' || conv == 'X') && hash && nd != 0 && !(nd == 1 && digits[0] == '0')) {
        prefix[np++] = '0';
        prefix[np++] = conv;
    }
    const int len = np + zeros + nd;
    int blanks = width > len ? width - len : 0;
    // Turning the blanks into zeros places the fill after the prefix: "%#08x" of 0x1f gives
    // "0x00001f". A precision or left alignment cancels this.
    if (blanks && !minus && prec < 0 && (flags & ZERO)) {
        zeros += blanks;
        blanks = 0;
    }
    char* p = out;
    if (!minus)
        for (int i = 0; i < blanks; ++i) *p++ = ' ';
    for (int i = 0; i < np; ++i) *p++ = prefix[i];
    for (int i = 0; i < zeros; ++i) *p++ = '0';
    while (nd > 0) *p++ = digits[--nd];
    if (minus)
        for (int i = 0; i < blanks; ++i) *p++ = ' ';
    return static_cast<size_t>(p - out);
}

// Expands one conversion of `fmt`; false when the format ends inside it.
bool applyConversion(const TargetConversion& c, const char* fmt, Args& arg, Sink& sink) {
    // Working copies, because values from '*' belong to this expansion only, while TargetFormat
    // reuses the same parsed conversion for later calls.
    bool minus = c.minus;
    int width = c.width, prec = c.prec;
    if (c.widthArg) {
        // Held in 64 bits so that negating INT32_MIN cannot overflow. Width, precision and value
        // words are taken in that order, as printf does.
        long long w = static_cast<int32_t>(arg.next());
        if (w < 0) {
            minus = true;
            w = -w;
        }
        width = clampField(w);
    }
    if (c.precArg) {
        long long p = static_cast<int32_t>(arg.next());
        prec = p < 0 ? -1 : clampField(p);
    }
    if (c.conv == '\0') {  // the text ends inside the conversion
        sink.put(fmt + c.start, c.end - c.start);
        return false;
    }
    // Holds a full-size precision of 512 behind the 309 integer digits of the largest double, with
    // room left for sign and point.
    char tmp[MAX_FIELD * 2 + 64];
    const bool wide = c.len == Len::LL || c.len == Len::BigL;
    switch (c.conv) {
    case 'd':
    case 'i': {
        // Each narrow type still uses up a whole word and then keeps its low part: "%hhd" of 0x1FF
        // prints -1.
        const int64_t v = wide                ? static_cast<int64_t>(arg.next64())
                          : c.len == Len::HH  ? static_cast<signed char>(arg.next())
                          : c.len == Len::H   ? static_cast<short>(arg.next())
                                              : static_cast<int32_t>(arg.next());
        // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        sink.put(tmp, formatInteger(tmp, c.conv, v < 0, mag, c.flagBits, minus, width, prec));
        return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        // Same narrowing without a sign: "%hu" of 0x12345 prints 9029.
        const uint64_t v = wide                ? arg.next64()
                           : c.len == Len::HH  ? static_cast<unsigned char>(arg.next())
                           : c.len == Len::H   ? static_cast<unsigned short>(arg.next())
                                               : arg.next();
        sink.put(tmp, formatInteger(tmp, c.conv, false, v, c.flagBits, minus, width, prec));
        return true;
    }
    case 's':
    case 'S':
    case 'n':
    case 'C':
        // The word would be a target pointer: it is used up, the conversion shown as written.
        arg.next();
        sink.put(fmt + c.start, c.end - c.start);
        return true;
    case 'c':
        // `minus` is tested besides nFlags because a negative '*' width sets it without any flag
        // in the text.
        if (c.nFlags == 0 && !minus && width < 0 && prec < 0) {
            // "%c" of 0 writes a NUL, which ends the text as it would on the target.
            sink.put(static_cast<char>(arg.next()));
            return true;
        }
        break;
    case 'p':
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        break;
    default:
        // An unknown conversion is echoed without taking a value word, though any '*' in it has
        // already used its own.
        sink.put(fmt + c.start, c.end - c.start);
        return true;
    }

    // The rest goes through snprintf with a spec of only the characters this parser accepted.
    char flags[8];
    size_t nFlags = c.nFlags;
    std::memcpy(flags, c.flags, nFlags);
    // Needed when the alignment came from a negative '*' width, since `width` now holds only the
    // magnitude.
    if (minus && !hasFlag(flags, nFlags, '-')) flags[nFlags++] = '-';
    // Clamped fields keep this short: '%', five flags, three width digits, ".512", two closing
    // characters and the NUL make 16 bytes.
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
    int w = -1;
    if (c.conv == 'p') {  // a target address: shown as "%#x" of the word
        spec[k] = '#';
        spec[k + 1] = 'x';
        spec[k + 2] = '\0';
        w = snprintf(tmp, sizeof tmp, spec, static_cast<unsigned>(arg.next()));
    } else if (c.conv == 'c') {
        std::strcpy(spec + k, "c");
        w = snprintf(tmp, sizeof tmp, spec, static_cast<int>(static_cast<unsigned char>(arg.next())));
    } else {
        // A floating value occupies two words, whatever the length modifier; the pair is
        // reinterpreted as the bits of a double.
        uint64_t bits = arg.next64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        spec[k] = c.conv;
        spec[k + 1] = '\0';
        w = snprintf(tmp, sizeof tmp, spec, d);
    }
    if (w > 0) {
        // snprintf returns the length it wanted, which may exceed what it stored, so the count is
        // limited to the characters in tmp.
        size_t got = static_cast<size_t>(w) < sizeof tmp ? static_cast<size_t>(w) : sizeof tmp - 1;
        // "%c" of 0 writes a NUL, which ends the text as it would on the target.
        sink.put(tmp, got);
    }
    return true;
}

}  // namespace

size_t formatTargetArgs(char* out, size_t cap, const char* fmt, const uint32_t* args, size_t nArgs) {
    // Without even one byte there is no place for the NUL, so `out` is left untouched.
    if (cap == 0) return 0;
    Sink sink{out, cap};
    Args arg{args, nArgs};
    size_t i = 0;
    // Stops parsing as soon as the output is full, since nothing further could be stored.
    while (fmt[i] && !sink.full()) {
        if (fmt[i] != '%') {
            sink.put(fmt[i++]);
            continue;
        }
        if (fmt[i + 1] == '%') {
            sink.put('%');
            i += 2;
            continue;
        }
        const TargetConversion c = parseConversion(fmt, i);
        if (!applyConversion(c, fmt, arg, sink)) break;
        i = c.end;
    }
    out[sink.n] = '\0';
    return sink.n;
}

// Splits the text into literal runs and conversions, kept in order in pieces_. Pieces hold offsets
// into text_ rather than pointers, and expand adds them to the string's current address. "100%%
// ok" becomes two literals, "100" at 0 and "% ok" at 4: skipping the first '%' leaves a gap that
// prevents merging.
TargetFormat::TargetFormat(std::string text) : text_(std::move(text)) {
    const char* fmt = text_.c_str();
    size_t i = 0;
    // Adjacent literal characters make one piece.
    auto literal = [&](size_t start, size_t len) {
        if (!pieces_.empty() && pieces_.back().conversion < 0 && pieces_.back().start + pieces_.back().len == start)
            pieces_.back().len += static_cast<uint32_t>(len);
        else
            pieces_.push_back(Piece{static_cast<uint32_t>(start), static_cast<uint32_t>(len), -1});
    };
    while (fmt[i]) {
        if (fmt[i] != '%') {
            literal(i++, 1);
        } else if (fmt[i + 1] == '%') {
            literal(i + 1, 1);
            i += 2;
        } else {
            conversions_.push_back(parseConversion(fmt, i));
            pieces_.push_back(Piece{0, 0, static_cast<int32_t>(conversions_.size() - 1)});
            i = conversions_.back().end;
            if (conversions_.back().conv == '\0') break;
        }
    }
}

// Keeps its sink and argument cursor local, so every call starts again at the first word and
// leaves the parsed format unchanged.
size_t TargetFormat::expand(char* out, size_t cap, const uint32_t* args, size_t nArgs) const {
    if (cap == 0) return 0;
    Sink sink{out, cap};
    Args arg{args, nArgs};
    const char* fmt = text_.c_str();
    for (const Piece& piece : pieces_) {
        if (sink.full()) break;
        if (piece.conversion < 0)
            sink.put(fmt + piece.start, piece.len);
        else if (!applyConversion(conversions_[static_cast<size_t>(piece.conversion)], fmt, arg, sink))
            break;
    }
    out[sink.n] = '\0';
    return sink.n;
}
