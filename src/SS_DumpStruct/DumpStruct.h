// Prints a block of bytes as a named structure type of the target, from the image's DWARF data.
#pragma once

#include <memory>

#include "base/writer.h"

namespace DumpStruct {

// One structure dumper: the images it has read (by the name they were given), what it has learnt
// of their types and the buffers it prints with, all kept until it is destroyed. Dump text goes to
// the writer of each call, diagnostics ("Error in dumpStruct line N: ...") to `err`.
class Dumper {
public:
    // compiledLayouts false: every dump walks the image's DWARF types as it prints, the reference
    // that the compiled layouts (one per structure name, made by its first dump) are held to.
    explicit Dumper(Writer& err, bool compiledLayouts = true);
    ~Dumper();
    Dumper(const Dumper&) = delete;
    Dumper& operator=(const Dumper&) = delete;

    // 0 printed completely, -3 data ended first (" = ...STOP"), -2 no such name, -1 error.
    int dump(Writer& out, const void* data, const char* structName, const char* executableName,
             unsigned int dataLength);
    // The image is the running program's own file.
    int dump(Writer& out, const void* data, const char* structName, unsigned int dataLength);
    // Whether dumps of the name in the image (null: the running program's own file) print from a
    // compiled layout: not before its first dump, nor for a type the walk fails on somewhere.
    bool printsFromLayout(const char* structName, const char* executableName) const;

    // Whether the image (null: the running program's own file) is held: read, and not forgotten
    // since. A load that failed holds nothing, and the next dump of the image reads it again.
    bool holdsImage(const char* executableName) const;

    // Gives back every image read so far with all that was learnt of it; the buffers stay. The
    // next dump of an image reads its file again (for a caller whose files change under the same
    // names, such as a fuzz target).
    void forgetImages();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace DumpStruct
