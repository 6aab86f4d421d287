// Merge mode: up to nine decoded text files of one folder become one file whose trace lines are
// sorted by their timestamps. Each trace line is marked "F|C " (file digit, core letter); the
// lines of a structure dump that follow a trace line are given that trace line's first 27
// characters and a sequence field ("*" before the opening brace, 000, 001, ... from it on), so that
// the sort keeps them with their trace line and in their order.
//
// Listing the folder, sorting and appending are done here: the rewritten lines are kept in memory,
// sorted there, and written to sortOut.txt and to the end of the merged file.
#include "merge/merge.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t MAX_INPUT_FILES = 9;   // file ids are the single digits 0 to 8
constexpr size_t HEADER_LINES = 12;     // lines of each file copied into the header part
constexpr size_t LINE_PREFIX_LEN = 27;  // "F|C " and the first 23 characters of a trace line
constexpr size_t IO_BUFFER = 1u << 20;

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

// A file this run writes is replaced by a new one rather than emptied when it is one of the
// inputs: when the output folder is the source folder, the same file of an earlier run is opened
// already and must still be read with its earlier content. Any other path is opened as it is, so
// that a link or a device named as output is written, never removed.
FILE* createFresh(const std::string& path, const char* mode, const std::vector<FILE*>& inputs) {
    struct stat target;
    if (stat(path.c_str(), &target) == 0) {
        for (FILE* in : inputs) {
            struct stat st;
            if (in && fstat(fileno(in), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
                ::unlink(path.c_str());
                break;
            }
        }
    }
    return std::fopen(path.c_str(), mode);
}

// Closes a file this run wrote; a write that failed (a full disk) ends the run with status 1
// rather than leaving a cut merge behind as a success.
void closeWritten(FILE* f, const std::string& path) {
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0) failed = true;
    if (failed) mergeFailPath("\nerror: cannot write %s\n", path);
}

// Reads one whole line, of any length, with its line feed; a CR before the line feed is dropped
// as the host's text mode did. Returns the length, 0 at the end of the file.
size_t readLine(FILE* f, char** buf, size_t* cap) {
    ssize_t n = ::getline(buf, cap, f);
    if (n <= 0) return 0;
    size_t len = static_cast<size_t>(n);
    if (len >= 2 && (*buf)[len - 1] == '\n' && (*buf)[len - 2] == '\r') {
        (*buf)[len - 2] = '\n';
        --len;
    }
    return len;
}

// Storage of the rewritten lines: large blocks, never moved, so that lines are kept by pointer.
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
    static constexpr size_t BLOCK = 64u << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

