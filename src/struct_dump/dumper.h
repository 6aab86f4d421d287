// Prints a block of bytes as a named structure type of the target, from the image's DWARF data.
#pragma once

#include <memory>

#include "base/writer.h"

namespace DumpStruct {

struct ReferencePrinter;

// One structure dumper: the images it has read (by the name they were given), what it has learnt
// of their types and the buffers it prints with, all kept until it is destroyed. Dump text goes to
// the writer of each call, diagnostics ("Error in dumpStruct line N: ...") to `err`.
class Dumper {
public:
    // Every dump prints from the compiled layout of its name (made by its first dump and grown by
    // the later ones); `reference` (tests) prints instead, what the layouts are held to.
    explicit Dumper(Writer& err, const ReferencePrinter* reference = nullptr);
    ~Dumper();
    Dumper(const Dumper&) = delete;
    Dumper& operator=(const Dumper&) = delete;

    // 0 printed completely, -3 data ended first (" = ...STOP"), -2 no such name, -1 error.
    int dump(Writer& out, const void* data, const char* structName, const char* executableName,
             unsigned int dataLength);
    // The image is the running program's own file.
    int dump(Writer& out, const void* data, const char* structName, unsigned int dataLength);
    // The same values as one compact JSON value, {"type":NAME,"value":TREE}, with ,"stop":true
    // where the data (or the output room, or the value count) ended first and ,"error":TEXT where a
    // report was made (it goes to `err` as well); nothing for -2. The statuses are those of dump().
    int dumpJson(Writer& out, const void* data, const char* structName, const char* executableName,
                 unsigned int dataLength);
    // Whether the name in the image (null: the running program's own file) has its compiled
    // layout: made by the name's first dump that finds it.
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
