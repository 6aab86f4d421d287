// Cost of the structure dump of message payloads: gcc builds a 32-bit image with a realistic
// message structure (enumerations, bit fields, a counted array of nested structures, a
// discriminated union, a two-dimensional array, a trailing one-element array), a dump holds many
// sent messages of it, and the program decodes the dump to /dev/null with the image (-o), and
// with the dump switched off (-o ... -d) as the yardstick. Figures are the median CPU time (user
// and system) of the runs per message, and the payload dump alone is their difference.
//
// Given another build of the program (say the one before a change), both run on the same dump in
// pairs, alternating which goes first, after a check that they print the same text; the figures
// stand side by side with the ratio of the previous build's cost to this one's.
//   quarnel_bench_dumpstruct [messages [previous-quarnel]]   (default 50000 messages)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/dump_builder.h"

namespace {

// Message 8451 of the catalogue; its struct name is PHY_PdschSendReq.
constexpr uint16_t MSG_ID = 8451;
constexpr uint16_t MSG_SENT = 4;

const char* const SOURCE = R"(
typedef unsigned char U8;
typedef unsigned short U16;
typedef unsigned int U32;
typedef signed short S16;
typedef U16 TNumberOfItems;
typedef enum { MOD_QPSK, MOD_QAM16, MOD_QAM64, MOD_QAM256 } EModulation;
typedef enum { EDiscU_Localized, EDiscU_Distributed } EAllocationType;
typedef struct { U8 firstPrb; U8 numOfPrb; } SLocalized;
typedef struct { U32 rbgBitmap; } SDistributed;
typedef union { SLocalized Localized; SDistributed Distributed; } UAllocation;
typedef struct {
    U16 crnti;
    U8 harqProcess : 4;
    U8 newData : 1;
    U8 redundancyVersion : 2;
    U8 spare : 1;
    EModulation modulation;
    U32 transportBlockSize;
    S16 powerOffset;
    EAllocationType allocationType;
    UAllocation allocation;
    U8 precoding[2][4];
} SPdschUe;
typedef struct {
    U32 cellId;
    U16 sfn;
    U8 subframe;
    U8 cfi;
    float referencePower;
    TNumberOfItems numOfUe;
    SPdschUe ue[8];
    U32 numOfExtra;
    U32 extra[1];
} PHY_PdschSendReq;
PHY_PdschSendReq g_req;
)";

