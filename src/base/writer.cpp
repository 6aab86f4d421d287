/*
 * Appends output to one buffer in steps: reserve room, fill it, advance size_, then let
 * afterWrite() spill a file writer that has reached its threshold. Spilling goes through flush(),
 * which records the first errno and empties the buffer even on failure, so later output is
 * dropped.
 */
#include "base/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

Writer::Writer(int fd, size_t capacity, std::string name, bool quiet)
    : fd_(fd), capacity_(capacity), name_(std::move(name)), quiet_(quiet) {
    // With capacity 0 the threshold stays 0, so each write spills at once, yet the bytes still
    // need storage first.
    buf_.resize(capacity ? capacity : 256);
}

Writer::Writer() : fd_(-1), capacity_(0) { buf_.resize(256); }

// Leaves the descriptor open; only close() closes it.
Writer::~Writer() { flush(); }

char* Writer::makeRoom(size_t n) {
    // A file writer makes room by writing out; a memory writer (or a piece larger than the
    // buffer) grows.
    if (fd_ >= 0 && size_ != 0) spill();
    // With 250 of 256 bytes used, 10 more double the buffer to 512, while 300 more make it 550.
    if (buf_.size() - size_ < n) buf_.resize(size_ + n > 2 * buf_.size() ? size_ + n : 2 * buf_.size());
    return &buf_[size_];
}

void Writer::write(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(reserve(n), p, n);
    size_ += n;
    afterWrite();
}

void Writer::put(char c) {
    *reserve(1) = c;
    ++size_;
    afterWrite();
}

void Writer::text(const char* s) { write(s, std::strlen(s)); }

void Writer::line(const char* s) {
    const size_t n = std::strlen(s);
    char* p = reserve(n + 1);
    std::memcpy(p, s, n);
    p[n] = '\n';
    size_ += n + 1;
    afterWrite();
}

void Writer::printf(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // A length of 512 no longer fits, because the terminator needs a byte too.
    if (static_cast<size_t>(n) < sizeof small) {
        write(small, static_cast<size_t>(n));
        return;
    }
    char* p = reserve(static_cast<size_t>(n) + 1);
    // The first pass consumed the argument list, so it is restarted.
    va_start(ap, fmt);
    std::vsnprintf(p, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    size_ += static_cast<size_t>(n);
    afterWrite();
}

bool Writer::flush() {
    if (fd_ < 0) return error_ == 0;
    if (capture_) {
        // Saves the captured bytes before size_ is reset, or captured() would lose them.
        capture_->append(buf_.data() + captureFrom_, size_ - captureFrom_);
        captureFrom_ = 0;
    }
    size_t done = 0;
    while (done < size_ && error_ == 0) {
        ssize_t w = ::write(fd_, buf_.data() + done, size_ - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) error_ = errno;
        // No progress on a regular write: nothing else will tell why.
        else if (w == 0) error_ = EIO;
        else done += static_cast<size_t>(w);
    }
    size_ = 0;
    return error_ == 0;
}

void Writer::spill() {
    if (!flush() && !quiet_ && !thrown_) {
        thrown_ = true;
        throw WriteFailed{this};
    }
}

bool Writer::close() {
    if (fd_ < 0) return error_ == 0;
    flush();
    // An earlier flush error is kept over the one from closing.
    if (::close(fd_) != 0 && error_ == 0 && errno != EINTR) error_ = errno;
    fd_ = -2;  // neither memory nor a file: nothing more is written
    return error_ == 0;
}

bool reportWriteError(Writer& w, Writer& err) {
    const int e = w.takeError();
    if (e) err.printf("quarnel: write error: %s: %s\n", w.name().c_str(), std::strerror(e));
    return e != 0;
}
