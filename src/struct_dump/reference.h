// A printer of the dumper's own choosing instead of the compiled layouts: the tests hold the
// layouts to an independent reference printer through it.
#pragma once

#include <libdwarf.h>

#include <cstdint>
#include <string>

#include "struct_dump/image.h"

namespace DumpStruct {

struct ReferencePrinter {
    // Appends the dump of `length` bytes at `data` as the type `die` (the name's DIE and tag) to
    // `text`, which holds the name; ends as printLayout ends, a report's dump text being `text`.
    void (*print)(ExecutableRelatedData& image, Dwarf_Die die, Dwarf_Half tag, const unsigned char* data,
                  uint64_t length, std::string& text);
};

}  // namespace DumpStruct
