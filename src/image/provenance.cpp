// Whether a target image can be the image that wrote a dump (see provenance.h for the tests).
//
// What is read, beyond the tables the loader already holds:
//   dump   the words of the ring, up to wrapOffset (wrapped) or currOffset (never wrapped): at every
//          entry marker, word 1 (entryId | hasData << 16), word 4 (param), word 5 (dataLength) and
//          word 6 (data word 0), until PROVENANCE_SAMPLES distinct addresses are found or
//          PROVENANCE_ENTRIES entries looked at
//   image  ELF e_machine (a COFF image is a DSP's: the loader takes only its target id), and the
//          contents of the loaded data sections and of the expanded initialised data, searched for
//          the State Info's version text
#include "image/provenance.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/writer.h"
#include "dump/entry.h"
#include "image/coff_format.h"
#include "image/outfile_data.h"

namespace {

// ---- core ----------------------------------------------------------------------------------

enum class Core { Unknown, Dsp, Arm };

// The State Info's core types; any other value is decoded with default timing and says nothing.
struct CoreType {
    uint32_t dspType;
    Core core;
};
constexpr CoreType kCoreTypes[] = {
    {15, Core::Dsp}, {16, Core::Dsp}, {17, Core::Dsp}, {18, Core::Arm}, {19, Core::Arm},
};

// ELF machines whose code only one kind of core runs. Images of any other machine (the i386 and
// x86-64 builds that stand in for target images on a workstation, for DSP and ARM dumps alike)
// say nothing either way.
struct Machine {
    uint16_t elfMachine;
    Core core;
};
constexpr Machine kMachines[] = {
    {140, Core::Dsp},  // EM_TI_C6000
    {40, Core::Arm},   // EM_ARM
    {183, Core::Arm},  // EM_AARCH64
};

Core dumpCore(const SStateInfo& si) {
    for (const CoreType& t : kCoreTypes)
        if (t.dspType == si.dspType) return t.core;
    return Core::Unknown;
}

Core imageCore(const OutFileData& img) {
    if (img.coff) return Core::Dsp;
    for (const Machine& m : kMachines)
        if (m.elfMachine == img.elfMachine) return m.core;
    return Core::Unknown;
}

std::string coreReason(const OutFileData& img, const SStateInfo& si) {
    const Core dump = dumpCore(si), image = imageCore(img);
    if (dump == Core::Unknown || image == Core::Unknown || dump == image) return std::string();
    return std::string("the dump's State Info names ") + (dump == Core::Dsp ? "a DSP" : "an ARM") + " core (type " +
           std::to_string(si.dspType) + ") and the image holds " + (image == Core::Dsp ? "DSP" : "ARM") + " code";
}

// ---- formats -------------------------------------------------------------------------------

constexpr uint32_t SHF_ALLOC = 0x2;
constexpr uint32_t SHF_EXECINSTR = 0x4;

// A section the target has in its memory. The loader's lookup also finds addresses in sections
// that are not loaded (an ELF image's debug sections, all at address 0), where no format lies.
bool isLoaded(const OutFileData& img, const SectionInfo& s) {
    if (s.size == 0) return false;
    if (img.coff) return (s.flags & (coff::STYP_DSECT | coff::STYP_NOLOAD | coff::STYP_COPY)) == 0;
    return (s.flags & SHF_ALLOC) != 0;
}

// A loaded section with its contents in the file, code excepted: where compilers put texts.
bool holdsData(const OutFileData& img, const SectionInfo& s) {
    if (!isLoaded(img, s)) return false;
    if (img.coff) return (s.flags & (coff::STYP_TEXT | coff::STYP_BSS)) == 0;
    return (s.flags & SHF_EXECINSTR) == 0 && s.type != ELF_SHT_NOBITS;
}

}  // namespace

bool imageHoldsAddress(const OutFileData* image, uint32_t addr) {
    if (!image) return false;
    const OutFileData& img = *image;
    bool held = false;
    forEachCinitRecord(img, [&](uint64_t run, const char*, uint64_t bytes) {
        held = addr >= run && addr - run < bytes;
        return !held;
    });
    if (held) return true;
    for (const SectionInfo& s : img.sections)
        if (isLoaded(img, s) && static_cast<uint32_t>(addr - s.address) < s.size) return true;
    return false;
}

