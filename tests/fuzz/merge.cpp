// Merge mode over decoded text files: the input, split at NUL bytes into up to 9 files, is
// written to a source folder of the working folder and merged into another.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "merge/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::freshFolder("src");
    qf::freshFolder("out");
    qf::Input in{data, size};
    for (int i = 0; i < 9 && in.n > 0; ++i) {
        std::string text = i == 8 ? in.rest() : in.until('\0');
        qf::writeFile("src/hb" + std::to_string(i) + ".txt", text);
    }
    Writer out, err;
    mergeDecodedHb({"-MERGE", "src", "-o", "out", "-f", "merged.txt"}, out, err);
    return 0;
}
