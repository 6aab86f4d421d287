// Decoding speed of a large dump beside xxd's on the same file: builds dumps of at least 16 MB
// with a tick sync every 10 ms of ticks, decodes each to /dev/null and prints xxd to /dev/null,
// in turn (paired rounds, medians of CPU time), and reports both CPU times, their ratio, MB/s and
// entries/s of the decoding, and its peak memory beside the dump's size.
//   quarnel_bench_decode [megabytes]   (default 16; QUARNEL_BENCH_ROUNDS rounds, default 11)
//   quarnel_bench_decode megabytes --write FILE [plain]   writes the mixed (or the plain) dump to
//                                                         FILE for profiling
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/dump_builder.h"

namespace {

constexpr uint32_t TICKS_PER_10MS = 12288000;  // 1228.8 ticks per microsecond
constexpr uint32_t TICKS_BETWEEN_ENTRIES = 2458;

struct Built {
    std::string bytes;
    long entries = 0;
};

enum class Mix { Plain, FarReference, Kinds };

// The plain mix is task switches and string traces; `Kinds` adds messages, PHY traces, events
// and test entries; `FarReference` is the plain mix with a UTC reference 300 days after the
// entries, so that every date is 300 days away from it.
Built build(size_t minBytes, Mix mix) {
    qt::Dump d;
    d.si.maxTraceLength = 256;
    if (mix == Mix::FarReference) {
        const uint64_t ref = 300ull * 86400 * 1000000 * 12288 / 10;  // 300 days at 1228.8 MHz
        d.si.utcTicksHigh = static_cast<uint32_t>(ref >> 32);
        d.si.utcTicksLow = static_cast<uint32_t>(ref);
    }
    const bool withKinds = mix == Mix::Kinds;
    const std::vector<uint32_t> text = qt::textWords("rlc: pdu queued for bearer");
    const std::vector<uint32_t> evName = qt::textWords("sched.c");
    const std::vector<uint32_t> evText = qt::textWords("late harq feedback");
    uint64_t ticks = 1000;
    uint64_t nextSync = ticks;
    uint32_t frame = 0;
    Built b;
    const size_t minWords = minBytes / 4;
    for (long i = 0; d.pos() < minWords; ++i, ticks += TICKS_BETWEEN_ENTRIES) {
        const uint32_t lo = static_cast<uint32_t>(ticks), hi = static_cast<uint32_t>(ticks >> 32);
        if (ticks >= nextSync) {
            d.tickSync(lo, hi, qt::tcplTime(frame / 1024, frame % 1024, 0, 0));
            ++frame;
            nextSync += TICKS_PER_10MS;
            ++b.entries;
            continue;
        }
        const int kind = static_cast<int>(i % (withKinds ? 10 : 4));
        switch (kind) {
            case 0: d.entry(1, lo, hi, 0x80001000u + (i & 0xff) * 16); break;
            case 1: d.entryData(10, lo, hi, 0x80002000u, {0x11, 0x8000abcdu}); break;
            case 2:
            case 3: d.entryData(6, lo, hi, static_cast<uint32_t>(i), text); break;
            case 4: d.entryData(3, lo, hi, 0x9000, {8449, 0x11, 0x22, 0x33, 0x44, 0x55}); break;   // received
            case 5: d.entryData(4, lo, hi, 0x9004, {2792, 0x11, 0x22, 0x33, 0x44}); break;        // sent
            case 6: d.entryData(5, lo, hi, 1, {1, 0xabcd, 100, 3}); break;                      // PHY trace
            case 7: d.entryData(5, lo, hi, 17, {1, 0x10, 0x20, 30, 4, 31, 5}); break;
            case 8: {
                // Event: eventLength counts the words after the header word 4.
                const uint32_t len = 2 + static_cast<uint32_t>(evName.size() + 2 + evText.size());
                d.entry(8, lo, hi, 120 + (i & 7));
                d.words({len | (2u << 16) | (1u << 24), static_cast<uint32_t>(evName.size()) << 24});
                d.words(evName).words({static_cast<uint32_t>(i), 7}).words(evText);
                break;
            }
            default: d.entryData(15, lo, hi, 5, {0xA, 0xB, 0xC}); break;
        }
        ++b.entries;
    }
    d.validity();
    b.bytes = d.binary();
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    if (argc > 3 && std::string(argv[2]) == "--write") {
        const bool plain = argc > 4 && std::string(argv[4]) == "plain";
        bench::writeFile(argv[3], build(mb * 1000000, plain ? Mix::Plain : Mix::Kinds).bytes);
        return 0;
    }
    bench::startSpawner();
    const int rounds = bench::rounds(11);
    const std::string dir = bench::makeTempDir("decode");
    std::printf("Plain decoding beside xxd on the same file, medians of %d paired rounds of CPU time\n", rounds);
    std::printf("%-40s %6s %9s %9s %9s %6s %8s %11s %9s\n", "dump", "MB", "entries", "cpu s", "xxd s", "ratio", "MB/s",
                "entries/s", "peak MB");
    int rc = 0;
    const struct {
        Mix mix;
        const char* name;
    } dumps[] = {
        {Mix::Plain, "task switches, strings, tick syncs"},
        {Mix::FarReference, "the same, UTC reference 300 days away"},
        {Mix::Kinds, "mixed kinds (+messages, PHY, events)"},
    };
    for (const auto& dump : dumps) {
        const Built b = build(mb * 1000000, dump.mix);
        const std::string file = dir + "/hb.bin";
        bench::writeFile(file, b.bytes);
        const bool clean = bench::decodesCleanly(
            dir, {"-b", "hb.bin"}, [](const std::string& l) { return l.find("could not decode") == std::string::npos; });
        const bench::Paired p = bench::paired(
            rounds, [&] { return bench::runQuarnel(dir, {"-b", "hb.bin"}); },
            [&] { return bench::run(dir, "xxd", {"hb.bin"}); });
        unlink(file.c_str());
        if (!clean || p.a.status != 0 || p.b.status != 0) {
            std::fprintf(stderr, "quarnel ended with status %d, xxd with %d\n", p.a.status, p.b.status);
            rc = 1;
            continue;
        }
        const double mbytes = b.bytes.size() / 1e6;
        std::printf("%-40s %6.1f %9ld %9.3f %9.3f %6.2f %8.1f %11.0f %4.1f+%4.1f\n", dump.name, mbytes, b.entries,
                    p.a.cpu, p.b.cpu, p.cpuRatio(), mbytes / p.a.cpu, b.entries / p.a.cpu, b.bytes.size() / 1048576.0,
                    p.a.peakKb / 1024.0 - b.bytes.size() / 1048576.0);
    }
    std::printf("ratio: CPU time of the decoding over xxd's; peak: the dump's size + the rest, in MiB\n");
    rmdir(dir.c_str());
    return rc;
}
