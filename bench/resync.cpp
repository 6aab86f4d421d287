// How much of a damaged dump --resync recovers. Rings: the decode benchmark's mixed dump at two
// sizes and the bundled firmware example, each as a ring that never wrapped and as one that
// wrapped (the newest entries first, the validity flag after them, the oldest up to wrapOffset).
// Each damaged copy gets one kind of damage at random places of its entry area (never the State
// Info, never the validity flag): random words overwritten, a stretch zeroed, a stretch set to
// 0xFFFFFFFF, single bits flipped. Every copy is decoded with and without --resync, and its
// output compared with the clean dump's entries, each known by its tick value and the name its
// line prints:
//   recovered  entries none of whose words changed that the output shows;
//   false      output lines that claim an entry the clean dump does not hold, of all such
//              lines; split into damaged entries printed as their damaged header reads
//              (no decoder can tell a flipped tick bit) and invented ones, found anywhere else.
// Every run is checked for a signal, a hang (10 s) and a status other than 0.
//   quarnel_bench_resync [count]              count damaged dumps in all (default 1000)
//   quarnel_bench_resync count --details FILE every damaged dump that misses an entry, shows an
//                                             invented one or fails, with what its output shows
//   quarnel_bench_resync --write RING KIND INDEX FILE
//                                             writes that damaged dump (KIND clean: the ring)
//   QUARNEL_BENCH_BIN=BIN ...                 decodes with another build (a sanitizer build)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_util.h"
#include "mixed_dump.h"

namespace {

constexpr uint32_t MARKER = qt::MARKER;
constexpr uint32_t VALIDITY = qt::VALIDITY;
constexpr uint32_t SI_WORDS = 61;
constexpr uint32_t SI_CURR_OFFSET = 59;
constexpr uint32_t SI_WRAP_OFFSET = 60;
constexpr int TIMEOUT_SECONDS = 10;

// Reproducible without depending on how a standard library maps random numbers into a range.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
};

std::vector<uint32_t> toWords(const std::string& bytes) {
    std::vector<uint32_t> w(bytes.size() / 4);
    for (size_t i = 0; i < w.size(); ++i)
        for (int b = 0; b < 4; ++b) w[i] |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
    return w;
}

// Entry names are interned: a key is the tick value and the name's number.
std::unordered_map<std::string, uint32_t> labelIds;
std::vector<std::string> labelNames;

uint32_t labelId(const std::string& name) {
    auto it = labelIds.find(name);
    if (it != labelIds.end()) return it->second;
    labelNames.push_back(name);
    return labelIds[name] = static_cast<uint32_t>(labelNames.size() - 1);
}

struct Key {
    uint64_t ticks;
    uint32_t label;
    bool operator==(const Key& o) const { return ticks == o.ticks && label == o.label; }
};
struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.ticks * 31 + k.label); }
};

struct Entry {
    uint32_t pos, len;  // where the entry lies in its ring
    uint64_t ticks;
    uint16_t id;
    uint32_t label = 0;
};

// Entry length from its header, as the decoder's length rule has it. A log event's length comes
// from PhyTxLog.csv's value counts; in a clean dump the next marker is where it ends, and the
// walk below checks against the decode that every entry was found.
uint32_t entryLength(const std::vector<uint32_t>& w, uint32_t p, uint32_t end) {
    const uint16_t id = static_cast<uint16_t>(w[p + 1]);
    const uint16_t hasData = static_cast<uint16_t>(w[p + 1] >> 16);
    const uint32_t len = p + 5 < w.size() ? w[p + 5] : 0;
    switch (id) {
    case 1:
    case 2:
    case 10: return hasData ? 5 + (len & 0xFFFFu) : 5;
    case 8: return 5 + (len & 0xFFFFu);
    case 13: return 5;
    case 25: {
        uint32_t q = p + 1;
        while (q < end && w[q] != MARKER && w[q] != VALIDITY) ++q;
        return q - p;
    }
    default: return !hasData || len == 0 ? 5 : 5 + len;
    }
}

