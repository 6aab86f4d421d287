// Shared by the fuzz targets: a private working folder per process, file helpers and a reader
// that takes options and words from the front of an input.
//
// Every target makes its folder the working directory, so that whatever the library looks up by
// a relative name (PhyTxLog.csv, list files, merge output) stays inside it. Corpus and artifact
// paths given to the fuzzer must therefore be absolute (scripts/fuzz.sh passes them so).
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qf {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline std::string& workDirSlot() {
    static std::string dir;
    return dir;
}

inline void removeWorkDir() {
    if (!workDirSlot().empty()) {
        if (chdir("/") != 0) return;
        nftw(workDirSlot().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// The process's folder (created once under /dev/shm, else $TMPDIR or /tmp), made the working
// directory and removed at exit.
inline const std::string& workDir() {
    std::string& dir = workDirSlot();
    if (!dir.empty()) return dir;
    const char* bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (!base) continue;
        std::string tmpl = std::string(base) + "/quarnel-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) {
            dir = buf.data();
            break;
        }
    }
    if (dir.empty() || chdir(dir.c_str()) != 0) {
        std::perror("quarnel fuzz: no working folder");
        std::abort();
    }
    std::atexit(removeWorkDir);
    return dir;
}

inline std::string path(const std::string& name) { return workDir() + "/" + name; }

inline void writeFile(const std::string& file, const void* data, size_t n) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        std::perror(file.c_str());
        std::abort();
    }
    // A fixture cut by a full disk would be fuzzed as an input it is not.
    const bool written = n == 0 || std::fwrite(data, 1, n, f) == n;
    if (std::fclose(f) != 0 || !written) {
        std::perror(file.c_str());
        std::abort();
    }
}
inline void writeFile(const std::string& file, const std::string& s) { writeFile(file, s.data(), s.size()); }

// Empties a folder of the working folder (created when missing).
inline void freshFolder(const std::string& folder) {
    nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(folder.c_str(), 0755);
}

// Little-endian words of bytes; a last partial word is dropped.
inline std::vector<uint32_t> words(const uint8_t* p, size_t n) {
    std::vector<uint32_t> w(n / 4);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = p[4 * i] | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
    return w;
}

// Takes bytes from the front of an input; past its end every byte reads as 0.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t word() {
        uint32_t w = byte();
        w |= uint32_t(byte()) << 8;
        w |= uint32_t(byte()) << 16;
        return w | uint32_t(byte()) << 24;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        n = 0;
        return s;
    }
    // Bytes up to (not including) the next `sep`, or the rest.
    std::string until(char sep) {
        const void* at = n ? std::memchr(p, sep, n) : nullptr;
        size_t k = at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - p) : n;
        std::string s(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        if (at) byte();
        return s;
    }
};

}  // namespace qf