unsigned char g_fold[256];
const bool g_foldReady = [] {
    for (int c = 0; c < 256; ++c) g_fold[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return true;
}();

// Length of a rewritten line with its line feed (every one has one).
size_t lineLength(const char* p) {
    return static_cast<size_t>(static_cast<const char*>(::rawmemchr(p, '\n')) - p) + 1;
}

// mergeSequenceText into `out` (at least 24 bytes); returns its length.
size_t formatSequence(long counter, char* out) {
    char digits[24];
    int len = std::snprintf(digits, sizeof digits, "%03ld", counter);
    size_t colons = len > 3 ? static_cast<size_t>(len - 3) : 0;
    std::memset(out, ':', colons);
    std::memcpy(out + colons, digits, static_cast<size_t>(len));
    return colons + static_cast<size_t>(len);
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
    // Each decoded file is already in time order, so the lines fall into a few ascending runs;
    // merging neighbouring runs (left first on equal keys) is a stable sort that uses them.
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
    return std::string(text, formatSequence(counter, text));
}

int mergeDecodedHb(int argc, const char** argv) {
    SMergeArgs args = parseMergeArgs(argc, argv);

    // Everything that can refuse the run does so before anything is written.
    std::vector<std::string> names = listTextFiles(args.sourceFolder);
    if (names.size() > MAX_INPUT_FILES) {
        std::fprintf(stderr,
                     "\nToo many input files: %zu files match *.txt in %s, at most %zu can be merged "
                     "(file ids are the digits 0 to 8). Exiting.\n",
                     names.size(), args.sourceFolder.c_str(), MAX_INPUT_FILES);
        std::exit(1);
    }
    size_t n = names.size();
    std::vector<std::string> paths(n);
    std::vector<FILE*> inputs(n, nullptr);
    for (size_t k = 0; k < n; ++k) {
        paths[k] = args.sourceFolder + "/" + names[k];
        inputs[k] = std::fopen(paths[k].c_str(), "r");
        if (inputs[k]) std::setvbuf(inputs[k], nullptr, _IOFBF, IO_BUFFER);
    }

    ::mkdir(args.outputFolder.c_str(), 0777);  // an existing folder is fine
    std::string fileListPath = args.outputFolder + "/fileList.txt";
    std::string catOutPath = args.outputFolder + "/catOut.txt";
    std::string sortOutPath = args.outputFolder + "/sortOut.txt";
    std::string outputPath = args.outputFolder + args.outputName;

    // A list that cannot be written is never read back from an earlier run.
    FILE* listOut = createFresh(fileListPath, "w", inputs);
    if (!listOut) mergeFailPath("\nZOTRAN 1: cannot open %s\n", fileListPath);
    for (const std::string& name : names) std::fprintf(listOut, "%s\n", name.c_str());
    FILE* fileList = std::fclose(listOut) == 0 ? std::fopen(fileListPath.c_str(), "r") : nullptr;
    if (!fileList) mergeFailPath("\nZOTRAN 1: cannot open %s\n", fileListPath);
    FILE* out = createFresh(outputPath, "w", inputs);
    if (!out) mergeFailPath("\nZOTRAN 2: cannot open %s\n", outputPath);
    std::setvbuf(out, nullptr, _IOFBF, IO_BUFFER);

    // First pass: the head of every file, and its core letter from the "DSP SW Version" line.
    std::vector<std::string> fileTable(n + 1);
    fileTable[0] = "\nFileName    Core-Num    ID(file-Num|Core-Num)\n";
    std::vector<char> coreLetter(n, 'N');
    char* line = nullptr;
    size_t cap = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!inputs[k]) mergeFailPath("\nZOTRAN 3: cannot open %s\n", paths[k]);
        std::fprintf(out, "\n==> %s\n", paths[k].c_str());
        size_t copied = 0, len;
        while (copied < HEADER_LINES && (len = readLine(inputs[k], &line, &cap)) > 0) {
            std::fwrite(line, 1, len, out);
            ++copied;
            std::string text(line, len);
            size_t at = text.rfind('@');
            if (text.find("DSP SW Version") != std::string::npos && at != std::string::npos && at > 0)
                coreLetter[k] = text[at - 1];
            char entry[64];
            std::snprintf(entry, sizeof entry, "    Core-%c    fileId: %zu|%c\n", coreLetter[k], k,
                          coreLetter[k]);
            fileTable[k + 1] = paths[k] + entry;
        }
        if (copied == HEADER_LINES) readLine(inputs[k], &line, &cap);  // line 13 is not kept
        std::fputs(" ----------", out);
    }
    for (const std::string& entry : fileTable) std::fputs(entry.c_str(), out);
    std::fputs(" ----------\n", out);
    std::fputs("\nOutput format:", out);
    std::fputs("\nfileNum|CoreNum   <timeStamp>(lteTime-cpuTicks) trace\n", out);

    // Second pass: the remaining lines of every file, rewritten.
    FILE* catOut = createFresh(catOutPath, "w+", inputs);
    if (!catOut) mergeFailPath("\nZOTRAN 4: cannot open %s\n", catOutPath);
    std::setvbuf(catOut, nullptr, _IOFBF, IO_BUFFER);
    LineArena arena;
    std::vector<const char*> rewritten;
    char linePrefix[LINE_PREFIX_LEN];
    size_t linePrefixLen = 0;
    for (size_t k = 0; k < n; ++k) {
        bool haveTraceLine = false, inBlock = false;
        long blockCounter = 0;
        char sequenceText[48] = "*";
        size_t sequenceLen = 1;
        const char traceLead[4] = {static_cast<char>('0' + k), '|', coreLetter[k], ' '};
        char seqLead[LINE_PREFIX_LEN + sizeof sequenceText + 1];
        size_t len;
        while ((len = readLine(inputs[k], &line, &cap)) > 0) {
            bool closedBlock = false;
            const char* lead = nullptr;  // what comes before the line in the rewritten text
            size_t leadLen = 0;
            if (std::memchr(line, '<', len)) {
                lead = traceLead;
                leadLen = sizeof traceLead;
            } else if (haveTraceLine && (len > 2 || line[0] == '{' || line[0] == '}')) {
                if (len <= 2 && line[0] == '{') {
                    sequenceLen = formatSequence(blockCounter, sequenceText);
                    inBlock = true;
                }
                std::memcpy(seqLead, linePrefix, linePrefixLen);
                std::memcpy(seqLead + linePrefixLen, sequenceText, sequenceLen);
                seqLead[linePrefixLen + sequenceLen] = ' ';
                lead = seqLead;
                leadLen = linePrefixLen + sequenceLen + 1;
                if (len <= 2 && line[0] == '}') {
                    sequenceText[0] = '*';
                    sequenceLen = 1;
                    inBlock = false;
                    blockCounter = 0;
                    closedBlock = true;
                }
            }
            if (lead) {
                // Every rewritten line ends with a line feed, also the last line of a file that
                // has none, so that it never runs into the next file's first line.
                bool addFeed = line[len - 1] != '\n';
                size_t total = leadLen + len + (addFeed ? 1 : 0);
                char* p = arena.alloc(total);
                std::memcpy(p, lead, leadLen);
                std::memcpy(p + leadLen, line, len);
                if (addFeed) p[total - 1] = '\n';
                rewritten.push_back(p);
                std::fwrite(p, 1, total, catOut);
                if (lead == traceLead) {
                    // The prefix never takes the line feed of a short trace line with it.
                    size_t textLen = total - 1;
                    linePrefixLen = std::min(LINE_PREFIX_LEN, textLen);
                    std::memcpy(linePrefix, p, linePrefixLen);
                    haveTraceLine = true;
                }
            }
            if (!closedBlock && inBlock) sequenceLen = formatSequence(++blockCounter, sequenceText);
        }
    }
    std::free(line);
    for (FILE* f : inputs) std::fclose(f);
    std::fclose(fileList);
    closeWritten(catOut, catOutPath);

    mergeSortLines(rewritten);
    // Every input has been read to its end: an earlier sortOut.txt among them may be emptied.
    if (FILE* sortOut = std::fopen(sortOutPath.c_str(), "w")) {
        std::setvbuf(sortOut, nullptr, _IOFBF, IO_BUFFER);
        for (const char* p : rewritten) std::fwrite(p, 1, lineLength(p), sortOut);
        closeWritten(sortOut, sortOutPath);
    }
    for (const char* p : rewritten) std::fwrite(p, 1, lineLength(p), out);
    closeWritten(out, outputPath);

    std::printf("\nNumber of files processed: %zu\n", n);
    return 0;
}
