// The output sink every decoder writes through: a byte buffer that goes to a file descriptor when
// it fills (or at each call, for an unbuffered error stream), or stays in memory for the tests and
// for callers that post-process the text.
//
// Every write to a file is checked. The first one that fails (a full disk, a closed or broken
// output, a file size limit) is remembered with its errno, everything after it is dropped, and the
// write path throws WriteFailed once, so that a run ends at its first lost byte instead of decoding
// into nothing. flush() and the destructor never throw: they only remember.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class Writer;

// Thrown once by the write path of a writer whose output failed; `writer` holds the reason.
struct WriteFailed {
    Writer* writer;
};

class Writer {
public:
    // Fully buffered output to `fd` (a buffer of `capacity` bytes; 0: every call is written at once),
    // called `name` in a write error ("standard output" or the path). With `quiet`, a failed write is
    // only remembered, never thrown: the error stream, which has no one left to tell.
    explicit Writer(int fd, size_t capacity = 1 << 16, std::string name = "", bool quiet = false);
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
    // Writes the buffered bytes out (nothing for a memory writer); false when a write to the file
    // failed, now or before.
    bool flush();
    // flush(), then closes the descriptor (closing is a write too); false when either failed.
    bool close();
    // The errno of the first failed write, 0 when none failed.
    int error() const { return error_; }
    // error() the first time it is asked after a failure, 0 after that: whoever reports a failure
    // takes it, so that it is reported once.
    int takeError() {
        const int e = reported_ ? 0 : error_;
        reported_ = error_ != 0;
        return e;
    }
    const std::string& name() const { return name_; }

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
        if (fd_ >= 0 && size_ >= capacity_) spill();
    }
    // flush() on the write path: throws at the first failure.
    void spill();

    int fd_;           // -1: memory, -2: a file writer after close()
    size_t capacity_;  // flush threshold of a file writer
    std::string buf_;  // bytes [0, size_) are pending (file) or the whole text (memory)
    size_t size_ = 0;
    std::string name_;
    bool quiet_ = false;
    int error_ = 0;          // errno of the first failed write
    bool thrown_ = false;    // WriteFailed was thrown for it
    bool reported_ = false;  // takeError() handed it out
    std::string* capture_ = nullptr;  // captured bytes flushed meanwhile; null when not capturing
    size_t captureFrom_ = 0;          // first captured byte still in the buffer
};

// "quarnel: write error: NAME: REASON" on `err` for the first failed write of `w`, once (see
// takeError); false when there is none to report.
bool reportWriteError(Writer& w, Writer& err);
