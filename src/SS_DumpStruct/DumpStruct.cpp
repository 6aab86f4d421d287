// Structure dumper entry point: loads the DWARF sections of a target image once per dumper, hands
// them to libdwarf from memory, finds a typedef or structure by name (once per name and image)
// and lets the type printer build the dump in one buffer that is written in one piece.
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
#include <map>
#include <memory>
#include <string>

#include "SS_DumpStruct/DumpStruct.h"
#include "image/coff_format.h"
#include "SS_DumpStruct/DumpStructInternal.h"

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

// Loads the DWARF sections and opens libdwarf on them; throws, leaving nothing behind, on failure.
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

bool isStructInDie(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half* tag, const char* name) {
    Dwarf_Error err = nullptr;
    if (dwarf_tag(die, tag, &err) != DW_DLV_OK) DUMP_FAIL(SEARCH_TAG_FAILED, dwarf_errmsg(err));
    // Only now ask for the name: most DIEs cannot match, and a name costs a string lookup.
    if (*tag != DW_TAG_typedef && *tag != DW_TAG_structure_type) return false;
    char* dieName = nullptr;
    int res = dwarf_diename(die, &dieName, &err);
    if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_NAME_FAILED, dwarf_errmsg(err));
    if (res == DW_DLV_NO_ENTRY) return false;
    bool match = strcmp(dieName, name) == 0;
    dwarf_dealloc(dbg, dieName, DW_DLA_STRING);
    return match;
}

// Pre-order search of `die`'s subtree and of its following siblings' subtrees.
Dwarf_Die recursivelySearchForStruct(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half* tag,
                                     const char* name, unsigned depth = 0) {
    if (depth > MAX_DIE_DEPTH) DUMP_FAIL(SEARCH_TOO_DEEP, MAX_DIE_DEPTH);
    if (isStructInDie(dbg, die, tag, name)) return die;
    Dwarf_Die current = die;
    struct Release {  // `current` is ours unless it is the caller's `die`
        Dwarf_Debug dbg;
        Dwarf_Die die;
        Dwarf_Die* current;
        ~Release() {
            if (*current && *current != die) dwarf_dealloc(dbg, *current, DW_DLA_DIE);
        }
    } release{dbg, die, &current};
    for (;;) {
        Dwarf_Error err = nullptr;
        Dwarf_Die child = nullptr;
        int res = dwarf_child(current, &child, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_CHILD_FAILED, dwarf_errmsg(err));
        if (res == DW_DLV_OK) {
            Dwarf_Die found = nullptr;
            try {
                found = recursivelySearchForStruct(dbg, child, tag, name, depth + 1);
            } catch (...) {
                dwarf_dealloc(dbg, child, DW_DLA_DIE);
                throw;
            }
            if (found != child) dwarf_dealloc(dbg, child, DW_DLA_DIE);
            if (found) return found;
        }
        Dwarf_Die sibling = nullptr;
        res = nextSibling(dbg, current, &sibling, &err, false, false);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_SIBLING_FAILED, dwarf_errmsg(err));
        if (current != die) dwarf_dealloc(dbg, current, DW_DLA_DIE);
        current = nullptr;
        if (res == DW_DLV_NO_ENTRY) return nullptr;
        current = sibling;
        if (isStructInDie(dbg, sibling, tag, name)) {
            current = nullptr;
            return sibling;
        }
    }
}

