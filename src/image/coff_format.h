// The TI COFF layout, read by the image loader (sections, symbols, names) and by the structure
// dumper (the DWARF sections). All values little-endian; the caller has the bytes in hand.
//   file header (22 bytes): u16 @0 version id, u16 @2 number of section headers, u32 @8 symbol
//     table offset, u32 @12 number of symbols, u16 @16 size of the optional header that follows,
//     u16 @20 target id; the optional header (28 bytes in a TI image) starts with its magic
//   section header (48 bytes each, after the optional header): 8-byte name, or (first word 0)
//     u32 @4 offset of the name in the string table; u32 @12 address, u32 @16 size, u32 @20 file
//     offset of the raw data, u32 @40 flags
//   symbol (18 bytes each): name as in a section header, u32 @8 value
//   the string table follows the symbols; its first word is its length, counting itself
#pragma once

#include <cstdint>

#include "base/le.h"

namespace coff {

constexpr uint64_t FILE_HEADER_BYTES = 22;

// Section flags: kinds the target never loads (dummy, not loaded, copy: debug information), code
// and uninitialised data.
constexpr uint32_t STYP_DSECT = 0x01;
constexpr uint32_t STYP_NOLOAD = 0x02;
constexpr uint32_t STYP_COPY = 0x10;
constexpr uint32_t STYP_TEXT = 0x20;
constexpr uint32_t STYP_BSS = 0x80;
constexpr uint64_t SECTION_HEADER_BYTES = 48;
constexpr uint64_t SYMBOL_BYTES = 18;

inline uint16_t sectionCount(const uint8_t* fileHeader) { return le16(fileHeader + 2); }
inline uint32_t symbolTableOffset(const uint8_t* fileHeader) { return le32(fileHeader + 8); }
inline uint32_t symbolCount(const uint8_t* fileHeader) { return le32(fileHeader + 12); }
inline uint16_t optionalHeaderBytes(const uint8_t* fileHeader) { return le16(fileHeader + 16); }
// Where the string table starts: right after the symbols.
inline uint64_t stringTableOffset(const uint8_t* fileHeader) {
    return symbolTableOffset(fileHeader) + SYMBOL_BYTES * symbolCount(fileHeader);
}
// Where section header `i` starts.
inline uint64_t sectionHeaderOffset(const uint8_t* fileHeader, uint64_t i) {
    return FILE_HEADER_BYTES + optionalHeaderBytes(fileHeader) + SECTION_HEADER_BYTES * i;
}

inline uint32_t longNameOffset(const uint8_t* nameField) { return le32(nameField + 4); }
inline uint32_t sectionAddress(const uint8_t* sectionHeader) { return le32(sectionHeader + 12); }
inline uint32_t sectionSize(const uint8_t* sectionHeader) { return le32(sectionHeader + 16); }
inline uint32_t sectionFileOffset(const uint8_t* sectionHeader) { return le32(sectionHeader + 20); }
inline uint32_t sectionFlags(const uint8_t* sectionHeader) { return le32(sectionHeader + 40); }
inline uint32_t symbolValue(const uint8_t* symbol) { return le32(symbol + 8); }

}  // namespace coff
