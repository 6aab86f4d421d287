// A batch: many dumps decoded with one set of options, the images, PhyTxLog.csv and compiled
// layouts loaded once (quarnel::Shared). Each dump is decoded as the run of its own command line
// `quarnel -b DUMP <the other options>` would decode it, into files of its own in the folders the
// batch names: DIR/NAME.txt, .jsonl and .json, NAME being the dump's file name without its
// extension. A dump that fails is said and the batch goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "base/files.h"
#include "core/cmdline.h"
#include "quarnel.h"

namespace quarnel {

namespace {

// The dump paths of LIST: one a line, blank lines and line ends aside. False (after saying why)
// when it cannot be read.
bool readList(const std::string& list, std::vector<std::string>& dumps, Writer& err) {
    std::string reason;
    FILE* f = fopenRegular(list, reason);
    if (!f) {
        err.printf("quarnel: %s: %s\n", list.c_str(), reason.c_str());
        return false;
    }
    std::string line;
    while (readLine(f, line, SIZE_MAX, true)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) dumps.push_back(line);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) err.printf("quarnel: %s: %s\n", list.c_str(), std::strerror(EIO));
    return !failed;
}

// The dump's file name without its extension: what its outputs are called.
std::string outputName(const std::string& dump) {
    std::string name = baseName(dump.c_str());
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

std::string inFolder(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The options of the dump's own run: the batch's, with `-b DUMP` (or `-c DUMP`) for the dumps and
// files for the folders.
RunOptions runOf(const RunOptions& batch, const std::string& dump, bool binary, const std::string& name) {
    RunOptions one = batch;
    one.argv = {batch.argv[0], binary ? "-b" : "-c", dump};
    for (size_t i = 1; i < batch.argv.size(); ++i) {
        const std::string& a = batch.argv[i];
        const bool hasValue = i + 1 < batch.argv.size();
        if ((a == "--batch" || a == "-b" || a == "-c" || a == "--text") && hasValue) {
            ++i;
        } else if ((a == "--json" || a == "--summary") && hasValue) {
            one.argv.push_back(a);
            one.argv.push_back(inFolder(batch.argv[++i], name + (a == "--json" ? ".jsonl" : ".json")));
        } else {
            one.argv.push_back(a);
        }
    }
    one.binaryDump = binary;
    one.dumpArgIndex = 2;
    one.dumpArgs = {2};
    one.batchList.clear();
    one.textDir.clear();
    if (!batch.jsonPath.empty()) one.jsonPath = inFolder(batch.jsonPath, name + ".jsonl");
    if (!batch.summaryPath.empty()) one.summaryPath = inFolder(batch.summaryPath, name + ".json");
    return one;
}

// Opens an output of a dump, as the program opens its outputs: never one of the batch's inputs
// (`inputs`), never standard output, never another output of the dump; emptied once it is known
// to be none of them. -1 after saying why.
int openBatchOutput(const std::string& path, const std::vector<FileId>& inputs, const FileId& standardOutput,
                    const std::vector<FileId>& others, Writer& err) {
    auto refused = [&](const FileId& id) {
        const char* what = nullptr;
        for (const FileId& in : inputs)
            if (id == in) what = "an input of this run";
        for (const FileId& o : others)
            if (id == o) what = "another output of this run";
        if (id == standardOutput) what = "standard output";
        if (what) err.printf("quarnel: the output file %s is %s\n", path.c_str(), what);
        return what != nullptr;
    };
    return openOutputFile(path, "the output file " + path, refused, err);
}

}  // namespace

int runBatch(const RunOptions& opt, Writer& err, const FileId& standardOutput) {
    struct Dump {
        std::string path;
        bool binary;
    };
    std::vector<Dump> dumps;
    if (!opt.batchList.empty()) {
        std::vector<std::string> paths;
        if (!readList(opt.batchList, paths, err)) return 1;
        for (std::string& p : paths) dumps.push_back({std::move(p), true});
    } else {
        for (int i : opt.dumpArgs) {
            const std::string& flag = opt.argv[static_cast<size_t>(i) - 1];
            dumps.push_back({opt.argv[static_cast<size_t>(i)], flag == "-b"});
        }
    }
    // Every file the batch reads, known once: no output may be one of them.
    std::vector<FileId> inputs;
    if (!opt.batchList.empty()) inputs.push_back(regularFileIdOf(opt.batchList));
    for (const Dump& d : dumps) inputs.push_back(regularFileIdOf(d.path));
    RunOptions first = opt;
    first.dumpArgIndex = 0;
    for (const std::string& f : inputsOf(first)) inputs.push_back(regularFileIdOf(f));

    Shared shared(err);
    std::map<std::string, std::string> names;  // output name -> the dump that has it
    size_t failed = 0;
    for (const Dump& d : dumps) {
        const std::string name = outputName(d.path);
        const auto taken = names.emplace(name, d.path);
        if (!taken.second) {
            err.printf("quarnel: %s: not decoded: its outputs would be those of %s\n", d.path.c_str(),
                       taken.first->second.c_str());
            ++failed;
            continue;
        }
        const RunOptions one = runOf(opt, d.path, d.binary, name);
        struct Output {
            std::string path;
            std::optional<Writer> w;
        };
        Output text{opt.textDir.empty() ? "" : inFolder(opt.textDir, name + ".txt"), {}};
        Output json{one.jsonPath, {}}, summary{one.summaryPath, {}};
        bool opened = true;
        std::vector<FileId> others;
        for (Output* o : {&text, &json, &summary}) {
            if (o->path.empty() || !opened) continue;
            const int fd = openBatchOutput(o->path, inputs, standardOutput, others, err);
            if (fd < 0) {
                opened = false;
                continue;
            }
            others.push_back(fileIdOfFd(fd));
            o->w.emplace(fd, 1 << 16, o->path);
        }
        int status = 1;
        if (opened) {
            // Without --text the text goes nowhere, as beside --json -.
            std::optional<Writer> nowhere;
            if (!text.w) nowhere.emplace(open("/dev/null", O_WRONLY | O_CLOEXEC), 1 << 16, "/dev/null");
            Outputs to;
            to.json = json.w ? &*json.w : nullptr;
            to.summary = summary.w ? &*summary.w : nullptr;
            to.shared = &shared;
            status = runDecode(one, text.w ? *text.w : *nowhere, err, to);
            if (nowhere) nowhere->close();
        }
        bool reported = false;
        for (Output* o : {&text, &json, &summary}) {
            if (!o->w) continue;
            const bool had = o->w->error() != 0;
            if (!o->w->close() || had) {
                if (!reported) reported = reportWriteError(*o->w, err);
                status = status == 0 ? 1 : status;
            }
        }
        if (status != 0) {
            // As the shell would see it of the dump's own run.
            const int shown = status & 0xFF;
            err.printf("quarnel: %s: %s (status %d)\n", d.path.c_str(), shown == 255 ? "cannot be decoded" : "failed",
                       shown);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace quarnel
