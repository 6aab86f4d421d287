// Cost of the structure dump of message payloads beside the same run without it: gcc builds a
// 32-bit image with a realistic message structure (enumerations, bit fields, a counted array of
// nested structures, a two-dimensional array, a trailing one-element array), a dump holds many
// sent messages of it, and the program decodes the dump to /dev/null with the image (-o) and with
// the dump switched off (-o ... -d), in turn (paired rounds, medians of CPU time). Prints the cost
// per message of both runs, their difference (the structure dump itself) and their ratio.
//   quarnel_bench_dumpstruct [messages]   (default 50000; QUARNEL_BENCH_ROUNDS rounds, default 5)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 50000;
    bench::startSpawner();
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

    // The image is loaded once per run in both.
    const int rounds = bench::rounds(5);
    const bench::Paired p = bench::paired(
        rounds, [&] { return bench::runQuarnel(dir, {"-b", "hb.bin", "-o", "target.out"}); },
        [&] { return bench::runQuarnel(dir, {"-b", "hb.bin", "-o", "target.out", "-d"}); });
    std::filesystem::remove_all(dir);
    if (p.a.status != 0 || p.b.status != 0) {
        std::fprintf(stderr, "quarnel failed: status %d with the dump, %d without\n", p.a.status, p.b.status);
        return 1;
    }
    const double with = p.a.cpu, without = p.b.cpu;
    std::printf("Structure dump of sent messages: %ld messages of %zu payload bytes, dump %.1f MB, medians of %d "
                "paired rounds of CPU time\n",
                messages, (payload(0).size() - 4) * 4, bin.size() / 1e6, rounds);
    std::printf("  -o image -d : %.3f s, %.2f us per message\n", without, without / messages * 1e6);
    std::printf("  -o image    : %.3f s, %.2f us per message (%.2f us for the structure dump)\n", with,
                with / messages * 1e6, (with - without) / messages * 1e6);
    std::printf("  ratio with/without structure dump: %.1f\n", with / without);
    return 0;
}