// One line of decoded text that claims an entry: its stamp's 64-bit ticks and the name after it.
// Two stamps exist: "<UTC>(h.frame.sf.us-TICKS) " with a tick sync, "ticks: 0xTICKS (n[dec]) "
// without one.
bool parseEntryLine(const char* s, size_t n, uint64_t& ticks, std::string& label) {
    size_t i;
    if (n > 0 && s[0] == '<') {
        const char* close = static_cast<const char*>(std::memchr(s, '>', n));
        if (!close || close + 1 >= s + n || close[1] != '(') return false;
        const char* dash = static_cast<const char*>(std::memchr(close, '-', static_cast<size_t>(s + n - close)));
        if (!dash) return false;
        i = static_cast<size_t>(dash - s) + 1;
    } else if (n > 9 && std::memcmp(s, "ticks: 0x", 9) == 0) {
        i = 9;
    } else {
        return false;
    }
    if (i + 16 > n) return false;
    ticks = 0;
    for (size_t k = 0; k < 16; ++k) {
        const char c = s[i + k];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        ticks = ticks << 4 | static_cast<uint64_t>(v);
    }
    i += 16;
    if (s[0] == '<') {
        if (i + 2 > n || s[i] != ')' || s[i + 1] != ' ') return false;
        i += 2;
    } else {
        const char* dec = static_cast<const char*>(std::memchr(s + i, ']', n - i));
        if (!dec || dec + 3 > s + n || dec[1] != ')' || dec[2] != ' ') return false;
        i = static_cast<size_t>(dec - s) + 3;
    }
    size_t e = i;
    while (e < n && s[e] != ' ' && s[e] != ':' && s[e] != ',' && s[e] != '(') ++e;
    label.assign(s + i, e - i);
    return true;
}

// The entry lines of a decoded text in their order. The look-ahead's preview of the first tick
// sync ("ahead!") is no entry of the walk: the walk prints that entry again.
struct Decoded {
    std::vector<Key> keys;
    std::vector<std::string> lines;  // kept only when asked
    bool endDetected = false;
    bool damageText = false;
};

Decoded readDecoded(const std::string& path, bool keepLines) {
    Decoded d;
    std::ifstream f(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    uint64_t ticks;
    std::string label;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const char* s = text.data() + at;
        const size_t n = end - at;
        if (parseEntryLine(s, n, ticks, label)) {
            const bool ahead = n >= 6 && std::memcmp(s + n - 6, "ahead!", 6) == 0;
            if (!ahead) {
                d.keys.push_back({ticks, labelId(label)});
                if (keepLines) d.lines.emplace_back(s, n);
            }
        } else if (n == 50 && std::memcmp(s, "History Buffer end successfully detected, EXITING!", 50) == 0) {
            d.endDetected = true;
        } else if (std::string(s, n).find("orrupt") != std::string::npos) {
            d.damageText = true;
        }
        at = end + 1;
    }
    return d;
}

// A finished run: how it ended and how long it took.
struct RunEnd {
    enum class Kind { Exited, Signal, Timeout, NotStarted } kind = Kind::NotStarted;
    int code = 0;  // exit status (-1: status 0 with a sanitizer report), or signal
    double seconds = 0;
    bool bad() const { return kind != Kind::Exited || code != 0; }
    std::string text() const {
        switch (kind) {
        case Kind::Exited: return code < 0 ? "a sanitizer report" : "status " + std::to_string(code);
        case Kind::Signal: return std::string("signal ") + strsignal(code);
        case Kind::Timeout: return "no end within " + std::to_string(TIMEOUT_SECONDS) + " s (killed)";
        case Kind::NotStarted: break;
        }
        return "not started";
    }
};

