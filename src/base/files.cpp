/*
 * Wraps the POSIX file calls behind identity checks, temporary names and whole-file buffers.
 * Reading by path goes through openRegular, whose descriptor either becomes a stdio stream or is
 * drained by FileText::readFrom into a buffer that grow() enlarges. Outputs take one of two
 * routes: openOutputFile empties a file in place once its identity has been accepted, while
 * AtomicFile writes beside the target and needs open, then the caller's write and close, then
 * commit. The temporary names sit in a fixed table shared with removeTemporaryFiles, which may run
 * inside a signal handler. Most failures come back as a return value, with the cause in errno or a
 * reason string.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/writer.h"

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* const NOT_REGULAR = "not a regular file (a pipe, a device or a socket)";

int openRegular(const std::string& path, std::string& reason) {
    // Non-blocking, so that a FIFO without a writer does not hold the run at open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : NOT_REGULAR;
        ::close(fd);
        return -1;
    }
    // The non-blocking flag was wanted for the open alone, so it is cleared while the other status
    // flags are kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// On success the stream owns the descriptor, and fclose releases both. When fdopen fails the
// descriptor is still ours, and errno is turned into text before close can change it.
FILE* fopenRegular(const std::string& path, std::string& reason) {
    const int fd = openRegular(path, reason);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        reason = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

namespace {

FileId idOf(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

}  // namespace

FileId fileIdOf(const std::string& path) {
    struct stat st;
    // A default FileId has `known` false and so compares equal to nothing, not even to another
    // unknown one.
    return ::stat(path.c_str(), &st) == 0 ? idOf(st) : FileId{};
}

FileId regularFileIdOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? idOf(st) : FileId{};
}

FileId fileIdOfFd(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? idOf(st) : FileId{};
}

std::string folderOf(const std::string& path) {
    const size_t sep = path.rfind('/');
    // "a/b" gives "a", "x" gives ".", and "/x" gives "/", because cutting at position 0 would
    // leave an empty name.
    return sep == std::string::npos ? std::string(".") : sep == 0 ? std::string("/") : path.substr(0, sep);
}

int createFresh(const std::string& path) {
    // A name that does not exist is fine here. O_EXCL below then makes the open fail if something
    // takes the name between the two calls.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

// The temporary names a signal handler removes: written only while the slot is not marked in
// use, so that the handler never reads half a name.
constexpr int kTempSlots = 8;
char g_tempNames[kTempSlots][4096];
volatile sig_atomic_t g_tempInUse[kTempSlots];

// Returns the slot taken, or -1 when the name with its terminating NUL does not fit or all slots
// are in use. AtomicFile carries on with -1: the file is written as usual, but a signal will not
// remove it.
int registerTemporary(const std::string& name) {
    if (name.size() >= sizeof g_tempNames[0]) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_tempInUse[i]) continue;
        std::memcpy(g_tempNames[i], name.c_str(), name.size() + 1);
        // Keeps the compiler from moving the flag's store ahead of the copy, as seen by a handler
        // that interrupts this thread.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_tempInUse[i] = 1;
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0) g_tempInUse[slot] = 0;
}

}  // namespace

// Touches only the fixed arrays and calls unlink, since a handler may neither allocate nor lock.
void removeTemporaryFiles() {
    for (int i = 0; i < kTempSlots; ++i)
        if (g_tempInUse[i]) ::unlink(g_tempNames[i]);
}

int AtomicFile::open(const std::string& finalPath) {
    discard();
    final_ = finalPath;
    const size_t sep = finalPath.rfind('/');
    // Keeps the slash, so "out/a.txt" splits into "out/" and "a.txt" and, in process 123, first
    // gives "out/.a.txt.tmp123-0". Staying in the target's folder lets rename replace the target
    // in one step, which it cannot do across file systems.
    const std::string dir = sep == std::string::npos ? std::string() : finalPath.substr(0, sep + 1);
    const std::string base = finalPath.substr(dir.size());
    // A hidden name of this process: concurrent runs writing one result never share it.
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        // Registered before it exists: a signal between its creation and its registration would
        // leave it behind.
        slot_ = registerTemporary(temp);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp_ = std::move(temp);
            return fd;
        }
        const int error = errno;
        unregisterTemporary(slot_);
        slot_ = -1;
        errno = error;
        // Only a name already taken is worth another attempt, which gets the next serial; any
        // other error would just repeat.
        if (error != EEXIST) return -1;
    }
    return -1;
}

bool AtomicFile::commit() {
    if (temp_.empty()) return false;
    // The slot is released only after the rename: released earlier, a signal in between would
    // leave the temporary file behind. On failure temp_ stays set, so discard() or the destructor
    // still removes the file.
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return false;
    unregisterTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void AtomicFile::discard() {
    if (!temp_.empty()) {
        // Lets a caller discard after a failed write or commit and still report the original
        // error.
        const int saved = errno;
        unregisterTemporary(slot_);
        slot_ = -1;
        ::unlink(temp_.c_str());
        errno = saved;
        temp_.clear();
    }
}

int listFolder(const std::string& folder, const std::function<bool(const std::string&)>& keep,
               std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) return errno;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // `keep` is asked first, which spares a stat for each name it rejects. The folder is put
        // in front because readdir gives bare names.
        if (!keep(name) || isDirectory(folder + "/" + name)) continue;
        names.push_back(name);
    }
    closedir(d);
    return 0;
}

char* mapHuge(size_t& bytes) {
    // Rounds up: 2 MiB + 1 byte becomes 4 MiB. The caller must keep the updated value, as munmap
    // needs it.
    bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

namespace {

constexpr size_t UNKNOWN_SIZE_START = 1u << 20;  // first room for a file of no known size

}  // namespace

FileText& FileText::operator=(FileText&& other) noexcept {
    // Releasing first would destroy the text on self-assignment. The exchanges leave `other`
    // empty, so its destructor frees nothing.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        room_ = std::exchange(other.room_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        loaded_ = std::exchange(other.loaded_, false);
    }
    return *this;
}

void FileText::release() {
    // mapped_ may be set with no data_ after a failed mapping; that case falls to free, which
    // ignores null.
    if (mapped_ && data_)
        ::munmap(data_, room_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = room_ = 0;
    mapped_ = loaded_ = false;
}

// On failure the old block and its fields are untouched, so release() can still give it back the
// right way. Text of unknown size starts with 1 MiB on the heap; the first doubling reaches 2 MiB
// and moves it into a mapping.
bool FileText::grow() {
    size_t room = 2 * room_;
    char* p = nullptr;
    if (mapped_) {
        void* q = ::mremap(data_, room_, room, MREMAP_MAYMOVE);
        if (q != MAP_FAILED) p = static_cast<char*>(q);
    } else if (room >= HUGE_PAGE) {
        // Past a huge page the text moves into a mapping, as a file of that size starts in one.
        p = mapHuge(room);
        if (p) {
            std::memcpy(p, data_, size_);
            std::free(data_);
            mapped_ = true;
        }
    } else {
        p = static_cast<char*>(std::realloc(data_, room));
    }
    if (!p) return false;
    data_ = p;
    room_ = room;
    return true;
}

FileText::Status FileText::read(const std::string& path) {
    release();
    reason_.clear();
    const int fd = openRegular(path, reason_);
    if (fd < 0) return Status::CannotRead;
    return readFrom(fd);
}

FileText::Status FileText::readFrom(int fd) {
    release();
    struct stat st;
    // One byte more than the file holds, so that its end is read without growing.
    const size_t want = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : UNKNOWN_SIZE_START;
    // Huge pages only for a file that fills one: the kernel clears every page it hands out, and a
    // mapping for a small file costs its faults and, when given back, a flush of the TLBs.
    room_ = want;
    // With the extra byte, a file of 2 MiB - 1 already gets a mapping. mapHuge then raises room_
    // to the size really mapped.
    mapped_ = want >= HUGE_PAGE;
    data_ = mapped_ ? mapHuge(room_) : static_cast<char*>(std::malloc(room_));
    if (!data_) {
        ::close(fd);
        release();
        reason_ = std::strerror(ENOMEM);
        return Status::NoMemory;
    }
    Status status = Status::Read;
    // Room is made before each read because a request for zero bytes would return 0 and pass for
    // the end of the file.
    for (;;) {
        // A file that grew since it was measured, or no regular file.
        if (size_ == room_ && !grow()) {
            status = Status::NoMemory;
            reason_ = std::strerror(ENOMEM);
            break;
        }
        ssize_t got = ::read(fd, data_ + size_, room_ - size_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            status = Status::CannotRead;
            reason_ = std::strerror(errno);
        }
        if (got <= 0) break;
        size_ += static_cast<size_t>(got);
    }
    ::close(fd);
    if (status != Status::Read) {
        release();
        return status;
    }
    // Tells an empty file that was read from an object holding nothing, as both have size 0.
    loaded_ = true;
    return status;
}

bool readLine(FILE* f, std::string& line, size_t maxLen, bool foldCrLf) {
    line.clear();
    int c = 0;
    // The length is tested before getc, so no character is taken and lost at the limit: with
    // maxLen 3, "abcd\n" comes as "abc" and then "d\n".
    while (line.size() < maxLen && (c = std::getc(f)) != EOF) {
        if (c == '\r' && foldCrLf) {
            // Looks one character ahead and puts it back unless it is a line feed, so a lone CR
            // stays: "a\r\r\n" reads as "a\r\n".
            const int next = std::getc(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, f);
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

int openOutputFile(const std::string& path, const std::string& name,
                   const std::function<bool(const FileId&)>& refused, Writer& err) {
    if (refused(fileIdOf(path))) return -1;
    // O_TRUNC is left out on purpose: it would empty the file before its descriptor has been
    // checked.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        err.printf("quarnel: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
        return -1;
    }
    if (refused(fileIdOfFd(fd))) {
        close(fd);
        return -1;
    }
    struct stat st;
    // Only regular files are emptied; ftruncate would fail on a terminal or a pipe, which are
    // valid outputs.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        err.printf("quarnel: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}
