// History Buffer image: marker words, the State Info block, the entry header and the one
// bounds-checked reader that every decoder goes through. Imports nothing above base/.
//
// A dump is an array of 32-bit little-endian words. Entries start with five header words:
//   word 0 marker (0xBADEAFFE), word 1 entryId (low 16 bits) | hasData (high 16 bits),
//   word 2 ticksLow, word 3 ticksHigh, word 4 param,
//   word 5 dataLength (counts itself) and dataLength-1 data words when hasData is non-zero.
// The last 61 words of a dump are the State Info (layout in SStateInfo below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

constexpr uint32_t HISTBUF_MARKER = 0xBADEAFFEu;
constexpr uint32_t HISTBUF_VALIDITY_FLAG = 0x004DA300u;
constexpr uint32_t STATEINFO_MAGIC = 0xDEADAFFEu;
constexpr uint32_t STATEINFO_WORDS = 61;

// The loaded dump. Reads outside the loaded words give 0; nothing is ever read past size().
// The words are handed over in a vector, or a file is read straight into memory of the image's
// own that is not cleared first.
class HbImage {
public:
    HbImage() = default;
    explicit HbImage(std::vector<uint32_t> words);
    ~HbImage() { release(); }
    HbImage(HbImage&& other) noexcept { *this = std::move(other); }
    HbImage& operator=(HbImage&& other) noexcept;
    HbImage(const HbImage&) = delete;
    HbImage& operator=(const HbImage&) = delete;

    // Uncleared room for `words` words, which become the image's words; the previous ones go.
    // Throws std::bad_alloc when the memory cannot be had.
    uint32_t* allocate(uint64_t words);

    uint32_t size() const { return n_; }
    const uint32_t* words() const { return w_; }
    uint32_t at(uint64_t i) const { return i < n_ ? w_[i] : 0; }
    void set(uint64_t i, uint32_t v) {
        if (i < n_) w_[i] = v;
    }
    // Byte `off` of the dump (little-endian words); 0 outside.
    uint8_t byteAt(uint64_t off) const {
        return static_cast<uint8_t>(at(off / 4) >> (8 * (off % 4)));
    }
    // Bytes of the dump from byte offset `off` on, with how many are loaded there.
    const uint8_t* bytes(uint64_t off, uint64_t* avail) const;

private:
    void release();

    std::vector<uint32_t> vec_;            // words handed over in memory
    std::unique_ptr<uint32_t[]> small_;    // or a small file's words, from the heap
    void* mapped_ = nullptr;               // or a large file's words, mapped
    size_t mappedBytes_ = 0;
    uint32_t* w_ = nullptr;                // the words: vec_'s, small_'s or mapped_'s
    uint32_t n_ = 0;
};

// View of one entry inside the image. It ends where the entry's header says the entry ends
// (`end`, set by the walk; the six header words, the data length included, always belong to it).
// Texts and byte ranges stop there. A word or byte read past it is counted in `overreads`, so
// that reading beyond the entry is never silent; it still gives the dump's word, because the
// fixed layouts of some kinds read their fields whatever length the entry declares. Past the
// end of the image every read gives 0.
struct SEntry {
    const HbImage* img;
    uint32_t pos;                  // word index of the marker
    uint64_t end = UINT64_MAX;     // words of the entry (at least the six header words)
    mutable uint64_t overreads = 0;

    uint32_t word(uint64_t i) const {
        if (i >= end) ++overreads;
        return img->at(static_cast<uint64_t>(pos) + i);
    }
    // Words of the entry that are loaded: up to its end or the end of the image.
    uint32_t wordsAvail() const {
        const uint64_t loaded = pos < img->size() ? img->size() - pos : 0;
        return static_cast<uint32_t>(loaded < end ? loaded : end);
    }
    uint16_t entryId() const { return static_cast<uint16_t>(word(1) & 0xFFFFu); }
    uint16_t hasData() const { return static_cast<uint16_t>(word(1) >> 16); }
    uint32_t ticksLow() const { return word(2); }
    uint32_t ticksHigh() const { return word(3); }
    uint32_t param() const { return word(4); }
    uint32_t dataLength() const { return word(5); }
    uint32_t data(uint64_t i) const { return word(6 + i); }
    // Byte `off` counted from the marker; 0 outside the image.
    uint8_t byte(uint64_t off) const {
        if (off / 4 >= end) ++overreads;
        return img->byteAt(static_cast<uint64_t>(pos) * 4 + off);
    }
    // The entry's bytes from byte `off` on, with how many of them are loaded; null when none.
    const uint8_t* bytes(uint64_t off, uint64_t* avail) const;
    // The NUL-terminated text that starts at byte `off` of the entry, in place: returns its first
    // byte (an empty text past the image) and stores its length in `len`. The text ends at its NUL,
    // at byte `limit` of the entry, at the entry's end or at the end of the image.
    const char* textAt(uint64_t off, uint64_t limit, size_t* len) const;
};

// Words consumed as the walk's int: lengths beyond INT_MAX saturate (they exceed any dump).
inline int clampWords(uint64_t n) { return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n); }

// Words taken by an entry whose data part holds `dataLength` words (header included), for the
// decoders that answer with an unsigned count. Saturates, so that a corrupt length can never wrap
// into a small forward step.
inline uint32_t entryWords(uint32_t dataLength) {
    return dataLength > UINT32_MAX - 5 ? UINT32_MAX : dataLength + 5;
}

// State Info, the 61 words at the end of a dump. Word index of each field in the comment.
struct SStateInfo {
    uint32_t dspType;             // 0: 15 Faraday, 16 Nyquist, 17 Kepler, 18/19 ARM
    uint32_t cpuFrequency;        // 1: DSP CPU clock in Hz, ARM tick frequency in Hz
    int32_t hbVersion;            // 2: HB structure version x10 (200 = 20.0)
    uint32_t maxTraceLength;      // 3: largest data part of an entry, in words
    uint32_t magic;               // 4: STATEINFO_MAGIC
    char targetSwVersion[81];     // 5-24: software version text (80 bytes, kept terminated)
    uint32_t tickSyncValid;       // 25: words 26/27 hold a tick-sync reference
    uint32_t tickSyncTicks;       // 26: ticks (low word) of that reference
    uint32_t tickSyncTime;        // 27: its LTE time, packed like a tick-sync tcplTime
    uint32_t utcYear;             // 28
    uint32_t utcMonth;            // 29
    uint32_t utcDay;              // 30
    uint32_t utcHour;             // 31
    uint32_t utcMinute;           // 32
    uint32_t utcSecond;           // 33
    uint32_t utcMillisecond;      // 34
    uint32_t utcTicksHigh;        // 35: tick counter at the UTC reference, high word
    uint32_t utcTicksLow;         // 36: low word
    char sharedObjectName[81];    // 37-56: shared object path of an ARM target (80 bytes)
    uint32_t sharedObjectOffset;  // 57: its load offset
    uint32_t startOffset;         // 58: LOM header length in bytes
    uint32_t currOffset;          // 59: word index of the validity flag
    uint32_t wrapOffset;          // 60: word index where the ring wrapped, 0 if never
};

// Word indexes inside the State Info of the fields the decoder writes back.
enum : uint32_t { SI_START_OFFSET = 58, SI_CURR_OFFSET = 59, SI_WRAP_OFFSET = 60 };

// Reads the 61 words at `index` of the image (missing words read as 0).
SStateInfo readStateInfo(const HbImage& img, uint64_t index);