namespace {

// Entry kinds that carry the target address of a text, and the entry word that holds it.
struct TextAddressKind {
    uint16_t entryId;
    uint32_t word;  // 4: param; 6: data word 0
};
constexpr TextAddressKind kTextAddressKinds[] = {
    {EID_FORMATTED, 6},  // the format
    // the large-data kinds: the format
    {EID_LARGE_DATA_STR, 4},
    {EID_LARGE_DATA_ID, 4},
    {EID_LARGE_DATA_STR_VIP, 4},
    {EID_LARGE_DATA_STR_ERROR, 4},
    {EID_LARGE_DATA_STR_WARNING, 4},
    {EID_LARGE_DATA_STR_INFO, 4},
    {EID_LARGE_DATA_STR_DEBUG, 4},
    {EID_RAD_DATA, 6},  // the name
};

// Where the entries the walk may decode end: at wrapOffset in a wrapped ring, at the validity flag
// in one that never wrapped (the words after it may be left from an earlier run).
uint32_t ringEnd(const HbImage& dump, const SStateInfo& si) {
    const uint32_t n = dump.size();
    const uint32_t stateInfo = n >= STATEINFO_WORDS ? n - STATEINFO_WORDS : 0;
    if (si.wrapOffset != 0 && si.wrapOffset < stateInfo) return si.wrapOffset;
    if (si.currOffset != 0 && si.currOffset < stateInfo) return si.currOffset;
    return stateInfo;
}

// The ids of kTextAddressKinds as bits: most entries are of no such kind and leave at one test.
constexpr uint64_t textAddressKindBits() {
    uint64_t bits = 0;
    for (const TextAddressKind& k : kTextAddressKinds) bits |= k.entryId < 64 ? uint64_t{1} << k.entryId : 0;
    return bits;
}
constexpr uint64_t kTextAddressKindBits = textAddressKindBits();
static_assert(__builtin_popcountll(kTextAddressKindBits) == sizeof kTextAddressKinds / sizeof kTextAddressKinds[0],
              "every id of kTextAddressKinds below 64 and once");

const TextAddressKind* textAddressKind(uint16_t entryId) {
    if (entryId >= 64 || ((kTextAddressKindBits >> entryId) & 1) == 0) return nullptr;
    for (const TextAddressKind& k : kTextAddressKinds)
        if (k.entryId == entryId) return &k;
    return nullptr;
}

// Distinct image addresses of texts named by the dump's entries, at most PROVENANCE_SAMPLES from
// the first PROVENANCE_ENTRIES entries; a text traced a million times counts once. The search
// steps over an entry when its length leads to the next marker and looks for one word by word
// otherwise, so that damage costs a sample, not the test.
std::vector<uint32_t> sampleAddresses(const HbImage& dump, const SStateInfo& si, uint32_t loadOffset) {
    std::vector<uint32_t> found;
    const uint32_t end = ringEnd(dump, si);
    uint32_t entries = 0;
    for (uint64_t at = 0; at < end && found.size() < PROVENANCE_SAMPLES && entries < PROVENANCE_ENTRIES;) {
        if (dump.at(at) != HISTBUF_MARKER) {
            ++at;
            continue;
        }
        ++entries;
        const uint32_t head = dump.at(at + 1);
        const bool hasData = (head >> 16) != 0;
        const uint32_t dataLength = dump.at(at + 5);
        // The decoders look nothing up without data; data word 0 needs a data length of 2.
        const TextAddressKind* kind = textAddressKind(static_cast<uint16_t>(head));
        if (kind && hasData && dataLength >= (kind->word == 6 ? 2u : 1u)) {
            const uint32_t addr = dump.at(at + kind->word) - loadOffset;
            if (std::find(found.begin(), found.end(), addr) == found.end()) found.push_back(addr);
        }
        const uint64_t next = at + 5 + (hasData ? dataLength : 0);
        at = next < end && dump.at(next) == HISTBUF_MARKER ? next : at + 1;
    }
    return found;
}

// ---- version -------------------------------------------------------------------------------

// Longest version text of the State Info (80 bytes, terminated).
constexpr size_t VERSION_MAX = 80;
// Loaded data read for the version search at most (a build's version texts lie among its
// constants, which seldom reach that far), and the pieces it is read in: one small buffer, used
// again and again, costs no fresh pages for every megabyte (page faults are dear in a virtual
// machine).
constexpr uint64_t VERSION_SCAN_LIMIT = 16u << 20;
constexpr uint64_t VERSION_SCAN_PIECE = 64u << 10;

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The text with every run of digits as one '#': "LTE_PHY_2.10" and "LTE_PHY_3.1" are both
// "LTE_PHY_#.#", versions of the same software.
std::string skeleton(const char* s, size_t n) {
    std::string k;
    for (size_t i = 0; i < n; ++i)
        if (!isDigit(s[i]))
            k += s[i];
        else if (i == 0 || !isDigit(s[i - 1]))
            k += '#';
    return k;
}

// Looks for the dump's version text among the image's texts: the text itself, or another version
// of the same software (the same text but for its numbers).
class VersionSearch {
public:
    explicit VersionSearch(const char* version) : version_(version) {
        size_t lead = 0, letters = 0;
        while (lead < version_.size() && !isDigit(version_[lead])) ++lead;
        for (char c : version_) letters += std::isalpha(static_cast<unsigned char>(c)) != 0;
        // A name of three characters or more before a number: shorter texts ("1.0", "V2") lie in
        // any image by chance and tell one build from another no better.
        if (lead >= 3 && lead < version_.size() && letters >= 3) {
            lead_ = version_.substr(0, lead);
            skeleton_ = skeleton(version_.data(), version_.size());
            // Skips along the data by the name's length (glibc's memmem crawls over runs of zeros).
            find_ = std::make_unique<Searcher>(lead_.data(), lead_.data() + lead_.size());
        }
    }
    VersionSearch(const VersionSearch&) = delete;
    VersionSearch& operator=(const VersionSearch&) = delete;
    bool applies() const { return !lead_.empty(); }
    bool exact() const { return exact_; }
    const std::string& other() const { return other_; }

