// The output sink every decoder writes through: a byte buffer that goes to a file descriptor when
// it fills (or at each call, for an unbuffered error stream), or stays in memory for the tests and
// for callers that post-process the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class Writer {
public:
    // Fully buffered output to `fd` (a buffer of `capacity` bytes; 0: every call is written at once).
    explicit Writer(int fd, size_t capacity = 1 << 16);
    // Output kept in memory, read with str().
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(const char* p, size_t n);
    void put(char c);
    // The text, like fputs.
    void text(const char* s);
    // The text and a line feed, like puts.
    void line(const char* s);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Writes the buffered bytes out (nothing for a memory writer).
    void flush();

    // Room for `n` bytes at the end of the buffer; commit() takes the part that was filled.
    char* reserve(size_t n) { return buf_.size() - size_ >= n ? &buf_[size_] : makeRoom(n); }
    void commit(char* end) {
        size_ = static_cast<size_t>(end - buf_.data());
        afterWrite();
    }

    // Everything written to a memory writer so far.
    std::string str() const { return buf_.substr(0, size_); }
    // Drops what a memory writer holds.
    void clear() {
        size_ = 0;
        captureFrom_ = 0;
    }

    // Capture: from startCapture(spill) on, captured() shows the bytes written since the capture
    // started or was last dropped, whether they are still buffered or were flushed in between (a
    // flush moves them to `spill`). Mostly they are still in the buffer and are shown there, not
    // copied. The write paths stay untouched, only flush() looks at the capture.
    void startCapture(std::string* spill) {
        capture_ = spill;
        spill->clear();
        captureFrom_ = size_;
    }
    // Valid until the next write.
    std::string_view captured() {
        if (capture_->empty()) return {buf_.data() + captureFrom_, size_ - captureFrom_};
        capture_->append(buf_.data() + captureFrom_, size_ - captureFrom_);
        captureFrom_ = size_;
        return *capture_;
    }
    void dropCapture() {
        capture_->clear();
        captureFrom_ = size_;
    }
    void stopCapture() { capture_ = nullptr; }

private:
    char* makeRoom(size_t n);
    void afterWrite() {
        if (fd_ >= 0 && size_ >= capacity_) flush();
    }

    int fd_;           // -1: memory
    size_t capacity_;  // flush threshold of a file writer
    std::string buf_;  // bytes [0, size_) are pending (file) or the whole text (memory)
    size_t size_ = 0;
    std::string* capture_ = nullptr;  // captured bytes flushed meanwhile; null when not capturing
    size_t captureFrom_ = 0;          // first captured byte still in the buffer
};
