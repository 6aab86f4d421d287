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
#include <fcntl.h>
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

// What a compressed section may grow to: far beyond the debugging information of any target image,
// far below what would exhaust the machine.
constexpr unsigned long long MAX_DECOMPRESSED = 512ull << 20;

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

// The image file, read into memory once: libbfd, the guards and the TI COFF reader all read it
// from there, with no system call per read.
struct ImageFile {
    const char* name;
    std::string bytes;
};

// How many of `nofBytes` bytes at `offset` the file holds, as a read from the file would get them.
size_t bytesAt(const ImageFile& file, unsigned long long offset, unsigned long long nofBytes) {
    if (offset >= file.bytes.size()) return 0;
    const unsigned long long left = file.bytes.size() - offset;
    return static_cast<size_t>(nofBytes < left ? nofBytes : left);
}

void readBytesFromFile(const ImageFile& file, unsigned long long offsetFromBeginning, unsigned int nofBytes,
                       void* buf) {
    if (offsetFromBeginning > static_cast<unsigned long long>(INT64_MAX)) DUMP_FAIL(FSEEK_FAILED, strerror(EINVAL));
    const size_t got = bytesAt(file, offsetFromBeginning, nofBytes);
    if (got) std::memcpy(buf, file.bytes.data() + offsetFromBeginning, got);
    if (got != nofBytes)
        DUMP_FAIL(FREAD_SHORT, offsetFromBeginning, nofBytes, static_cast<unsigned long long>(got));
}

// Reads `size` bytes at `offset` of the file into a new buffer of the section, after checking
// that they lie inside the file (a hostile header must not make us allocate gigabytes).
void readSectionBytes(const ImageFile& file, unsigned long long offset, unsigned long long size,
                      ExecutableRelatedData* img, Dwarf_Obj_Access_Section& s, unsigned index) {
    const unsigned long long fileSize = file.bytes.size();
    if (offset > fileSize || size > fileSize - offset || size > 0xFFFFFFFFull)
        DUMP_FAIL(SECTION_OUTSIDE_FILE, offset, size, 0ull);
    img->sectionBytes[index].reset(new Dwarf_Small[size ? size : 1]);
    readBytesFromFile(file, offset, static_cast<unsigned>(size), img->sectionBytes[index].get());
    s.addr = reinterpret_cast<uintptr_t>(img->sectionBytes[index].get());
    s.size = size;
}

// The whole file. A file that cannot be opened fails as libbfd's open of it would; one that cannot
// be read as the first read of its TI COFF header would.
void readImageFile(ImageFile& file) {
    const int fd = open(file.name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bfd_set_error(bfd_error_system_call);
        DUMP_FAIL(BFD_OPEN_FAILED, file.name, strerror(errno));
    }
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeOnExit{fd};
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) file.bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            DUMP_FAIL(READ_FAILED, strerror(errno), 0ull, static_cast<unsigned>(coff::FILE_HEADER_BYTES), 0ull);
        }
        file.bytes.append(chunk, static_cast<size_t>(n));
    }
}

// libbfd reads the image through these, from memory.
void* openImage(bfd*, void* file) { return file; }
file_ptr readImage(bfd*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
    const ImageFile& file = *static_cast<const ImageFile*>(stream);
    if (offset < 0 || nbytes < 0) return -1;
    const size_t got = bytesAt(file, static_cast<unsigned long long>(offset), static_cast<unsigned long long>(nbytes));
    if (got) std::memcpy(buf, file.bytes.data() + offset, got);
    return static_cast<file_ptr>(got);
}
int closeImage(bfd*, void*) { return 0; }
int statImage(bfd*, void* stream, struct stat* sb) {
    std::memset(sb, 0, sizeof *sb);
    sb->st_mode = S_IFREG | 0444;
    sb->st_size = static_cast<off_t>(static_cast<const ImageFile*>(stream)->bytes.size());
    return 0;
}

// Closes the image on every way out; the regular close reports its failure.
struct BfdHolder {
    bfd* abfd = nullptr;
    ~BfdHolder() {
        if (abfd) bfd_close(abfd);
    }
};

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

