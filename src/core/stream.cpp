// Stream mode: a target streams its History Buffer out as numbered files ("hb_STREAM_p008.bin",
// "hb_STREAM_p009.bin", ...). The files are decoded one after the other into the same output;
// before each one the following file is opened to tell whether the last entry may continue there.
// The files next to the first one are listed by a directory scan in the program.
#include "core/stream.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/le.h"
#include "base/progress.h"
#include "core/decoder.h"

namespace {

// The decimal number formed by the (up to) three characters before the first ".bin" of `name`;
// false when the name holds no ".bin". Text that is no number reads as 0, as the target tools did.
bool fileNumber(const char* name, long long& number) {
    const char* bin = std::strstr(name, ".bin");
    if (!bin) return false;
    const char* from = bin - std::min<ptrdiff_t>(3, bin - name);
    char digits[4] = {0, 0, 0, 0};
    std::memcpy(digits, from, static_cast<size_t>(bin - from));
    number = std::strtol(digits, nullptr, 10);
    return true;
}

// Directory part of `path`, up to and including its last '/' or '\'; empty when it has none.
std::string dirPart(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// "*p???.bin": any text, 'p', three characters, ".bin" at the end.
bool matchesStreamPattern(const std::string& name) {
    size_t n = name.size();
    return n >= 8 && name.compare(n - 4, 4, ".bin") == 0 && name[n - 8] == 'p';
}

// True when `name` contains some number of first .. last written with "%03d".
bool containsListedNumber(const std::string& name, long long first, long long last) {
    char buf[32];
    for (size_t i = 0; i < name.size(); ++i) {
        // A "%03d" text is at least three characters and at most a sign and 19 digits.
        for (size_t len = 3; len <= 20 && i + len <= name.size(); ++len) {
            const char* s = name.c_str() + i;
            char* end = nullptr;
            std::string piece(s, len);
            long long v = std::strtoll(piece.c_str(), &end, 10);
            if (*end != '\0' || v < first || v > last) continue;
            std::snprintf(buf, sizeof buf, "%03lld", v);
            if (piece == buf) return true;
        }
    }
    return false;
}

// Name order without regard to letter case; names equal but for case keep a fixed order.
bool nameLess(const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

}  // namespace

std::string multDeco_streamPrefix(const char* firstName) {
    const char* hb = std::strstr(firstName, "hbstr");
    if (hb) return std::string(firstName, static_cast<size_t>(hb - firstName));
    return dirPart(firstName);
}

bool multDeco_listStreamFiles(const std::string& streamPrefix, long long first, long long last,
                              std::vector<std::string>& names) {
    names.clear();
    std::string dir = dirPart(streamPrefix);
    std::string start = streamPrefix.substr(dir.size());
    const int failed = listFolder(dir.empty() ? "." : dir, [&](const std::string& name) {
        return name.compare(0, start.size(), start) == 0 && matchesStreamPattern(name) &&
               containsListedNumber(name, first, last);
    }, names);
    if (failed != 0) return false;
    std::sort(names.begin(), names.end(), nameLess);
    return true;
}

std::vector<std::string> multDeco_inputFiles(const char* firstName, int num) {
    std::vector<std::string> paths;
    long long first = 0;
    if (!fileNumber(firstName, first)) return paths;
    const std::string prefix = multDeco_streamPrefix(firstName);
    if (multDeco_listStreamFiles(prefix, first, first + num, paths))
        for (std::string& p : paths) p = dirPart(prefix) + p;
    return paths;
}

void multDeco_checkSequenceHoles(Writer& out, const char* listPath, const char* firstName, int num,
                                 int& lastFileUnchecked) {
    FILE* list = std::fopen(listPath, "r");
    if (!list) {
        out.line("\nerror: cannot open file filename list file.");
        throw FatalError{1, ""};
    }
    long long expected = 0, number = 0, found = 0;
    fileNumber(firstName, expected);
    std::string line;
    while (readLine(list, line)) {
        if (!fileNumber(line.c_str(), number) || number != expected) {
            std::fclose(list);
            out.line("\nerror: There is a hole in the range of file name numbers. Decoding aborted.");
            throw FatalError{1, ""};
        }
        ++expected;
        ++found;
    }
    std::fclose(list);
    if (found < num) {
        out.printf("\nerror: the files found are fewer than the specified range. Try to change the "
                    "given range, -n %lld is the maximum value.\n",
                    found);
        throw FatalError{1, ""};
    }
    if (found == num) {
        out.text("\nWARNING: Impossible to check if there is a spanned Entry in the last file of the ");
        out.text("\n         range considered because the next sequential file after the last one "
                   "specified cannot be found:");
        out.line("\n         decoding of the LAST Entry of the LAST file might be incomplete.");
        lastFileUnchecked = 1;
    }
}

bool multDeco_createTempFileList(Writer& out, const char* firstName, int num, std::string& listPath,
                                 std::string& streamPrefix, int& lastFileUnchecked) {
    long long first = 0;
    if (!fileNumber(firstName, first)) return false;
    streamPrefix = multDeco_streamPrefix(firstName);
    listPath = streamPrefix + "bin_files_list.txt";

    // The list covers first .. first + num, so that the file after the last one to decode is
    // found when it exists.
    std::vector<std::string> names;
    FILE* list = nullptr;
    if (multDeco_listStreamFiles(streamPrefix, first, first + num, names))
        list = std::fopen(listPath.c_str(), "w");
    if (!list) {
        // Never check a list left over from an earlier run.
        out.line("\nerror: cannot open file filename list file.");
        throw FatalError{1, ""};
    }
    for (const std::string& n : names) std::fprintf(list, "%s\n", n.c_str());
    if (std::fclose(list) != 0) {
        out.line("\nerror: cannot open file filename list file.");
        throw FatalError{1, ""};
    }
    multDeco_checkSequenceHoles(out, listPath.c_str(), firstName, num, lastFileUnchecked);
    return true;
}

FILE* multDeco_openFollowingFile(Writer& out, const std::string& listLine, const std::string& streamPrefix,
                                 std::string& followingPath,
                                 uint32_t followingHead[FOLLOWING_HEAD_WORDS]) {
    // The list holds bare names of the prefix's directory; a prefix that ends inside a file
    // name ("logs/my" of "logs/myhbstream_p001.bin") must not be put before them twice.
    followingPath = dirPart(streamPrefix) + listLine;
    out.printf("\nINFO: Following file name: %s.\n\n", followingPath.c_str());
    FILE* f = std::fopen(followingPath.c_str(), "rb");
    if (!f) {
        out.line("error: cannot open the \"following file\" in the list.");
        throw FatalError{1, ""};
    }
    // The head is read fresh for every file: a short file must not keep the words of the last one.
    unsigned char head[FOLLOWING_HEAD_WORDS * 4] = {};
    size_t got = std::fread(head, 1, FOLLOWING_HEAD_WORDS * 4 - 1, f);
    (void)got;
    for (int i = 0; i < FOLLOWING_HEAD_WORDS; ++i)
        followingHead[i] = le32(&head[4 * i]);
    bool marker = false;
    for (int i = 0; i < FOLLOWING_HEAD_WORDS - 1 && !marker; ++i) marker = followingHead[i] == HISTBUF_MARKER;
    if (!marker) {
        out.text("\nWARNING:HISTBUF_MARKER not found in the first 500 words of the following file.");
        out.line("\nDecoding of the last Entry could be wrong because of it might be spanned in the "
                  "following stream file");
    }
    return f;
}

void multDeco_run(Session& run, const char* firstName, int num) {
    Writer& out = run.out;
    std::string listPath, streamPrefix;
    int lastFileUnchecked = 0;
    uint32_t followingHead[FOLLOWING_HEAD_WORDS];

    multDeco_createTempFileList(out, firstName, num, listPath, streamPrefix, lastFileUnchecked);
    // Closes the list and a following file however the run ends.
    struct Files {
        FILE* list = nullptr;
        FILE* following = nullptr;
        ~Files() {
            if (list) std::fclose(list);
            if (following) std::fclose(following);
        }
    } files;
    files.list = listPath.empty() ? nullptr : std::fopen(listPath.c_str(), "r");
    if (!files.list) throw FatalError{1, "\nerror: cannot open file filename list file.\n"};
    std::string line;
    readLine(files.list, line);  // the first file itself

    // Files are of about one size: the share of files done is the share of the work.
    ProgressLine progress(run.err, run.opt.progress, "decoding stream files");
    const size_t total = static_cast<size_t>(num);
    uint64_t bytesDone = 0;
    progress.show(0, total, 0, 0);

    std::string current = firstName, followingPath;
    for (int i = 0; i < num; ++i) {
        out.printf("\nINFO: START decoding of %s", current.c_str());
        if (i == num - 1 && lastFileUnchecked == 1) {
            out.line("\nWARNING: Next decoded file is the LAST file and the LAST Entry might be incomplete\n");
        } else {
            if (!readLine(files.list, line)) line.clear();
            if (!line.empty() && line.back() == '\n') line.pop_back();
            files.following = multDeco_openFollowingFile(out, line, streamPrefix, followingPath, followingHead);
        }
        HbImage img;
        loadDump(current.c_str(), run.opt.binaryDump, img, out, run.err);
        bytesDone += 4ull * img.size();
        decodeOneDump(run, img, current.c_str());
        out.printf("\nINFO: END decoding of %s\n\n\n", current.c_str());
        const size_t done = static_cast<size_t>(i) + 1;
        progress.show(done, total, bytesDone, static_cast<unsigned>(100 * done / total));
        if (files.following) {
            std::fclose(files.following);
            files.following = nullptr;
            current = followingPath;
        }
    }
}
