// Loading a target image's DWARF sections for the structure dumper: once per image and dumper,
// handed to libdwarf from memory.
//
// Sections come through libbfd. Images libbfd does not recognise are read as TI COFF, all values
// little-endian:
//   file header (22 bytes): u16 @2 number of section headers, u32 @8 symbol table offset,
//     u32 @12 number of symbols (18 bytes each; the string table follows them),
//     u16 @16 size of the optional header that follows the file header;
//   section header (48 bytes each, after the optional header): 8-byte name, or (first byte 0)
//     u32 @4 offset of the name in the string table; u32 @16 size; u32 @20 file offset of the data.
// In such images the DWARF strings are the string table itself: ".debug_str" is everything from
// the string table's start to the end of the file.

#define PACKAGE "quarnel"
#define PACKAGE_VERSION "1"
#include <bfd.h>
#include <dwarf.h>
#include <libdwarf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "image/coff_format.h"
#include "struct_dump/image.h"

namespace DumpStruct {

namespace {

// The DWARF sections looked for, the three that every image must have first. An ELF image hands
// over every ".debug_" section it holds but those withheld from libdwarf; a TI COFF image these.
const struct {
    const char* name;
    bool required;
} DWARF_SECTIONS[] = {
    {".debug_info", true},       {".debug_abbrev", true},      {".debug_str", true},
    {".debug_str_offsets", false}, {".debug_addr", false},     {".debug_line_str", false},
    {".debug_loclists", false},  {".debug_ranges", false},
    {".debug_loc", false},       {".debug_line", false},       {".debug_types", false},
};
constexpr unsigned NOF_REQUIRED = 3;

int getSectionInfo(void* obj, Dwarf_Half sectionIndex, Dwarf_Obj_Access_Section* returnSection,
                   int* /*error*/) {
    auto* erd = static_cast<ExecutableRelatedData*>(obj);
    if (sectionIndex >= erd->nofSections) return DW_DLV_NO_ENTRY;
    *returnSection = erd->sections[sectionIndex];
    return DW_DLV_OK;
}
Dwarf_Endianness getByteOrder(void*) { return DW_OBJECT_LSB; }
Dwarf_Small getLengthSize(void*) { return 4; }
Dwarf_Small getPointerSize(void*) { return 4; }
Dwarf_Unsigned getSectionCount(void* obj) { return static_cast<ExecutableRelatedData*>(obj)->nofSections; }
int loadSection(void* obj, Dwarf_Half sectionIndex, Dwarf_Small** returnData, int* /*error*/) {
    auto* erd = static_cast<ExecutableRelatedData*>(obj);
    if (sectionIndex >= erd->nofSections) return DW_DLV_NO_ENTRY;
    *returnData = reinterpret_cast<Dwarf_Small*>(static_cast<uintptr_t>(erd->sections[sectionIndex].addr));
    return DW_DLV_OK;
}

// Closes the image on every way out; the regular close reports its failure.
struct BfdHolder {
    bfd* abfd = nullptr;
    ~BfdHolder() {
        if (abfd) bfd_close(abfd);
    }
};

struct FileHolder {
    FILE* f = nullptr;
    ~FileHolder() {
        if (f) fclose(f);
    }
};

void readBytesFromFile(FILE* file, unsigned long long offsetFromBeginning, unsigned int nofBytes,
                       void* buf) {
    if (offsetFromBeginning > static_cast<unsigned long long>(INT64_MAX) ||
        fseeko(file, static_cast<off_t>(offsetFromBeginning), SEEK_SET) != 0)
        DUMP_FAIL(FSEEK_FAILED, strerror(errno));
    size_t got = fread(buf, 1, nofBytes, file);
    if (ferror(file))
        DUMP_FAIL(FREAD_FAILED, strerror(errno), offsetFromBeginning, nofBytes, static_cast<unsigned long long>(got));
    if (got != nofBytes)
        DUMP_FAIL(FREAD_SHORT, offsetFromBeginning, nofBytes, static_cast<unsigned long long>(got));
}


// Reads `size` bytes at `offset` of the file into a new buffer of the section, after checking
// that they lie inside the file (a hostile header must not make us allocate gigabytes).
void readSectionBytes(FILE* f, unsigned long long fileSize, unsigned long long offset,
                      unsigned long long size, ExecutableRelatedData* img, Dwarf_Obj_Access_Section& s,
                      unsigned index) {
    if (offset > fileSize || size > fileSize - offset || size > 0xFFFFFFFFull)
        DUMP_FAIL(SECTION_OUTSIDE_FILE, offset, size, 0ull);
    img->sectionBytes[index].reset(new Dwarf_Small[size ? size : 1]);
    readBytesFromFile(f, offset, static_cast<unsigned>(size), img->sectionBytes[index].get());
    s.addr = reinterpret_cast<uintptr_t>(img->sectionBytes[index].get());
    s.size = size;
}

// Claims the next entry of the section table for `name`.
Dwarf_Obj_Access_Section& newSection(ExecutableRelatedData* erd, const char* name, unsigned* index) {
    if (erd->nofSections >= NOF_SECTIONS) DUMP_FAIL(TOO_MANY_SECTIONS);
    *index = erd->nofSections++;
    Dwarf_Obj_Access_Section& s = erd->sections[*index];
    erd->sectionNames[*index] = name;  // libbfd's names go with its handle
    s.name = erd->sectionNames[*index].c_str();
    s.link = 0;
    s.entrysize = 0;
    return s;
}

// TI COFF images, which Debian's libbfd does not know: loads the section `sectionName` through
// `fh` (the first section's call opens the file); false when there is none and it is not required.
bool readTiCoffSection(const char* fileName, ExecutableRelatedData* img, const char* sectionName,
                       bool required, FileHolder& fh) {
    // One handle for all sections: the file is opened once and its headers stay in its buffer.
    if (!fh.f) fh.f = fopen(fileName, "rb");
    if (!fh.f) DUMP_FAIL(FOPEN_FAILED, strerror(errno), fileName);
    int fd = fileno(fh.f);
    if (fd < 0) DUMP_FAIL(FILENO_FAILED, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) DUMP_FAIL(FSTAT_FAILED, strerror(errno));
    const unsigned long long fileSize = static_cast<unsigned long long>(st.st_size);

    unsigned char header[coff::FILE_HEADER_BYTES];
    readBytesFromFile(fh.f, 0, sizeof header, header);
    const unsigned long long stringTable = coff::stringTableOffset(header);
    unsigned index = 0;

    if (strcmp(sectionName, ".debug_str") == 0) {
        if (stringTable > fileSize)
            DUMP_FAIL(STRING_TABLE_OUTSIDE_FILE, stringTable, 0u, 0ull);
        Dwarf_Obj_Access_Section& s = newSection(img, sectionName, &index);
        readSectionBytes(fh.f, fileSize, stringTable, fileSize - stringTable, img, s, index);
        return true;
    }

    const unsigned nofHeaders = coff::sectionCount(header);
    const unsigned long long first = coff::sectionHeaderOffset(header, 0);
    const size_t wanted = strlen(sectionName);
    for (unsigned i = nofHeaders; i-- > 0;) {  // the last header of a name wins
        unsigned char sh[coff::SECTION_HEADER_BYTES];
        readBytesFromFile(fh.f, first + coff::SECTION_HEADER_BYTES * i, sizeof sh, sh);
        bool match;
        if (sh[0] != 0) {
            char name[9] = {};
            memcpy(name, sh, 8);
            match = strcmp(name, sectionName) == 0;
        } else {
            // A long name: only as many bytes as the wanted name and its NUL are needed to
            // decide; a name that runs off the end of the file matches nothing.
            unsigned long long at = stringTable + coff::longNameOffset(sh);
            match = false;
            if (at <= fileSize && wanted + 1 <= fileSize - at) {
                std::string name(wanted + 1, '\0');
                readBytesFromFile(fh.f, at, static_cast<unsigned>(wanted + 1), &name[0]);
                match = name.compare(0, wanted, sectionName) == 0 && name[wanted] == '\0';
            }
        }
        if (match) {
            Dwarf_Obj_Access_Section& s = newSection(img, sectionName, &index);
            readSectionBytes(fh.f, fileSize, coff::sectionFileOffset(sh), coff::sectionSize(sh), img, s, index);
            return true;
        }
    }
    if (required) DUMP_FAIL(COFF_SECTION_MISSING, sectionName);
    return false;
}

// libbfd's error text, read before anything else can change it, as bfd_perror prints it.
const char* libbfdError() { return bfd_errmsg(bfd_get_error()); }

// Loads the DWARF sections of an ELF image through libbfd: the required ones in their order,
// then every other ".debug_" section (the first of a name). False when libbfd does not know
// the file's format, or must not be asked (peComdatWithoutSymbols).
bool readBfdSections(const char* fileName, ExecutableRelatedData* img) {
    BfdHolder h;
    h.abfd = bfd_openr(fileName, nullptr);
    if (!h.abfd) DUMP_FAIL(BFD_OPEN_FAILED, fileName, libbfdError());
    if (peComdatWithoutSymbols(fileName) || !bfd_check_format(h.abfd, bfd_object)) return false;

    // libbfd does not bound a section by its file: a hostile header must not make us allocate
    // more than the file holds.
    struct stat st;
    const bool haveSize = stat(fileName, &st) == 0;
    auto load = [&](asection* sec, const char* name) {
        const unsigned long long size = bfd_section_size(sec);
        if (haveSize && size > static_cast<unsigned long long>(st.st_size))
            DUMP_FAIL(SECTION_LARGER_THAN_FILE, fileName, name, size);
        unsigned index = 0;
        Dwarf_Obj_Access_Section& s = newSection(img, name, &index);
        img->sectionBytes[index].reset(new Dwarf_Small[size ? size : 1]);
        if (!bfd_get_section_contents(h.abfd, sec, img->sectionBytes[index].get(), 0, size))
            DUMP_FAIL(BFD_CONTENTS_FAILED, fileName, name, libbfdError());
        s.addr = reinterpret_cast<uintptr_t>(img->sectionBytes[index].get());
        s.size = size;
    };
    auto loaded = [&](const char* name) {
        for (unsigned i = 0; i < img->nofSections; ++i)
            if (strcmp(img->sections[i].name, name) == 0) return true;
        return false;
    };
    for (unsigned r = 0; r < NOF_REQUIRED; ++r) {
        const char* name = DWARF_SECTIONS[r].name;
        asection* sec = h.abfd->sections;
        while (sec && strcmp(bfd_section_name(sec), name) != 0) sec = sec->next;
        if (!sec) DUMP_FAIL(ELF_SECTION_MISSING, fileName, name);
        load(sec, name);
    }
    for (asection* sec = h.abfd->sections; sec; sec = sec->next) {
        const char* name = bfd_section_name(sec);
        if (strncmp(name, ".debug_", 7) != 0 || loaded(name) || withheldFromLibdwarf(name)) continue;
        if (img->nofSections >= NOF_SECTIONS) break;  // more than libdwarf knows of
        load(sec, name);
    }

    bfd* abfd = h.abfd;
    h.abfd = nullptr;
    if (!bfd_close(abfd)) DUMP_FAIL(BFD_CLOSE_FAILED, fileName, libbfdError());
    return true;
}

}  // namespace

void initLibbfd() {
    bfd_init();
    // Opening a file, libbfd makes a section table for every format it tries, 4,051 slots by
    // default, each cleared; the few sections of an image need far fewer.
    bfd_hash_set_default_size(251);
}

std::unique_ptr<ExecutableRelatedData> loadExecutable(const char* fileName) {
    std::unique_ptr<ExecutableRelatedData> img(new ExecutableRelatedData());
    ExecutableRelatedData* erd = img.get();
    if (!readBfdSections(fileName, erd))
        { FileHolder coff; for (const auto& d : DWARF_SECTIONS) readTiCoffSection(fileName, erd, d.name, d.required, coff); }

    erd->methods.get_section_info = getSectionInfo;
    erd->methods.get_byte_order = getByteOrder;
    erd->methods.get_length_size = getLengthSize;
    erd->methods.get_pointer_size = getPointerSize;
    erd->methods.get_section_count = getSectionCount;
    erd->methods.load_section = loadSection;
    erd->methods.relocate_a_section = nullptr;
    erd->objectInterface.object = erd;
    erd->objectInterface.methods = &erd->methods;

    Dwarf_Error err = nullptr;
    if (dwarf_object_init(&erd->objectInterface, nullptr, nullptr, &erd->dbg, &err) != DW_DLV_OK)  // no handle owns err
        DUMP_FAIL(LIBDWARF_INIT_FAILED, [&] { std::string t = dwarf_errmsg(err); if (err) dwarf_dealloc_error(nullptr, err); return t; }().c_str());
    return img;
}

// The type cache gives its DIEs back while the handle is still open. Closing the handle releases
// everything else libdwarf handed out for it, the DIEs the searches found among them: those are
// not given back one by one, as a hostile image can make a found DIE the CU DIE that a later
// search has already given back.
ExecutableRelatedData::~ExecutableRelatedData() {
    types.reset();
    if (!dbg) return;
    Dwarf_Error err = nullptr;
    dwarf_object_finish(dbg, &err);
}

}  // namespace DumpStruct