// Runs the program with standard output and standard error to files, ending it after the
// timeout. SIGCHLD stays blocked in this process so that its arrival can be waited for.
RunEnd runWithTimeout(const std::string& dir, const std::vector<std::string>& args, const std::string& outPath,
                      const std::string& errPath) {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const std::string program = bench::quarnelBin();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        sigprocmask(SIG_UNBLOCK, &chld, nullptr);
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunEnd r;
    if (pid < 0) return r;
    const auto deadline = start + std::chrono::seconds(TIMEOUT_SECONDS);
    int st = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &st, WNOHANG);
        if (got == pid) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.kind = RunEnd::Kind::Timeout;
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return r;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        sigtimedwait(&chld, nullptr, &ts);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(st)) {
        r.kind = RunEnd::Kind::Exited;
        r.code = WEXITSTATUS(st);
    } else {
        r.kind = RunEnd::Kind::Signal;
        r.code = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
    return r;
}

std::string readText(const std::string& path, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (s.size() > limit) s.resize(limit);
    return s;
}

// A ring: the dump's words, its decode options, where its entry area lies and its entries in the
// order the walk meets them (oldest first).
struct Ring {
    std::string name;
    std::vector<uint32_t> words;
    std::vector<std::string> options;
    uint32_t areaEnd = 0;  // currOffset, or wrapOffset of a wrapped ring
    uint32_t flagAt = 0;   // currOffset
    std::vector<Entry> entries;
    std::vector<uint32_t> byPos;  // entry indexes sorted by position
    std::unordered_map<Key, int, KeyHash> clean;
    std::vector<std::string> cleanLines;

    uint32_t damageable() const { return flagAt < areaEnd ? areaEnd - 1 : areaEnd; }
    // The i-th word of the entry area that damage may touch: every one but the validity flag.
    uint32_t areaWord(uint64_t i) const { return static_cast<uint32_t>(i < flagAt ? i : i + 1); }
    // The entry that holds word `w`, or -1.
    int entryAt(uint32_t w) const {
        auto it = std::upper_bound(byPos.begin(), byPos.end(), w,
                                   [&](uint32_t v, uint32_t idx) { return v < entries[idx].pos; });
        if (it == byPos.begin()) return -1;
        const Entry& e = entries[*(it - 1)];
        return w < e.pos + e.len ? static_cast<int>(*(it - 1)) : -1;
    }
};

// The entries of a ring that never wrapped, walked by their lengths from word 0 to the flag.
bool walkFlat(const std::vector<uint32_t>& w, std::vector<Entry>& out) {
    const uint32_t si = static_cast<uint32_t>(w.size()) - SI_WORDS;
    const uint32_t curr = w[si + SI_CURR_OFFSET];
    for (uint32_t p = 0; p < curr;) {
        if (w[p] != MARKER) return false;
        const uint32_t len = entryLength(w, p, curr);
        if (len < 5 || len > curr - p) return false;
        out.push_back({p, len, (static_cast<uint64_t>(w[p + 3]) << 32) | w[p + 2], static_cast<uint16_t>(w[p + 1])});
        p += len;
    }
    return w[curr] == VALIDITY;
}

// The same entries as a ring that wrapped: entries [split, n) are the newest and start the ring,
// the validity flag follows them, then what is left of an overwritten older entry (the words of
// the first entry after its marker and EntryId stand in for it), then the oldest entries
// [0, split) up to wrapOffset, and a few words of no meaning before the State Info.
std::vector<uint32_t> wrapRing(const std::vector<uint32_t>& flat, const std::vector<Entry>& entries, size_t split,
                               std::vector<Entry>& placed) {
    std::vector<uint32_t> w;
    std::vector<Entry> newest, oldest;
    for (size_t i = split; i < entries.size(); ++i) {
        Entry e = entries[i];
        e.pos = static_cast<uint32_t>(w.size());
        w.insert(w.end(), flat.begin() + entries[i].pos, flat.begin() + entries[i].pos + entries[i].len);
        newest.push_back(e);
    }
    const uint32_t curr = static_cast<uint32_t>(w.size());
    w.push_back(VALIDITY);
    w.insert(w.end(), flat.begin() + entries[0].pos + 2, flat.begin() + entries[0].pos + entries[0].len);
    for (size_t i = 0; i < split; ++i) {
        Entry e = entries[i];
        e.pos = static_cast<uint32_t>(w.size());
        w.insert(w.end(), flat.begin() + entries[i].pos, flat.begin() + entries[i].pos + entries[i].len);
        oldest.push_back(e);
    }
    const uint32_t wrap = static_cast<uint32_t>(w.size());
    w.insert(w.end(), 8, 0);
    std::vector<uint32_t> si(flat.end() - SI_WORDS, flat.end());
    si[SI_CURR_OFFSET] = curr;
    si[SI_WRAP_OFFSET] = wrap;
    w.insert(w.end(), si.begin(), si.end());
    placed = oldest;
    placed.insert(placed.end(), newest.begin(), newest.end());
    return w;
}

