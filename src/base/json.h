// JSON pieces written straight into a Writer: strings from target bytes, and numbers. Here at the
// ground floor because the timeline and the structure dumper both write JSON.
//
// Strings: the bytes come from the dump and the target image, so they may hold anything. Quotes,
// backslashes and control bytes are escaped; valid UTF-8 sequences pass unchanged; every byte that
// is not part of a valid UTF-8 sequence (a stray continuation byte, a cut, overlong or surrogate
// sequence, 0xF5 to 0xFF) becomes \u00XX, the code point of the same number (Latin-1 reading), so
// the value of the target's byte stays visible and the file is always valid UTF-8 JSON.
#pragma once

#include <cstddef>
#include <cstdint>

class Writer;

namespace json {

// The string `s` (n bytes) as a JSON string, quotes included.
void string(Writer& w, const char* s, size_t n);
// The same into `p`, which has room for 6 * n + 2 bytes (every byte may become a six-byte
// escape); returns the end.
char* putString(char* p, const char* s, size_t n);
// Same for a NUL-terminated text.
void string(Writer& w, const char* s);
// Decimal number.
void integer(Writer& w, int64_t v);
// Nanoseconds as microseconds with three decimals ("12.345"): the unit of "ts".
void micros(Writer& w, int64_t ns);
// The same into `p` (room for 32 bytes); returns the end.
char* putMicros(char* p, int64_t ns);
// "0x%08x" as a JSON string.
void hex32(Writer& w, uint32_t v);
// The same into `p` (room for 12 bytes); returns the end.
char* putHex32(char* p, uint32_t v);
// A decimal number into `p` (room for 21 bytes); returns the end.
char* putInteger(char* p, int64_t v);

// putMicros for a stream of times that mostly share their second: the digits of the last second
// are kept, so an event in the same second writes only its microseconds and decimals. `p` needs
// room for 32 bytes.
class Micros {
public:
    char* put(char* p, int64_t ns);

private:
    uint64_t secondNs_ = 0;  // start of the second whose digits are kept (0: none, a time below
                             // one second never uses them)
    char digits_[16];        // ns below 2^63: at most ten digits of seconds
    size_t n_ = 0;
};

// Length of the valid UTF-8 sequence that starts at s[0] (n bytes available), 0 when none does.
size_t utf8Length(const unsigned char* s, size_t n);

}  // namespace json
