// The walk that prints a payload by reading the DWARF types as it goes: a dumper made with it
// (DumpStruct::Dumper(err, &qt::WALK_REFERENCE)) is what the compiled layouts are held to.
#pragma once

#include "struct_dump/reference.h"

namespace qt {
extern const DumpStruct::ReferencePrinter WALK_REFERENCE;
}
