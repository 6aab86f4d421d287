// The library's entry points: the one place where a fatal condition becomes a returned status.
#include <fcntl.h>

#include <new>

#include "struct_dump/dumper.h"
#include "core/decoder.h"
#include "core/preload.h"
#include "core/stream.h"
#include "entries/phytxlog.h"
#include "merge/merge.h"
#include "quarnel.h"
#include "core/version.h"
#include "dump/record.h"
#include "html/html.h"
#include "jsonl/jsonl.h"
#include "summary/summary.h"
#include "timeline/timeline.h"

Session::Session(const RunOptions& options, Writer& o, Writer& e, Writer* timelineOut, Writer* jsonOut,
                 Writer* htmlOut)
    : opt(options), out(o), err(e), timeline(timelineOut ? new Timeline(*timelineOut, o) : nullptr),
      json(jsonOut ? new JsonLines(*jsonOut, options, QuarnelVersionstring) : nullptr),
      html(htmlOut ? new HtmlViewer(*htmlOut, options, QuarnelVersionstring) : nullptr), time(o, options.syncInfo),
      scType(options.scType), dumper(new DumpStruct::Dumper(e)), selection(options.selection) {}

Session::~Session() = default;

namespace quarnel {

Shared::Shared(Writer& err) : p_(new Preloads(err)) {}
Shared::~Shared() = default;

namespace {

// Runs `work`; a fatal condition prints its text where it belongs and gives its status; the first
// failed write of an output ends the run with its reason and status 1.
template <typename Work>
int guarded(Writer& out, Writer& err, Work work) {
    try {
        work();
        return 0;
    } catch (const FatalError& f) {
        (f.toStdout ? out : err).text(f.message.c_str());
        return f.status;
    } catch (const WriteFailed& w) {
        reportWriteError(*w.writer, err);
        return 1;
    } catch (const std::bad_alloc&) {
        // What was decoded so far stays in the output; the run ends as a memory error.
        out.flush();
        err.text("\nError: cannot allocate memory.\n");
        return 1;
    }
}

// Runs a decoding `work` on `run`; the timeline, when there is one, learns of a fatal end and is
// finished however the run ends.
template <typename Work>
void withTimeline(Session& run, Work work) {
    try {
        work();
    } catch (const FatalError& f) {
        if (run.timeline) run.timeline->fatal(f.message);
        throw;
    }
    if (run.timeline) run.timeline->finish();
}

// Hands the session's losses to the caller however the run ends: a run stopped by a fatal error
// lost things in what it decoded before, and says so too.
struct KeepLosses {
    const Session& run;
    Losses& kept;
    ~KeepLosses() { kept = run.losses; }
};

// One warning line per kind of loss, in a fixed order, after all the decoded text and whatever
// ended the run; nothing at all when nothing was lost. No strings are made here: the run may have
// ended for want of memory.
void tellLosses(const Losses& l, Writer& out, Writer& err) {
    struct Kind {
        uint64_t Losses::*count;
        const char* one;   // the subject, one of them
        const char* many;  // the subject, several
        const char* what;  // the rest of the line
    };
    static const Kind kKinds[] = {
        {&Losses::logEventsNoTable, "PHY TX log event was", "PHY TX log events were",
         " not decoded: no PhyTxLog.csv was found (give it with -csv)"},
        {&Losses::tracesNoImage, "formatted trace was", "formatted traces were",
         " not expanded: no target image was loaded (give it with -o, or -so for ARM)"},
        {&Losses::formatsOutside, "formatted trace names", "formatted traces name",
         " a format address outside the target image (is it the image the target ran?)"},
        {&Losses::textsWithoutContents, "text was", "texts were",
         " looked up in a section without contents in the image file (such as .bss or .stack) and printed empty"},
        {&Losses::payloadsNotDumped, "message payload was", "message payloads were",
         " not dumped: no target image was loaded (give it with -o or -so) or the structure type is unknown"},
    };
    const bool damage = l.damageStretches != 0 || l.damageWords != 0;
    bool any = damage;
    for (const Kind& k : kKinds) any = any || l.*k.count != 0;
    if (!any) return;
    // Standard output is buffered: the warnings come after the text they are about.
    out.flush();
    if (damage)
        err.printf("quarnel: warning: %llu %s, %llu %s, %s passed over to reach entries that can be trusted\n",
                   static_cast<unsigned long long>(l.damageStretches),
                   l.damageStretches == 1 ? "stretch of damage" : "stretches of damage",
                   static_cast<unsigned long long>(l.damageWords), l.damageWords == 1 ? "word" : "words",
                   l.damageStretches == 1 ? "was" : "were");
    for (const Kind& k : kKinds) {
        const uint64_t n = l.*k.count;
        if (n != 0)
            err.printf("quarnel: warning: %llu %s%s\n", static_cast<unsigned long long>(n), n == 1 ? k.one : k.many,
                       k.what);
    }
}

// A decoding run of `work` on a session of its own: whatever ends it gives its status, the
// timeline is finished, and what it lost is told after it.
template <typename Work>
int decodingOnce(const RunOptions& opt, const Outputs& to, Writer& out, Writer& err, Work work,
                 const Selection* selection = nullptr, Session::Last* last = nullptr) {
    Losses losses;
    std::unique_ptr<JsonLines> lines;
    std::unique_ptr<Summary> summary;
    std::unique_ptr<HtmlViewer> page;
    std::string fatal;
    const int status = guarded(out, err, [&] {
        Session run(opt, out, err, to.timeline, to.json, to.html);
        if (to.summary) run.summary.reset(new Summary(*to.summary, opt, QuarnelVersionstring));
        if (to.shared) lendPreloads(to.shared->preloads(), run);
        if (selection) run.selection = *selection;
        const KeepLosses keep{run, losses};
        // The JSON Lines and the summary end with the run's status, which is known only here;
        // what was loaded for the run goes back to whoever lent it.
        struct Keep {
            Session& run;
            const Outputs& to;
            std::unique_ptr<JsonLines>& lines;
            std::unique_ptr<Summary>& summary;
            std::unique_ptr<HtmlViewer>& page;
            Session::Last* last;
            ~Keep() {
                lines = std::move(run.json);
                summary = std::move(run.summary);
                page = std::move(run.html);
                if (last) *last = run.last;
                if (to.shared) takeBackPreloads(to.shared->preloads(), run);
            }
        } keep2{run, to, lines, summary, page, last};
        try {
            withTimeline(run, [&] { work(run); });
        } catch (const FatalError& f) {
            fatal = f.message;
            throw;
        }
    });
    if (lines) guarded(out, err, [&] { lines->end(status, fatal, losses); });
    if (page) guarded(out, err, [&] { page->end(status, fatal, losses); });
    if (summary) guarded(out, err, [&] { summary->end(status, fatal, losses); });
    if (!last) tellLosses(losses, out, err);
    return status;
}

// A decoding run of `work` on a session of its own: whatever ends it gives its status, the
// timeline is finished, and what it lost is told after it. With --last the run is made twice: the
// first, which prints nothing, finds the last entry that the second counts back from.
template <typename Work>
int decoding(const RunOptions& opt, const Outputs& to, Writer& out, Writer& err, Work work) {
    if (!opt.selection.needsLast()) return decodingOnce(opt, to, out, err, work);
    Session::Last last;
    {
        Writer nowhere(open("/dev/null", O_WRONLY | O_CLOEXEC), 1 << 16, "/dev/null", true);
        // Its structure dumper would report on the shared error writer: it loads what it needs itself.
        const Outputs none;
        decodingOnce(opt, none, nowhere, nowhere, work, nullptr, &last);
        nowhere.close();
    }
    Selection anchored = opt.selection;
    if (last.seen) anchored.anchorLast(toSelectionTime(last.time), last.frequencyMHz);
    return decodingOnce(opt, to, out, err, work, &anchored);
}

}  // namespace

int decodeDump(const RunOptions& opt, std::vector<uint32_t> words, const char* name, Writer& out, Writer& err,
               Writer* timeline, Writer* json) {
    Outputs to;
    to.timeline = timeline;
    to.json = json;
    return decodeDump(opt, std::move(words), name, out, err, to);
}

int decodeDump(const RunOptions& opt, std::vector<uint32_t> words, const char* name, Writer& out, Writer& err,
               const Outputs& to) {
    return decoding(opt, to, out, err, [&](Session& run) {
        HbImage img(std::move(words));
        decodeOneDump(run, img, name);
    });
}

int runDecode(const RunOptions& opt, Writer& out, Writer& err, Writer* timeline, Writer* json) {
    Outputs to;
    to.timeline = timeline;
    to.json = json;
    return runDecode(opt, out, err, to);
}

int runDecode(const RunOptions& opt, Writer& out, Writer& err, const Outputs& to) {
    return decoding(opt, to, out, err, [&](Session& run) {
        const char* first = opt.argv[static_cast<size_t>(opt.dumpArgIndex)].c_str();
        if (opt.streamMode) {
            out.text("\"-t\" option detected --> Stream mode enabled");
            out.line("\n-------------------------------------------------------------");
            if (opt.streamFiles >= 2) {
                multDeco_run(run, first, opt.streamFiles);
                return;
            }
        }
        HbImage img;
        loadDump(first, opt.binaryDump, img, out, err);
        decodeOneDump(run, img, first);
    });
}

std::vector<std::string> inputsOf(const RunOptions& opt) {
    std::vector<std::string> in;
    if (opt.dumpArgIndex > 0 && static_cast<size_t>(opt.dumpArgIndex) < opt.argv.size()) {
        const std::string& first = opt.argv[static_cast<size_t>(opt.dumpArgIndex)];
        in.push_back(first);
        if (opt.streamMode && opt.streamFiles >= 2) {
            for (std::string& f : multDeco_inputFiles(first.c_str(), opt.streamFiles)) in.push_back(std::move(f));
        }
    }
    for (const std::string* image : {&opt.outName, &opt.soName})
        if (!image->empty()) in.push_back(*image);
    for (std::string& csv : phyTxLogCandidates(opt.csvPath)) in.push_back(std::move(csv));
    return in;
}

std::vector<std::string> workFilesOf(const RunOptions& opt) {
    std::vector<std::string> files;
    if (opt.streamMode && opt.streamFiles >= 2 && opt.dumpArgIndex > 0) {
        std::string list = multDeco_listPath(opt.argv[static_cast<size_t>(opt.dumpArgIndex)].c_str());
        if (!list.empty()) files.push_back(std::move(list));
    }
    return files;
}

int runMerge(const std::vector<std::string>& args, Writer& out, Writer& err, bool showProgress,
             const std::vector<FileId>& outputs) {
    // A merge reads decoded text, which holds no entries: --timeline, --json, --html, --summary and
    // the selection are refused wherever they stand as options (the values of -o and -f are names,
    // whatever they read).
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "-f") {
            ++i;
        } else if (args[i] == "--timeline" || args[i] == "--json" || args[i] == "--html" || args[i] == "--summary" ||
                   args[i] == "--since" || args[i] == "--until" || args[i] == "--last" || args[i] == "--task" ||
                   args[i] == "--kind") {
            err.printf("quarnel: option '%s' is not valid with -MERGE\n", args[i].c_str());
            return 1;
        }
    }
    int status = 0;
    const int fatal = guarded(out, err, [&] {
        status = mergeDecodedHb(args, out, err, showProgress, outputs);
        if (status == 0) out.line("\nProgram Finished.");
    });
    return fatal != 0 ? fatal : status;
}

}  // namespace quarnel
