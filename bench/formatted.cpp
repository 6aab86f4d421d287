// Decoding speed of formatted traces beside xxd's on the same file: compiles a 32-bit shared
// object holding a few dozen format strings with gcc, builds dumps of at least 16 MB of
// EIDFormatted entries (and, in a second dump, large-data entries whose "%s" arguments are looked
// up too) mixed with task switches and a tick sync every 10 ms of ticks, decodes each with -o to
// /dev/null and prints it with xxd, in turn (paired rounds, medians of CPU time), and reports
// both CPU times, their ratio, MB/s and entries/s of the decoding.
//   quarnel_bench_formatted [megabytes]   (default 16; QUARNEL_BENCH_ROUNDS rounds, default 11)
//   quarnel_bench_formatted megabytes --write DIR   leaves fmt.out and the two dumps (hb.bin,
//                                                   hb_large.bin) in DIR for profiling
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dump/entry.h"
#include "support/dump_builder.h"

namespace {

constexpr uint32_t TICKS_PER_10MS = 12288000;  // 1228.8 ticks per microsecond
constexpr uint32_t TICKS_BETWEEN_ENTRIES = 2458;

// Formats with their number of argument words (64-bit conversions count as one element).
struct Format {
    const char* text;
    uint32_t elements;
    uint32_t words;
};

const Format kFormats[] = {
    {"sched: ue %u cell %u prb %d", 3, 3},
    {"harq: process %d ndi %d rv %d", 3, 3},
    {"rlc: bearer %u queued %u bytes", 2, 2},
    {"mac: tb size %u mcs %u layers %u", 3, 3},
    {"pdcp: sn %u count 0x%08x", 2, 2},
    {"cell %u: cqi %d ri %d pmi %d", 4, 4},
    {"timing advance %+d for rnti 0x%04x", 2, 2},
    {"ul grant rnti %x start %u len %u", 3, 3},
    {"power headroom %d dB", 1, 1},
    {"bsr lcg %u size %u", 2, 2},
    {"drx: on duration %u inactivity %u", 2, 2},
    {"srs: config %u period %u offset %u", 3, 3},
    {"pucch format %u resource %u", 2, 2},
    {"rach preamble %u ta %u", 2, 2},
    {"paging frame %u occasion %u", 2, 2},
    {"si window %u length %u", 2, 2},
    {"mib sfn %u", 1, 1},
    {"sib1 scheduled at %u", 1, 1},
    {"dl assignment rnti %x harq %u", 2, 2},
    {"csi report %u type %u", 2, 2},
    {"ue %u released, cause %d", 2, 2},
    {"handover to pci %u earfcn %u", 2, 2},
    {"measurement gap %u", 1, 1},
    {"queue depth %5u / %-5u", 2, 2},
    {"counter %llu", 1, 2},
    {"throughput %llu bits in %u ms", 2, 3},
    {"load %.2f%%", 3, 2},  // each % of "%%" counts as an element
    {"config checksum %08X", 1, 1},
    {"state %c%c%c", 3, 3},
    {"octal mode %o", 1, 1},
    {"event %d of %d done", 2, 2},
    {"idle", 0, 0},
    {"no pending grants", 0, 0},
    {"tick %u late by %d us", 2, 2},
    {"buffer %u of %u used (%u%%)", 5, 3},
    {"scheduler round %u, %u ues, %u prbs", 3, 3},
    {"harq nack ue %u process %u retx %u", 3, 3},
    {"link adaptation ue %u sinr %d offset %d", 3, 3},
    {"beam %u weight 0x%x", 2, 2},
    {"antenna port %u gain %d", 2, 2},
};

// Large-data formats with the texts their "%s" arguments point to.
const char* const kLargeFormats[] = {
    "cell %s: state %s after %u ms",
    "%s bearer %u mapped to %s",
    "ue %u: %s",
};
const char* const kStrings[] = {"connected", "idle", "reconfiguring", "drb", "default", "rrc timer expired"};

std::string cLiteral(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string imageSource() {
    std::string src;
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i)
        src += "const char fmt_" + std::to_string(i) + "[] = " + cLiteral(kFormats[i].text) + ";\n";
    for (size_t i = 0; i < sizeof kLargeFormats / sizeof kLargeFormats[0]; ++i)
        src += "const char large_" + std::to_string(i) + "[] = " + cLiteral(kLargeFormats[i]) + ";\n";
    for (size_t i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i)
        src += "const char str_" + std::to_string(i) + "[] = " + cLiteral(kStrings[i]) + ";\n";
    return src;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Symbol values of the image as nm prints them.
std::map<std::string, uint32_t> symbols(const std::string& dir) {
    if (bench::run(dir, "nm", {"fmt.out"}, dir + "/nm.txt").status != 0) {
        std::fprintf(stderr, "nm failed\n");
        std::exit(1);
    }
    std::map<std::string, uint32_t> syms;
    std::istringstream in(readFile(dir + "/nm.txt"));
    std::string value, type, name;
    while (in >> value >> type >> name) syms[name] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    unlink((dir + "/nm.txt").c_str());
    return syms;
}

struct Built {
    std::string bytes;
    long entries = 0;    // all entries, tick syncs included
    long formatted = 0;  // formatted or large-data entries
};

Built build(size_t minBytes, bool large, const std::map<std::string, uint32_t>& sym) {
    qt::Dump d;
    d.si.maxTraceLength = 256;
    d.si.targetSwVersion = "BENCH_MAC";
    const size_t nFormats = sizeof kFormats / sizeof kFormats[0];
    const size_t nStrings = sizeof kStrings / sizeof kStrings[0];
    uint64_t ticks = 1000, nextSync = ticks;
    uint32_t frame = 0;
    Built b;
    const size_t minWords = minBytes / 4;
    for (long i = 0; d.pos() < minWords; ++i, ticks += TICKS_BETWEEN_ENTRIES) {
        const uint32_t lo = static_cast<uint32_t>(ticks), hi = static_cast<uint32_t>(ticks >> 32);
        ++b.entries;
        if (ticks >= nextSync) {
            d.tickSync(lo, hi, qt::tcplTime(frame / 1024, frame % 1024, 0, 0));
            ++frame;
            nextSync += TICKS_PER_10MS;
            continue;
        }
        if (i % 5 == 0) {
            d.entry(1, lo, hi, 0x80001000u + (i & 0xff) * 16);
            continue;
        }
        ++b.formatted;
        const uint32_t v = static_cast<uint32_t>(i);
        if (large && i % 5 == 1) {
            const size_t f = static_cast<size_t>(i / 5) % 3;
            const uint32_t s1 = sym.at("str_" + std::to_string(v % nStrings));
            const uint32_t s2 = sym.at("str_" + std::to_string((v / 7) % nStrings));
            std::vector<uint32_t> data{v};
            if (f == 0) data.insert(data.end(), {s1, s2, v % 1000});
            if (f == 1) data.insert(data.end(), {s1, v % 8, s2});
            if (f == 2) data.insert(data.end(), {v % 300, s1});
            d.entryData(EID_LARGE_DATA_STR, lo, hi, sym.at("large_" + std::to_string(f)), data);
            continue;
        }
        const size_t f = static_cast<size_t>(v * 2654435761u >> 8) % nFormats;
        std::vector<uint32_t> data{sym.at("fmt_" + std::to_string(f))};
        const bool chars = std::strstr(kFormats[f].text, "%c") != nullptr;  // printable letters for "%c"
        for (uint32_t k = 0; k < kFormats[f].words; ++k) data.push_back(chars ? 'A' + (v + k) % 26 : v * (k + 3) % 100000);
        d.entryData(EID_FORMATTED, lo, hi, kFormats[f].elements, data);
    }
    d.validity();
    b.bytes = d.binary();
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const bool keep = argc > 3 && std::string(argv[2]) == "--write";
    bench::startSpawner();
    const std::string dir = keep ? std::string(argv[3]) : bench::makeTempDir("formatted");
    bench::writeFile(dir + "/fmt.c", imageSource());
    if (bench::run(dir, "gcc", {"-m32", "-g", "-shared", "-nostdlib", "-o", "fmt.out", "fmt.c"}).status != 0) {
        std::fprintf(stderr, "gcc -m32 failed\n");
        return 1;
    }
    const std::map<std::string, uint32_t> sym = symbols(dir);
    if (keep) {
        bench::writeFile(dir + "/hb.bin", build(mb * 1000000, false, sym).bytes);
        bench::writeFile(dir + "/hb_large.bin", build(mb * 1000000, true, sym).bytes);
        return 0;
    }

    const int rounds = bench::rounds(11);
    std::printf("Formatted traces beside xxd on the same file, medians of %d paired rounds of CPU time\n", rounds);
    std::printf("%-46s %6s %9s %9s %9s %6s %8s %11s\n", "dump", "MB", "entries", "cpu s", "xxd s", "ratio", "MB/s",
                "entries/s");
    int rc = 0;
    for (bool large : {false, true}) {
        const Built b = build(mb * 1000000, large, sym);
        const std::string file = dir + "/hb.bin";
        bench::writeFile(file, b.bytes);
        const std::vector<std::string> args{"-b", "hb.bin", "-o", "fmt.out"};
        // The figures count only for a dump whose every formatted entry was expanded from the image.
        long expanded = 0;
        const bool clean = bench::decodesCleanly(dir, args, [&](const std::string& l) {
            if (l.find("EIDFormatted: \"") != std::string::npos || l.find("EIDLargeDataStr: (") != std::string::npos)
                ++expanded;
            return l.find("Error in Application") == std::string::npos && l.find(": \"\"") == std::string::npos;
        });
        if (clean && expanded != b.formatted) {
            std::fprintf(stderr, "%ld of %ld formatted entries expanded\n", expanded, b.formatted);
            return 1;
        }
        const bench::Paired p = bench::paired(
            rounds, [&] { return bench::runQuarnel(dir, args); }, [&] { return bench::run(dir, "xxd", {"hb.bin"}); });
        unlink(file.c_str());
        if (!clean || p.a.status != 0 || p.b.status != 0) {
            std::fprintf(stderr, "quarnel ended with status %d, xxd with %d\n", p.a.status, p.b.status);
            rc = 1;
            continue;
        }
        const double mbytes = b.bytes.size() / 1e6;
        std::printf("%-46s %6.1f %9ld %9.3f %9.3f %6.2f %8.1f %11.0f\n",
                    large ? "formatted + large data with %s, task switches" : "formatted, task switches, tick syncs",
                    mbytes, b.entries, p.a.cpu, p.b.cpu, p.cpuRatio(), mbytes / p.a.cpu, b.entries / p.a.cpu);
    }
    std::printf("ratio: CPU time of the decoding over xxd's\n");
    unlink((dir + "/fmt.c").c_str());
    unlink((dir + "/fmt.out").c_str());
    rmdir(dir.c_str());
    return rc;
}
