// Stream mode: a target streams its History Buffer out as numbered files ("hb_STREAM_p008.bin",
// "hb_STREAM_p009.bin", ...). The files are decoded one after the other into the same output;
// before each one the following file is opened to tell whether the last entry may continue there.
// The files next to the first one are listed by a directory scan in the program and checked in
// memory; the list file beside them is only a record, since another run in the same folder may
// rewrite it at any time.
#include "core/stream.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// The stream files of one run: the numbers first .. first + num (the file after the last one
// included) listed next to the first name. The run and the check of its outputs against its inputs
// both take them from here.
struct StreamFiles {
    long long first = 0;             // number of the first file
    std::string prefix;              // streamPrefix
    std::vector<std::string> names;  // bare names of the prefix's folder, in list order
    int listError = 0;               // errno of a folder that cannot be read (names then empty)

    // The folder the names belong to, as it is put before them ("" for the working folder).
    std::string folder() const { return dirPart(prefix); }
};

// False (nothing listed) when `firstName` holds no ".bin".
bool findStreamFiles(const char* firstName, int num, StreamFiles& files) {
    if (!fileNumber(firstName, files.first)) return false;
    files.prefix = multDeco_streamPrefix(firstName);
    // first + num, so that the file after the last one to decode is found when it exists.
    files.listError = multDeco_listStreamFiles(files.prefix, files.first, files.first + num, files.names);
    return true;
}

// Writes the list as a record under a temporary name and renames it into place: a run beside this
// one may be writing its own list to the same name, and a link planted there is replaced, never
// followed. A folder that does not take the file (read-only, as crash evidence often is) only
// costs the record; a write that fails once the file is there is a write error.
void writeFileList(const std::string& listPath, const std::vector<std::string>& names, Writer& err) {
    AtomicFile file;
    const int fd = file.open(listPath);
    if (fd < 0) {
        err.printf("quarnel: warning: cannot write the list of stream files %s: %s\n", listPath.c_str(),
                   std::strerror(errno));
        return;
    }
    Writer list(fd, 1 << 16, listPath);
    try {
        for (const std::string& n : names) {
            list.write(n.data(), n.size());
            list.put('\n');
        }
    } catch (const WriteFailed&) {
        // Remembered by the writer; close() tells it.
    }
    if (!list.close()) {
        // The writer dies with this frame: the failure is reported here, not by the entry point.
        reportWriteError(list, err);
        throw FatalError{1, ""};
    }
    if (!file.commit())
        err.printf("quarnel: warning: cannot write the list of stream files %s: %s\n", listPath.c_str(),
                   std::strerror(errno));
}

}  // namespace

std::string multDeco_streamPrefix(const char* firstName) {
    const char* hb = std::strstr(firstName, "hbstr");
    if (hb) return std::string(firstName, static_cast<size_t>(hb - firstName));
    return dirPart(firstName);
}

int multDeco_listStreamFiles(const std::string& streamPrefix, long long first, long long last,
                             std::vector<std::string>& names) {
    names.clear();
    std::string dir = dirPart(streamPrefix);
    std::string start = streamPrefix.substr(dir.size());
    const int failed = listFolder(dir.empty() ? "." : dir, [&](const std::string& name) {
        return name.compare(0, start.size(), start) == 0 && matchesStreamPattern(name) &&
               containsListedNumber(name, first, last);
    }, names);
    if (failed != 0) return failed;
    std::sort(names.begin(), names.end(), nameLess);
    return 0;
}

std::string multDeco_listPath(const char* firstName) {
    long long first = 0;
    return fileNumber(firstName, first) ? multDeco_streamPrefix(firstName) + "bin_files_list.txt" : std::string();
}

std::vector<std::string> multDeco_inputFiles(const char* firstName, int num) {
    std::vector<std::string> paths;
    StreamFiles files;
    if (!findStreamFiles(firstName, num, files)) return paths;
    for (const std::string& n : files.names) paths.push_back(files.folder() + n);
    return paths;
}

