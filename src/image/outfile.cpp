// Target image loader: TI COFF and ELF32 little-endian images, and the lookup of a NUL-terminated
// text by image address. Section contents stay in the file; only the tables, the names and the
// expanded ".cinit" data are held in memory.
//
// TI COFF, all fields little-endian:
//   file header  0 u16 version id (0x00C2), 2 u16 section count, 8 u32 symbol table offset,
//                12 u32 symbol count, 16 u16 optional header size (28), 20 u16 target id (0x0099),
//                22 u16 optional header magic (0x0108)
//   section headers from byte 50, 48 bytes each: 0 name[8], 12 virtual address, 16 size,
//                20 raw data offset, 40 flags
//   symbols, 18 bytes each: 0 name[8], 8 value
//   string table right after the symbols: u32 total length (counting itself), then the names.
//   A name field whose first four bytes are 0 holds the string-table offset in bytes 4-7;
//   otherwise it is the name itself, up to 8 characters.
//
// ELF32: header 4 EI_CLASS (1), 5 EI_DATA (1 = little-endian), 18 e_machine, 32 e_shoff,
//   46 e_shentsize (40), 48 e_shnum, 50 e_shstrndx; section header 0 sh_name, 4 sh_type, 8 sh_flags,
//   12 sh_addr, 16 sh_offset, 20 sh_size; symbol 0 st_name, 4 st_value (16 bytes).
#include "image/outfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fatal.h"
#include "base/files.h"
#include "base/le.h"
#include "base/writer.h"
#include "image/cinit.h"
#include "image/coff_format.h"
#include "image/outfile_data.h"