// Searches the CUs, starting with the one in which the previous search of this image ended and
// wrapping around once; null when no CU holds the name.
Dwarf_Die searchStruct(ExecutableRelatedData* erd, const char* name, Dwarf_Half* tag) {
    Dwarf_Debug dbg = erd->dbg;
    bool haveFirst = false;
    Dwarf_Unsigned first = 0;
    unsigned noEntryInRow = 0;
    // A safety net: each CU header takes at least 11 bytes, so no honest walk takes more steps.
    unsigned long long stepsLeft = 2 * (erd->sections[0].size / 11 + 1) + 4;
    for (;;) {
        if (erd->cuDie) {
            Dwarf_Die found = recursivelySearchForStruct(dbg, erd->cuDie, tag, name);
            if (found) { if (found == erd->cuDie) erd->cuDie = nullptr; return found; }  // a matching unit DIE is the cache's now
            dwarf_dealloc(dbg, erd->cuDie, DW_DLA_DIE);
            erd->cuDie = nullptr;
        }
        Dwarf_Unsigned nextHeader = 0;
        Dwarf_Error err = nullptr;
        int res = dwarf_next_cu_header_b(dbg, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &nextHeader, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_NEXT_UNIT_FAILED, dwarf_errmsg(err));
        if (res == DW_DLV_NO_ENTRY) {
            // libdwarf starts at the first CU again on the next call; twice in a row means the
            // debugging information holds no CU at all.
            if (++noEntryInRow >= 2) return nullptr;
            continue;
        }
        noEntryInRow = 0;
        if (!haveFirst) {
            haveFirst = true;
            first = nextHeader;
        } else if (nextHeader == first) {
            return nullptr;
        }
        if (stepsLeft-- == 0) return nullptr;
        Dwarf_Die cu = nullptr;
        res = dwarf_siblingof(dbg, nullptr, &cu, &err);
        if (res == DW_DLV_ERROR) DUMP_FAIL(SEARCH_UNIT_DIE_FAILED, dwarf_errmsg(err));
        if (res == DW_DLV_NO_ENTRY) DUMP_FAIL(SEARCH_UNIT_DIE_MISSING);
        erd->cuDie = cu;
    }
}

// The end of a dump that was cut short, and its status: when the data ran out, the text so far
// and a STOP mark; after a failure only the structure's name and a question mark, the diagnostic
// having gone to the error writer.
int endedEarly(exceptionType e, Writer& out, const char* text, size_t size,
               const char* structName) {
    if (e == EXC_NOT_FOUND) return -2;
    if (e == EXC_STOP) {
        out.write(text, size);
        out.text(" = ...STOP\n");
        return -3;
    }
    out.printf("%s = ?\n", structName);
    return -1;
}

// The running program's own file: the image when the caller names none. Read by the first dump
// of each dumper.
std::string ownExecutable() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) DUMP_FAIL(OWN_EXECUTABLE_UNKNOWN);
    return std::string(path, static_cast<size_t>(n));
}

}  // namespace

struct Dumper::State {
    explicit State(Writer& e) : err(e) {}
    Writer& err;
    std::string moduleFileName;  // the running program's file, read once
    std::map<std::string, std::unique_ptr<ExecutableRelatedData>, std::less<>> executables;
    PrintState print;
};

Dumper::Dumper(Writer& err, bool compiledLayouts) : state_(new State(err)) {
    state_->print.compiledLayouts = compiledLayouts;
    bfd_init();
    // Opening a file, libbfd makes a section table for every format it tries, 4,051 slots by
    // default, each cleared; the few sections of an image need far fewer.
    bfd_hash_set_default_size(251);
}

Dumper::~Dumper() = default;

