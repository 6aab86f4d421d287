// Reading a dump file into words: raw little-endian binary or Code Composer ASCII.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "core/decoder.h"

namespace {


// A directory given as the dump is refused like a missing file.
FILE* openDumpFile(const char* name, const char* mode) {
    FILE* f = openFileNotDirectory(name, mode);
    if (!f) throw FatalError{1, "error: history buffer file does not exist\n"};
    return f;
}

void loadBinary(const char* name, HbImage& img, Writer& out) {
    FILE* f = openDumpFile(name, "rb");
    struct stat st;
    uint64_t size = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Word positions and counts are 32-bit throughout, as in the target's own State Info.
    if (size / 4 > UINT32_MAX) {
        std::fclose(f);
        char text[160];
        std::snprintf(text, sizeof text,
                      "error: history buffer file holds %llu bytes, more than the %llu bytes that can be decoded\n",
                      static_cast<unsigned long long>(size), static_cast<unsigned long long>(UINT32_MAX) * 4 + 3);
        throw FatalError{1, text};
    }
    img.w.assign(size / 4, 0);
    size_t got = img.w.empty() ? 0 : std::fread(img.w.data(), 1, img.w.size() * 4, f);
    unsigned char tail[4];
    size_t extra = std::fread(tail, 1, sizeof tail, f);
    std::fclose(f);
    uint64_t bytes = got + extra;
    img.w.resize(got / 4);
    if (bytes % 4 != 0) out.line("\nHistory Buffer size not a factor of 4 bytes (u32), this is unexpected.");
    if (img.w.empty()) {
        out.printf("\nThis History Buffer binary \"%s\" is EMPTY. Exiting.\n", name);
        throw FatalError{0, ""};
    }
}

void loadAscii(const char* name, HbImage& img) {
    constexpr size_t kMaxWords = 0x800000 / 4;
    FILE* f = openDumpFile(name, "r");
    char line[512];
    img.w.clear();
    if (std::fgets(line, sizeof line, f)) {
        // Lines longer than the buffer are read as several values, as Code Composer tools do.
        while (img.w.size() < kMaxWords && std::fgets(line, sizeof line, f))
            img.w.push_back(static_cast<uint32_t>(std::strtoull(line, nullptr, 16)));
    }
    std::fclose(f);
}

}  // namespace

void loadDump(const char* fileName, bool binary, HbImage& img, Writer& out) {
    if (binary)
        loadBinary(fileName, img, out);
    else
        loadAscii(fileName, img);
}
