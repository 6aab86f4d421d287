// Merge mode: up to nine decoded text files of one folder become one file whose trace lines are
// sorted by their timestamps. Each trace line is marked "F|C " (file digit, core letter); the
// lines of a structure dump that follow a trace line are given that trace line's first 27
// characters and a sequence field ("*" before the opening brace, 000, 001, ... from it on), so that
// the sort keeps them with their trace line and in their order.
//
// Listing the folder, sorting and appending are done here. The inputs are read whole and the
// rewritten lines are never kept: each decoded file is already in time order, so its rewritten
// lines fall into a few ascending runs, found while catOut.txt is written; the runs are then
// merged by replaying the rewriting from each run's start, straight into sortOut.txt and the
// merged file. Memory stays close to the input size. Input out of order (many short runs) is
// instead rewritten into memory and sorted there.
//
// Nothing is written onto an input: the merged file and the caller's standard output are compared
// with every input by identity before anything is written. The work files are created afresh,
// never through a link; the merged file is written under a temporary name beside its final one
// and renamed over it only when every file of the run was written and closed, so that a run that
// fails or is interrupted leaves the previous result (or nothing) under the final name. A run
// that cannot go on writes its reason to the error sink and returns status 1; every write is
// checked, and the first that fails ends the run naming its file.
#include "merge/merge.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/progress.h"
#include "base/text.h"

namespace {

constexpr size_t MAX_INPUT_FILES = 9;   // file ids are the single digits 0 to 8
constexpr size_t HEADER_LINES = 12;     // lines of each file copied into the header part
constexpr size_t LINE_PREFIX_LEN = 27;  // "F|C " and the first 23 characters of a trace line
constexpr size_t FIRST_BUFFER = 64u << 10;  // write buffer of a small merge, doubled with the input
constexpr size_t OUT_BUFFER = 4u << 20;     // ... up to this: bytes gathered before a write
constexpr size_t LIST_BUFFER = 4u << 10;
constexpr char TRACE_MARK = '<';         // a line holding it anywhere is a trace line
const char* const WORK_FILES[] = {"fileList.txt", "catOut.txt", "sortOut.txt"};

// Lower-case letters as upper case, every other byte as it is.
constexpr std::array<unsigned char, 256> FOLD = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return t;
}();

// Merge arguments and the paths derived from them.
struct SMergeArgs {
    std::string sourceFolder;
    std::string outputFolder = "default_MERGE_output_folder";
    std::string outputName = "/mergedAndSorted.txt";
};

// A file this run writes, on a descriptor of its own. One still open when the run ends early is
// closed then without a word: the run has failed already and said why.
struct SOutFile {
    std::optional<Writer> w;

    ~SOutFile() {
        if (w) w->close();
    }
    Writer& operator*() { return *w; }
    Writer* operator->() { return &*w; }
    bool holds(const Writer* other) const { return w && &*w == other; }
};

// Everything a run works on, filled in step by step.
struct SMergeRun {
    SMergeArgs args;
    std::vector<std::string> names;  // input files, bare names in listing order
    std::vector<std::string> paths;  // the same below the source folder
    std::vector<FileId> inputIds;    // of each input that is a regular file
    std::vector<FileText> texts;
    std::vector<char> coreLetter;
    std::vector<const char*> rest;  // of each text, the part after its head
    size_t restBytes = 0;
    size_t bufferSize = FIRST_BUFFER;  // of each file written, in proportion to the input
    std::string fileListPath, catOutPath, sortOutPath, outputPath;
    int folderError = 0;  // why the output folder is none, when it is none
    AtomicFile merged;    // the merged file under its temporary name until it is complete
    SOutFile out;         // writes `merged`; declared after it, so closed before it is discarded
    SOutFile fileList, catOut, sortOut;
    ProgressLine* progress = nullptr;  // the first half of the work rewrites, the second sorts
    uint64_t catBytes = 0;             // bytes of the rewritten lines, written again sorted

    bool writes(const Writer* w) const {
        return out.holds(w) || fileList.holds(w) || catOut.holds(w) || sortOut.holds(w);
    }
};

