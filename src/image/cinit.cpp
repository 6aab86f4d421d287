// Run-length compressed initialised data of TI ELF images.
//
// The ".cinit" section holds compressed blocks and, from the image address __TI_CINIT_Base to the
// end of the section, a table of 8-byte records: u32 load address (a block inside the section),
// u32 run address (where the expanded bytes live at run time), both little-endian.
//
// A block: byte 0 handler index (0 = run-length), byte 1 the run delimiter D, then tokens:
//   B (B != D)                  one literal byte B
//   D L            (L 1..3)     L bytes of value D
//   D L V          (L 4..255)   L bytes of value V
//   D 0 H M V      (H != 0)     H*256 + M bytes of value V
//   D 0 0 M X Y V  (M != 0)     M*65536 + X*256 + Y bytes of value V
//   D 0 0 0                     end of the block
#include "image/cinit.h"

#include "base/writer.h"

#include <cstring>

#include "base/le.h"

namespace {

// Walks the tokens of a block; with `out` null only counts. Stops at the end token, at the end
// of the `avail` input bytes (a truncated token yields nothing) or, when writing, at `outCap`.
uint64_t expandRle(const unsigned char* in, size_t avail, unsigned char* out, size_t outCap) {
    if (avail < 2) return 0;
    const unsigned char delim = in[1];
    size_t i = 2;
    uint64_t total = 0;
    auto emit = [&](unsigned char v, uint64_t n) {
        if (out) {
            uint64_t room = total < outCap ? outCap - total : 0;
            uint64_t k = n < room ? n : room;
            std::memset(out + total, v, static_cast<size_t>(k));
            total += k;
        } else {
            total += n;
        }
    };
    while (i < avail) {
        unsigned char b = in[i];
        if (b != delim) {
            emit(b, 1);
            i += 1;
            continue;
        }
        if (avail - i < 2) break;
        unsigned char l = in[i + 1];
        if (l >= 1 && l <= 3) {
            emit(delim, l);
            i += 2;
        } else if (l >= 4) {
            if (avail - i < 3) break;
            emit(in[i + 2], l);
            i += 3;
        } else {  // l == 0: long run or end token
            if (avail - i < 4) break;
            unsigned char h = in[i + 2], m = in[i + 3];
            if (h != 0) {
                if (avail - i < 5) break;
                emit(in[i + 4], static_cast<uint64_t>(h) * 256 + m);
                i += 5;
            } else if (m != 0) {
                if (avail - i < 7) break;
                emit(in[i + 6], static_cast<uint64_t>(m) * 65536 + static_cast<uint64_t>(in[i + 4]) * 256 +
                                    in[i + 5]);
                i += 7;
            } else {
                break;  // end token
            }
        }
    }
    return total;
}

}  // namespace

uint64_t getUncompressedSize(const unsigned char* block, size_t avail) {
    return expandRle(block, avail, nullptr, 0);
}

uint64_t uncompress(const unsigned char* block, size_t avail, unsigned char* out, size_t outCap) {
    return expandRle(block, avail, out, outCap);
}

bool uncompress_cinit(FILE* file, uint64_t fileSize, const SectionInfo& cinit, uint32_t cinitBase,
                      std::vector<uint32_t>& list, Writer& out) {
    list.clear();
    if (cinit.fileOffset > fileSize || cinit.size > fileSize - cinit.fileOffset) return false;
    std::vector<unsigned char> sec(cinit.size);
    if (!readFileAt(file, fileSize, cinit.fileOffset, sec.data(), sec.size())) return false;
    if (!sec.empty() && sec[0] != 0) {
        out.printf("indexByte is not 0, but uncomressed .cinit is not yet supported\n");
        return false;
    }

    // A table base outside the section leaves nothing to expand: an empty list, so lookups fall
    // through to the sections.
    const uint64_t secStart = cinit.address, secEnd = secStart + cinit.size;
    uint64_t records = 0, tableOff = 0;
    if (cinitBase >= secStart && cinitBase <= secEnd) {
        tableOff = cinitBase - secStart;
        records = (secEnd - cinitBase) / 8;
    }

    // Which records are expanded, and to how many bytes, is settled first, so that the list is
    // allocated once at its final size: growing it would hold up to three times the expansion.
    struct Kept {
        size_t blockOff;
        uint32_t run;
        uint64_t bytes;
    };
    std::vector<Kept> kept;
    uint64_t expanded = 0, listWords = 1;
    for (uint64_t r = 0; r < records; ++r) {
        const unsigned char* rec = sec.data() + tableOff + 8 * r;
        uint32_t load = le32(rec), run = le32(rec + 4);
        if (load < secStart || load >= secEnd) continue;  // block not in the section
        size_t blockOff = static_cast<size_t>(load - secStart);
        // Only handler 0 is run-length; zero-fill and copy blocks are left alone.
        if (sec[blockOff] != 0) continue;
        uint64_t bytes = getUncompressedSize(sec.data() + blockOff, sec.size() - blockOff);
        // A record of 0 words would read as the end of the list.
        if (bytes == 0) continue;
        // The cap ends the expansion: going on past it would size every later record again, and
        // a table of many records naming one long block would take time in their product.
        if (bytes > CINIT_MAX_EXPANDED - expanded) break;
        expanded += bytes;
        listWords += 2 + (bytes + 3) / 4;
        kept.push_back({blockOff, run, bytes});
    }
    list.reserve(static_cast<size_t>(listWords));
    for (const Kept& k : kept) {
        size_t words = static_cast<size_t>((k.bytes + 3) / 4);
        size_t at = list.size();
        list.resize(at + 2 + words, 0);
        list[at] = static_cast<uint32_t>(words);
        list[at + 1] = k.run;
        uncompress(sec.data() + k.blockOff, sec.size() - k.blockOff,
                   reinterpret_cast<unsigned char*>(list.data() + at + 2), words * 4);
    }
    list.push_back(0);
    return true;
}