// Decodes the clean ring and names each of its entries by the line it prints; false, with the
// reason, when the decode does not show exactly the walked entries up to the buffer's normal end.
bool nameEntries(const std::string& dir, Ring& r, const std::vector<Entry>* sameAs, std::string& why) {
    const std::string file = dir + "/clean.bin";
    bench::writeFile(file, qt::toBinary(r.words));
    std::vector<std::string> args{"-b", file, "-g"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const RunEnd e = runWithTimeout(dir, args, dir + "/clean.txt", dir + "/clean.err");
    const Decoded d = readDecoded(dir + "/clean.txt", true);
    if (e.bad()) {
        why = "the clean ring's decode ended with " + e.text();
        return false;
    }
    if (!d.endDetected || d.damageText) {
        why = "the clean ring did not decode cleanly to its normal end (see " + dir + "/clean.txt)";
        return false;
    }
    if (d.keys.size() != r.entries.size()) {
        why = "the clean decode shows " + std::to_string(d.keys.size()) + " entries, the walk found " +
              std::to_string(r.entries.size());
        return false;
    }
    for (size_t i = 0; i < r.entries.size(); ++i) {
        if (d.keys[i].ticks != r.entries[i].ticks) {
            why = "entry " + std::to_string(i) + " has other ticks in the decode";
            return false;
        }
        r.entries[i].label = d.keys[i].label;
        if (sameAs && (*sameAs)[i].label != r.entries[i].label) {
            why = "entry " + std::to_string(i) + " is named otherwise than in the ring that never wrapped";
            return false;
        }
        ++r.clean[d.keys[i]];
    }
    r.cleanLines = d.lines;
    r.byPos.resize(r.entries.size());
    for (size_t i = 0; i < r.byPos.size(); ++i) r.byPos[i] = static_cast<uint32_t>(i);
    std::sort(r.byPos.begin(), r.byPos.end(), [&](uint32_t a, uint32_t b) { return r.entries[a].pos < r.entries[b].pos; });
    unlink(file.c_str());
    unlink((dir + "/clean.txt").c_str());
    unlink((dir + "/clean.err").c_str());
    return true;
}

const char* const kKindNames[] = {"words", "zeros", "ones", "bits"};
const char* const kKindTexts[] = {"1-10 random words", "16-4096 words zeroed", "16-4096 words 0xFFFFFFFF",
                                  "1-10 bit flips"};
constexpr int NKINDS = 4;

// One damaged copy of a ring and a text that says where the damage lies.
std::vector<uint32_t> damage(const Ring& r, int kind, uint64_t seed, std::string& where) {
    Rng rng{seed};
    std::vector<uint32_t> w = r.words;
    const uint32_t n = r.damageable();
    char buf[96];
    if (kind == 0 || kind == 3) {
        const int count = 1 + static_cast<int>(rng.below(10));
        for (int i = 0; i < count; ++i) {
            const uint32_t at = r.areaWord(rng.below(n));
            if (kind == 0) {
                const uint32_t v = static_cast<uint32_t>(rng.next());
                std::snprintf(buf, sizeof buf, "%s%u=0x%08x", i ? " " : "", at, v);
                w[at] = v;
            } else {
                const int bit = static_cast<int>(rng.below(32));
                std::snprintf(buf, sizeof buf, "%s%u^bit%d", i ? " " : "", at, bit);
                w[at] ^= 1u << bit;
            }
            where += buf;
        }
        return w;
    }
    // Stretch lengths spread evenly over their logarithm, so that short ones are as well tried.
    const uint32_t len = static_cast<uint32_t>(std::lround(16.0 * std::pow(256.0, rng.unit())));
    const uint64_t first = rng.below(n);
    const uint64_t last = std::min<uint64_t>(first + len, n);
    for (uint64_t i = first; i < last; ++i) w[r.areaWord(i)] = kind == 1 ? 0 : 0xFFFFFFFFu;
    std::snprintf(buf, sizeof buf, "words %u..%u (%u of %u asked)", r.areaWord(first), r.areaWord(last - 1),
                  static_cast<uint32_t>(last - first), len);
    where = buf;
    return w;
}

uint64_t dumpSeed(size_t ring, int kind, long index) {
    Rng rng{0x5E5C0000ull ^ (static_cast<uint64_t>(ring) << 40) ^ (static_cast<uint64_t>(kind) << 32) ^
            static_cast<uint64_t>(index)};
    return rng.next();
}

struct Tally {
    long dumps = 0, intact = 0, recovered = 0, recoveredPlain = 0;
    long lines = 0, falseLines = 0, invented = 0, linesPlain = 0, falsePlain = 0;
    long failed = 0, failedPlain = 0;  // runs with a signal, a timeout or a status other than 0
    double slowest = 0;
    void add(const Tally& t) {
        dumps += t.dumps;
        intact += t.intact;
        recovered += t.recovered;
        recoveredPlain += t.recoveredPlain;
        lines += t.lines;
        falseLines += t.falseLines;
        invented += t.invented;
        linesPlain += t.linesPlain;
        falsePlain += t.falsePlain;
        failed += t.failed;
        failedPlain += t.failedPlain;
        slowest = std::max(slowest, t.slowest);
    }
};

double pct(long a, long b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 100.0; }

void printRow(const std::string& ring, const std::string& kind, const Tally& t) {
    std::printf("%-24s %-6s %6ld %9ld %9.3f %8.4f %8.4f %9.3f %7ld %7ld %7.2f\n", ring.c_str(), kind.c_str(), t.dumps,
                t.intact, pct(t.recovered, t.intact), pct(t.falseLines, t.lines), pct(t.invented, t.lines),
                pct(t.recoveredPlain, t.intact), t.failed, t.failedPlain, t.slowest);
}

std::vector<Ring> buildRings(const std::string& dir) {
    std::vector<Ring> rings;
    struct Source {
        std::string name;
        std::vector<uint32_t> words;
        std::vector<std::string> options;
    };
    const std::string examples = std::string(QUARNEL_SOURCE_DIR) + "/examples/";
    std::vector<Source> sources;
    sources.push_back({"mixed 2 MB", toWords(bench::buildMixed(2000000, bench::Mix::Kinds).bytes), {}});
    sources.push_back({"mixed 256 KB", toWords(bench::buildMixed(256000, bench::Mix::Kinds).bytes), {}});
    {
        std::ifstream f(examples + "hb_firmware.bin", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            std::fprintf(stderr, "cannot read %shb_firmware.bin\n", examples.c_str());
            std::exit(1);
        }
        sources.push_back({"firmware example", toWords(bytes),
                           {"-o", examples + "firmware.elf", "-csv", examples + "PhyTxLog.csv"}});
    }
    for (Source& s : sources) {
        Ring flat;
        flat.name = s.name;
        flat.words = s.words;
        flat.options = s.options;
        if (!walkFlat(flat.words, flat.entries)) {
            std::fprintf(stderr, "%s: the entries do not walk by their lengths to the validity flag\n", s.name.c_str());
            std::exit(1);
        }
        const uint32_t si = static_cast<uint32_t>(flat.words.size()) - SI_WORDS;
        flat.areaEnd = flat.flagAt = flat.words[si + SI_CURR_OFFSET];
        std::string why;
        if (!nameEntries(dir, flat, nullptr, why)) {
            std::fprintf(stderr, "%s: %s\n", s.name.c_str(), why.c_str());
            std::exit(1);
        }
        Ring wrapped;
        wrapped.name = s.name + " wrapped";
        wrapped.options = s.options;
        // A ring that wrapped at 60 % of its entries: the oldest part holds tick syncs of its own.
        wrapped.words = wrapRing(flat.words, flat.entries, flat.entries.size() * 6 / 10, wrapped.entries);
        const uint32_t wsi = static_cast<uint32_t>(wrapped.words.size()) - SI_WORDS;
        wrapped.flagAt = wrapped.words[wsi + SI_CURR_OFFSET];
        wrapped.areaEnd = wrapped.words[wsi + SI_WRAP_OFFSET];
        // The same entries in the order the walk meets them, so the names must match one for one.
        std::vector<Entry> order = flat.entries;
        if (!nameEntries(dir, wrapped, &order, why)) {
            std::fprintf(stderr, "%s: %s\n", wrapped.name.c_str(), why.c_str());
            std::exit(1);
        }
        if (wrapped.cleanLines != flat.cleanLines) {
            std::fprintf(stderr, "%s: its entry lines differ from those of the ring that never wrapped\n",
                         wrapped.name.c_str());
            std::exit(1);
        }
        rings.push_back(std::move(flat));
        rings.push_back(std::move(wrapped));
    }
    return rings;
}

// What one decode of a damaged dump shows against the ring's entries.
struct Compared {
    long recovered = 0, lines = 0, falseLines = 0, invented = 0;
    std::vector<size_t> missed;             // intact entries not shown
    std::vector<std::string> inventedLines;  // the first few
};

Compared compare(const Ring& r, const std::vector<char>& intact, const std::unordered_set<uint64_t>& damagedTicks,
                 const Decoded& d) {
    Compared c;
    std::unordered_set<Key, KeyHash> shown(d.keys.begin(), d.keys.end());
    for (size_t i = 0; i < r.entries.size(); ++i) {
        if (!intact[i]) continue;
        if (shown.count({r.entries[i].ticks, r.entries[i].label}))
            ++c.recovered;
        else
            c.missed.push_back(i);
    }
    c.lines = static_cast<long>(d.keys.size());
    for (size_t i = 0; i < d.keys.size(); ++i) {
        if (r.clean.count(d.keys[i])) continue;
        ++c.falseLines;
        if (damagedTicks.count(d.keys[i].ticks)) continue;
        ++c.invented;
        if (c.inventedLines.size() < 3 && i < d.lines.size()) c.inventedLines.push_back(d.lines[i].substr(0, 160));
    }
    return c;
}

std::string entryText(const Ring& r, size_t i) {
    const Entry& e = r.entries[i];
    char buf[160];
    std::snprintf(buf, sizeof buf, "entry %zu at word %u (%u words, EntryId %u, %s, ticks %016" PRIx64 ")", i, e.pos,
                  e.len, e.id, labelNames[e.label].c_str(), e.ticks);
    return buf;
}

int writeCase(const std::vector<Ring>& rings, const char* ringName, const char* kindName, long index,
              const char* path) {
    for (size_t ri = 0; ri < rings.size(); ++ri) {
        std::string slug = rings[ri].name;
        std::replace(slug.begin(), slug.end(), ' ', '-');
        if (slug != ringName && rings[ri].name != ringName && std::to_string(ri) != ringName) continue;
        if (std::string(kindName) == "clean") {
            bench::writeFile(path, qt::toBinary(rings[ri].words));
            return 0;
        }
        for (int k = 0; k < NKINDS; ++k) {
            if (std::string(kindName) != kKindNames[k]) continue;
            std::string where;
            bench::writeFile(path, qt::toBinary(damage(rings[ri], k, dumpSeed(ri, k, index), where)));
            std::printf("%s, %s, dump %ld: %s\n", rings[ri].name.c_str(), kKindTexts[k], index, where.c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "no ring %s with damage %s (rings 0 to %zu, kinds words zeros ones bits clean)\n", ringName,
                 kindName, rings.size() - 1);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long count = 1000;
    std::string detailsPath;
    const char* write[4] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--details" && i + 1 < argc) {
            detailsPath = argv[++i];
        } else if (a == "--write" && i + 4 < argc) {
            for (int k = 0; k < 4; ++k) write[k] = argv[++i];
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
            count = std::atol(a.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: quarnel_bench_resync [count] [--details FILE] | --write RING KIND INDEX FILE\n");
            return 1;
        }
    }
    // SIGCHLD is waited for, with a timeout, by runWithTimeout.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);

    const std::string dir = bench::makeTempDir("resync");
    std::vector<Ring> rings = buildRings(dir);
    if (write[0]) {
        const int rc = writeCase(rings, write[0], write[1], std::atol(write[2]), write[3]);
        rmdir(dir.c_str());
        return rc;
    }
    std::FILE* details = detailsPath.empty() ? nullptr : std::fopen(detailsPath.c_str(), "w");
    if (!detailsPath.empty() && !details) {
        std::perror(detailsPath.c_str());
        return 1;
    }

    std::printf("Damaged dumps decoded with --resync and without (%s), %ld dumps, entries named by ticks and name\n",
                bench::quarnelBin().c_str(), count);
    for (const Ring& r : rings)
        std::printf("  ring %-24s %8zu words, %6zu entries, entry area words 0..%u, validity flag at %u\n",
                    r.name.c_str(), r.words.size(), r.entries.size(), r.areaEnd - 1, r.flagAt);
    const size_t cells = rings.size() * NKINDS;
    std::vector<Tally> tallies(cells);
    std::vector<std::string> problems;
    const std::string file = dir + "/hb.bin", out = dir + "/out.txt", err = dir + "/err.txt";
    for (size_t ri = 0; ri < rings.size(); ++ri) {
        const Ring& r = rings[ri];
        for (int k = 0; k < NKINDS; ++k) {
            const size_t cell = ri * NKINDS + static_cast<size_t>(k);
            const long dumps = count / static_cast<long>(cells) + (static_cast<long>(cell) < count % static_cast<long>(cells));
            Tally& t = tallies[cell];
            for (long index = 0; index < dumps; ++index) {
                std::string where;
                const std::vector<uint32_t> w = damage(r, k, dumpSeed(ri, k, index), where);
                // Intact: none of the entry's words changed.
                std::vector<char> intact(r.entries.size(), 1);
                std::unordered_set<uint64_t> damagedTicks;
                for (uint32_t p = 0; p < r.areaEnd; ++p) {
                    if (w[p] == r.words[p]) continue;
                    const int e = r.entryAt(p);
                    if (e < 0 || !intact[static_cast<size_t>(e)]) continue;
                    intact[static_cast<size_t>(e)] = 0;
                    const uint32_t at = r.entries[static_cast<size_t>(e)].pos;
                    damagedTicks.insert((static_cast<uint64_t>(w[at + 3]) << 32) | w[at + 2]);
                }
                bench::writeFile(file, qt::toBinary(w));
                long nIntact = 0;
                for (char c : intact) nIntact += c;
                Compared with, without;
                RunEnd ends[2];
                for (int resync = 1; resync >= 0; --resync) {
                    std::vector<std::string> args{"-b", file, "-g"};
                    args.insert(args.end(), r.options.begin(), r.options.end());
                    if (resync) args.push_back("--resync");
                    ends[resync] = runWithTimeout(dir, args, out, err);
                    (resync ? with : without) = compare(r, intact, damagedTicks, readDecoded(out, resync != 0));
                    t.slowest = std::max(t.slowest, ends[resync].seconds);
                    // A sanitizer build may report and still end with status 0.
                    const std::string e = readText(err, 4000);
                    if (!ends[resync].bad() && (e.find("Sanitizer") != std::string::npos ||
                                                e.find("runtime error:") != std::string::npos)) {
                        ends[resync].kind = RunEnd::Kind::Exited;
                        ends[resync].code = -1;
                    }
                    if (ends[resync].bad()) {
                        char head[200];
                        std::snprintf(head, sizeof head, "%s, %s, dump %ld, %s: %s\n", r.name.c_str(), kKindNames[k],
                                      index, resync ? "--resync" : "without --resync", ends[resync].text().c_str());
                        problems.push_back(head + e);
                    }
                }
                ++t.dumps;
                t.intact += nIntact;
                t.recovered += with.recovered;
                t.recoveredPlain += without.recovered;
                t.lines += with.lines;
                t.falseLines += with.falseLines;
                t.invented += with.invented;
                t.linesPlain += without.lines;
                t.falsePlain += without.falseLines;
                t.failed += ends[1].bad();
                t.failedPlain += ends[0].bad();
                if (details && (!with.missed.empty() || with.invented != 0 || ends[1].bad() || ends[0].bad())) {
                    std::fprintf(details, "%s, %s, dump %ld (--write '%s' %s %ld FILE): %s\n", r.name.c_str(),
                                 kKindTexts[k], index, r.name.c_str(), kKindNames[k], index, where.c_str());
                    std::fprintf(details, "  intact %ld, shown with --resync %ld (%s), without %ld (%s)\n", nIntact,
                                 with.recovered, ends[1].text().c_str(), without.recovered, ends[0].text().c_str());
                    for (size_t m = 0; m < with.missed.size() && m < 5; ++m) {
                        const size_t i = with.missed[m];
                        const bool nextDamaged = i + 1 < r.entries.size() && !intact[i + 1];
                        const bool prevDamaged = i > 0 && !intact[i - 1];
                        std::fprintf(details, "  missed %s%s%s\n", entryText(r, i).c_str(),
                                     prevDamaged ? ", the entry before it damaged" : "",
                                     nextDamaged ? ", the entry after it damaged" : "");
                    }
                    if (with.missed.size() > 5) std::fprintf(details, "  ... %zu missed in all\n", with.missed.size());
                    for (const std::string& l : with.inventedLines) std::fprintf(details, "  invented: %s\n", l.c_str());
                }
            }
        }
    }
    unlink(file.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(dir.c_str());

    std::printf("\n%-24s %-6s %6s %9s %9s %8s %8s %9s %7s %7s %7s\n", "ring", "damage", "dumps", "intact", "recov %",
                "false %", "invent %", "plain %", "failed", "f.plain", "max s");
    for (size_t ri = 0; ri < rings.size(); ++ri)
        for (int k = 0; k < NKINDS; ++k) printRow(rings[ri].name, kKindNames[k], tallies[ri * NKINDS + k]);
    std::printf("\nTotals per damage kind\n");
    Tally all;
    for (int k = 0; k < NKINDS; ++k) {
        Tally t;
        for (size_t ri = 0; ri < rings.size(); ++ri) t.add(tallies[ri * NKINDS + k]);
        printRow("all rings", kKindNames[k], t);
        all.add(t);
    }
    std::printf("\nTotals per ring\n");
    for (size_t ri = 0; ri < rings.size(); ++ri) {
        Tally t;
        for (int k = 0; k < NKINDS; ++k) t.add(tallies[ri * NKINDS + k]);
        printRow(rings[ri].name, "all", t);
    }
    printRow("all rings", "all", all);
    std::printf("\nrecov: intact entries shown with --resync; false: lines with --resync claiming an entry the clean "
                "dump does not hold\n(invent: of those, lines that are no damaged entry read as it is); plain: intact "
                "entries shown without --resync\n(its false lines: %.4f %%); failed: runs ended by a signal, the "
                "timeout or a status other than 0; max s: slowest run\n",
                pct(all.falsePlain, all.linesPlain));
    for (size_t i = 0; i < problems.size() && i < 20; ++i) std::printf("\n%s", problems[i].c_str());
    if (problems.size() > 20) std::printf("\n... %zu failed runs in all\n", problems.size());
    if (details) std::fclose(details);
    const bool met = pct(all.recovered, all.intact) >= 99.9 && pct(all.falseLines, all.lines) <= 0.1;
    std::printf("\ntargets (recovered >= 99.9 %%, false <= 0.1 %%): %s; failed runs: %ld with --resync, %ld without\n",
                met ? "met" : "NOT met", all.failed, all.failedPlain);
    return all.failed != 0 ? 1 : 0;
}