// Closing is a write too: false, reported, when a write to the file failed.
bool closeChecked(Writer& w, Writer& err) {
    if (w.close()) return true;
    reportWriteError(w, err);
    return false;
}

// The last name of `path`, after its last '/'.
std::string lastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The words from "-MERGE" on: the source folder after it, then "-o FOLDER" and "-f NAME" anywhere
// (the last of each counts; the folder word is looked at too). A merged file named as one of the
// files the merge writes on the way is refused here when plainly so; other spellings of it are
// found by identity once the output folder exists.
bool checkArguments(const std::vector<std::string>& words, SMergeArgs& a, Writer& err) {
    if (words.size() <= 1) {
        err.text("\nFolder not specified: a folder path is needed. Exiting.\n");
        return false;
    }
    a.sourceFolder = words[1];
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "-o") {
            if (i + 1 >= words.size()) {
                err.text("\nOutput folder not specified: with '-o' option an output folder path is needed. "
                         "Exiting.\n");
                return false;
            }
            a.outputFolder = words[++i];
        } else if (words[i] == "-f") {
            if (i + 1 >= words.size()) {
                err.text("\nOutput filename not specified: with '-f' option an output filename is needed. "
                         "Exiting.\n");
                return false;
            }
            a.outputName = "/" + words[++i];
        }
    }
    for (const char* work : WORK_FILES) {
        if (a.outputName.compare(1, std::string::npos, work) == 0) {
            err.printf("quarnel: output filename %s is taken by an intermediate file of the merge: choose another "
                       "name\n",
                       work);
            return false;
        }
    }
    return true;
}

bool endsWithTxt(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0;
}

// The files of the source folder matching "*.txt" (as the folder listing of the target's host
// did: letter case ignored), in name order without regard to letter case. A folder that cannot
// be read, or more files than there are file ids, refuse the run before anything is written.
bool listSourceFolder(SMergeRun& run, Writer& err) {
    const std::string& folder = run.args.sourceFolder;
    if (int error = listFolder(folder, endsWithTxt, run.names)) {
        err.printf("quarnel: cannot read folder %s: %s\n", folder.c_str(), std::strerror(error));
        return false;
    }
    std::sort(run.names.begin(), run.names.end(), [](const std::string& x, const std::string& y) {
        int c = strcasecmp(x.c_str(), y.c_str());
        return c != 0 ? c < 0 : x < y;
    });
    if (run.names.size() > MAX_INPUT_FILES) {
        err.printf("quarnel: too many input files: %zu files match *.txt in %s, at most %zu can be merged "
                   "(file ids are the digits 0 to 8)\n",
                   run.names.size(), folder.c_str(), MAX_INPUT_FILES);
        return false;
    }
    for (const std::string& name : run.names) {
        run.paths.push_back(folder + "/" + name);
        run.inputIds.push_back(regularFileIdOf(run.paths.back()));
    }
    return true;
}

// The output folder (an existing one is fine) and the paths in it.
void makeOutputFolder(SMergeRun& run) {
    const SMergeArgs& a = run.args;
    const int made = ::mkdir(a.outputFolder.c_str(), 0777);
    const int error = made == 0 ? 0 : errno;
    if (!isDirectory(a.outputFolder)) run.folderError = error == 0 || error == EEXIST ? ENOTDIR : error;
    run.fileListPath = a.outputFolder + "/" + WORK_FILES[0];
    run.catOutPath = a.outputFolder + "/" + WORK_FILES[1];
    run.sortOutPath = a.outputFolder + "/" + WORK_FILES[2];
    run.outputPath = a.outputFolder + a.outputName;
}

// Nothing is written onto an input: neither the merged file (a link at its name is followed, as
// the name then leads to an input all the same) nor the caller's standard output. The work files
// of an earlier run may be inputs: they are read whole before they are created afresh.
bool refuseInputsAsOutputs(const SMergeRun& run, const std::vector<FileId>& outputs, Writer& err) {
    const FileId merged = fileIdOf(run.outputPath);
    for (size_t k = 0; k < run.paths.size(); ++k) {
        const FileId& input = run.inputIds[k];
        for (const FileId& o : outputs) {
            if (o == input) {
                err.printf("quarnel: standard output is an input of this run: %s\n", run.paths[k].c_str());
                return false;
            }
        }
        if (merged == input) {
            err.printf("quarnel: the merged file %s is an input of this run: %s\n", run.outputPath.c_str(),
                       run.paths[k].c_str());
            return false;
        }
    }
    return true;
}

