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

// Expands `fmt` into `out` (room for `cap` bytes, always terminated when cap > 0; longer texts are
// cut at cap - 1 characters). Words at or after `nArgs` read as 0. Returns the length written.
size_t formatTargetArgs(char* out, size_t cap, const char* fmt, const uint32_t* args, size_t nArgs);
