// printf-style expansion of a format taken from the target image over the target's argument words.
//
// The format comes from outside, so nothing in it can reach the decoder's memory: every argument is
// a 32-bit word of the entry, never a pointer. Integer, character and floating-point conversions are
// expanded as a C printf would (flags "-+ #0", width and precision, "*" taking the next word, length
// modifiers hh h l ll L q j z t); a conversion of a 64-bit value (ll, L, q, j integers and every
// floating-point one) takes two words, the low word first. "%s", "%n" and their relatives consume
// their argument word and are printed literally; an unknown conversion is printed literally and
// consumes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Expands `fmt` into `out` (room for `cap` bytes, always terminated when cap > 0; longer texts are
// cut at cap - 1 characters). Words at or after `nArgs` read as 0. Returns the length written.
size_t formatTargetArgs(char* out, size_t cap, const char* fmt, const uint32_t* args, size_t nArgs);

// One conversion of a format as written: its text, flags, width, precision, length and
// conversion character. A "*" width or precision is taken from the arguments when expanded.
struct TargetConversion {
    enum class Len : uint8_t { None, HH, H, L, LL, BigL };
    uint32_t start = 0, end = 0;  // its text in the format, from the '%' on
    char flags[8] = {};           // the flags in the order written, each once
    uint8_t nFlags = 0;
    unsigned flagBits = 0;        // the '+', ' ', '#' and '0' flags as bits
    bool minus = false;           // a '-' flag
    bool widthArg = false, precArg = false;  // "*" width, "*" precision
    int width = -1, prec = -1;    // written ones (-1: none)
    Len len = Len::None;
    char conv = '\0';             // '\0': the format ends inside the conversion
};

// A format taken apart once, so that every entry naming it is expanded without parsing it again:
// runs of literal text and conversions, in order.
class TargetFormat {
public:
    explicit TargetFormat(std::string text);
    // As formatTargetArgs over the format's text.
    size_t expand(char* out, size_t cap, const uint32_t* args, size_t nArgs) const;
    const std::string& text() const { return text_; }

private:
    struct Piece {
        uint32_t start, len;  // literal text of the format (conversion < 0)
        int32_t conversion;   // index into conversions_, or -1
    };
    std::string text_;
    std::vector<Piece> pieces_;
    std::vector<TargetConversion> conversions_;
};
