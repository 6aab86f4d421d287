// The program: keeps its standard descriptors, keeps its outputs off its inputs, runs the library,
// reports a failed write and maps the library's status to the exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/cmdline.h"
#include "quarnel.h"

namespace {

// A standard descriptor closed at start-up would be taken by the next file the program opens (the
// decoded text would go into the timeline). Each is opened on /dev/null, read-only: a write to a
// closed standard output then fails with EBADF and is reported like any other write error.
void keepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// The files an output must not be: the run's inputs, and the work files it replaces.
struct Kept {
    std::vector<std::string> inputs, workFiles;
};

// A signal that ends the program first removes the temporary files of results not yet in place
// (the previous result stays under its name either way), then ends it as the signal would.
void endBySignal(int sig) {
    removeTemporaryFiles();
    signal(sig, SIG_DFL);
    raise(sig);
}

void removeTemporaryFilesOnSignals() {
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction old;
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act = {};
        act.sa_handler = endBySignal;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

// True (after saying so) when `output` is one of the files `kept`.
bool isKept(const FileId& output, const char* outputName, const Kept& kept, Writer& err) {
    for (const auto* files : {&kept.inputs, &kept.workFiles}) {
        for (const std::string& f : *files) {
            if (output == regularFileIdOf(f)) {
                err.printf("quarnel: %s is %s of this run: %s\n", outputName,
                           files == &kept.inputs ? "an input" : "a work file", f.c_str());
                return true;
            }
        }
    }
    return false;
}

// Opens an output file (`what`: "timeline", "JSON Lines", "HTML") for writing; -1 (after saying why) when
// it cannot be, or when it is a file the run keeps, standard output or another output of the run
// (`others`), which writing it would destroy. It is looked at before it is opened, and again by its
// descriptor before it is emptied.
int openOutput(const char* what, const std::string& path, const Kept& kept, const FileId& standardOutput,
               const std::vector<FileId>& others, Writer& err) {
    const std::string name = std::string("the ") + what + " file " + path;
    auto refused = [&](const FileId& id) {
        if (isKept(id, name.c_str(), kept, err)) return true;
        for (const FileId& other : others) {
            if (id == other && !(id == FileId{})) {
                err.printf("quarnel: %s is another output of this run\n", name.c_str());
                return true;
            }
        }
        if (!(id == standardOutput)) return false;
        err.printf("quarnel: %s is standard output\n", name.c_str());
        return true;
    };
    return openOutputFile(path, name, refused, err);
}

// Closes `w` (a write like any other) and reports its first failed write, unless one was reported
// already; returns the status the run ends with.
int finishOutput(Writer& w, Writer& err, int status, bool& reported) {
    w.close();
    if (w.error() == 0) return status;
    if (!reported) reported = reportWriteError(w, err);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    keepStandardDescriptors();
    removeTemporaryFilesOnSignals();
    // Decoded text is normally redirected into a file: buffer it fully. Diagnostics go out at once.
    Writer out(STDOUT_FILENO, 1 << 16, "standard output");
    Writer err(STDERR_FILENO, 0, "standard error", true);
    // Only a regular file can be a file of the run (a terminal, a pipe or /dev/null never is).
    struct stat so;
    const FileId standardOutput =
        fstat(STDOUT_FILENO, &so) == 0 && S_ISREG(so.st_mode) ? fileIdOfFd(STDOUT_FILENO) : FileId{};
    // Progress lines are for a person watching: never in a redirected error stream.
    const bool progress = isatty(STDERR_FILENO) == 1;
    int status;
    std::optional<Writer> timeline, json, html, summary, noText;
    if (argc >= 2 && std::strcmp(argv[1], "-MERGE") == 0) {
        status = quarnel::runMerge(std::vector<std::string>(argv + 1, argv + argc), out, err, progress,
                                   {standardOutput});
    } else {
        RunOptions opt;
        opt.progress = progress;
        const CmdLine asked = parseCommandLine(argc, argv, opt, out, err);
        if (asked != CmdLine::Decode) {
            status = statusOf(asked);
        } else if (opt.isBatch()) {
            status = quarnel::runBatch(opt, err, standardOutput);
        } else {
            const Kept kept{quarnel::inputsOf(opt), quarnel::workFilesOf(opt)};
            const bool jsonToStdout = opt.jsonPath == "-";
            const bool summaryToStdout = opt.summaryPath == "-";
            int fd = -1, jsonFd = -1, htmlFd = -1, summaryFd = -1;
            auto idOf = [](int d) { return d >= 0 ? fileIdOfFd(d) : FileId{}; };
            if (isKept(standardOutput, "standard output", kept, err) ||
                (!opt.timelinePath.empty() &&
                 (fd = openOutput("timeline", opt.timelinePath, kept, standardOutput, {}, err)) < 0) ||
                (!opt.jsonPath.empty() && !jsonToStdout &&
                 (jsonFd = openOutput("JSON Lines", opt.jsonPath, kept, standardOutput, {idOf(fd)}, err)) < 0) ||
                (!opt.htmlPath.empty() &&
                 (htmlFd = openOutput("HTML", opt.htmlPath, kept, standardOutput, {idOf(fd), idOf(jsonFd)}, err)) <
                     0) ||
                (!opt.summaryPath.empty() && !summaryToStdout &&
                 (summaryFd = openOutput("summary", opt.summaryPath, kept, standardOutput,
                                         {idOf(fd), idOf(jsonFd), idOf(htmlFd)}, err)) < 0)) {
                for (int open : {fd, jsonFd, htmlFd})
                    if (open >= 0) close(open);
                status = 1;
            } else {
                if (fd >= 0) timeline.emplace(fd, 1 << 16, opt.timelinePath);
                if (jsonFd >= 0) json.emplace(jsonFd, 1 << 16, opt.jsonPath);
                if (htmlFd >= 0) html.emplace(htmlFd, 1 << 16, opt.htmlPath);
                if (summaryFd >= 0) summary.emplace(summaryFd, 1 << 16, opt.summaryPath);
                quarnel::Outputs to;
                to.timeline = timeline ? &*timeline : nullptr;
                to.json = json ? &*json : nullptr;
                to.html = html ? &*html : nullptr;
                to.summary = summary ? &*summary : nullptr;
                Writer* textOut = &out;
                if (jsonToStdout || summaryToStdout) {
                    // Standard output carries the JSON Lines (or the summary) alone: the text goes nowhere.
                    noText.emplace(open("/dev/null", O_WRONLY | O_CLOEXEC), 1 << 16, "/dev/null");
                    (jsonToStdout ? to.json : to.summary) = &out;
                    textOut = &*noText;
                }
                status = quarnel::runDecode(opt, *textOut, err, to);
            }
        }
    }
    // A failure the library met was reported by it; one met while the outputs are closed is reported here.
    bool reported = out.error() != 0 || (timeline && timeline->error() != 0) || (json && json->error() != 0) ||
                    (html && html->error() != 0) || (summary && summary->error() != 0);
    if (timeline) status = finishOutput(*timeline, err, status, reported);
    if (json) status = finishOutput(*json, err, status, reported);
    if (html) status = finishOutput(*html, err, status, reported);
    if (summary) status = finishOutput(*summary, err, status, reported);
    if (noText) noText->close();
    return finishOutput(out, err, status, reported);
}
