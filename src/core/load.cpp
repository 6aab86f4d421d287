// Reading a dump file into words: raw little-endian binary or Code Composer ASCII.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/decoder.h"

namespace {


// Only a regular file is a dump: a directory, a FIFO or a device is refused like a missing file,
// with the reason after the text.
FILE* openDumpFile(const char* name) {
    std::string reason;
    FILE* f = fopenRegular(name, reason);
    if (!f)
        throw FatalError{1, std::string("error: history buffer file does not exist\n") + "quarnel: " + name + ": " +
                                reason + "\n"};
    return f;
}

// Reads up to `n` bytes into `dst`; returns how many the file held.
uint64_t readUpTo(int fd, char* dst, uint64_t n, const char* name) {
    uint64_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, dst + got, static_cast<size_t>(std::min<uint64_t>(n - got, 1u << 30)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            char text[300];
            std::snprintf(text, sizeof text, "quarnel: cannot read history buffer file %s: %s\n", name,
                          std::strerror(errno));
            throw FatalError{1, text};
        }
        if (r == 0) break;
        got += static_cast<uint64_t>(r);
    }
    return got;
}

// The file is read once, straight into the image's memory: a regular file only, whose size is
// known before reading and must still be the same after it.
void loadBinary(const char* name, HbImage& img, Writer& out) {
    FILE* f = openDumpFile(name);
    const int fd = fileno(f);
    // Closes the file however loading ends.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    struct stat st;
    if (fstat(fd, &st) != 0) throw FatalError{1, std::string("quarnel: ") + name + ": " + std::strerror(errno) + "\n"};
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Word positions and counts are 32-bit throughout, as in the target's own State Info.
    if (size / 4 > UINT32_MAX) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "quarnel: history buffer file holds %llu bytes, more than the %llu bytes that can be decoded\n",
                      static_cast<unsigned long long>(size), static_cast<unsigned long long>(UINT32_MAX) * 4 + 3);
        throw FatalError{1, text};
    }
    // The words, the partial last word (not kept), and one byte more, which a file that grew
    // since it was measured still has.
    char* words = reinterpret_cast<char*>(img.allocate(size / 4));
    char tail[4], probe;
    if (readUpTo(fd, words, size / 4 * 4, name) != size / 4 * 4 || readUpTo(fd, tail, size % 4, name) != size % 4 ||
        readUpTo(fd, &probe, 1, name) != 0) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "quarnel: history buffer file %s changed its size while it was read (%llu bytes expected)\n",
                      name, static_cast<unsigned long long>(size));
        throw FatalError{1, text};
    }
    if (size % 4 != 0) out.line("\nHistory Buffer size not a factor of 4 bytes (u32), this is unexpected.");
    if (img.size() == 0) {
        out.printf("\nThis History Buffer binary \"%s\" is EMPTY. Exiting.\n", name);
        throw FatalError{0, ""};
    }
}

void loadAscii(const char* name, HbImage& img, Writer& err) {
    constexpr size_t kMaxWords = 0x800000 / 4;
    FILE* f = openDumpFile(name);
    char line[512];
    std::vector<uint32_t> words;
    unsigned long long unread = 0;
    if (std::fgets(line, sizeof line, f)) {
        // Lines longer than the buffer are read as several values, as Code Composer tools do.
        while (words.size() < kMaxWords && std::fgets(line, sizeof line, f))
            words.push_back(static_cast<uint32_t>(std::strtoull(line, nullptr, 16)));
        // The words beyond the limit are counted the same way, so that the warning is exact.
        while (std::fgets(line, sizeof line, f)) ++unread;
    }
    std::fclose(f);
    if (unread != 0)
        err.printf("quarnel: warning: %s: the ASCII dump holds %llu words more than the %zu that are read; they "
                   "were not decoded\n",
                   name, unread, kMaxWords);
    img = HbImage(std::move(words));
}

}  // namespace

void loadDump(const char* fileName, bool binary, HbImage& img, Writer& out, Writer& err) {
    if (binary)
        loadBinary(fileName, img, out);
    else
        loadAscii(fileName, img, err);
}
