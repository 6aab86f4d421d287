// DWARF fixtures for the structure dumper's tests: C sources compiled by gcc into 32-bit shared
// objects in a temporary directory, the bytes of a global read back by gdb, and a TI COFF writer
// that wraps the DWARF sections of such an object for the dumper's COFF reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/image_fixtures.h"

namespace qt {

// The DWARF flags the fixtures are built with: DWARF 2, DWARF 4 and gcc's default (DWARF 5).
const std::vector<std::vector<std::string>>& dwarfVariants();
std::string variantName(const std::vector<std::string>& flags);

// Contents of the named section of a 32-bit little-endian ELF file (empty when absent).
std::string elfSection(const std::string& elf, const std::string& name);

// One section of a TI COFF image to be written.
struct CoffSection {
    std::string name;
    std::string bytes;
};
// A TI COFF image: file header, no optional header, the section headers in the given order, their
// raw data, no symbols, then the string table, which holds `debugStr` followed by the long section
// names (the dumper reads ".debug_str" as the string table up to the end of the file).
std::string tiCoff(const std::vector<CoffSection>& sections, const std::string& debugStr);

// Bytes of a global variable of a fixture as gdb reads them from the file.
std::vector<uint8_t> gdbBytes(const std::string& image, const std::string& variable);

}  // namespace qt
