// Stream mode's file listing: empty files named by the input's lines in a folder, then the prefix
// of the first name, the listing from a number range (bytes 0 and 1) and the list file with its
// hole check (made by the list file's creation) for the first name.
#include <cstdint>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/writer.h"
#include "core/stream.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::freshFolder("s");
    qf::Input in{data, size};
    const long long first = in.byte();
    const long long last = first + in.byte();
    const int num = in.byte() % 8 + 1;
    std::vector<std::string> given;
    while (in.n > 0 && given.size() < 64) {
        std::string name = in.until('\n');
        // A name is one file of the folder: no folders, no NUL, not "." or "..".
        for (char& c : name)
            if (c == '/' || c == '\0') c = '_';
        if (name.empty() || name == "." || name == ".." || name.size() > 200) continue;
        qf::writeFile("s/" + name, "", 0);
        given.push_back(name);
    }
    const std::string firstName = "s/" + (given.empty() ? std::string("hbstr_p001.bin") : given[0]);
    const std::string prefix = multDeco_streamPrefix(firstName.c_str());
    std::vector<std::string> names;
    multDeco_listStreamFiles(prefix, first, last, names);
    Writer out, err;
    try {
        std::string listPath, streamPrefix;
        int lastUnchecked = 0;
        std::vector<std::string> listed;
        multDeco_createTempFileList(out, err, firstName.c_str(), num, listPath, streamPrefix, lastUnchecked, listed);
    } catch (const FatalError&) {
    }
    return 0;
}
