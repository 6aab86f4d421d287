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
#include "merge/merge.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t MAX_INPUT_FILES = 9;   // file ids are the single digits 0 to 8
constexpr size_t HEADER_LINES = 12;     // lines of each file copied into the header part
constexpr size_t LINE_PREFIX_LEN = 27;  // "F|C " and the first 23 characters of a trace line
constexpr size_t IO_BUFFER = 1u << 20;
constexpr size_t OUT_BUFFER = 4u << 20;  // bytes gathered before a write of rewritten lines

// Merge arguments and the paths derived from them.
struct SMergeArgs {
    std::string sourceFolder;
    std::string outputFolder = "default_MERGE_output_folder";
    std::string outputName = "/mergedAndSorted.txt";
};

[[noreturn]] void mergeFail(const char* text) {
    std::fputs(text, stderr);
    std::exit(1);
}

[[noreturn]] void mergeFailPath(const char* format, const std::string& path) {
    std::fprintf(stderr, format, path.c_str());
    std::exit(1);
}

SMergeArgs parseMergeArgs(int argc, const char** argv) {
    if (argc <= 2) mergeFail("\nFolder not specified: a folder path is needed. Exiting.\n");
    SMergeArgs a;
    a.sourceFolder = argv[2];
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0) {
            if (i + 1 >= argc)
                mergeFail("\nOutput folder not specified: with '-o' option an output folder path is "
                          "needed. Exiting.\n");
            a.outputFolder = argv[++i];
        } else if (std::strcmp(argv[i], "-f") == 0) {
            if (i + 1 >= argc)
                mergeFail("\nOutput filename not specified: with '-f' option an output filename is "
                          "needed. Exiting.\n");
            a.outputName = std::string("/") + argv[++i];
        }
    }
    return a;
}

bool endsWithTxt(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0;
}

// Bare names of the files of `folder` matching "*.txt" (as the folder listing of the target's
// host did: letter case ignored), in name order without regard to letter case.
std::vector<std::string> listTextFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) {
        std::fprintf(stderr, "\ncannot read folder %s: %s\n", folder.c_str(), std::strerror(errno));
        return names;
    }
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (!endsWithTxt(name)) continue;
        struct stat st;
        // A name that does not open (a broken link) stays listed and is reported when opened.
        if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
        int c = strcasecmp(x.c_str(), y.c_str());
        return c != 0 ? c < 0 : x < y;
    });
    return names;
}

// Closes a file this run wrote; a write that failed (a full disk) ends the run with status 1
// rather than leaving a cut merge behind as a success.
void closeWritten(FILE* f, const std::string& path) {
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0) failed = true;
    if (failed) mergeFailPath("\nerror: cannot write %s\n", path);
}

// An input file read whole into memory: an anonymous mapping that asks for huge pages, since
// touching a few hundred megabytes page by page costs more than reading them.
struct SInputText {
    char* data = nullptr;
    size_t size = 0;
    size_t mapped = 0;
    bool opened = false;
};

constexpr size_t HUGE_PAGE = 2u << 20;

[[noreturn]] void outOfMemory(const std::string& path) {
    mergeFailPath("\nerror: not enough memory to merge %s\n", path);
}

void releaseText(SInputText& t) {
    if (t.data) ::munmap(t.data, t.mapped);
    t = SInputText();
}

// Reads the whole of `path`; `opened` stays false when it cannot be opened or read.
SInputText readWhole(const std::string& path) {
    SInputText t;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return t;
    struct stat st;
    size_t want = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : IO_BUFFER;
    t.mapped = (want + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = ::mmap(nullptr, t.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) outOfMemory(path);
    ::madvise(p, t.mapped, MADV_HUGEPAGE);  // only a wish; without it pages are small
    t.data = static_cast<char*>(p);
    bool failed = false;
    for (;;) {
        if (t.size == t.mapped) {
            // A file that grew since it was measured, or no regular file.
            p = ::mremap(t.data, t.mapped, 2 * t.mapped, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) outOfMemory(path);
            t.data = static_cast<char*>(p);
            t.mapped *= 2;
        }
        ssize_t got = ::read(fd, t.data + t.size, t.mapped - t.size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        t.size += static_cast<size_t>(got);
    }
    ::close(fd);
    if (failed) {
        releaseText(t);
        return t;
    }
    t.opened = true;
    return t;
}

// The end of the line at `p` (its line feed, or `end`), and whether a '<' comes before it: one
// pass over the bytes for both questions.
const char* scanLine(const char* p, const char* end, bool& hasLt) {
    hasLt = false;
#ifdef __SSE2__
    const __m128i feed = _mm_set1_epi8('\n'), lt = _mm_set1_epi8('<');
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned f = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)));
        unsigned l = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)));
        if (f) {
            unsigned i = static_cast<unsigned>(__builtin_ctz(f));
            if (l & ((1u << i) - 1)) hasLt = true;
            return p + i;
        }
        if (l) hasLt = true;
    }
