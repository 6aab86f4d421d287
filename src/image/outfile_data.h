// The loaded target image: its section map, symbols, names and expanded initialised data.
// Shared by the loader, the ".cinit" expansion and the tests; decoders only see the opaque handle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Writer;

// One section of the image, in the order of the file's section headers.
struct SectionInfo {
    uint32_t nameOffset;  // offset of the section name in `names`
    uint32_t address;     // image (virtual) address
    uint32_t fileOffset;  // file position of the raw contents
    uint32_t size;        // size in bytes
    uint32_t flags;       // section flags as the file holds them
    uint32_t type = 0;    // ELF sh_type (SHT_NOBITS: nothing in the file); 0 in a COFF image
};

// ELF sh_type of a section that occupies no bytes in the file (.bss, a stack).
constexpr uint32_t ELF_SHT_NOBITS = 8;

struct SymbolInfo {
    uint32_t nameOffset;  // offset of the symbol name in `names`
    uint32_t value;
};

// Length of the lookups the decoders make (at most 255 characters); only these are cached.
constexpr uint32_t OUTFILE_LOOKUP_LEN = 256;
// Slots of the per-image lookup cache (open addressing); a power of two.
constexpr uint32_t OUTFILE_CACHE_SLOTS = 4096;

// One text read from a section, kept by address.
struct CachedText {
    uint32_t address;
    uint32_t text;  // 1 + offset of the text in the image's textArena; 0: a free slot
};

struct OutFileData {
    const char* fileName = nullptr;  // path as given to openOutFile (not copied)
    FILE* file = nullptr;            // kept open for lookups
    uint64_t fileSize = 0;           // every offset read from the file is checked against this
    bool coff = false;               // TI COFF (the loader takes only the C6000 target id), else ELF
    uint16_t elfMachine = 0;         // e_machine of an ELF image: what its code runs on
    std::vector<SectionInfo> sections;
    std::vector<SymbolInfo> symbols;
    // All names; always one NUL beyond namesSize so that no name runs past the buffer.
    std::vector<char> names;
    uint32_t namesSize = 0;
    // Initialised-data list: records {word count n, run address, n data words}, closed by a 0 word.
    // Empty when the image has no list.
    std::vector<uint32_t> cinitData;
    // Texts already read from the sections: the file does not change while it is open, so a
    // repeated address gives the same text without reading the file again. The slots are made by
    // the first lookup and the texts kept one after the other, each with its NUL, in textArena, so
    // that an image takes memory for the texts its dump reads, not for OUTFILE_CACHE_SLOTS whole
    // lookups. Once a probe run is full, further addresses are read from the file every time.
    std::vector<CachedText> textCache;
    std::string textArena;
    bool textCacheFailed = false;  // no memory for the slots: every lookup reads the file
};

// Calls visit(run address, data, bytes) for each record of the initialised-data list in order,
// until it returns false or a record would run past the list.
template <typename Visit>
void forEachCinitRecord(const OutFileData& img, Visit visit) {
    const std::vector<uint32_t>& list = img.cinitData;
    for (size_t i = 0; i < list.size() && list[i] != 0;) {
        const uint64_t words = list[i];
        if (list.size() - i < 2 || words > list.size() - i - 2) return;
        if (!visit(list[i + 1], reinterpret_cast<const char*>(&list[i + 2]), 4 * words)) return;
        i += 2 + words;
    }
}

// Size of the file header that openOutFile reads before it knows the format.
constexpr size_t OUTFILE_HEAD_BYTES = 52;

// Fill the tables of `img` from the file; false when the file cannot be read completely or holds
// offsets, sizes or counts that do not fit it.
bool readCoffFile(OutFileData* img, const uint8_t* head);
bool readElfFile(OutFileData* img, const uint8_t* head, Writer& out);

// Whether the file holds the contents of section `s`. An ELF SHT_NOBITS section and a COFF section
// without raw data (uninitialised, or no raw data pointer) have none: the target held zeros or
// run-time data there, and the file's bytes at the section's offset belong to something else.
bool hasFileContents(const OutFileData& img, const SectionInfo& s);

// Name at `off` of the names buffer; "" when the offset lies outside it.
const char* outFileName(const OutFileData* img, uint32_t off);

// Reads `len` bytes at file offset `off`; false (nothing read) when they do not all lie in the file.
bool readFileAt(FILE* f, uint64_t fileSize, uint64_t off, void* dst, uint64_t len);
