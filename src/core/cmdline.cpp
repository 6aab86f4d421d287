// Command line: options, usage text, run mode and the System Component type.
#include "core/cmdline.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/writer.h"
#include "core/decoder.h"
#include "core/globals.h"
#include "core/stream.h"
#include "merge/merge.h"

SRunArgs runArgs;

void syntax() {
    std::fprintf(stderr,
                 "Invalid command line!\n\n"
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
                 "  -MERGE SOURCE_FOLDER/ -o OUT_FOLDER/ -f outputFIlename--> merge traces from a set of decoded Hb "
                 "sorting them chronologically and put the output is specified folder path\n"
                 "EXAMPLE:\n"
                 "  Quarnel -b hb_fast.bin -o DlMacDspCpu1.out > hb_fast.txt\n"
                 "  Quarnel -b hb_STREAM_p008.bin -t -n 5 > hb_STREAM_from_008_to_012.txt\n"
                 "  Quarnel -MERGE myFolder/ -o outFolder -f mergedAndSortedTraces.txt\n\n"
                 "Quarnel main version is: %s\n"
                 "Quarnel build date and time: %s\n"
                 "\n",
                 QuarnelVersionstring, QuarnelBuildDateTime);
    std::exit(1);
}

namespace {

struct SCName {
    const char* name;
    int type;
};
// The SC types: the command-line word, and the word looked for in a version text.
const SCName kSCTypes[] = {{"PHY", 1}, {"TUP", 2}, {"MAC", 3}};

// Leading decimal digits as atoi reads them; text that is no number gives 0.
int leadingNumber(const char* s) {
    errno = 0;
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

int setSCType_from_cmdLine(const char* value) {
    for (const SCName& sc : kSCTypes)
        if (std::strcmp(value, sc.name) == 0) g_SCType = sc.type;
    return g_SCType;
}

const char* baseName(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

int setSCType_from_versionString(const char* version, const char* sharedObjectName) {
    for (const SCName& sc : kSCTypes) {
        if (std::strstr(version, sc.name)) {
            g_SCType = sc.type;
            break;
        }
    }
    if (std::strcmp(baseName(sharedObjectName), "libDcmPs.so") == 0) g_SCType = 3;
    return g_SCType;
}

int getSCType() { return g_SCType; }

void print_Quarnel_SC_behaviour() {
    static const char* const kLines[] = {
        "\nWarning: Unknown System Component", "\nQuarnel behaviour is set for: PHY",
        "\nQuarnel behaviour is set for: TUPu", "\nQuarnel behaviour is set for: MAC"};
    std::puts(kLines[g_SCType >= 1 && g_SCType <= 3 ? g_SCType : 0]);
}

// Parses the command line and runs the chosen mode; returns the exit status.
int runCommandLine(int argc, char** argv) {
    if (argc < 2) syntax();
    if (std::strcmp(argv[1], "-MERGE") == 0) {
        Writer out(1), err(2, 0);
        const int status = mergeDecodedHb(std::vector<std::string>(argv + 1, argv + argc), out, err);
        if (status == 0) out.line("\nProgram Finished.");
        out.flush();
        err.flush();
        return status;
    }
    if (argc == 2) syntax();

    runArgs.argc = argc;
    runArgs.argv = argv;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        const char* v = hasValue ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "-b") || !std::strcmp(a, "-c")) {
            if (!hasValue) syntax();
            cmd.binaryDump = a[1] == 'b';
            cmd.dumpArgIndex = ++i;
        } else if (!std::strcmp(a, "-o")) {
            if (!hasValue) syntax();
            if (std::strstr(v, ".so")) error("\nERROR: option \"-o\" detected but \".so\" file entered\n");
            runArgs.outName = v;
            ++i;
        } else if (!std::strcmp(a, "-so")) {
            if (!hasValue) syntax();
            if (std::strstr(v, ".out")) error("\nERROR: option \"-so\" detected but \".out\" file entered\n");
            runArgs.soName = v;
            ++i;
        } else if (!std::strcmp(a, "-s")) {
            cmd.strict = 1;
        } else if (!std::strcmp(a, "-d")) {
            cmd.noStructDump = 1;
        } else if (!std::strcmp(a, "-g")) {
            cmd.syncInfo = 1;
        } else if (!std::strcmp(a, "-t")) {
            cmd.streamMode = 1;
        } else if (!std::strcmp(a, "-n")) {
            if (!hasValue) syntax();
            cmd.streamFiles = leadingNumber(v);
            ++i;
        } else if (!std::strcmp(a, "-csv")) {
            // A directory opens for reading on Linux but holds no table: refuse it like a missing file.
            FILE* f = hasValue ? std::fopen(v, "r") : nullptr;
            struct stat st;
            const bool isFile = f && fstat(fileno(f), &st) == 0 && !S_ISDIR(st.st_mode);
            if (f) std::fclose(f);
            if (!isFile) error("\nCould not find .csv file in this path\n");
            cmd.csvGiven = 1;
            std::snprintf(runArgs.csvPath, sizeof runArgs.csvPath, "%s", v);
            ++i;
        } else if (!std::strcmp(a, "-SC")) {
            if (!hasValue || setSCType_from_cmdLine(v) == 0) syntax();
            ++i;
        } else {
            syntax();
        }
    }

    if (cmd.streamFiles != 0 && !cmd.streamMode) syntax();
    if (cmd.dumpArgIndex == 0) syntax();  // no -b or -c: nothing to decode

    if (cmd.streamMode) {
        std::fputs("\"-t\" option detected --> Stream mode enabled", stdout);
        std::puts("\n-------------------------------------------------------------");
        if (cmd.streamFiles >= 2) multDeco_run(argv[cmd.dumpArgIndex], cmd.streamFiles);
    }
    cmd.streamFiles = 1;
    decodeOneDump(argv[cmd.dumpArgIndex]);
    return 0;
}
