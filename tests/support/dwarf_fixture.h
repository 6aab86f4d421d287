// DWARF fixtures for the structure dumper's tests: C sources compiled into 32-bit images in a
// temporary directory by every producer of the matrix (gcc and clang for i386, clang and gcc for
// ARM, DWARF 2, 4 and 5), globals read back by gdb, and a TI COFF writer that wraps the DWARF
// sections of such an image for the dumper's COFF reader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/image_fixtures.h"

namespace qt {

// The documented example message structure and a global holding its example values.
extern const char* const EXAMPLE_SOURCE;

// The DWARF flags the fixtures are built with: DWARF 2, DWARF 4 and gcc's default (DWARF 5).
const std::vector<std::vector<std::string>>& dwarfVariants();
std::string variantName(const std::vector<std::string>& flags);

// A compiler that makes a 32-bit image with DWARF from one C file without a C library, and the
// gdb that reads its images. scripts/setup.sh installs them all; a missing one fails the tests.
struct Producer {
    std::string name;               // as test names show it: letters, digits and '_'
    std::vector<std::string> argv;  // the command before the DWARF flag, the source and -o
    std::string gdb;
    bool arm;                       // plain char unsigned; bare-metal enumerations short
};
const std::vector<Producer>& producers();
// The DWARF versions every producer is asked for.
const std::vector<int>& dwarfVersions();
// Compiles `source` (written to `dir`/`name`.c) by `p` with -gdwarf-`version` and `extra` into
// `dir`/`name`.so; returns its path, or an empty string (and a test failure) when that fails.
std::string compileBy(const TempDir& dir, const std::string& name, const std::string& source,
                      const Producer& p, int version, const std::vector<std::string>& extra = {});

// What gdb reads of a global from an image: its bytes and its value as `print` shows it.
struct GdbVariable {
    std::vector<uint8_t> bytes;
    std::string value;  // "{a = 1, b = {x = 2}, arr = {1, 2}}"
};
// Every variable of `vars`, read by two runs of `gdb`; a variable gdb cannot read fails the test.
std::vector<GdbVariable> gdbRead(const std::string& gdb, const std::string& image,
                                 const std::vector<std::string>& vars);
// The elementary values of a value printed by gdb, by path ("inner.x", "m[1][2]"), each value's
// first word ("65" of "65 'A'"); repeats expanded.
std::vector<std::pair<std::string, std::string>> gdbLeaves(const std::string& value);

// The values a structure dump printed, by path ("inner.x", "m[1][2]"), each with the parts of
// its line between " = ".
std::map<std::string, std::vector<std::string>> dumpedLeaves(const std::string& out);
// gdb's value among the dumped parts; hexadecimal numbers compare by value (gdb prints 0x0).
bool agrees(const std::string& gdbValue, const std::vector<std::string>& parts);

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

}  // namespace qt