#endif
    for (; p < end && *p != '\n'; ++p)
        if (*p == '<') hasLt = true;
    return p;
}

// One line of a decoded file as the host's text mode read it: `len` characters without the line
// feed and a CR before it; `counted` is the length with the line feed, as the rules count it.
struct SRawLine {
    const char* text;
    size_t len;
    size_t counted;
    bool hasLt;  // holds a '<'
};

bool nextRawLine(const char*& pos, const char* end, SRawLine& l) {
    if (pos >= end) return false;
    const char* s = pos;
    bool hasLt;
    const char* stop = scanLine(s, end, hasLt);
    bool feed = stop < end;
    size_t len = static_cast<size_t>(stop - s);
    pos = feed ? stop + 1 : end;
    if (feed && len > 0 && s[len - 1] == '\r') --len;
    l = {s, len, len + (feed ? 1 : 0), hasLt};
    return true;
}

unsigned char g_fold[256];
const bool g_foldReady = [] {
    for (int c = 0; c < 256; ++c) g_fold[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return true;
}();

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
            cx = g_fold[cx];
            cy = g_fold[cy];
            if (cx != cy) return cx < cy ? -1 : 1;
        }
    }
    return 0;
}

// mergeSequenceText into `out` (at least 24 bytes); returns its length.
size_t formatSequence(uint64_t counter, char* out) {
    if (counter < 1000) {
        out[0] = static_cast<char>('0' + counter / 100);
        out[1] = static_cast<char>('0' + counter / 10 % 10);
        out[2] = static_cast<char>('0' + counter % 10);
        return 3;
    }
    char digits[24];
    int len = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(counter));
    size_t colons = static_cast<size_t>(len - 3);
    std::memset(out, ':', colons);
    std::memcpy(out + colons, digits, static_cast<size_t>(len));
    return colons + static_cast<size_t>(len);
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
        SRawLine l;
        while (nextRawLine(pos, end, l)) {
            bool keep = false, closedBlock = false;
            if (l.hasLt) {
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

// Rewritten lines gathered into large writes, each going to one or two files.
class SOutBuffer {
public:
    explicit SOutBuffer(FILE* a, FILE* b = nullptr) : a_(a), b_(b), buf_(new char[OUT_BUFFER]) {}
    ~SOutBuffer() { flush(); }

    void put(const char* p, size_t n) {
        if (n > OUT_BUFFER - used_) {
            flush();
            if (n > OUT_BUFFER) {
                write(p, n);
                return;
            }
        }
        std::memcpy(buf_.get() + used_, p, n);
        used_ += n;
    }
    void putLine(const SRewriter& r) {
        put(r.lead, sizeof r.lead);
        if (!r.trace) {
            put(r.prefix, r.prefixLen);
            put(r.seq, r.seqLen);
        }
        put(r.line, r.len);
        put("\n", 1);
    }
    void flush() {
        write(buf_.get(), used_);
        used_ = 0;
    }

private:
    void write(const char* p, size_t n) {
        if (n == 0) return;
        std::fwrite(p, 1, n, a_);
        if (b_) std::fwrite(p, 1, n, b_);
    }
    FILE* a_;
    FILE* b_;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
};

// A walk over the whole remaining text of input file k.
SRewriter fileRewriter(const SInputText& t, const char* rest, size_t k, char core) {
    SRewriter r;
    r.pos = rest;
    r.end = t.data + t.size;
    r.lead[0] = static_cast<char>('0' + k);
    r.lead[1] = '|';
    r.lead[2] = core;
    r.lead[3] = ' ';
    return r;
}

// Storage of materialised rewritten lines: large blocks, never moved, so that lines are kept by
// pointer.
class LineArena {
public:
    char* alloc(size_t n) {
        if (n > left_) {
            size_t size = std::max(n, BLOCK);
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
    static constexpr size_t BLOCK = 16u << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// Length of a materialised rewritten line with its line feed.
size_t lineLength(const char* p) {
    return static_cast<size_t>(static_cast<const char*>(::rawmemchr(p, '\n')) - p) + 1;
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
            cx = g_fold[cx];
            cy = g_fold[cy];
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

int mergeDecodedHb(int argc, const char** argv) {
    SMergeArgs args = parseMergeArgs(argc, argv);
    // The merged file must not be one of the files the merge writes on the way.
    for (const char* intermediate : {"/fileList.txt", "/catOut.txt", "/sortOut.txt"}) {
        if (args.outputName == intermediate) {
            std::fprintf(stderr,
                         "\nOutput filename %s is taken by an intermediate file of the merge: choose another "
                         "name. Exiting.\n",
                         intermediate + 1);
            std::exit(1);
        }
    }

    // Everything that can refuse the run does so before anything is written.
    std::vector<std::string> names = listTextFiles(args.sourceFolder);
    if (names.size() > MAX_INPUT_FILES) {
        std::fprintf(stderr,
                     "\nToo many input files: %zu files match *.txt in %s, at most %zu can be merged "
                     "(file ids are the digits 0 to 8). Exiting.\n",
                     names.size(), args.sourceFolder.c_str(), MAX_INPUT_FILES);
        std::exit(1);
    }
    // The inputs are read before any file is written: when the output folder is the source
    // folder, the files of an earlier run are merged with the content they had.
    size_t n = names.size();
    std::vector<std::string> paths(n);
    std::vector<SInputText> texts(n);
    for (size_t k = 0; k < n; ++k) {
        paths[k] = args.sourceFolder + "/" + names[k];
        texts[k] = readWhole(paths[k]);
    }

    ::mkdir(args.outputFolder.c_str(), 0777);  // an existing folder is fine
    std::string fileListPath = args.outputFolder + "/fileList.txt";
    std::string catOutPath = args.outputFolder + "/catOut.txt";
    std::string sortOutPath = args.outputFolder + "/sortOut.txt";
    std::string outputPath = args.outputFolder + args.outputName;

    // A list that cannot be written is never read back from an earlier run.
    FILE* listOut = std::fopen(fileListPath.c_str(), "w");
    if (!listOut) mergeFailPath("\nZOTRAN 1: cannot open %s\n", fileListPath);
    for (const std::string& name : names) std::fprintf(listOut, "%s\n", name.c_str());
    FILE* fileList = std::fclose(listOut) == 0 ? std::fopen(fileListPath.c_str(), "r") : nullptr;
    if (!fileList) mergeFailPath("\nZOTRAN 1: cannot open %s\n", fileListPath);
    FILE* out = std::fopen(outputPath.c_str(), "w");
    if (!out) mergeFailPath("\nZOTRAN 2: cannot open %s\n", outputPath);
    std::setvbuf(out, nullptr, _IOFBF, IO_BUFFER);

    // First pass: the head of every file, and its core letter from the "DSP SW Version" line.
    std::vector<std::string> fileTable(n + 1);
    fileTable[0] = "\nFileName    Core-Num    ID(file-Num|Core-Num)\n";
    std::vector<char> coreLetter(n, 'N');
    std::vector<const char*> rest(n);
    size_t restBytes = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!texts[k].opened) mergeFailPath("\nZOTRAN 3: cannot open %s\n", paths[k]);
        std::fprintf(out, "\n==> %s\n", paths[k].c_str());
        const char* pos = texts[k].data;
        const char* end = texts[k].data + texts[k].size;
        size_t copied = 0;
        SRawLine l;
        while (copied < HEADER_LINES && nextRawLine(pos, end, l)) {
            std::fwrite(l.text, 1, l.len, out);
            if (l.counted > l.len) std::fputc('\n', out);
            ++copied;
            static const char VERSION[] = "DSP SW Version";
            const void* at = ::memrchr(l.text, '@', l.len);
            if (at && at != l.text && ::memmem(l.text, l.len, VERSION, sizeof VERSION - 1))
                coreLetter[k] = static_cast<const char*>(at)[-1];
            char entry[64];
            std::snprintf(entry, sizeof entry, "    Core-%c    fileId: %zu|%c\n", coreLetter[k], k,
                          coreLetter[k]);
            fileTable[k + 1] = paths[k] + entry;
        }
        if (copied == HEADER_LINES) nextRawLine(pos, end, l);  // line 13 is not kept
        rest[k] = pos;
        restBytes += static_cast<size_t>(end - pos);
        std::fputs(" ----------", out);
    }
    for (const std::string& entry : fileTable) std::fputs(entry.c_str(), out);
    std::fputs(" ----------\n", out);
    std::fputs("\nOutput format:", out);
    std::fputs("\nfileNum|CoreNum   <timeStamp>(lteTime-cpuTicks) trace\n", out);

    // Second pass: the remaining lines of every file, rewritten into catOut.txt; meanwhile the
    // ascending runs are noted by the state at their start. Runs that would take more than a
    // quarter of the input's size mean input out of order: it is sorted in memory instead.
    FILE* catOut = std::fopen(catOutPath.c_str(), "w+");
    if (!catOut) mergeFailPath("\nZOTRAN 4: cannot open %s\n", catOutPath);
    std::vector<SRewriter> runs;
    bool tooManyRuns = false;
    {
        SOutBuffer cat(catOut);
        for (size_t k = 0; k < n; ++k) {
            SRewriter last = fileRewriter(texts[k], rest[k], k, coreLetter[k]);
            SRewriter walk = last;
            bool first = true;
            while (walk.next()) {
                cat.putLine(walk);
                if (!tooManyRuns && (first || compareKeys(walk, last) < 0)) {
                    if (!first) runs.back().end = last.pos;
                    runs.push_back(last);  // the state just before this line
                    if (runs.size() > 256 && runs.size() * sizeof(SRewriter) > restBytes / 4) {
                        tooManyRuns = true;
                        std::vector<SRewriter>().swap(runs);
                    }
                }
                first = false;
                last = walk;
            }
        }
    }
    std::fclose(fileList);
    closeWritten(catOut, catOutPath);

    // Every input has been read: an earlier sortOut.txt among them may be emptied.
    FILE* sortOut = std::fopen(sortOutPath.c_str(), "w");
    {
        SOutBuffer sorted(out, sortOut);
        if (!tooManyRuns) {
            // Merge of the runs; on equal keys the earlier run, so that equal lines keep their
            // order. A run joins the heap only when it is the next of its file to start (by its
            // first line): the runs of a file are many but overlap little, and a small heap is
            // what keeps the comparisons per line few.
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
                std::sort(pending.begin() + static_cast<ptrdiff_t>(nextPending[k]),
                          pending.begin() + static_cast<ptrdiff_t>(i), before);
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
        } else {
            // Each file's text is dropped once its lines are materialised.
            LineArena arena;
            std::vector<const char*> lines;
            for (size_t k = 0; k < n; ++k) {
                SRewriter r = fileRewriter(texts[k], rest[k], k, coreLetter[k]);
                while (r.next()) {
                    size_t total = 4 + (r.trace ? 0 : r.prefixLen + r.seqLen) + r.len + 1;
                    char* p = arena.alloc(total);
                    char* q = p;
                    std::memcpy(q, r.lead, 4);
                    q += 4;
                    if (!r.trace) {
                        std::memcpy(q, r.prefix, r.prefixLen);
                        q += r.prefixLen;
                        std::memcpy(q, r.seq, r.seqLen);
                        q += r.seqLen;
                    }
                    std::memcpy(q, r.line, r.len);
                    q[r.len] = '\n';
                    lines.push_back(p);
                }
                releaseText(texts[k]);
            }
            mergeSortLines(lines);
            for (const char* p : lines) sorted.put(p, lineLength(p));
        }
    }
    if (sortOut) closeWritten(sortOut, sortOutPath);
    closeWritten(out, outputPath);
    for (SInputText& t : texts) releaseText(t);

    std::printf("\nNumber of files processed: %zu\n", n);
    return 0;
}
