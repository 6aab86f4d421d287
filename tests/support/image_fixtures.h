// Target images for the tests, built in the test run: small writers for TI COFF and ELF32 images,
// the run-length encoder of ".cinit" blocks, and gcc-compiled 32-bit shared objects together with
// the binutils tools that read them independently.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qt {

class TempDir;

// One compressed ".cinit" block: handler index 0, the delimiter, the tokens, the end token.
std::vector<uint8_t> rleEncode(const std::vector<uint8_t>& bytes, uint8_t delim);

struct ImageSection {
    std::string name;
    uint32_t address = 0;
    std::string data;  // raw contents
    uint32_t flags = 0;
    // A section without contents in the file (uninitialised data, a stack), `data` empty: its size.
    // The COFF writer gives it no raw data pointer (0), as the TI tools write a .bss.
    uint32_t sizeWithoutContents = 0;
};

struct ImageSymbol {
    std::string name;
    uint32_t value = 0;
};

// One record of a ".cinit" table: a compressed block and the run address it expands to.
struct CinitRecord {
    std::vector<uint8_t> block;
    uint32_t run = 0;
    bool loadOutside = false;  // load address pointing away from the section
};

// Contents of a ".cinit" section at image address `address`: the blocks one after the other,
// padded to a whole word, then the table of (load address, run address) records up to the end.
// `tableBase` receives the table's image address, the value of __TI_CINIT_Base.
std::string cinitSection(uint32_t address, const std::vector<CinitRecord>& recs, uint32_t* tableBase);

// TI COFF image: file header, the 28-byte optional header, section headers, section contents,
// symbols (18 bytes each) and the string table. Names longer than 8 characters go to the table.
struct CoffImage {
    std::vector<ImageSection> sections;
    std::vector<ImageSymbol> symbols;
    std::string build() const;
    // Byte offsets of the parts in the built file, for tests that damage them.
    uint32_t symbolTableOffset() const;
    uint32_t stringTableOffset() const { return symbolTableOffset() + 18 * static_cast<uint32_t>(symbols.size()); }
};

// ELF32 little-endian image: header, contents, section headers (null section first, then
// `sections`, then .symtab, .strtab and .shstrtab when there are symbols, .shstrtab otherwise).
struct ElfImage {
    std::vector<ImageSection> sections;
    std::vector<ImageSymbol> symbols;
    std::string build() const;
};

// Writes `source` to `dir`/`name`.c and compiles it with `gcc -m32 -g -shared -nostdlib <flags>`
// into `dir`/`name`.so; returns its path, or an empty string (and a test failure) when gcc fails.
std::string compileFixture(const TempDir& dir, const std::string& name, const std::string& source,
                           const std::vector<std::string>& flags = {});
// Symbol values by name, as `nm` reads them from the image.
std::map<std::string, uint32_t> nmSymbols(const std::string& image);
// Contents of one section by address, as `objdump -s` prints them.
std::map<uint32_t, uint8_t> objdumpSection(const std::string& image, const std::string& section);

// Little-endian values of a byte string; 0 where they would reach past its end.
uint32_t le32(const std::string& bytes, size_t off);
uint16_t le16(const std::string& bytes, size_t off);
void putLe32(std::string& bytes, size_t off, uint32_t v);
void putLe16(std::string& bytes, size_t off, uint16_t v);

}  // namespace qt
