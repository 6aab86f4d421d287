/*
 * Keeps a dump's words in one of three stores, a handed-over vector, a heap block or a huge-page
 * mapping, and reads them through w_ and n_ whichever it is. The image counts the words of
 * allocate() as its own at once, so the caller must fill them before anything reads. An entry's
 * byte ranges come from the image first and are then cut to the entry, while the State Info is
 * copied out and does not depend on the image afterwards.
 */
#include "base/reader.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "base/files.h"

HbImage::HbImage(std::vector<uint32_t> words) : vec_(std::move(words)) {
    w_ = vec_.data();
    n_ = static_cast<uint32_t>(vec_.size());
}

HbImage& HbImage::operator=(HbImage&& other) noexcept {
    if (this != &other) {
        release();
        vec_ = std::move(other.vec_);  // a moved vector keeps its buffer, so w_ stays valid
        small_ = std::move(other.small_);
        mapped_ = std::exchange(other.mapped_, nullptr);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        w_ = std::exchange(other.w_, nullptr);
        n_ = std::exchange(other.n_, 0);
    }
    return *this;
}

void HbImage::release() {
    if (mapped_) ::munmap(mapped_, mappedBytes_);
    mapped_ = nullptr;
    mappedBytes_ = 0;
    // Assigning an empty vector gives the buffer back; clear() would keep its capacity.
    vec_ = std::vector<uint32_t>();
    small_.reset();
    w_ = nullptr;
    n_ = 0;
}

uint32_t* HbImage::allocate(uint64_t words) {
    release();
    if (words == 0) return nullptr;
    // n_ has 32 bits and would cut a larger count. The previous words are already released, so a
    // throw leaves an empty image.
    if (words > UINT32_MAX) throw std::bad_alloc();
    size_t bytes = static_cast<size_t>(words) * 4;
    // Below a huge page, the heap, for every one of many small stream files.
    if (bytes < HUGE_PAGE) {
        small_.reset(new uint32_t[static_cast<size_t>(words)]);
        w_ = small_.get();
        n_ = static_cast<uint32_t>(words);
        return w_;
    }
    // An anonymous mapping in huge pages: the kernel clears each page once, when it is first
    // written, so that a large dump costs few faults.
    void* p = mapHuge(bytes);
    if (!p) throw std::bad_alloc();
    mapped_ = p;
    // mapHuge() has rounded bytes up and munmap() needs that size; n_ keeps the count asked for,
    // so the padding stays out of bounds.
    mappedBytes_ = bytes;
    w_ = static_cast<uint32_t*>(p);
    n_ = static_cast<uint32_t>(words);
    return w_;
}

const uint8_t* HbImage::bytes(uint64_t off, uint64_t* avail) const {
    uint64_t total = static_cast<uint64_t>(n_) * 4;
    if (off >= total) {
        *avail = 0;
        return nullptr;
    }
    *avail = total - off;
    return reinterpret_cast<const uint8_t*>(w_) + off;
}

const uint8_t* SEntry::bytes(uint64_t off, uint64_t* avail) const {
    const uint8_t* p = img->bytes(static_cast<uint64_t>(pos) * 4 + off, avail);
    // The default end, UINT64_MAX, would wrap when multiplied. With end 8 and off 20, 32 - 20
    // leaves 12 bytes of room.
    const uint64_t endByte = end > UINT64_MAX / 4 ? UINT64_MAX : end * 4;
    const uint64_t room = endByte > off ? endByte - off : 0;
    if (*avail > room) *avail = room;
    return *avail ? p : nullptr;
}

const char* SEntry::textAt(uint64_t off, uint64_t limit, size_t* len) const {
    uint64_t avail = 0;
    const uint8_t* p = bytes(off, &avail);
    // limit counts from the marker, as off does: off 24 and limit 40 leave 16 bytes. With no NUL
    // among them the length is 16 and the text is unterminated, so callers must keep to len.
    uint64_t room = limit > off ? limit - off : 0;
    if (avail > room) avail = room;
    const void* nul = avail ? std::memchr(p, 0, avail) : nullptr;
    *len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : static_cast<size_t>(avail);
    // Past the entry or the image there is no text, but callers still get a valid pointer.
    return p ? reinterpret_cast<const char*>(p) : "";
}

// out needs nWords * 4 + 1 bytes: 20 words fill 80 and put the NUL at out[80].
static void copyText(const HbImage& img, uint64_t index, uint32_t nWords, char* out) {
    for (uint32_t i = 0; i < nWords * 4; ++i) out[i] = static_cast<char>(img.byteAt(index * 4 + i));
    out[nWords * 4] = '\0';
}

SStateInfo readStateInfo(const HbImage& img, uint64_t index) {
    SStateInfo s;
    auto w = [&](uint32_t i) { return img.at(index + i); };
    s.dspType = w(0);
    s.cpuFrequency = w(1);
    s.hbVersion = static_cast<int32_t>(w(2));
    s.maxTraceLength = w(3);
    s.magic = w(4);
    copyText(img, index + 5, 20, s.targetSwVersion);
    s.tickSyncValid = w(25);
    s.tickSyncTicks = w(26);
    s.tickSyncTime = w(27);
    s.utcYear = w(28);
    s.utcMonth = w(29);
    s.utcDay = w(30);
    s.utcHour = w(31);
    s.utcMinute = w(32);
    s.utcSecond = w(33);
    s.utcMillisecond = w(34);
    s.utcTicksHigh = w(35);
    s.utcTicksLow = w(36);
    copyText(img, index + 37, 20, s.sharedObjectName);
    s.sharedObjectOffset = w(57);
    s.startOffset = w(58);
    s.currOffset = w(59);
    s.wrapOffset = w(60);
    return s;
}
