// Reading a dump file into words: raw little-endian binary or Code Composer ASCII.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "core/decoder.h"

namespace {


// A directory given as the dump is refused like a missing file.
FILE* openDumpFile(const char* name, const char* mode) {
    FILE* f = openFileNotDirectory(name, mode);
    if (!f) throw FatalError{1, "error: history buffer file does not exist\n"};
    return f;
}

// The file is read once, straight into the image's memory: a regular file only, whose size is
// known before reading and must still be the same after it.
void loadBinary(const char* name, HbImage& img, Writer& out) {
    FILE* f = openDumpFile(name, "rb");
    const int fd = fileno(f);
    // Closes the file however loading ends.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "error: history buffer file \"%s\" is not a regular file (a pipe or a device): write the "
                      "dump to a file and decode that\n",
                      name);
        throw FatalError{1, text};
    }
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Word positions and counts are 32-bit throughout, as in the target's own State Info.
    if (size / 4 > UINT32_MAX) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "error: history buffer file holds %llu bytes, more than the %llu bytes that can be decoded\n",
                      static_cast<unsigned long long>(size), static_cast<unsigned long long>(UINT32_MAX) * 4 + 3);
        throw FatalError{1, text};
    }
    // The partial last word, if any, is read too but not kept.
    char* p = reinterpret_cast<char*>(img.allocate((size + 3) / 4));
    uint64_t got = 0;
    for (;;) {
        char probe;
        // Past the expected size one more byte is asked for: a file that grew shows it.
        const size_t want = got < size ? static_cast<size_t>(std::min<uint64_t>(size - got, 1u << 30)) : 1;
        const ssize_t n = ::read(fd, got < size ? p + got : &probe, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            char text[300];
            std::snprintf(text, sizeof text, "error: cannot read history buffer file \"%s\": %s\n", name,
                          std::strerror(errno));
            throw FatalError{1, text};
        }
        if (n == 0 && got == size) break;
        if (n == 0 || got == size) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "error: history buffer file \"%s\" changed its size while it was read (%llu bytes "
                          "expected)\n",
                          name, static_cast<unsigned long long>(size));
            throw FatalError{1, text};
        }
        got += static_cast<uint64_t>(n);
    }
    img.shrink(static_cast<uint32_t>(size / 4));
    if (size % 4 != 0) out.line("\nHistory Buffer size not a factor of 4 bytes (u32), this is unexpected.");
    if (img.size() == 0) {
        out.printf("\nThis History Buffer binary \"%s\" is EMPTY. Exiting.\n", name);
        throw FatalError{0, ""};
    }
}

void loadAscii(const char* name, HbImage& img) {
    constexpr size_t kMaxWords = 0x800000 / 4;
    FILE* f = openDumpFile(name, "r");
    char line[512];
    std::vector<uint32_t> words;
    if (std::fgets(line, sizeof line, f)) {
        // Lines longer than the buffer are read as several values, as Code Composer tools do.
        while (words.size() < kMaxWords && std::fgets(line, sizeof line, f))
            words.push_back(static_cast<uint32_t>(std::strtoull(line, nullptr, 16)));
    }
    std::fclose(f);
    img = HbImage(std::move(words));
}

}  // namespace

void loadDump(const char* fileName, bool binary, HbImage& img, Writer& out) {
    if (binary)
        loadBinary(fileName, img, out);
    else
        loadAscii(fileName, img);
}