int Dumper::dump(Writer& out, const void* data, const char* structName, const char* executableName,
                 unsigned int dataLength) {
    if (!structName || !*structName) return -2;
    State& st = *state_;

    // One buffer for all dumps: cleared per dump, never reallocated.
    std::string& buf = st.print.buf;
    if (buf.capacity() < OUTPUT_RESERVE) buf.reserve(OUTPUT_RESERVE);
    buf.clear();
    bool viaLayout = false;  // the text is in st.print.layoutText

    try {
        if (st.moduleFileName.empty()) st.moduleFileName = ownExecutable();
        const char* imageName = executableName ? executableName : st.moduleFileName.c_str();

        ExecutableRelatedData* erd;
        auto it = st.executables.find(imageName);
        if (it != st.executables.end()) {
            erd = it->second.get();
        } else {
            std::unique_ptr<ExecutableRelatedData> loaded = loadExecutable(imageName);
            erd = loaded.get();
            st.executables.emplace(imageName, std::move(loaded));
        }

        auto sit = erd->structs.find(structName);
        if (sit == erd->structs.end()) {
            StructInfo found;
            found.die = searchStruct(erd, structName, &found.tag);
            sit = erd->structs.emplace(structName, std::move(found)).first;
        }
        StructInfo& info = sit->second;
        if (!info.die) throw EXC_NOT_FOUND;

        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        const uint64_t length = data ? dataLength : 0u;
        st.print.image = erd;
        const size_t nameLength = strlen(structName);
        if (st.print.compiledLayouts && nameLength <= OUTPUT_RESERVE) {
            if (!info.layoutTried) {
                info.layoutTried = true;
                info.layout = compileLayout(erd->dbg, info.die, info.tag, st.print);
            }
            if (info.layout) {
                if (!st.print.layoutText) st.print.layoutText.reset(new char[OUTPUT_RESERVE]);
                std::memcpy(st.print.layoutText.get(), structName, nameLength);
                st.print.layoutSize = nameLength;
                viaLayout = true;
                printLayout(*info.layout, bytes, length, st.print);
                out.write(st.print.layoutText.get(), st.print.layoutSize);
                return 0;
            }
        }

        buf.assign(structName);
        Payload payload{bytes, length};
        recursivelyPrintType(erd->dbg, info.die, info.tag, 0, 0, 0, nullptr, nullptr, nullptr,
                             NO_VALUE, false, false, true, payload, st.print, 0);
        out.write(buf.data(), buf.size());
        return 0;
    } catch (const Diagnostic& d) {
        if (d.flushOutFirst()) out.flush();
        // What the dump had printed when the site was reached: nothing is printed after a report.
        const std::string text = viaLayout ? std::string(st.print.layoutText.get(), st.print.layoutSize) : buf;
        const std::string report = d.complete(text.c_str());
        st.err.write(report.data(), report.size());
        if (viaLayout) return endedEarly(d.kind(), out, st.print.layoutText.get(), st.print.layoutSize, structName);
        return endedEarly(d.kind(), out, buf.data(), buf.size(), structName);
    } catch (exceptionType e) {
        if (viaLayout) return endedEarly(e, out, st.print.layoutText.get(), st.print.layoutSize, structName);
        return endedEarly(e, out, buf.data(), buf.size(), structName);
    }
}

int Dumper::dump(Writer& out, const void* data, const char* structName, unsigned int dataLength) {
    return dump(out, data, structName, nullptr, dataLength);
}

bool Dumper::printsFromLayout(const char* structName, const char* executableName) const {
    if (!structName) return false;
    auto it = state_->executables.find(executableName ? executableName : state_->moduleFileName.c_str());
    if (it == state_->executables.end()) return false;
    auto sit = it->second->structs.find(structName);
    return sit != it->second->structs.end() && sit->second.layout != nullptr;
}

bool Dumper::holdsImage(const char* executableName) const {
    return state_->executables.count(executableName ? executableName : state_->moduleFileName.c_str()) != 0;
}

void Dumper::forgetImages() {
    state_->print.image = nullptr;
    state_->executables.clear();
}

void failAt(const Site& site, const char* format, ...) {
    Diagnostic d{&site, "Error in dumpStruct line " + std::to_string(site.number) + ": "};
    va_list ap;
    va_start(ap, format);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        d.text.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = d.text.size();
        d.text.resize(at + static_cast<size_t>(n) + 1);
        va_start(ap, format);
        std::vsnprintf(&d.text[at], static_cast<size_t>(n) + 1, format, ap);
        va_end(ap);
        d.text.resize(at + static_cast<size_t>(n));
    }
    throw d;
}

std::string Diagnostic::complete(const char* dumpText) const {
    std::string report = text;
    if (site->ending == Ending::ERROR_WITH_TEXT) report.append("; buf=").append(dumpText);
    report += '\n';
    return report;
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