    // Looks at the texts that start in the first `starts` of the `n` bytes at `p`; a text runs
    // from the version's name to a NUL, at most VERSION_MAX characters.
    void scan(const char* p, size_t n, size_t starts) {
        for (size_t at = 0; at < starts && !exact_;) {
            const char* hit = std::search(p + at, p + n, *find_);
            if (hit == p + n) return;
            const size_t from = static_cast<size_t>(hit - p);
            if (from >= starts) return;
            const void* nul = std::memchr(p + from, '\0', std::min(n - from, VERSION_MAX + 1));
            if (nul) {
                const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - (p + from));
                if (len == version_.size() && std::memcmp(p + from, version_.data(), len) == 0)
                    exact_ = true;
                else if (other_.empty() && skeleton(p + from, len) == skeleton_)
                    other_.assign(p + from, len);
            }
            at = from + 1;
        }
    }

private:
    using Searcher = std::boyer_moore_horspool_searcher<const char*>;
    std::string version_, lead_, skeleton_, other_;
    std::unique_ptr<Searcher> find_;
    bool exact_ = false;
};

// The expanded initialised data, then the loaded data sections, until the version itself is found.
void searchVersion(const OutFileData& img, VersionSearch& search) {
    forEachCinitRecord(img, [&](uint64_t, const char* data, uint64_t bytes) {
        search.scan(data, bytes, bytes);
        return !search.exact();
    });
    uint64_t budget = VERSION_SCAN_LIMIT;
    std::vector<char> piece;
    for (const SectionInfo& s : img.sections) {
        if (search.exact() || budget == 0) return;
        if (!holdsData(img, s)) continue;
        const uint64_t size = std::min<uint64_t>(s.size, budget);
        budget -= size;
        // Pieces overlap by a whole version text, so that one across a boundary is read whole.
        for (uint64_t off = 0; off < size && !search.exact(); off += VERSION_SCAN_PIECE) {
            const uint64_t starts = std::min(size - off, VERSION_SCAN_PIECE);
            const uint64_t want = std::min<uint64_t>(size - off, starts + VERSION_MAX + 1);
            if (piece.size() < want) piece.resize(static_cast<size_t>(want));
            if (!readFileAt(img.file, img.fileSize, static_cast<uint64_t>(s.fileOffset) + off, piece.data(), want))
                break;
            search.scan(piece.data(), static_cast<size_t>(want), static_cast<size_t>(starts));
        }
    }
}

// A text from a file as part of a warning, which is one line: control characters become '?'.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
    return text;
}

}  // namespace

Provenance checkProvenance(const OutFileData* image, const HbImage& dump, const SStateInfo& si, uint32_t loadOffset) {
    Provenance p;
    if (!image) return p;
    // A stream file's State Info area need not hold a State Info; then only its entries speak.
    const bool stateInfo = si.magic == STATEINFO_MAGIC;
    if (stateInfo) {
        p.reason = coreReason(*image, si);
        if (!p.reason.empty()) return p;
    }

    // The target wrote the addresses of its own texts, so its image holds every one of them but
    // for damage: two or more outside, and at least half of all, is another image.
    const std::vector<uint32_t> addresses = sampleAddresses(dump, si, loadOffset);
    p.addresses = static_cast<uint32_t>(addresses.size());
    for (uint32_t a : addresses) p.outside += imageHoldsAddress(image, a) ? 0 : 1;
    if (p.outside >= 2 && 2 * p.outside >= p.addresses) {
        p.reason = std::to_string(p.outside) + " of the dump's " + std::to_string(p.addresses) +
                   " format and text addresses lie outside the image";
        return p;
    }

    // An image that names another version of the dump's software and not the dump's own.
    if (!stateInfo) return p;
    VersionSearch search(si.targetSwVersion);
    if (!search.applies()) return p;
    searchVersion(*image, search);
    if (!search.exact() && !search.other().empty()) {
        p.imageVersion = search.other();
        p.reason = "the dump's State Info names version " + oneLine(si.targetSwVersion) +
                   " and the image holds version " + oneLine(p.imageVersion);
    }
    return p;
}

void warnIfForeignImage(Writer& err, const char* dumpName, const char* imageName, const OutFileData* image,
                        const HbImage& dump, const SStateInfo& si, uint32_t loadOffset) {
    const Provenance p = checkProvenance(image, dump, si, loadOffset);
    if (p.reason.empty()) return;
    err.printf("quarnel: warning: the image %s cannot be the one that wrote %s: %s; formats and payloads read "
               "from it may be wrong\n",
               imageName, dumpName, p.reason.c_str());
}
