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
#include "core/entry_kinds.h"
#include "core/version.h"

namespace {

// The usage text after its first line; --help adds the options that came after it.
void usage(Writer& w, bool help = false) {
    const char* const kHelpOnly =
        "  --timeline FILE.json --> also write a timeline of the entries in the Trace Event Format (JSON: "
        "Perfetto UI, chrome://tracing, speedscope)\n"
        "  --json FILE --> also write the entries as JSON Lines (- for standard output, then instead of the text)\n"
        "  --html FILE --> also write an offline viewer of the entries: one HTML page with a timeline and the log\n"
        "  --summary FILE --> also write a crash summary with its signature as one JSON object (- as for --json)\n"
        "  --batch LIST --> decode every dump LIST names (one path a line; or -b FILE given several times with "
        "--text), the images loaded once\n"
        "  --text DIR, --json DIR, --summary DIR --> in a batch, each dump's text, JSON Lines and summary as "
        "DIR/NAME.txt, .jsonl, .json\n"
        "  --since T, --until T --> print only the entries from or up to T: UTC \"YYYY-MM-DD hh:mm:ss.uuuuuu\" or its "
        "time of day, ticks 0x..., or radio time h.f.s.u\n"
        "  --last DURATION --> print only the entries of the last DURATION (5ms, 1.5s, 250us) before the last entry\n"
        "  --task ADDR|SYMBOL --> print only the entries of that task\n"
        "  --kind NAME[,NAME...] --> print only the entries of these kinds (as printed: MsgSent, EIDFormatted, ...)\n"
        "  --resync --> at damage, go on decoding at the next entry that can be trusted\n";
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

// The usage text, on the error stream, then what was wrong (`what`, a printf format for `arg`);
// the run ends with status 1.
CmdLine syntax(Writer& err, const char* what, const char* arg = "") {
    err.text("Invalid command line!\n\n");
    usage(err);
    err.text("quarnel: ");
    err.printf(what, arg);
    err.text("; see 'quarnel --help'\n");
    return CmdLine::Invalid;
}

constexpr char kNeedsValue[] = "option '%s' needs a value";
constexpr char kNoDump[] = "no dump named: give -b FILE or -c FILE";

// Adds the kind printed as `name` to the selection: a name of the table of kinds, or UNKNOWN for
// every id without a name of its own. False when no kind has that name.
bool addKindByName(Selection& sel, const std::string& name) {
    bool found = false;
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const char* k = entryKind(static_cast<uint16_t>(id)).name;
        if (k ? name == k : name == "UNKNOWN") {
            sel.addKind(static_cast<uint16_t>(id));
            found = true;
        }
        // Every id beyond the table is unknown like the first one.
        if (!isKnownEntryId(static_cast<uint16_t>(id)) && name != "UNKNOWN") break;
    }
    return found;
}

// What is wrong with `a`, an argument that is no option of a decoding run.
CmdLine notAnOption(Writer& err, const char* a) {
    if (std::strcmp(a, "-MERGE") == 0) return syntax(err, "option '%s' must come first", a);
    return syntax(err, a[0] == '-' ? "unknown option '%s'" : "unexpected argument '%s'", a);
}

// Options whose next argument is their value, whatever it looks like.
const char* const kOptionsWithValue[] = {"-b",         "-c",     "-o",      "-so",    "-n",     "-csv", "-SC",
                                         "--timeline", "--json", "--html", "--summary", "--batch", "--text", "--since",
                                         "--until", "--last", "--task", "--kind"};

bool takesValue(const char* a) {
    for (const char* o : kOptionsWithValue)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

// The switches, which take no value.
const char* const kSwitches[] = {"-s", "-d", "-g", "-t", "--resync"};

bool isSwitch(const char* a) {
    for (const char* o : kSwitches)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

// Digits only: what -n is meant to be given.
bool plainDecimal(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The file name a path ends in: its extension is the file's, not its folders'.
bool nameContains(const char* path, const char* part) { return std::strstr(baseName(path), part) != nullptr; }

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

// A batch decodes each dump as a run of its own into files of its own: what does not fit that is
// refused.
CmdLine checkBatch(RunOptions& opt, Writer& err, bool streamCount) {
    if (opt.streamMode || streamCount) return syntax(err, "options '-t' and '-n' are not valid in a batch");
    if (!opt.timelinePath.empty()) return syntax(err, "option '--timeline' is not valid in a batch");
    if (!opt.batchList.empty() && !opt.dumpArgs.empty())
        return syntax(err, "a batch takes its dumps from --batch LIST or from -b, not from both");
    if (opt.textDir.empty() && opt.jsonPath.empty() && opt.summaryPath.empty())
        return syntax(err, "a batch writes into folders: give --text DIR, --json DIR or --summary DIR");
    for (const std::string* dir : {&opt.textDir, &opt.jsonPath, &opt.summaryPath})
        if (*dir == "-") return syntax(err, "in a batch, --text, --json and --summary name folders, not '-'");
    opt.streamFiles = 1;
    return CmdLine::Decode;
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
    // One argument is too few whatever it is; the culprit is named as the option loop would.
    if (argc < 3) {
        if (argc == 2 && takesValue(argv[1])) return syntax(err, kNeedsValue, argv[1]);
        if (argc == 2 && !isSwitch(argv[1])) return notAnOption(err, argv[1]);
        return syntax(err, kNoDump);
    }
    opt.argv.assign(argv, argv + argc);
    int streamFiles = 0;
    const char* streamCountText = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        const char* v = hasValue ? argv[i + 1] : nullptr;
        if (takesValue(a) && !hasValue && std::strcmp(a, "-csv") != 0) return syntax(err, kNeedsValue, a);
        if (!std::strcmp(a, "-b") || !std::strcmp(a, "-c")) {
            opt.binaryDump = a[1] == 'b';
            opt.dumpArgIndex = ++i;
            opt.dumpArgs.push_back(i);
        } else if (!std::strcmp(a, "-o")) {
            if (nameContains(v, ".so"))
                return fail(err, "\nERROR: option \"-o\" detected but \".so\" file entered\n");
            opt.outName = v;
            ++i;
        } else if (!std::strcmp(a, "-so")) {
            if (nameContains(v, ".out"))
                return fail(err, "\nERROR: option \"-so\" detected but \".out\" file entered\n");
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
        } else if (!std::strcmp(a, "--resync")) {
            opt.resync = true;
        } else if (!std::strcmp(a, "-n")) {
            streamFiles = streamCount(v);
            streamCountText = v;
            ++i;
        } else if (!std::strcmp(a, "-csv")) {
            std::string reason;
            FILE* table = hasValue ? fopenRegular(v, reason) : nullptr;
            if (!table) {
                fail(err, "\nCould not find .csv file in this path\n");
                if (hasValue)
                    err.printf("quarnel: %s: %s\n", v, reason.c_str());
                else
                    err.printf("quarnel: option '%s' needs a value\n", a);
                return CmdLine::Invalid;
            }
            std::fclose(table);
            opt.csvGiven = true;
            // The path buffer of the table search holds 511 characters.
            opt.csvPath.assign(v, strnlen(v, 511));
            ++i;
        } else if (!std::strcmp(a, "-SC")) {
            // An unknown word after a known one keeps the known type.
            const ScType t = setSCType_from_cmdLine(v);
            if (t != ScType::Unknown) opt.scType = t;
            if (opt.scType == ScType::Unknown)
                return syntax(err, "-SC value '%s' is none of \"MAC\", \"PHY\", \"TUP\"", v);
            ++i;
        } else if (!std::strcmp(a, "--timeline")) {
            opt.timelinePath = v;
            ++i;
        } else if (!std::strcmp(a, "--json")) {
            opt.jsonPath = v;
            ++i;
        } else if (!std::strcmp(a, "--html")) {
            opt.htmlPath = v;
            ++i;
        } else if (!std::strcmp(a, "--summary")) {
            opt.summaryPath = v;
            ++i;
        } else if (!std::strcmp(a, "--batch")) {
            opt.batchList = v;
            ++i;
        } else if (!std::strcmp(a, "--text")) {
            opt.textDir = v;
            ++i;
        } else if (!std::strcmp(a, "--since") || !std::strcmp(a, "--until") || !std::strcmp(a, "--last") ||
                   !std::strcmp(a, "--task")) {
            Selection& sel = opt.selection;
            std::string why;
            const bool ok = a[2] == 's' ? sel.setSince(v, why)
                            : a[2] == 'u' ? sel.setUntil(v, why)
                            : a[2] == 'l' ? sel.setLast(v, why)
                                          : sel.addTask(v, why);
            // The reason quotes the value, which may hold anything: it is no format.
            if (!ok) return syntax(err, "%s", (std::string("option '") + a + "': " + why).c_str());
            ++i;
        } else if (!std::strcmp(a, "--kind")) {
            for (const std::string& name : Selection::splitKinds(v)) {
                if (!addKindByName(opt.selection, name))
                    return syntax(err, "%s", (std::string("option '") + a + "': no entry kind is named '" + name + "'").c_str());
            }
            ++i;
        } else if (!isSwitch(a)) {
            return notAnOption(err, a);
        }
    }
    if (streamFiles != 0 && !opt.streamMode) return syntax(err, "option '-n' needs -t (stream mode)");
    if (opt.isBatch()) return checkBatch(opt, err, streamFiles != 0);
    if (!opt.textDir.empty()) return syntax(err, "option '--text' is for a batch (--batch LIST, or -b given several times)");
    if (opt.dumpArgIndex == 0) return syntax(err, kNoDump);  // no -b or -c: nothing to decode
    if (opt.jsonPath == "-" && opt.summaryPath == "-")
        return syntax(err, "options '--json -' and '--summary -' cannot both write to standard output");
    opt.streamFiles = opt.streamMode && streamFiles >= 2 ? streamFiles : 1;
    // The value is read as the design reads it, but a user who typed something else is told how.
    if (streamCountText && !plainDecimal(streamCountText))
        err.printf("quarnel: warning: -n value '%s' is not a plain decimal number; it is read as %d\n", streamCountText,
                   streamFiles);
    return CmdLine::Decode;
}
