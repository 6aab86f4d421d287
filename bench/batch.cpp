// A batch against one process per dump: N dumps of about 64 KB (the bundled firmware dump's
// entries repeated, decoded with its image and PhyTxLog.csv), decoded once by `--batch` into text
// and summary files and once by a process per dump writing the same, in turn. Prints the wall and
// CPU time of both and their ratios: what loading the image, the table and the layouts once saves.
//   quarnel_bench_batch [dumps] [KB per dump]   (default 1000 dumps of 64 KB)
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/reader.h"
#include "bench_util.h"

namespace {

std::vector<uint32_t> toWords(const std::string& bytes) {
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// The firmware dump grown to about `bytes`: its entries again and again, then the validity flag
// and its State Info with the flag's new place.
std::string grown(const std::vector<uint32_t>& fw, size_t bytes) {
    const size_t si = fw.size() - STATEINFO_WORDS;
    const uint32_t flag = fw[si + SI_CURR_OFFSET];
    std::vector<uint32_t> w;
    while ((w.size() + flag + 1 + STATEINFO_WORDS) * 4 <= bytes) w.insert(w.end(), fw.begin(), fw.begin() + flag);
    if (w.empty()) w.insert(w.end(), fw.begin(), fw.begin() + flag);
    const uint32_t at = static_cast<uint32_t>(w.size());
    w.push_back(HISTBUF_VALIDITY_FLAG);
    w.insert(w.end(), fw.begin() + static_cast<long>(si), fw.end());
    w[at + 1 + SI_CURR_OFFSET] = at;
    std::string out(w.size() * 4, '\0');
    std::memcpy(out.data(), w.data(), out.size());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const size_t kb = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 64;
    bench::pinToOneCpu();
    const std::string examples = std::string(QUARNEL_SOURCE_DIR) + "/examples/";
    const std::string elf = examples + "firmware.elf", csv = examples + "PhyTxLog.csv";
    std::ifstream f(examples + "hb_firmware.bin", std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (seed.size() < STATEINFO_WORDS * 4) {
        std::fprintf(stderr, "cannot read %shb_firmware.bin\n", examples.c_str());
        return 1;
    }
    const std::string dir = bench::makeTempDir("batch");
    const std::string dump = grown(toWords(seed), kb * 1024);
    std::string list;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%04d.bin", i);
        bench::writeFile(dir + "/" + name, dump);
        list += name + std::string("\n");
    }
    bench::writeFile(dir + "/list", list);
    mkdir((dir + "/batch").c_str(), 0755);
    mkdir((dir + "/one").c_str(), 0755);

    const bench::RunStats batch = bench::spawnAndWait(
        dir, QUARNEL_BIN, {"--batch", "list", "-o", elf, "-csv", csv, "--text", "batch", "--summary", "batch"},
        "/dev/null");
    if (batch.status != 0) {
        std::fprintf(stderr, "the batch ended with status %d\n", batch.status);
        return 1;
    }
    bench::RunStats each;
    each.status = 0;
    for (int i = 0; i < n; ++i) {
        char name[32], out[48], summary[48];
        std::snprintf(name, sizeof name, "d%04d.bin", i);
        std::snprintf(out, sizeof out, "one/d%04d.txt", i);
        std::snprintf(summary, sizeof summary, "one/d%04d.json", i);
        const bench::RunStats s = bench::spawnAndWait(
            dir, QUARNEL_BIN, {"-b", name, "-o", elf, "-csv", csv, "--summary", summary}, dir + "/" + out);
        if (s.status != 0) {
            std::fprintf(stderr, "%s ended with status %d\n", name, s.status);
            return 1;
        }
        each.seconds += s.seconds;
        each.cpu += s.cpu;
    }
    std::printf("%d dumps of %zu bytes, image %s\n", n, dump.size(), elf.c_str());
    std::printf("  batch:            wall %8.3f s  CPU %8.3f s  (%.2f ms per dump)\n", batch.seconds, batch.cpu,
                1000 * batch.seconds / n);
    std::printf("  process per dump: wall %8.3f s  CPU %8.3f s  (%.2f ms per dump)\n", each.seconds, each.cpu,
                1000 * each.seconds / n);
    std::printf("  process per dump / batch: wall %.2fx, CPU %.2fx\n", each.seconds / batch.seconds,
                each.cpu / (batch.cpu > 0 ? batch.cpu : 1e-9));
    std::filesystem::remove_all(dir);
    return 0;
}
