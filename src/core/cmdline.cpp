// Command line: options, usage text, run mode and the System Component type.
#include "core/cmdline.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "core/version.h"

namespace {

// The usage text after its first line; --help adds the options that came after it.
void usage(Writer& w, bool help = false) {
    const char* const kHelpOnly =
        "  --timeline FILE.json --> also write a timeline of the entries in the Trace Event Format (JSON: "
        "Perfetto UI, chrome://tracing, speedscope)\n";
    w.printf(
                 "SYNOPSIS:\n"
                 "  Quarnel [OPTION]...\n"
                 "OPTIONS:\n"
                 "  -b FILENAME --> HB in binary format\n"
                 "  -c FILENAME --> HB in Code Composer ASCII format dumps\n"
                 "  -o FILENAME --> .out file\n"
                 "  -so FILENAME --> .so file\n"
                 "  -s --> strict, only not corrupted HB analyzed\n"
                 "  -d --> disable symbolic message dump (for performance)\n"
                 "  -g --> show sync info in log\n"
                 "  -t --> stream mode\n"
                 "  -n NUM --> decode NUM(>=2) streamed files sequentially (STREAM MODE needed)\n"
                 "  -csv [PhyTxLog.csv path] --> specify PhyTxLog.csv path (csv file must exist)\n"
                 "  -SC [SC string] --> set Quarnel behaviour according to SC type among \"MAC\", \"PHY\", \"TUP\"\n"
                 "%s"
                 "  -MERGE SOURCE_FOLDER/ -o OUT_FOLDER/ -f outputFIlename--> merge traces from a set of decoded Hb "
                 "sorting them chronologically and put the output is specified folder path\n"
                 "EXAMPLE:\n"
                 "  Quarnel -b hb_fast.bin -o DlMacDspCpu1.out > hb_fast.txt\n"
                 "  Quarnel -b hb_STREAM_p008.bin -t -n 5 > hb_STREAM_from_008_to_012.txt\n"
                 "  Quarnel -MERGE myFolder/ -o outFolder -f mergedAndSortedTraces.txt\n\n"
                 "Quarnel main version is: %s\n"
                 "Quarnel build date and time: %s\n"
                 "\n",
                 help ? kHelpOnly : "", QuarnelVersionstring, QuarnelBuildDateTime);
}

// The usage text, on the error stream; the run ends with status 1.
CmdLine syntax(Writer& err) {
    err.text("Invalid command line!\n\n");
    usage(err);
    return CmdLine::Invalid;
}

// Options whose next argument is their value, whatever it looks like.
const char* const kOptionsWithValue[] = {"-b", "-c", "-o", "-so", "-n", "-csv", "-SC", "--timeline"};

bool takesValue(const char* a) {
    for (const char* o : kOptionsWithValue)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

// The first --help or --version in an option place answers the whole command line, as GNU
// programs do: other options, valid or not, are then ignored. Returns null when there is none.
const char* infoRequest(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "--version")) return argv[i];
        if (takesValue(argv[i])) ++i;
    }
    return nullptr;
}

struct SCName {
    const char* name;
    ScType type;
};
// The SC types: the command-line word, and the word looked for in a version text.
const SCName kSCTypes[] = {{"PHY", ScType::PHY}, {"TUP", ScType::TUP}, {"MAC", ScType::MAC}};

// The -n value as atoi reads it, saturated to an int.
int streamCount(const char* s) {
    const int64_t v = leadingNumber(s, s + std::strlen(s));
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The run ends with status 1 after `text`.
CmdLine fail(Writer& err, const char* text) {
    err.text(text);
    return CmdLine::Invalid;
}

}  // namespace

ScType setSCType_from_cmdLine(const char* value) {
    for (const SCName& sc : kSCTypes)
        if (std::strcmp(value, sc.name) == 0) return sc.type;
    return ScType::Unknown;
}

const char* baseName(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

ScType setSCType_from_versionString(const char* version, const char* sharedObjectName) {
    ScType t = ScType::Unknown;
    for (const SCName& sc : kSCTypes) {
        if (std::strstr(version, sc.name)) {
            t = sc.type;
            break;
        }
    }
    if (std::strcmp(baseName(sharedObjectName), "libDcmPs.so") == 0) t = ScType::MAC;
    return t;
}

void print_Quarnel_SC_behaviour(Writer& out, ScType type) {
    static const char* const kLines[] = {
        "\nWarning: Unknown System Component", "\nQuarnel behaviour is set for: PHY",
        "\nQuarnel behaviour is set for: TUPu", "\nQuarnel behaviour is set for: MAC"};
    out.line(kLines[static_cast<int>(type)]);
}

CmdLine parseCommandLine(int argc, char** argv, RunOptions& opt, Writer& out, Writer& err) {
    if (const char* info = infoRequest(argc, argv)) {
        if (std::strcmp(info, "--help") == 0)
            usage(out, true);
        else
            out.printf("Quarnel %s\nbuild date and time: %s\n", QuarnelVersionstring, QuarnelBuildDateTime);
        return CmdLine::Answered;
    }
    if (argc < 3) return syntax(err);
    opt.argv.assign(argv, argv + argc);
    int streamFiles = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        const char* v = hasValue ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "-b") || !std::strcmp(a, "-c")) {
            if (!hasValue) return syntax(err);
            opt.binaryDump = a[1] == 'b';
            opt.dumpArgIndex = ++i;
        } else if (!std::strcmp(a, "-o")) {
            if (!hasValue) return syntax(err);
            if (std::strstr(v, ".so")) return fail(err, "\nERROR: option \"-o\" detected but \".so\" file entered\n");
            opt.outName = v;
            ++i;
        } else if (!std::strcmp(a, "-so")) {
            if (!hasValue) return syntax(err);
            if (std::strstr(v, ".out")) return fail(err, "\nERROR: option \"-so\" detected but \".out\" file entered\n");
            opt.soName = v;
            ++i;
        } else if (!std::strcmp(a, "-s")) {
            opt.strict = true;
        } else if (!std::strcmp(a, "-d")) {
            opt.noStructDump = true;
        } else if (!std::strcmp(a, "-g")) {
            opt.syncInfo = true;
        } else if (!std::strcmp(a, "-t")) {
            opt.streamMode = true;
        } else if (!std::strcmp(a, "-n")) {
            if (!hasValue) return syntax(err);
            streamFiles = streamCount(v);
            ++i;
        } else if (!std::strcmp(a, "-csv")) {
            FILE* table = hasValue ? openFileNotDirectory(v) : nullptr;
            if (!table) return fail(err, "\nCould not find .csv file in this path\n");
            std::fclose(table);
            opt.csvGiven = true;
            // The path buffer of the table search holds 511 characters.
            opt.csvPath.assign(v, strnlen(v, 511));
            ++i;
        } else if (!std::strcmp(a, "-SC")) {
            if (!hasValue) return syntax(err);
            // An unknown word after a known one keeps the known type.
            const ScType t = setSCType_from_cmdLine(v);
            if (t != ScType::Unknown) opt.scType = t;
            if (opt.scType == ScType::Unknown) return syntax(err);
            ++i;
        } else if (!std::strcmp(a, "--timeline")) {
            if (!hasValue) return syntax(err);
            opt.timelinePath = v;
            ++i;
        } else {
            return syntax(err);
        }
    }
    if (streamFiles != 0 && !opt.streamMode) return syntax(err);
    if (opt.dumpArgIndex == 0) return syntax(err);  // no -b or -c: nothing to decode
    opt.streamFiles = opt.streamMode && streamFiles >= 2 ? streamFiles : 1;
    return CmdLine::Decode;
}
