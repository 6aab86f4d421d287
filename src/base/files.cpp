#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* openFileNotDirectory(const std::string& path, const char* mode) {
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

int listFolder(const std::string& folder, const std::function<bool(const std::string&)>& keep,
               std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) return errno;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (!keep(name) || isDirectory(folder + "/" + name)) continue;
        names.push_back(name);
    }
    closedir(d);
    return 0;
}

namespace {

constexpr size_t HUGE_PAGE = 2u << 20;
constexpr size_t SMALL_PAGE = 4u << 10;
constexpr size_t UNKNOWN_SIZE_START = 1u << 20;  // first mapping for a file of no known size

}  // namespace

FileText& FileText::operator=(FileText&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        loaded_ = std::exchange(other.loaded_, false);
    }
    return *this;
}

void FileText::release() {
    if (data_) ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
    loaded_ = false;
}

FileText::Status FileText::read(const std::string& path) {
    release();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::CannotRead;
    struct stat st;
    size_t want = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : UNKNOWN_SIZE_START;
    // Huge pages only for a file that fills one: the kernel clears every page it hands out, and a
    // huge page for a small file costs far more than reading it.
    const size_t page = want >= HUGE_PAGE ? HUGE_PAGE : SMALL_PAGE;
    size_t mapped = (want + page - 1) / page * page;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return Status::NoMemory;
    }
    if (page == HUGE_PAGE) ::madvise(p, mapped, MADV_HUGEPAGE);  // only a wish; without it pages are small
    data_ = static_cast<char*>(p);
    mapped_ = mapped;
    Status status = Status::Read;
    for (;;) {
        if (size_ == mapped_) {
            // A file that grew since it was measured, or no regular file.
            p = ::mremap(data_, mapped_, 2 * mapped_, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) {
                status = Status::NoMemory;
                break;
            }
            data_ = static_cast<char*>(p);
            mapped_ *= 2;
        }
        ssize_t got = ::read(fd, data_ + size_, mapped_ - size_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) status = Status::CannotRead;
        if (got <= 0) break;
        size_ += static_cast<size_t>(got);
    }
    ::close(fd);
    if (status != Status::Read) {
        release();
        return status;
    }
    loaded_ = true;
    return status;
}

bool readLine(FILE* f, std::string& line, size_t maxLen, bool foldCrLf) {
    line.clear();
    int c = 0;
    while (line.size() < maxLen && (c = std::getc(f)) != EOF) {
        if (c == '\r' && foldCrLf) {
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
