// JSON pieces written straight into a Writer: strings from target bytes, and numbers.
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

// Length of the valid UTF-8 sequence that starts at s[0] (n bytes available), 0 when none does.
size_t utf8Length(const unsigned char* s, size_t n);

}  // namespace json