// The merged file must not take the place of a work file under another spelling ("./catOut.txt",
// "sub/../sortOut.txt", another path to the output folder): the folder it goes in is compared by
// identity, its last name as it is. The work files need not exist yet.
// Nor may the caller's standard output be one of the files the merge replaces whole: its text would
// go to a file that no longer has a name.
bool refuseWorkFileAsOutput(const SMergeRun& run, const std::vector<FileId>& outputs, Writer& err) {
    const FileId folder = fileIdOf(folderOf(run.outputPath));
    const std::string name = lastName(run.outputPath);
    for (const std::string* work : {&run.fileListPath, &run.catOutPath, &run.sortOutPath}) {
        if (name == lastName(*work) && folder == fileIdOf(folderOf(*work))) {
            err.printf("quarnel: the merged file %s is the intermediate file %s of the merge: choose another name\n",
                       run.outputPath.c_str(), work->c_str());
            return false;
        }
    }
    for (const std::string* replaced : {&run.outputPath, &run.fileListPath, &run.catOutPath, &run.sortOutPath}) {
        const FileId id = fileIdOf(*replaced);
        for (const FileId& o : outputs) {
            if (o == id) {
                err.printf("quarnel: standard output is a file this merge replaces: %s\n", replaced->c_str());
                return false;
            }
        }
    }
    return true;
}

// Every input read whole before any file is written: when the output folder is the source folder,
// the files of an earlier run are merged with the content they had. A file that does not read is
// reported only when its turn in the header part comes. The files written get buffers in
// proportion to what there is to write.
bool readInputs(SMergeRun& run, Writer& err) {
    size_t n = run.names.size();
    run.texts.resize(n);
    size_t total = 0;
    for (size_t k = 0; k < n; ++k) {
        if (run.texts[k].read(run.paths[k]) == FileText::Status::NoMemory) {
            err.printf("quarnel: not enough memory to merge %s\n", run.paths[k].c_str());
            return false;
        }
        total += run.texts[k].size();
    }
    while (run.bufferSize < total && run.bufferSize < OUT_BUFFER) run.bufferSize *= 2;
    return true;
}

// The file list, created afresh and written from memory: the design's record of the inputs.
bool writeFileList(SMergeRun& run, Writer& err) {
    const int fd = createFresh(run.fileListPath);
    if (fd < 0) {
        const int error = errno;
        err.printf("\nZOTRAN 1: cannot open %s\n", run.fileListPath.c_str());
        // A folder that could not be made says more than the file that could not go in it.
        if (run.folderError)
            err.printf("quarnel: %s: %s\n", run.args.outputFolder.c_str(), std::strerror(run.folderError));
        else
            err.printf("quarnel: %s: %s\n", run.fileListPath.c_str(), std::strerror(error));
        return false;
    }
    run.fileList.w.emplace(fd, LIST_BUFFER, run.fileListPath);
    for (const std::string& name : run.names) {
        run.fileList->write(name.data(), name.size());
        run.fileList->put('\n');
    }
    return closeChecked(*run.fileList, err);
}

