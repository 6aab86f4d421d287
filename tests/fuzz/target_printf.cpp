// printf-style expansion of a target's format over its argument words, and the same format taken
// apart once (as the decoder keeps it per image address), which must expand to the same bytes.
// Input: byte 0 picks the output room, then the format up to a NUL, then the argument words.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entries/target_printf.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::Input in{data, size};
    const uint8_t room = in.byte();
    const std::string fmt = in.until('\0');
    const std::vector<uint32_t> args = qf::words(in.p, in.n);
    // Small rooms test the cut, the usual one what the decoders pass.
    const size_t cap = room < 64 ? room : room < 128 ? 1024 : 4096;
    std::vector<char> out(cap ? cap : 1);
    const size_t n = formatTargetArgs(cap ? out.data() : nullptr, cap, fmt.c_str(), args.data(), args.size());
    if (cap && (n >= cap || out[n] != '\0')) __builtin_trap();
    std::vector<char> parsed(cap ? cap : 1);
    const size_t np = TargetFormat(fmt).expand(cap ? parsed.data() : nullptr, cap, args.data(), args.size());
    if (np != n || (cap && std::memcmp(parsed.data(), out.data(), n + 1) != 0)) __builtin_trap();
    return 0;
}