void multDeco_checkSequenceHoles(Writer& out, const std::vector<std::string>& names, const char* firstName,
                                 int num, int& lastFileUnchecked) {
    long long expected = 0, number = 0;
    fileNumber(firstName, expected);
    for (const std::string& name : names) {
        if (!fileNumber(name.c_str(), number) || number != expected) {
            out.line("\nerror: There is a hole in the range of file name numbers. Decoding aborted.");
            throw FatalError{1, ""};
        }
        ++expected;
    }
    const long long found = static_cast<long long>(names.size());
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

bool multDeco_createTempFileList(Writer& out, Writer& err, const char* firstName, int num, std::string& listPath,
                                 std::string& streamPrefix, int& lastFileUnchecked, std::vector<std::string>& names) {
    StreamFiles files;
    if (!findStreamFiles(firstName, num, files)) return false;
    streamPrefix = files.prefix;
    listPath = multDeco_listPath(firstName);
    if (files.listError != 0) {
        // No list to check: the error of a list that does not open, then why.
        out.line("\nerror: cannot open file filename list file.");
        const std::string folder = files.folder();
        err.printf("quarnel: %s: %s\n", folder.empty() ? "." : folder.c_str(), std::strerror(files.listError));
        throw FatalError{1, ""};
    }
    writeFileList(listPath, files.names, err);
    multDeco_checkSequenceHoles(out, files.names, firstName, num, lastFileUnchecked);
    names = std::move(files.names);
    return true;
}

FILE* multDeco_openFollowingFile(Writer& out, Writer& err, const std::string& listLine,
                                 const std::string& streamPrefix, std::string& followingPath,
                                 uint32_t followingHead[FOLLOWING_HEAD_WORDS]) {
    // The list holds bare names of the prefix's directory; a prefix that ends inside a file
    // name ("logs/my" of "logs/myhbstream_p001.bin") must not be put before them twice.
    followingPath = dirPart(streamPrefix) + listLine;
    out.printf("\nINFO: Following file name: %s.\n\n", followingPath.c_str());
    // A FIFO named like a stream file would hold the run at open(): only regular files are opened.
    std::string reason;
    FILE* f = fopenRegular(followingPath, reason);
    if (!f) {
        out.line("error: cannot open the \"following file\" in the list.");
        err.printf("quarnel: %s: %s\n", followingPath.c_str(), reason.c_str());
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
    std::vector<std::string> names;
    int lastFileUnchecked = 0;
    uint32_t followingHead[FOLLOWING_HEAD_WORDS];

    if (!multDeco_createTempFileList(out, run.err, firstName, num, listPath, streamPrefix, lastFileUnchecked, names))
        throw FatalError{1, "\nerror: cannot open file filename list file.\n"};
    // Closes a following file however the run ends.
    struct Following {
        FILE* f = nullptr;
        ~Following() {
            if (f) std::fclose(f);
        }
    } following;

    // Files are of about one size: the share of files done is the share of the work.
    ProgressLine progress(run.err, run.opt.progress, "decoding stream files");
    const size_t total = static_cast<size_t>(num);
    uint64_t bytesDone = 0;
    progress.show(0, total, 0, 0);

    // names[0] is the first file itself; the following file of pass i is names[i + 1].
    std::string current = firstName, followingPath;
    for (int i = 0; i < num; ++i) {
        out.printf("\nINFO: START decoding of %s", current.c_str());
        if (i == num - 1 && lastFileUnchecked == 1) {
            out.line("\nWARNING: Next decoded file is the LAST file and the LAST Entry might be incomplete\n");
        } else {
            const size_t next = static_cast<size_t>(i) + 1;
            following.f = multDeco_openFollowingFile(out, run.err, next < names.size() ? names[next] : std::string(),
                                                     streamPrefix, followingPath, followingHead);
        }
        HbImage img;
        loadDump(current.c_str(), run.opt.binaryDump, img, out, run.err);
        bytesDone += 4ull * img.size();
        decodeOneDump(run, img, current.c_str());
        out.printf("\nINFO: END decoding of %s\n\n\n", current.c_str());
        const size_t done = static_cast<size_t>(i) + 1;
        progress.show(done, total, bytesDone, static_cast<unsigned>(100 * done / total));
        if (following.f) {
            std::fclose(following.f);
            following.f = nullptr;
            current = followingPath;
        }
    }
}
