// Files named by the user: what kind of file a path names, the names a folder lists, a file read
// whole into memory, and the lines of such a text as the host's text mode reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// True when `path` (links followed) names a directory.
bool isDirectory(const std::string& path);

// Opens `path` for reading as an input of the run: only a regular file (links followed). Anything
// else is refused without blocking (a FIFO is opened non-blocking, then looked at): -1 with
// `reason` set to the system's text ("No such file or directory", "Is a directory", ...) or to
// NOT_REGULAR. The descriptor is blocking again when returned.
int openRegular(const std::string& path, std::string& reason);
// fopen's "rb" through openRegular; nullptr with `reason` set.
FILE* fopenRegular(const std::string& path, std::string& reason);
// The reason openRegular gives for a FIFO, a device or a socket.
extern const char* const NOT_REGULAR;

// A file's identity: device and inode. Two names of one file (a link, another spelling) have the
// same identity, which is how outputs are kept off the inputs.
struct FileId {
    unsigned long long dev = 0, ino = 0;
    bool known = false;  // false: the name does not exist (or cannot be looked at)
    bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};
// Of the file `path` names, links followed.
FileId fileIdOf(const std::string& path);
// Of an open descriptor.
FileId fileIdOfFd(int fd);
// Of the regular file `path` names; unknown for anything else, which is refused as an input when
// it is opened and so can never be written over as one (a device stays free to be an output).
FileId regularFileIdOf(const std::string& path);

class Writer;

// Opens `path` (called `name` in what is said, "the timeline file x") to write an output of the
// run: `refused` says (on `err`) whether a file is one the run must not write, and is asked before
// it is opened and again of its descriptor before it is emptied, so that a name that changes in
// between cannot slip an input in. -1 after saying why.
int openOutputFile(const std::string& path, const std::string& name,
                   const std::function<bool(const FileId&)>& refused, Writer& err);

// The folder part of `path` for opening files beside it: up to its last '/', or "." without one.
std::string folderOf(const std::string& path);

// Creates `path` afresh for writing: an existing file (or a symbolic link, which is never followed)
// is removed first, then the name is created exclusively. -1 with errno set when it cannot be.
int createFresh(const std::string& path);

// Removes the temporary files of the AtomicFiles still open; async-signal-safe, for the handler of
// a signal that ends the program (the program installs it: the library never handles signals).
void removeTemporaryFiles();

// A file written under a temporary name beside its final one and renamed over it only when
// everything was written: an interrupted or failed run leaves the previous file (or nothing) under
// the final name, never half a file, and a symbolic link there is replaced, never followed.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `finalPath`; -1 with errno set when the folder does not take it.
    int open(const std::string& finalPath);
    // Renames the temporary file (already written and closed by the caller) over the final name;
    // false with errno set when it cannot be.
    bool commit();
    // Removes the temporary file, if one is left.
    void discard();
    const std::string& tempPath() const { return temp_; }

private:
    std::string final_, temp_;
    int slot_ = -1;  // where the temporary name is registered for removeTemporaryFiles(), or -1
};


// One line of `f` with its line feed, at most `maxLen` characters (a longer line comes as several
// lines); with `foldCrLf` a CR LF line end reads as LF. False at the end of the file.
bool readLine(FILE* f, std::string& line, size_t maxLen = SIZE_MAX, bool foldCrLf = false);

// The names in `folder` (opened as given: pass "." for the working folder) that `keep` accepts,
// in the order the folder lists them. Entries that are directories are left out, "." and ".."
// with them; a name that cannot be examined (a broken link) stays listed and fails when opened.
// Returns 0, or the errno of a folder that cannot be read (`names` then stays empty).
int listFolder(const std::string& folder, const std::function<bool(const std::string&)>& keep,
               std::vector<std::string>& names);

// The size of a huge page on x86-64: below it, memory of one's own comes from the heap, since a
// mapping costs its faults and, when given back, a flush of the TLBs.
constexpr size_t HUGE_PAGE = 2u << 20;

// An anonymous mapping of at least `bytes`, which is rounded up to whole huge pages and asks for
// them (a wish the kernel may refuse: pages are then small). nullptr when there is no memory;
// give it back with munmap(p, bytes).
char* mapHuge(size_t& bytes);

// A file read whole into memory of its own: from the size of a huge page on, an anonymous mapping
// that asks for huge pages, since touching a few hundred megabytes page by page costs more than
// reading them; below it, the heap. Movable, not copyable; the memory goes with the object.
class FileText {
public:
    enum class Status { Read, CannotRead, NoMemory };

    FileText() = default;
    ~FileText() { release(); }
    FileText(FileText&& other) noexcept { *this = std::move(other); }
    FileText& operator=(FileText&& other) noexcept;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    // Reads the whole of the regular file `path` (one that grows while read included; anything but
    // a regular file is refused, see openRegular). On failure the object holds nothing and
    // reason() says why.
    Status read(const std::string& path);
    // Reads everything `fd` gives until its end (a pipe included) and closes it.
    Status readFrom(int fd);
    const std::string& reason() const { return reason_; }
    void release();

    bool loaded() const { return loaded_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    const char* end() const { return data_ + size_; }

private:
    // Makes room for twice the bytes there are room for; false when there is no memory.
    bool grow();

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t room_ = 0;
    bool mapped_ = false;  // data_ is a mapping of room_ bytes, else from the heap
    bool loaded_ = false;
    std::string reason_;
};

// The end of the line at `p` (its line feed, or `end`), and whether `mark` comes before it: one
// pass over the bytes for both questions.
inline const char* scanLine(const char* p, const char* end, char mark, bool& marked) {
    marked = false;
#ifdef __SSE2__
    const __m128i feed = _mm_set1_epi8('\n'), m = _mm_set1_epi8(mark);
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned f = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)));
        unsigned l = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, m)));
        if (f) {
            unsigned i = static_cast<unsigned>(__builtin_ctz(f));
            if (l & ((1u << i) - 1)) marked = true;
            return p + i;
        }
        if (l) marked = true;
    }
#endif
    for (; p < end && *p != '\n'; ++p)
        if (*p == mark) marked = true;
    return p;
}

// One line of a text as the host's text mode reads it: `len` characters without the line feed and
// a CR before it; `counted` is the length with the line feed (0 or 1 more than `len`).
struct TextLine {
    const char* text;
    size_t len;
    size_t counted;
    bool marked;  // holds the mark character asked for
};

// The line at `pos` (moved past it); false at `end`.
inline bool nextTextLine(const char*& pos, const char* end, char mark, TextLine& l) {
    if (pos >= end) return false;
    const char* s = pos;
    bool marked;
    const char* stop = scanLine(s, end, mark, marked);
    bool feed = stop < end;
    size_t len = static_cast<size_t>(stop - s);
    pos = feed ? stop + 1 : end;
    if (feed && len > 0 && s[len - 1] == '\r') --len;
    l = {s, len, len + (feed ? 1 : 0), marked};
    return true;
}