// TI COFF images, which Debian's libbfd does not know: loads the section `sectionName`; false
// when there is none and it is not required.
bool readTiCoffSection(const ImageFile& file, ExecutableRelatedData* img, const char* sectionName, bool required) {
    const unsigned long long fileSize = file.bytes.size();
    unsigned char header[coff::FILE_HEADER_BYTES];
    readBytesFromFile(file, 0, sizeof header, header);
    const unsigned long long stringTable = coff::stringTableOffset(header);
    unsigned index = 0;

    if (strcmp(sectionName, ".debug_str") == 0) {
        if (stringTable > fileSize)
            DUMP_FAIL(STRING_TABLE_OUTSIDE_FILE, stringTable, 0u, 0ull);
        Dwarf_Obj_Access_Section& s = newSection(img, sectionName, &index);
        readSectionBytes(file, stringTable, fileSize - stringTable, img, s, index);
        return true;
    }

    const unsigned nofHeaders = coff::sectionCount(header);
    const unsigned long long first = coff::sectionHeaderOffset(header, 0);
    const size_t wanted = strlen(sectionName);
    for (unsigned i = nofHeaders; i-- > 0;) {  // the last header of a name wins
        unsigned char sh[coff::SECTION_HEADER_BYTES];
        readBytesFromFile(file, first + coff::SECTION_HEADER_BYTES * i, sizeof sh, sh);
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
                readBytesFromFile(file, at, static_cast<unsigned>(wanted + 1), &name[0]);
                match = name.compare(0, wanted, sectionName) == 0 && name[wanted] == '\0';
            }
        }
        if (match) {
            Dwarf_Obj_Access_Section& s = newSection(img, sectionName, &index);
            readSectionBytes(file, coff::sectionFileOffset(sh), coff::sectionSize(sh), img, s, index);
            return true;
        }
    }
    if (required) DUMP_FAIL(COFF_SECTION_MISSING, sectionName);
    return false;
}

// Whether the section `sectionName` is the DWARF section `name`, also in the older GNU compressed
// form (".zdebug_info" for ".debug_info").
bool isNamed(const char* sectionName, const char* name) {
    if (std::strcmp(sectionName, name) == 0) return true;
    return std::strncmp(sectionName, ".zdebug_", 8) == 0 && std::strcmp(sectionName + 8, name + 7) == 0;
}

// libbfd's error text, read before anything else can change it, as bfd_perror prints it.
const char* libbfdError() { return bfd_errmsg(bfd_get_error()); }

// Loads the DWARF sections of an ELF image through libbfd: the required ones in their order,
// then every other ".debug_" section (the first of a name). False when libbfd does not know
// the file's format, or must not be asked (peComdatWithoutSymbols).
bool readBfdSections(ImageFile& file, ExecutableRelatedData* img) {
    const char* const fileName = file.name;
    BfdHolder h;
    h.abfd = bfd_openr_iovec(fileName, nullptr, openImage, &file, readImage, closeImage, statImage);
    if (!h.abfd) DUMP_FAIL(BFD_OPEN_FAILED, fileName, libbfdError());
    // Compressed sections (gcc -gz) are read decompressed: sizes and contents become the
    // uncompressed ones.
    h.abfd->flags |= BFD_DECOMPRESS;
    if (peComdatWithoutSymbols(reinterpret_cast<const unsigned char*>(file.bytes.data()), file.bytes.size()) ||
        !bfd_check_format(h.abfd, bfd_object))
        return false;

    // libbfd does not bound a section by its file: a hostile header must not make us allocate
    // more than the file holds, nor a compressed section more than MAX_DECOMPRESSED.
    const unsigned long long fileSize = file.bytes.size();
    auto load = [&](asection* sec, const char* name) {
        const unsigned long long size = bfd_section_size(sec);
        if (sec->compress_status != COMPRESS_SECTION_NONE) {
            if (size > MAX_DECOMPRESSED)
                DUMP_FAIL(DECOMPRESSED_SECTION_TOO_LARGE, MAX_DECOMPRESSED, fileName, name, size);
        } else if (size > fileSize) {
            DUMP_FAIL(SECTION_LARGER_THAN_FILE, fileName, name, size);
        }
        unsigned index = 0;
        Dwarf_Obj_Access_Section& s = newSection(img, name, &index);
        img->sectionBytes[index].reset(new Dwarf_Small[size ? size : 1]);
        bfd_byte* contents = img->sectionBytes[index].get();
        if (!bfd_get_full_section_contents(h.abfd, sec, &contents))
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
        while (sec && !isNamed(bfd_section_name(sec), name)) sec = sec->next;
        if (!sec) DUMP_FAIL(ELF_SECTION_MISSING, fileName, name);
        load(sec, name);
    }
    for (asection* sec = h.abfd->sections; sec; sec = sec->next) {
        std::string name = bfd_section_name(sec);
        if (name.compare(0, 8, ".zdebug_") == 0) name.erase(1, 1);
        if (name.compare(0, 7, ".debug_") != 0 || loaded(name.c_str()) || withheldFromLibdwarf(name.c_str())) continue;
        if (img->nofSections >= NOF_SECTIONS) break;  // more than libdwarf knows of
        load(sec, name.c_str());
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
    ImageFile file{fileName, {}};
    readImageFile(file);
    if (!readBfdSections(file, erd))
        for (const auto& d : DWARF_SECTIONS) readTiCoffSection(file, erd, d.name, d.required);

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