namespace {

constexpr uint16_t COFF_VERSION_ID = 0x00C2;
constexpr uint16_t COFF_TARGET_ID = 0x0099;
constexpr uint16_t COFF_OPT_MAGIC = 0x0108;
constexpr uint16_t COFF_OPT_SIZE = 28;
constexpr uint64_t COFF_SECTIONS_AT = coff::FILE_HEADER_BYTES + COFF_OPT_SIZE;
constexpr uint64_t COFF_INLINE_SLOT = 9;  // 8 characters and a NUL

constexpr uint64_t ELF_SECTION_BYTES = 40;
constexpr uint64_t ELF_SYMBOL_BYTES = 16;

// Whether `len` bytes at `off` lie inside the file; checked before anything is allocated for them.
bool fitsFile(const OutFileData* img, uint64_t off, uint64_t len) {
    return off <= img->fileSize && len <= img->fileSize - off;
}

bool isCoff(const uint8_t* h) {
    return le16(h) == COFF_VERSION_ID && le16(h + 20) == COFF_TARGET_ID && le16(h + 22) == COFF_OPT_MAGIC;
}
bool isElf(const uint8_t* h) { return h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F'; }

// Name field of a COFF section header or symbol: an inline name goes to the next free slot
// after the string table. A section name offset must lie inside the string table. Symbol records
// include auxiliary entries, whose bytes are no name at all (a function's aux entry has a zero tag
// index followed by the function size), so an offset outside the table names a symbol "" instead
// of refusing the image.
bool coffName(OutFileData* img, const uint8_t* field, uint32_t strLen, uint64_t* nextSlot, uint32_t* nameOffset,
              bool lenient) {
    if (le32(field) != 0) {
        if (*nextSlot + COFF_INLINE_SLOT > img->namesSize) return false;
        std::memcpy(&img->names[*nextSlot], field, 8);
        img->names[*nextSlot + 8] = '\0';
        *nameOffset = static_cast<uint32_t>(*nextSlot);
        *nextSlot += COFF_INLINE_SLOT;
        return true;
    }
    uint32_t off = coff::longNameOffset(field);
    if (off >= strLen) {
        if (!lenient) return false;
        off = 0;  // the unfilled length word: an empty name
    }
    *nameOffset = off;
    return true;
}

}  // namespace

bool readFileAt(FILE* f, uint64_t fileSize, uint64_t off, void* dst, uint64_t len) {
    if (off > fileSize || len > fileSize - off) return false;
    if (len == 0) return true;
    if (fseeko(f, static_cast<off_t>(off), SEEK_SET) != 0) return false;
    return fread(dst, 1, static_cast<size_t>(len), f) == len;
}

bool hasFileContents(const OutFileData& img, const SectionInfo& s) {
    if (img.coff) return (s.flags & coff::STYP_BSS) == 0 && s.fileOffset != 0;
    return s.type != ELF_SHT_NOBITS;
}

const char* outFileName(const OutFileData* img, uint32_t off) {
    return off < img->namesSize ? &img->names[off] : "";
}

const char* symbolAtAddress(const OutFileData* image, uint32_t addr) {
    if (!image) return nullptr;
    for (const SymbolInfo& s : image->symbols) {
        if (s.value != addr && s.value != (addr | 1u)) continue;
        const char* name = outFileName(image, s.nameOffset);
        if (name[0] != '\0' && name[0] != '$' && name[0] != '.') return name;
    }
    return nullptr;
}

bool symbolAddress(const OutFileData* image, const std::string& name, uint32_t* addr) {
    if (!image) return false;
    for (const SymbolInfo& s : image->symbols) {
        if (name != outFileName(image, s.nameOffset)) continue;
        // A task named by its symbol is the address its switches carry: a Thumb function's
        // symbol has the low bit set, its switches do not.
        *addr = image->elfMachine == 40 ? s.value & ~1u : s.value;
        return true;
    }
    return false;
}

bool readCoffFile(OutFileData* img, const uint8_t* head) {
    const uint32_t nSections = coff::sectionCount(head);
    const uint64_t symOff = coff::symbolTableOffset(head);
    const uint64_t nSymbols = coff::symbolCount(head);
    // The section headers must follow the 28-byte optional header directly.
    if (coff::optionalHeaderBytes(head) != COFF_OPT_SIZE) return false;

    // String table: its length word counts itself, so anything below 4 is not a table.
    const uint64_t strOff = coff::stringTableOffset(head);
    uint8_t lenWord[4];
    if (!readFileAt(img->file, img->fileSize, strOff, lenWord, 4)) return false;
    const uint32_t strLen = le32(lenWord);
    if (strLen < 4 || strLen > img->fileSize - strOff) return false;

    const uint64_t namesSize = strLen + COFF_INLINE_SLOT * (nSections + nSymbols);
    if (namesSize > UINT32_MAX) return false;
    img->namesSize = static_cast<uint32_t>(namesSize);
    img->names.assign(namesSize + 1, '\0');
    if (!readFileAt(img->file, img->fileSize, strOff + 4, &img->names[4], strLen - 4)) return false;
    uint64_t nextSlot = strLen;

    if (!fitsFile(img, COFF_SECTIONS_AT, coff::SECTION_HEADER_BYTES * nSections) ||
        !fitsFile(img, symOff, coff::SYMBOL_BYTES * nSymbols))
        return false;
    std::vector<uint8_t> raw(coff::SECTION_HEADER_BYTES * nSections);
    if (!readFileAt(img->file, img->fileSize, COFF_SECTIONS_AT, raw.data(), raw.size())) return false;
    img->sections.resize(nSections);
    for (uint32_t i = 0; i < nSections; ++i) {
        const uint8_t* h = &raw[coff::SECTION_HEADER_BYTES * i];
        SectionInfo& s = img->sections[i];
        if (!coffName(img, h, strLen, &nextSlot, &s.nameOffset, false)) return false;
        s.address = coff::sectionAddress(h);
        s.size = coff::sectionSize(h);
        s.fileOffset = coff::sectionFileOffset(h);
        s.flags = coff::sectionFlags(h);
    }

    // Auxiliary entries are read as records like any other.
    raw.resize(coff::SYMBOL_BYTES * nSymbols);
    if (!readFileAt(img->file, img->fileSize, symOff, raw.data(), raw.size())) return false;
    img->symbols.resize(nSymbols);
    for (uint64_t i = 0; i < nSymbols; ++i) {
        const uint8_t* r = &raw[coff::SYMBOL_BYTES * i];
        SymbolInfo& s = img->symbols[i];
        if (!coffName(img, r, strLen, &nextSlot, &s.nameOffset, true)) return false;
        s.value = coff::symbolValue(r);
    }
    return true;
}

bool readElfFile(OutFileData* img, const uint8_t* head, Writer& out) {
    if (head[4] != 1 || head[5] != 1) return false;  // ELF32, little-endian only
    const uint64_t shoff = le32(head + 32);
    const uint32_t shentsize = le16(head + 46);
    const uint32_t shnum = le16(head + 48);
    const uint32_t shstrndx = le16(head + 50);
    if (shnum == 0) return true;
    if (shentsize != ELF_SECTION_BYTES || shstrndx >= shnum) return false;

    if (!fitsFile(img, shoff, ELF_SECTION_BYTES * shnum)) return false;
    std::vector<uint8_t> raw(ELF_SECTION_BYTES * shnum);
    if (!readFileAt(img->file, img->fileSize, shoff, raw.data(), raw.size())) return false;
    img->sections.resize(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t* h = &raw[ELF_SECTION_BYTES * i];
        SectionInfo& s = img->sections[i];
        s.nameOffset = le32(h);
        s.type = le32(h + 4);
        s.flags = le32(h + 8);
        s.address = le32(h + 12);
        s.fileOffset = le32(h + 16);
        s.size = le32(h + 20);
    }

    // Section-name table first, the symbol names (.strtab) appended after it.
    const SectionInfo shstr = img->sections[shstrndx];
    if (!fitsFile(img, shstr.fileOffset, shstr.size)) return false;
    img->namesSize = shstr.size;
    img->names.assign(static_cast<size_t>(shstr.size) + 1, '\0');
    if (!readFileAt(img->file, img->fileSize, shstr.fileOffset, img->names.data(), shstr.size)) return false;
    for (const SectionInfo& s : img->sections)
        if (s.nameOffset != 0 && s.nameOffset >= shstr.size) return false;

    // The last section of each name counts; index 0 means absent.
    uint32_t cinitIdx = 0, symtabIdx = 0, strtabIdx = 0;
    for (uint32_t i = 0; i < shnum; ++i) {
        const char* name = outFileName(img, img->sections[i].nameOffset);
        if (std::strcmp(name, ".cinit") == 0) cinitIdx = i;
        if (std::strcmp(name, ".symtab") == 0) symtabIdx = i;
        if (std::strcmp(name, ".strtab") == 0) strtabIdx = i;
    }

    uint32_t strtabSize = 0;
    if (strtabIdx != 0) {
        const SectionInfo& st = img->sections[strtabIdx];
        strtabSize = st.size;
        if (!fitsFile(img, st.fileOffset, st.size)) return false;
        if (static_cast<uint64_t>(shstr.size) + strtabSize > UINT32_MAX) return false;
        img->names.resize(static_cast<size_t>(shstr.size) + strtabSize + 1, '\0');
        if (!readFileAt(img->file, img->fileSize, st.fileOffset, &img->names[shstr.size], strtabSize)) return false;
        img->namesSize = shstr.size + strtabSize;
    }

    if (symtabIdx != 0) {
        const SectionInfo& st = img->sections[symtabIdx];
        if (!fitsFile(img, st.fileOffset, st.size)) return false;
        const uint64_t n = st.size / ELF_SYMBOL_BYTES;
        raw.resize(static_cast<size_t>(n * ELF_SYMBOL_BYTES));
        if (!readFileAt(img->file, img->fileSize, st.fileOffset, raw.data(), raw.size())) return false;
        img->symbols.resize(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* r = &raw[ELF_SYMBOL_BYTES * i];
            uint32_t stName = le32(r);
            if (stName != 0 && stName >= strtabSize) return false;
            img->symbols[i].nameOffset = stName + shstr.size;
            img->symbols[i].value = le32(r + 4);
        }
    }

    if (cinitIdx != 0) {
        uint32_t base = 0;
        for (const SymbolInfo& s : img->symbols)
            if (std::strcmp(outFileName(img, s.nameOffset), "__TI_CINIT_Base") == 0) base = s.value;
        // The load succeeds with or without a list.
        uncompress_cinit(img->file, img->fileSize, img->sections[cinitIdx], base, img->cinitData, out);
    }
    return true;
}

OutFileData* openOutFile(const char* path, bool isARM, Writer& out) {
    OutFileData* img = loadOutFile(path, out);
    tellOutFileLoaded(img, isARM, out);
    return img;
}

void tellOutFileLoaded(const OutFileData* img, bool isARM, Writer& out) {
    if (img && !isARM)
        out.printf("out file %s successfully loaded, format %s\n", img->fileName, img->coff ? "COFF" : "ELF");
}

OutFileData* loadOutFile(const char* path, Writer& out) {
    std::string reason;
    FILE* f = fopenRegular(path, reason);
    if (!f) throw FatalError{1, std::string("Outfile ") + path + " cannot be opened. " + reason + ".\n"};
    uint8_t head[OUTFILE_HEAD_BYTES];
    const bool full = fread(head, 1, sizeof head, f) == sizeof head;
    const bool coff = full && isCoff(head);
    if (!full || (!coff && !isElf(head))) {
        fclose(f);
        throw FatalError{1, std::string(path) + " is neither COFF nor ELF format\n"};
    }

    OutFileData* img = new (std::nothrow) OutFileData();
    if (!img) throw FatalError{1, ""};
    img->fileName = path;
    img->file = f;
    img->coff = coff;
    if (!coff) img->elfMachine = le16(head + 18);
    struct stat st;
    img->fileSize = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

    bool ok;
    try {
        ok = coff ? readCoffFile(img, head) : readElfFile(img, head, out);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        out.printf("problems reading outFile %s\n", path);
        releaseOutFile(img);
        return nullptr;
    }
    return img;
}

namespace {

// Slots probed for one address before the cache gives up on it.
constexpr uint32_t CACHE_PROBES = 8;

// The cache slot holding `addr`, or the free slot where it goes, or null when the probe run is
// full of other addresses.
CachedText* cacheSlot(OutFileData* img, uint32_t addr) {
    if (img->textCache.empty()) {
        if (img->textCacheFailed) return nullptr;
        try {
            img->textCache.resize(OUTFILE_CACHE_SLOTS);
        } catch (const std::bad_alloc&) {
            img->textCacheFailed = true;  // lookups then always read the file
            return nullptr;
        }
    }
    const uint32_t mask = OUTFILE_CACHE_SLOTS - 1;
    uint32_t h = (addr * 2654435761u) >> 20;
    for (uint32_t k = 0; k < CACHE_PROBES; ++k) {
        CachedText& c = img->textCache[(h + k) & mask];
        if (c.text == 0 || c.address == addr) return &c;
    }
    return nullptr;
}

char* lookupText(OutFileData* img, uint32_t addr, char* buf, uint32_t len);

// Whether a record of the expanded initialised data holds `addr`; those are searched first.
bool cinitHolds(const OutFileData& img, uint32_t addr) {
    bool held = false;
    forEachCinitRecord(img, [&](uint64_t run, const char*, uint64_t bytes) {
        held = addr >= run && addr - run < bytes;
        return !held;
    });
    return held;
}

// The first section whose range holds `addr`, or null.
const SectionInfo* sectionHolding(const OutFileData& img, uint32_t addr) {
    for (const SectionInfo& s : img.sections)
        if (static_cast<uint32_t>(addr - s.address) < s.size) return &s;
    return nullptr;
}

}  // namespace

char* getStringFromOutFile(OutFileData* img, uint32_t addr, char* buf, uint32_t len) {
    if (len == 0) return buf;
    buf[0] = '\0';
    if (!img) return buf;
    if (len != OUTFILE_LOOKUP_LEN) return lookupText(img, addr, buf, len);
    CachedText* c = cacheSlot(img, addr);
    if (!c) return lookupText(img, addr, buf, len);
    if (c->text == 0) {
        lookupText(img, addr, buf, len);
        try {
            const size_t at = img->textArena.size();
            img->textArena.append(buf, std::strlen(buf) + 1);
            c->address = addr;
            c->text = static_cast<uint32_t>(at) + 1;
        } catch (const std::bad_alloc&) {
            // not kept: the next lookup of the address reads the file again
        }
        return buf;
    }
    const char* text = img->textArena.data() + (c->text - 1);
    std::memcpy(buf, text, std::strlen(text) + 1);
    return buf;
}

namespace {

char* lookupText(OutFileData* img, uint32_t addr, char* buf, uint32_t len) {
    buf[0] = '\0';
    const size_t max = len - 1;

    // Expanded initialised data first: the text runs to its NUL (line feeds included).
    bool found = false;
    forEachCinitRecord(*img, [&](uint64_t run, const char* data, uint64_t bytes) {
        if (addr < run || addr - run >= bytes) return true;
        const uint64_t from = addr - run, avail = bytes - from;
        size_t n = 0;
        while (n < max && n < avail && data[from + n] != '\0') {
            buf[n] = data[from + n];
            ++n;
        }
        buf[n] = '\0';
        found = true;
        return false;
    });
    if (found) return buf;

    // Then the sections, first match wins: one line of the file. A section without contents in the
    // file gives no text, as no section does.
    const SectionInfo* s = sectionHolding(*img, addr);
    if (!s || !hasFileContents(*img, *s)) return buf;
    const uint64_t off = static_cast<uint64_t>(s->fileOffset) + (addr - s->address);
    if (off >= img->fileSize) return buf;
    const uint64_t room = img->fileSize - off;
    const size_t want = room < max ? static_cast<size_t>(room) : max;
    ssize_t got = pread(fileno(img->file), buf, want, static_cast<off_t>(off));
    size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    // The text ends at its NUL or after its first line feed, which is kept.
    size_t k = 0;
    while (k < n && buf[k] != '\0' && buf[k] != '\n') ++k;
    if (k < n && buf[k] == '\n') ++k;
    buf[k] = '\0';
    return buf;
}

}  // namespace

bool inSectionWithoutContents(const OutFileData* image, uint32_t addr) {
    if (!image || cinitHolds(*image, addr)) return false;
    const SectionInfo* s = sectionHolding(*image, addr);
    return s && !hasFileContents(*image, *s);
}

void releaseOutFile(OutFileData* img) {
    if (!img) return;
    if (img->file) fclose(img->file);
    delete img;
}
