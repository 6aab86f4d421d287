// Little-endian fields of the byte images Quarnel reads (dumps, TI COFF and ELF files). The
// caller has checked that the bytes lie inside its buffer.
#pragma once

#include <cstdint>

inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