// One payload: 4 of 8 UEs in use, 3 extra words after the trailing array's count.
std::vector<uint32_t> payload(uint32_t n) {
    std::vector<uint8_t> b;
    auto put = [&](uint64_t v, unsigned size) {
        for (unsigned i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(n, 4);                       // cellId
    put(n & 1023, 2);                // sfn
    put(n % 10, 1);                  // subframe
    put(2, 1);                       // cfi
    put(0x3FC00000, 4);              // referencePower 1.5
    put(4, 2);                       // numOfUe
    put(0, 2);                       // padding
    for (unsigned ue = 0; ue < 8; ++ue) {
        put(100 + ue, 2);            // crnti
        put(0x35, 1);                // harq 5, newData 1, rv 1
        put(0, 1);
        put(ue % 4, 4);              // modulation
        put(1000 * ue + n % 100, 4); // transportBlockSize
        put(0xFFFE, 2);              // powerOffset -2
        put(0, 2);
        put(ue & 1, 4);              // allocationType
        put(0x0A05 + ue, 4);         // allocation
        for (unsigned k = 0; k < 8; ++k) put(k, 1);  // precoding
    }
    put(3, 4);                       // numOfExtra
    for (unsigned k = 0; k < 3; ++k) put(0xE0 + k, 4);
    while (b.size() % 4) b.push_back(0);
    std::vector<uint32_t> words = {MSG_ID, 0, 0, 0};  // the 16-byte message header
    for (size_t i = 0; i < b.size(); i += 4)
        words.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24);
    return words;
}

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The text without the lines that name the build and its command line.
std::string withoutRunLines(const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Quarnel build date and time: ", 0) != 0 && line.rfind("Actual command line: ", 0) != 0)
            kept += line + "\n";
    return kept;
}

// The median CPU seconds of each build's runs with and without the payload dump.
struct Figures {
    double dumped = 0, noDump = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 50000;
    const std::string previous = argc > 2 ? argv[2] : "";
    bench::pinToOneCpu();
    const std::string dir = bench::makeTempDir("dumpstruct");

    bench::writeFile(dir + "/target.c", SOURCE);
    if (bench::run(dir, "gcc", {"-m32", "-g", "-shared", "-nostdlib", "-o", "target.out", "target.c"}).status != 0) {
        std::fprintf(stderr, "gcc failed to build the image\n");
        return 1;
    }

    qt::Dump d;
    d.tickSync(100, 0, qt::tcplTime(1, 10, 0, 0));
    uint32_t t = 1000;
    for (long i = 0; i < messages; ++i, t += 1229)
        d.entryData(MSG_SENT, t, 0, 0x80000000u + static_cast<uint32_t>(i), payload(static_cast<uint32_t>(i)));
    d.validity();
    const std::string bin = d.binary();
    bench::writeFile(dir + "/hb.bin", bin);

    std::vector<std::string> builds = {QUARNEL_BIN};
    if (!previous.empty()) builds.push_back(previous);
    const std::vector<std::string> withDump = {"-b", "hb.bin", "-o", "target.out"};
    const std::vector<std::string> withoutDump = {"-b", "hb.bin", "-o", "target.out", "-d"};
    // This build also writes the JSON Lines, payload trees included.
    const std::vector<std::string> withJson = {"-b", "hb.bin", "-o", "target.out", "--json", "/dev/null"};

    // Figures count only for builds that print the same complete text.
    std::vector<std::string> texts;
    for (size_t b = 0; b < builds.size(); ++b) {
        const std::string out = dir + "/out" + std::to_string(b) + ".txt";
        const bench::RunStats r = bench::run(dir, builds[b], withDump, out);
        texts.push_back(readAll(out));
        if (r.status != 0 || texts.back().find("History Buffer end successfully detected, EXITING!") == std::string::npos ||
            texts.back().find("PHY_PdschSendReq = ") == std::string::npos) {
            std::fprintf(stderr, "%s did not decode the benchmark dump cleanly (status %d), see %s\n",
                         builds[b].c_str(), r.status, out.c_str());
            return 1;
        }
    }
    if (texts.size() == 2 && withoutRunLines(texts[0]) != withoutRunLines(texts[1])) {
        std::fprintf(stderr, "%s and %s print different texts for the same dump: %s/out0.txt, out1.txt\n",
                     builds[0].c_str(), builds[1].c_str(), dir.c_str());
        return 1;
    }

    // Paired runs: in each round every build runs once with and once without the payload dump,
    // the order of the builds alternating from round to round.
    constexpr int ROUNDS = 7;
    std::vector<std::vector<double>> dumped(builds.size()), noDump(builds.size());
    std::vector<double> json;
    int failed = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (size_t k = 0; k < builds.size(); ++k) {
            const size_t b = round % 2 ? builds.size() - 1 - k : k;
            const bench::RunStats with = bench::run(dir, builds[b], withDump);
            const bench::RunStats without = bench::run(dir, builds[b], withoutDump);
            if (with.status != 0 || without.status != 0) failed = with.status != 0 ? with.status : without.status;
            dumped[b].push_back(with.cpu);
            noDump[b].push_back(without.cpu);
            if (b == 0) {
                const bench::RunStats j = bench::run(dir, builds[b], withJson);
                if (j.status != 0) failed = j.status;
                json.push_back(j.cpu);
            }
        }
    }
    for (size_t b = 0; b < builds.size(); ++b) unlink((dir + "/out" + std::to_string(b) + ".txt").c_str());
    // QUARNEL_BENCH_KEEP keeps the image and the dump for profiling.
    if (std::getenv("QUARNEL_BENCH_KEEP"))
        std::fprintf(stderr, "kept %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir);
    if (failed != 0) {
        std::fprintf(stderr, "quarnel failed: status %d\n", failed);
        return 1;
    }

    std::vector<Figures> f(builds.size());
    for (size_t b = 0; b < builds.size(); ++b) f[b] = {bench::median(dumped[b]), bench::median(noDump[b])};
    const double perMessage = 1e6 / static_cast<double>(messages);
    std::printf("Structure dump of sent messages: %ld messages of %zu payload bytes, dump %.1f MB,\n"
                "median CPU time of %d runs each, in us per message\n",
                messages, (payload(0).size() - 4) * 4, bin.size() / 1e6, ROUNDS);
    std::printf("  %-28s %12s%s\n", "", "this build", builds.size() > 1 ? "  previous build" : "");
    auto row = [&](const char* what, auto value) {
        std::printf("  %-28s %12.2f", what, value(f[0]) * perMessage);
        if (builds.size() > 1) std::printf("  %14.2f", value(f[1]) * perMessage);
        std::printf("\n");
    };
    row("-o image -d (yardstick)", [](const Figures& x) { return x.noDump; });
    row("-o image", [](const Figures& x) { return x.dumped; });
    row("payload dump alone", [](const Figures& x) { return x.dumped - x.noDump; });
    const double jsonCpu = bench::median(json);
    std::printf("  %-28s %12.2f\n", "-o image --json (this build)", jsonCpu * perMessage);
    std::printf("  text with the JSON Lines / the text alone: %.2f (target: at most 2)\n", jsonCpu / f[0].dumped);
    std::printf("  ratio with/without the payload dump: %.1f", f[0].dumped / f[0].noDump);
    if (builds.size() > 1) std::printf(" (previous build %.1f)", f[1].dumped / f[1].noDump);
    std::printf("\n");
    if (builds.size() > 1) {
        std::printf("  previous build / this build, -o image: %.1fx (target: at least 5x)\n", f[1].dumped / f[0].dumped);
        std::printf("  previous build / this build, payload dump alone: %.1fx\n",
                    (f[1].dumped - f[1].noDump) / (f[0].dumped - f[0].noDump));
        std::printf("  previous build: %s\n", builds[1].c_str());
    }
    return 0;
}