// The merged file, under a temporary name in the folder of its final one. Its reason names the
// final path: the temporary name is new at every run and tells a user nothing.
bool openMerged(SMergeRun& run, Writer& err) {
    const std::string& path = run.outputPath;
    struct stat st;
    int fd = -1;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        errno = EISDIR;  // the rename at the end would fail after all the work
    else
        fd = run.merged.open(path);
    if (fd < 0) {
        const int error = errno;
        err.printf("\nZOTRAN 2: cannot open %s\n", path.c_str());
        err.printf("quarnel: %s: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    run.out.w.emplace(fd, run.bufferSize, path);
    return true;
}

// The header part of the merged file: the first lines of every file (the 13th is dropped as well),
// the core letter of each from its "DSP SW Version" line, and the table of files and ids.
bool writeHeaderPart(SMergeRun& run, Writer& err) {
    size_t n = run.names.size();
    Writer& out = *run.out;
    std::vector<std::string> fileTable(n + 1);
    fileTable[0] = "\nFileName    Core-Num    ID(file-Num|Core-Num)\n";
    run.coreLetter.assign(n, 'N');
    run.rest.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const FileText& text = run.texts[k];
        if (!text.loaded()) {
            err.printf("\nZOTRAN 3: cannot open %s\n", run.paths[k].c_str());
            err.printf("quarnel: %s: %s\n", run.paths[k].c_str(), text.reason().c_str());
            return false;
        }
        out.printf("\n==> %s\n", run.paths[k].c_str());
        const char* pos = text.data();
        const char* end = text.end();
        size_t copied = 0;
        TextLine l;
        while (copied < HEADER_LINES && nextTextLine(pos, end, TRACE_MARK, l)) {
            out.write(l.text, l.len);
            if (l.counted > l.len) out.put('\n');
            ++copied;
            constexpr char VERSION[] = "DSP SW Version";
            const void* at = ::memrchr(l.text, '@', l.len);
            if (at && at != l.text && ::memmem(l.text, l.len, VERSION, sizeof VERSION - 1))
                run.coreLetter[k] = static_cast<const char*>(at)[-1];
            char entry[64];
            std::snprintf(entry, sizeof entry, "    Core-%c    fileId: %zu|%c\n", run.coreLetter[k], k,
                          run.coreLetter[k]);
            fileTable[k + 1] = run.paths[k] + entry;
        }
        if (copied == HEADER_LINES) nextTextLine(pos, end, TRACE_MARK, l);  // line 13 is not kept
        run.rest[k] = pos;
        run.restBytes += static_cast<size_t>(end - pos);
        out.text(" ----------");
    }
    for (const std::string& entry : fileTable) out.write(entry.data(), entry.size());
    out.text(" ----------\n");
    out.text("\nOutput format:");
    out.text("\nfileNum|CoreNum   <timeStamp>(lteTime-cpuTicks) trace\n");
    return true;
}

// Compares `n` bytes with lower-case letters taken as upper case; equal words are skipped whole.
int foldCompare(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    for (; i < n; ++i) {
        unsigned cx = static_cast<unsigned char>(a[i]), cy = static_cast<unsigned char>(b[i]);
        if (cx != cy) {
            cx = FOLD[cx];
            cy = FOLD[cy];
            if (cx != cy) return cx < cy ? -1 : 1;
        }
    }
    return 0;
}

// mergeSequenceText into `out` (at least 24 bytes); returns its length.
size_t formatSequence(uint64_t counter, char* out) {
    if (counter < 1000) return static_cast<size_t>(putUnsigned(out, counter, 3, '0') - out);
    char digits[24];
    size_t len = static_cast<size_t>(putUnsigned(digits, counter, 0, '0') - digits);
    size_t colons = len - 3;
    std::memset(out, ':', colons);
    std::memcpy(out + colons, digits, len);
    return colons + len;
}
// Walks the remaining lines of one decoded file through the rewriting rules and stops at each
// line that is kept. A copy taken between two lines restarts the walk there, which is what a
// run of the merge is.
struct SRewriter {
    const char* pos = nullptr;  // next line to read
    const char* end = nullptr;  // end of the file, or of the run
    char lead[4] = {};          // "F|C ": file digit, '|', core letter, blank
    // Rewriting state of the file.
    const char* prefix = nullptr;  // first (up to) 23 characters of the last trace line
    size_t prefixLen = 0;
    bool haveTraceLine = false;
    bool inBlock = false;
    uint64_t blockCounter = 0;
    // The line kept last: a trace line as it is, or a dump line after the prefix and `seq`.
    const char* line = nullptr;
    size_t len = 0;
    bool trace = false;
    char seq[32] = {};  // sequence field and its blank
    size_t seqLen = 0;

    bool next() {
        TextLine l;
        while (nextTextLine(pos, end, TRACE_MARK, l)) {
            bool keep = false, closedBlock = false;
            if (l.marked) {
                keep = trace = true;
                prefix = l.text;
                prefixLen = std::min(LINE_PREFIX_LEN - 4, l.len);  // never the line feed
                haveTraceLine = true;
            } else if (haveTraceLine && (l.counted > 2 || l.text[0] == '{' || l.text[0] == '}')) {
                bool brace = l.counted <= 2;
                if (brace && l.text[0] == '{') inBlock = true;  // numbered from this line on
                keep = true;
                trace = false;
                if (inBlock) {
                    seqLen = formatSequence(blockCounter, seq);
                } else {
                    seq[0] = '*';
                    seqLen = 1;
                }
                seq[seqLen++] = ' ';
                if (brace && l.text[0] == '}') {
                    inBlock = false;
                    blockCounter = 0;
                    closedBlock = true;
                }
            }
            if (inBlock && !closedBlock) ++blockCounter;
            if (keep) {
                line = l.text;
                len = l.len;
                return true;
            }
        }
        return false;
    }

    // The kept line as it is written: its length with the line feed, and the line put at `q`.
    size_t rewrittenLength() const { return sizeof lead + (trace ? 0 : prefixLen + seqLen) + len + 1; }
    void putRewritten(char* q) const {
        std::memcpy(q, lead, sizeof lead);
        q += sizeof lead;
        if (!trace) {
            std::memcpy(q, prefix, prefixLen);
            q += prefixLen;
            std::memcpy(q, seq, seqLen);
            q += seqLen;
        }
        std::memcpy(q, line, len);
        q[len] = '\n';
    }
};

// The key of a kept line (its rewritten text from the fifth character on; the fourth is always
// the blank after the core letter) in up to three pieces.
struct SKey {
    const char* p[3];
    size_t n[3];
    int count;
};

SKey keyOf(const SRewriter& r) {
    if (r.trace) return SKey{{r.line, nullptr, nullptr}, {r.len, 0, 0}, 1};
    return SKey{{r.prefix, r.seq, r.line}, {r.prefixLen, r.seqLen, r.len}, 3};
}

int compareKeys(const SRewriter& x, const SRewriter& y) {
    SKey a = keyOf(x), b = keyOf(y);
    int ia = 0, ib = 0;
    size_t oa = 0, ob = 0;
    for (;;) {
        while (ia < a.count && oa == a.n[ia]) ++ia, oa = 0;
        while (ib < b.count && ob == b.n[ib]) ++ib, ob = 0;
        if (ia == a.count) return ib == b.count ? 0 : -1;  // a text that ends first is less
        if (ib == b.count) return 1;
        size_t m = std::min(a.n[ia] - oa, b.n[ib] - ob);
        if (int c = foldCompare(a.p[ia] + oa, b.p[ib] + ob, m)) return c;
        oa += m;
        ob += m;
    }
}

// Rewritten lines put straight into the buffer of the file they go to, a window of it at a time;
// a second file gets a copy of each window as it is handed over, which is one large copy rather
// than one per line. Nothing is handed over on destruction: a run that stops early drops the rest.
class SOutBuffer {
public:
    SOutBuffer(Writer& a, Writer* b, size_t window) : a_(a), b_(b), window_(window) {}
    // Called with the bytes handed over so far at every hand-over: the progress of a pass.
    void onWrite(std::function<void(uint64_t)> f) { onWrite_ = std::move(f); }
    uint64_t written() const { return handed_ + used_; }

    void put(const char* p, size_t n) {
        std::memcpy(room(n), p, n);
        used_ += n;
    }
    void putLine(const SRewriter& r) {
        const size_t n = r.rewrittenLength();
        r.putRewritten(room(n));
        used_ += n;
    }
    // Hands over the lines put since the last hand-over.
    void finish() {
        if (!base_) return;
        char* const end = base_ + used_;
        if (b_) b_->write(base_, used_);  // before the commit, which may write the window out
        handed_ += used_;
        base_ = nullptr;
        used_ = size_ = 0;
        a_.commit(end);
        if (onWrite_) onWrite_(handed_);
    }

private:
    // Room for `n` more bytes in the window; a new window when they do not fit (a line longer
    // than a window gets one of its own size).
    char* room(size_t n) {
        if (n > size_ - used_) {
            finish();
            size_ = std::max(n, window_);
            base_ = a_.reserve(size_);
        }
        return base_ + used_;
    }

    Writer& a_;
    Writer* b_;
    size_t window_;
    char* base_ = nullptr;  // the window in a_'s buffer, valid until a_ is written to otherwise
    size_t used_ = 0, size_ = 0;
    uint64_t handed_ = 0;
    std::function<void(uint64_t)> onWrite_;
};

// A walk over the whole remaining text of input file k.
SRewriter fileRewriter(const FileText& t, const char* rest, size_t k, char core) {
    SRewriter r;
    r.pos = rest;
    r.end = t.end();
    r.lead[0] = static_cast<char>('0' + k);
    r.lead[1] = '|';
    r.lead[2] = core;
    r.lead[3] = ' ';
    return r;
}

// Storage of materialised rewritten lines: blocks, never moved, so that lines are kept by
// pointer. Blocks double from FIRST_BLOCK up to BLOCK, so a small sort takes little memory.
class LineArena {
public:
    char* alloc(size_t n) {
        if (n > left_) {
            size_t size = std::max(n, nextBlock_);
            nextBlock_ = std::min(2 * nextBlock_, BLOCK);
            blocks_.emplace_back(new char[size]);
            next_ = blocks_.back().get();
            left_ = size;
        }
        char* p = next_;
        next_ += n;
        left_ -= n;
        return p;
    }

private:
    static constexpr size_t FIRST_BLOCK = 64u << 10;
    static constexpr size_t BLOCK = 16u << 20;
    size_t nextBlock_ = FIRST_BLOCK;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// Length of a materialised rewritten line with its line feed.
size_t lineLength(const char* p) {
    return static_cast<size_t>(static_cast<const char*>(::rawmemchr(p, '\n')) - p) + 1;
}

// The ascending runs of the rewritten lines, each noted by the rewriting state at its start; empty
// when there are too many of them to be worth merging.
struct SRuns {
    std::vector<SRewriter> runs;
    bool tooMany = false;
};

// The remaining lines of every file, rewritten into catOut.txt (created afresh); meanwhile the
// ascending runs are noted. Runs that would take more than a quarter of the input's size mean
// input out of order: it is sorted in memory instead.
bool rewriteLines(SMergeRun& run, SRuns& found, Writer& err) {
    const int fd = createFresh(run.catOutPath);
    if (fd < 0) {
        const int error = errno;
        err.printf("\nZOTRAN 4: cannot open %s\n", run.catOutPath.c_str());
        err.printf("quarnel: %s: %s\n", run.catOutPath.c_str(), std::strerror(error));
        return false;
    }
    run.catOut.w.emplace(fd, run.bufferSize, run.catOutPath);
    std::vector<SRewriter>& runs = found.runs;
    SOutBuffer cat(*run.catOut, nullptr, run.bufferSize);
    const size_t n = run.names.size();
    uint64_t restDone = 0;  // bytes of the files rewritten so far
    size_t k = 0;
    const SRewriter* walking = nullptr;  // the walk over file k
    auto showRewritten = [&](size_t filesDone) {
        const uint64_t bytes = restDone + (walking ? static_cast<uint64_t>(walking->pos - run.rest[k]) : 0);
        run.progress->show(filesDone, n, bytes,
                           run.restBytes ? static_cast<unsigned>(50 * std::min<uint64_t>(bytes, run.restBytes) /
                                                                 run.restBytes)
                                         : 50);
    };
    // A large file moves the line on at every hand-over of a window, not only when it is done.
    cat.onWrite([&](uint64_t) { showRewritten(k); });
    for (k = 0; k < n; ++k) {
        SRewriter last = fileRewriter(run.texts[k], run.rest[k], k, run.coreLetter[k]);
        SRewriter walk = last;
        walking = &walk;
        bool first = true;
        while (walk.next()) {
            cat.putLine(walk);
            if (!found.tooMany && (first || compareKeys(walk, last) < 0)) {
                if (!first) runs.back().end = last.pos;
                runs.push_back(last);  // the state just before this line
                if (runs.size() > 256 && runs.size() * sizeof(SRewriter) > run.restBytes / 4) {
                    found.tooMany = true;
                    std::vector<SRewriter>().swap(runs);
                }
            }
            first = false;
            last = walk;
        }
        walking = nullptr;
        restDone += static_cast<uint64_t>(run.texts[k].end() - run.rest[k]);
        showRewritten(k + 1);
    }
    cat.onWrite(nullptr);  // the last hand-over comes after the files
    cat.finish();
    run.catBytes = cat.written();
    if (!closeChecked(*run.catOut, err)) {
        run.progress->erase();
        return false;
    }
    return true;
}

// Merge of the runs; on equal keys the earlier run, so that equal lines keep their order. A run
// joins the heap only when it is the next of its file to start (by its first line): the runs of a
// file are many but overlap little, and a small heap is what keeps the comparisons per line few.
void mergeRuns(std::vector<SRewriter>& runs, size_t n, SOutBuffer& sorted) {
    for (SRewriter& r : runs) r.next();  // every run holds at least its first line
    auto before = [&runs](uint32_t i, uint32_t j) {
        int c = compareKeys(runs[i], runs[j]);
        return c != 0 ? c < 0 : i < j;
    };
    auto after = [&before](uint32_t i, uint32_t j) { return before(j, i); };
    std::vector<uint32_t> pending(runs.size());  // of each file, by first line
    std::vector<size_t> nextPending(n + 1, 0), pendingEnd(n + 1, 0);
    for (uint32_t i = 0; i < pending.size(); ++i) pending[i] = i;
    for (size_t i = 0, k = 0; k < n; ++k) {
        nextPending[k] = i;
        while (i < runs.size() && static_cast<size_t>(runs[i].lead[0] - '0') == k) ++i;
        pendingEnd[k] = i;
        std::sort(pending.begin() + static_cast<ptrdiff_t>(nextPending[k]), pending.begin() + static_cast<ptrdiff_t>(i),
                  before);
    }
    std::vector<char> started(runs.size(), 0);
    std::vector<uint32_t> heap;
    for (size_t k = 0; k < n; ++k)
        if (nextPending[k] < pendingEnd[k]) heap.push_back(pending[nextPending[k]++]);
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
        uint32_t i = heap[0];
        SRewriter& top = runs[i];
        sorted.putLine(top);
        if (top.next()) {
            // Sift the top down to its place.
            size_t at = 0, size = heap.size();
            for (;;) {
                size_t c = 2 * at + 1;
                if (c >= size) break;
                if (c + 1 < size && after(heap[c], heap[c + 1])) ++c;
                if (!after(heap[at], heap[c])) break;
                std::swap(heap[at], heap[c]);
                at = c;
            }
        } else {
            std::pop_heap(heap.begin(), heap.end(), after);
            heap.pop_back();
        }
        if (!started[i]) {
            started[i] = 1;
            size_t k = static_cast<size_t>(top.lead[0] - '0');
            if (nextPending[k] < pendingEnd[k]) {
                heap.push_back(pending[nextPending[k]++]);
                std::push_heap(heap.begin(), heap.end(), after);
            }
        }
    }
}

// Input out of order: every rewritten line materialised and sorted in memory. Each file's text is
// dropped once its lines are materialised.
void sortInMemory(SMergeRun& run, SOutBuffer& sorted) {
    LineArena arena;
    std::vector<const char*> lines;
    for (size_t k = 0; k < run.names.size(); ++k) {
        SRewriter r = fileRewriter(run.texts[k], run.rest[k], k, run.coreLetter[k]);
        while (r.next()) {
            char* p = arena.alloc(r.rewrittenLength());
            r.putRewritten(p);
            lines.push_back(p);
        }
        run.texts[k].release();
    }
    mergeSortLines(lines);
    for (const char* p : lines) sorted.put(p, lineLength(p));
}

// The sorted lines, into sortOut.txt (created afresh: an earlier one among the inputs was read
// already) and after the header part of the merged file; then both are closed and the merged file
// takes its final name.
bool writeSorted(SMergeRun& run, SRuns& found, Writer& err) {
    const int fd = createFresh(run.sortOutPath);
    if (fd < 0) {
        const int error = errno;
        run.progress->erase();
        err.printf("quarnel: cannot create %s: %s\n", run.sortOutPath.c_str(), std::strerror(error));
        return false;
    }
    run.sortOut.w.emplace(fd, run.bufferSize, run.sortOutPath);
    SOutBuffer sorted(*run.out, &*run.sortOut, run.bufferSize);
    const size_t n = run.names.size();
    sorted.onWrite([&run, n](uint64_t written) {
        const uint64_t part = run.catBytes ? 50 * std::min(written, run.catBytes) / run.catBytes : 50;
        run.progress->show(n, n, run.restBytes + written, 50 + static_cast<unsigned>(part));
    });
    if (!found.tooMany)
        mergeRuns(found.runs, run.names.size(), sorted);
    else
        sortInMemory(run, sorted);
    sorted.finish();
    run.progress->erase();
    if (!closeChecked(*run.sortOut, err) || !closeChecked(*run.out, err)) return false;
    if (!run.merged.commit()) {
        const int error = errno;
        err.printf("quarnel: cannot rename %s to %s: %s\n", run.merged.tempPath().c_str(), run.outputPath.c_str(),
                   std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

bool mergeKeyLess(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a) + 3;
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b) + 3;
    for (;; ++x, ++y) {
        unsigned cx = *x, cy = *y;
        if (cx == '\n') return cy != '\n';
        if (cy == '\n') return false;
        if (cx != cy) {
            cx = FOLD[cx];
            cy = FOLD[cy];
            if (cx != cy) return cx < cy;
        }
    }
}

void mergeSortLines(std::vector<const char*>& lines) {
    // Merging neighbouring ascending runs (left first on equal keys) is a stable sort that makes
    // use of whatever order the lines already have.
    size_t n = lines.size();
    if (n < 2) return;
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < n; ++i)
        if (mergeKeyLess(lines[i], lines[i - 1])) runs.push_back(i);
    runs.push_back(n);
    std::vector<const char*> other(n);
    std::vector<const char*>* from = &lines;
    std::vector<const char*>* to = &other;
    while (runs.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t r = 0; r + 1 < runs.size(); r += 2) {
            size_t lo = runs[r], mid = runs[r + 1];
            size_t hi = r + 2 < runs.size() ? runs[r + 2] : mid;
            std::merge(from->begin() + lo, from->begin() + mid, from->begin() + mid, from->begin() + hi,
                       to->begin() + lo, mergeKeyLess);
            merged.push_back(hi);
        }
        runs.swap(merged);
        std::swap(from, to);
    }
    if (from != &lines) lines.swap(other);
}

std::string mergeSequenceText(long counter) {
    char text[48];
    return std::string(text, formatSequence(static_cast<uint64_t>(counter), text));
}

int mergeDecodedHb(const std::vector<std::string>& args, Writer& out, Writer& err, bool showProgress,
                   const std::vector<FileId>& outputs) {
    ProgressLine progress(err, showProgress, "merging");
    SMergeRun run;
    run.progress = &progress;
    SRuns found;
    try {
        if (!checkArguments(args, run.args, err) || !listSourceFolder(run, err)) return 1;
        makeOutputFolder(run);
        if (!refuseInputsAsOutputs(run, outputs, err) || !refuseWorkFileAsOutput(run, outputs, err) || !readInputs(run, err) ||
            !writeFileList(run, err) || !openMerged(run, err) || !writeHeaderPart(run, err) ||
            !rewriteLines(run, found, err) || !writeSorted(run, found, err))
            return 1;
    } catch (const WriteFailed& w) {
        if (!run.writes(w.writer)) throw;
        progress.erase();
        reportWriteError(*w.writer, err);
        return 1;
    }
    out.printf("\nNumber of files processed: %zu\n", run.names.size());
    return 0;
}
