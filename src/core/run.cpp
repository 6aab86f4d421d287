// The library's entry points: the one place where a fatal condition becomes a returned status.
#include <new>

#include "SS_DumpStruct/DumpStruct.h"
#include "core/decoder.h"
#include "core/stream.h"
#include "entries/phytxlog.h"
#include "merge/merge.h"
#include "quarnel.h"

Session::Session(const RunOptions& options, Writer& o, Writer& e)
    : opt(options), out(o), err(e), time(o, options.syncInfo), scType(options.scType),
      dumper(new DumpStruct::Dumper(e)) {}

Session::~Session() = default;

namespace quarnel {

namespace {

// Runs `work`; a fatal condition prints its text where it belongs and gives its status.
template <typename Work>
int guarded(Writer& out, Writer& err, Work work) {
    try {
        work();
        return 0;
    } catch (const FatalError& f) {
        (f.toStdout ? out : err).text(f.message.c_str());
        return f.status;
    } catch (const std::bad_alloc&) {
        // What was decoded so far stays in the output; the run ends as a memory error.
        out.flush();
        err.text("\nError: cannot allocate memory.\n");
        return 1;
    }
}

}  // namespace

int decodeDump(const RunOptions& opt, std::vector<uint32_t> words, const char* name, Writer& out, Writer& err) {
    return guarded(out, err, [&] {
        Session run(opt, out, err);
        HbImage img(std::move(words));
        decodeOneDump(run, img, name);
    });
}

int runDecode(const RunOptions& opt, Writer& out, Writer& err) {
    return guarded(out, err, [&] {
        Session run(opt, out, err);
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
        loadDump(first, opt.binaryDump, img, out);
        decodeOneDump(run, img, first);
    });
}

int runMerge(const std::vector<std::string>& args, Writer& out, Writer& err, bool showProgress) {
    int status = 0;
    const int fatal = guarded(out, err, [&] {
        status = mergeDecodedHb(args, out, err, showProgress);
        if (status == 0) out.line("\nProgram Finished.");
    });
    return fatal != 0 ? fatal : status;
}

}  // namespace quarnel
