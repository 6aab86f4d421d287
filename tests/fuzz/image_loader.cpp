// The TI COFF and ELF loader with its ".cinit" expansion, then lookups at the section starts and
// ends, the symbols and the expanded records. Byte 0: bit 0 loads as an ARM target, bit 1 also
// expands the rest of the input as one compressed block. The rest is the image file.
#include <cstdint>
#include <vector>

#include "base/fatal.h"
#include "base/writer.h"
#include "fuzz_common.h"
#include "image/cinit.h"
#include "image/outfile.h"
#include "image/outfile_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qf::workDir();
    qf::Input in{data, size};
    const uint8_t flags = in.byte();
    if (flags & 2) {
        const uint64_t n = getUncompressedSize(in.p, in.n);
        std::vector<unsigned char> buf(n < 4096 ? n : 4096);
        uncompress(in.p, in.n, buf.data(), buf.size());
    }
    qf::writeFile("img.out", in.p, in.n);
    Writer out;
    OutFileData* img = nullptr;
    try {
        img = openOutFile("img.out", flags & 1, out);
    } catch (const FatalError&) {
        return 0;
    }
    if (!img) return 0;
    std::vector<uint32_t> addrs;
    for (size_t i = 0; i < img->sections.size() && i < 64; ++i) {
        const SectionInfo& s = img->sections[i];
        addrs.push_back(s.address);
        addrs.push_back(s.address + s.size / 2);
        addrs.push_back(s.address + s.size - 1);
    }
    for (size_t i = 0; i < img->symbols.size() && i < 64; ++i) addrs.push_back(img->symbols[i].value);
    const std::vector<uint32_t>& list = img->cinitData;
    for (size_t i = 0, k = 0; i + 1 < list.size() && list[i] != 0 && k < 64; ++k) {
        addrs.push_back(list[i + 1]);
        i += 2 + static_cast<size_t>(list[i]);
    }
    char buf[OUTFILE_LOOKUP_LEN];
    char small[8];
    for (uint32_t a : addrs) {
        getStringFromOutFile(img, a, buf, sizeof buf);
        getStringFromOutFile(img, a, buf, sizeof buf);  // the second one comes from the cache
        getStringFromOutFile(img, a, small, sizeof small);
    }
    releaseOutFile(img);
    return 0;
}
