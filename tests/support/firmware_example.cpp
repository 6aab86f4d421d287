// Recipe of examples/hb_firmware.bin. It replays main() of examples/firmware/phy_app.c: the same
// entries in the same order with the same values, as hb.c would write them, at tick values of
// its own choosing (the target's timer is not simulated). Addresses of format strings, texts,
// tasks and queues come from the symbol table of the built image, message payloads and dumped
// data are the bytes of the image's initialised globals, so that a debugger reading the image
// shows the same values as the decoded dump.
#include "support/firmware_example.h"

#include <cstring>
#include <map>

#include "support/dump_builder.h"
#include "support/image_fixtures.h"

namespace qt {

std::vector<std::string> firmwareBuildCommand(const std::string& sources, const std::string& out) {
    return {"arm-none-eabi-gcc", "@firmware.rsp", "-fdebug-prefix-map=" + sources + "=/quarnel/examples/firmware",
            "-o", out};
}

namespace {

// ELF32 little-endian, as far as the recipe reads it: section headers (e_shoff @32,
// e_shentsize @46, e_shnum @48; sh_type @4, sh_flags @8, sh_addr @12, sh_offset @16, sh_size @20,
// sh_link @24) and the symbol table (16-byte symbols: st_name @0, st_value @4, st_size @8).
class Elf {
public:
    explicit Elf(const std::string& bytes) : f_(bytes) {
        const uint32_t shoff = le32(f_, 32);
        const uint16_t size = le16(f_, 46), count = le16(f_, 48);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t h = shoff + static_cast<size_t>(size) * i;
            sections_.push_back({le32(f_, h + 4), le32(f_, h + 8), le32(f_, h + 12), le32(f_, h + 16),
                                 le32(f_, h + 20), le32(f_, h + 24)});
        }
        for (const Section& s : sections_) {
            if (s.type != 2 || s.link >= sections_.size()) continue;  // SHT_SYMTAB
            const Section& names = sections_[s.link];
            for (uint32_t at = 0; at + 16 <= s.size; at += 16) {
                const size_t sym = s.offset + at;
                const size_t name = names.offset + le32(f_, sym);
                if (name >= f_.size()) continue;
                symbols_[std::string(f_.c_str() + name)] = {le32(f_, sym + 4), le32(f_, sym + 8)};
            }
        }
    }

    struct Symbol {
        uint32_t value = 0, size = 0;
    };
    // A symbol by name; records the name when the image has no such symbol.
    Symbol symbol(const std::string& name) {
        auto it = symbols_.find(name);
        if (it != symbols_.end()) return it->second;
        missing += name + " ";
        return {};
    }
    uint32_t address(const std::string& name) { return symbol(name).value; }

    // The initialised bytes of a global, from the allocated section that holds them.
    std::string bytesOf(const std::string& name) {
        const Symbol s = symbol(name);
        for (const Section& sec : sections_) {
            if (sec.type != 1 || !(sec.flags & 2) || s.value < sec.addr || s.value - sec.addr > sec.size ||
                s.size > sec.size - (s.value - sec.addr))  // SHT_PROGBITS, SHF_ALLOC
                continue;
            return f_.substr(sec.offset + (s.value - sec.addr), s.size);
        }
        missing += name + "(bytes) ";
        return "";
    }

    std::string missing;

private:
    struct Section {
        uint32_t type, flags, addr, offset, size, link;
    };
    const std::string& f_;
    std::vector<Section> sections_;
    std::map<std::string, Symbol> symbols_;
};

// Little-endian words of a byte string, the last one padded with zeros.
std::vector<uint32_t> wordsOf(const std::string& bytes) {
    std::vector<uint32_t> w((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        w[i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
    return w;
}

// The hb.c writer's entries, timed in microseconds from the first tick synchronisation.
class Run {
public:
    // 245.76 ticks per microsecond; the counter's high word is 1 throughout.
    static constexpr uint64_t T0 = 0x123450000ull;
    static constexpr uint32_t TICKS_PER_100_US = 24576;
    static uint64_t ticksAt(uint64_t us) { return T0 + us * TICKS_PER_100_US / 100; }

    Dump d;
    uint64_t now = 0;

    Run& at(uint64_t us) {
        now = us;
        return *this;
    }
    uint32_t lo() const { return static_cast<uint32_t>(ticksAt(now)); }
    uint32_t hi() const { return static_cast<uint32_t>(ticksAt(now) >> 32); }

    // hb_entry(): no data part when there are no data words.
    void entry(uint16_t id, uint32_t param, const std::vector<uint32_t>& data = {}) {
        if (data.empty()) d.entry(id, lo(), hi(), param);
        else d.entryData(id, lo(), hi(), param, data);
    }
    void tickSync(uint32_t frame) { d.tickSync(lo(), hi(), tcplTime(1, frame, 0, 0)); }
    // hb_formatted(): the format's address, then the argument words; param counts the '%' signs.
    void formatted(uint32_t fmt, uint32_t elements, std::vector<uint32_t> args) {
        args.insert(args.begin(), fmt);
        entry(19, elements, args);
    }
    // hb_large_data(): the identifier and always 20 argument words.
    void largeData(uint16_t id, uint32_t fmt, uint32_t ident, std::vector<uint32_t> args) {
        args.resize(20, 0);
        args.insert(args.begin(), ident);
        entry(id, fmt, args);
    }
    // hb_message(): the 16-byte header, then the payload.
    void message(uint16_t id, uint32_t queue, uint16_t msgId, const std::string& payload, uint32_t from,
                 uint32_t to, uint32_t seq) {
        std::vector<uint32_t> w = {msgId | static_cast<uint32_t>(payload.size()) << 16, from, to, seq};
        const std::vector<uint32_t> p = wordsOf(payload);
        w.insert(w.end(), p.begin(), p.end());
        entry(id, queue, w);
    }
    // hb_event(): length, value count and severity in word 5, the file name's word count in the
    // top byte of word 6, then file name, values and text.
    void event(uint8_t severity, const std::string& file, uint32_t line, const std::string& text,
               const std::vector<uint32_t>& values) {
        const std::vector<uint32_t> f = textWords(file), t = textWords(text);
        const uint32_t length = static_cast<uint32_t>(2 + f.size() + values.size() + t.size());
        d.entry(8, lo(), hi(), line, 1);
        d.words({length | static_cast<uint32_t>(values.size()) << 16 | static_cast<uint32_t>(severity) << 24,
                 static_cast<uint32_t>(f.size()) << 24});
        d.words(f).words(values).words(t);
    }
    // hb_log_event(): no data part, the values follow the header.
    void logEvent(uint16_t logId, const std::vector<uint32_t>& values) {
        d.entry(25, lo(), hi(), logId);
        d.words(values);
    }
};

constexpr uint32_t CELL_1 = 1;
constexpr uint32_t CELL_CTRL_ADDR = 0x00010001, PHY_ADDR = 0x00020001;
constexpr uint16_t PHY_PRACH_SETUP_REQ_MSG = 8751, PHY_PRACH_SETUP_RESP_MSG = 8752,
                   PHY_DL_CELL_RECONFIGURATION_REQ_MSG = 8753, PHY_SRS_CELL_MEAS_IND_MSG = 8632;
constexpr uint32_t FAR_TEXT_SIZE = 32;  // g_farTexts: IDLE, CONFIGURING, ACTIVE, the late-job format

uint32_t lo64(double d) { return loWord(d); }
uint32_t hi64(double d) { return hiWord(d); }
uint32_t lo64(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi64(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

}  // namespace

std::string firmwareDump(const std::string& elfBytes, std::string* error) {
    Elf elf(elfBytes);
    auto a = [&](const char* name) { return elf.address(name); };
    const uint32_t far = a("g_farTexts");
    const uint32_t stateIdle = far, stateConfiguring = far + FAR_TEXT_SIZE, stateActive = far + 2 * FAR_TEXT_SIZE,
                   jobLateFormat = far + 3 * FAR_TEXT_SIZE;
    const uint32_t queuePhy = a("g_queuePhy"), queueCellCtrl = a("g_queueCellCtrl");
    const uint32_t taskCellControl = a("taskCellControl"), taskDlScheduler = a("taskDlScheduler"),
                   taskUlReceiver = a("taskUlReceiver");
    const uint32_t hbRing = a("g_hbRing");

    Run r;
    r.d.si.dspType = 18;  // an ARM core: the tick frequency is the State Info's
    r.d.si.cpuFrequency = 245760000;
    r.d.si.targetSwVersion = "LTE_PHY_FW_EXAMPLE_2.1";
    r.d.si.utcYear = 2026, r.d.si.utcMonth = 12, r.d.si.utcDay = 14, r.d.si.utcHour = 6;
    r.d.si.utcMinute = 45, r.d.si.utcSecond = 12, r.d.si.utcMillisecond = 250;
    r.d.si.utcTicksHigh = static_cast<uint32_t>(Run::T0 >> 32), r.d.si.utcTicksLow = static_cast<uint32_t>(Run::T0);

    // Frame 100: the cell controller configures the cell.
    r.at(0).tickSync(100);
    r.at(12).entry(1, taskCellControl);
    r.at(31).message(3, queuePhy, PHY_DL_CELL_RECONFIGURATION_REQ_MSG, elf.bytesOf("g_dlCellReconfigurationReq"),
                     CELL_CTRL_ADDR, PHY_ADDR, 1);
    r.at(64).formatted(a("fmt_cellConfig"), 6, {CELL_1, 301, 1850, 100, lo64(18.5), hi64(18.5), 3});
    r.at(85).largeData(28, a("ldv_cellState"), 0x100, {CELL_1, stateIdle, stateConfiguring});
    r.at(120).message(3, queuePhy, PHY_PRACH_SETUP_REQ_MSG, elf.bytesOf("g_prachSetupReq"), CELL_CTRL_ADDR,
                      PHY_ADDR, 2);
    r.at(152).largeData(21, a("lds_taskStarted"), 0x101, {a("s_taskDlScheduler"), 1, 8192});
    r.at(180).message(4, queueCellCtrl, PHY_PRACH_SETUP_RESP_MSG, elf.bytesOf("g_prachSetupResp"), PHY_ADDR,
                      CELL_CTRL_ADDR, 3);
    r.at(198).entry(26, 0, {PHY_PRACH_SETUP_RESP_MSG | 100u << 16 | 1u << 30 | 1u << 31});
    r.at(205).entry(27, 0, {PHY_PRACH_SETUP_REQ_MSG, 60});
    r.at(260).largeData(28, a("ldv_cellState"), 0x102, {CELL_1, stateConfiguring, stateActive});
    r.at(301).entry(6, CELL_1, textWords("cell 1 up, 2 antennas"));
    r.at(415).entry(2, taskCellControl);

    // Frame 101: downlink scheduling.
    r.at(10000).tickSync(101);
    r.at(10011).entry(10, taskDlScheduler, {0x11, taskUlReceiver});
    r.at(10025).message(3, queueCellCtrl, PHY_PRACH_SETUP_RESP_MSG, elf.bytesOf("g_prachSetupResp"), PHY_ADDR,
                        CELL_CTRL_ADDR, 3);
    r.at(10040).entry(5, 1, {CELL_1, queuePhy, 101, 0});
    r.at(10072).formatted(a("fmt_ueAdmit"), 6, {0x4A, 0x4A, 3, static_cast<uint32_t>(-17), 010, 'D'});
    r.at(10103).logEvent(1, {CELL_1, 50, 7});
    r.at(10130).entry(12, a("g_pbchSymbols"), wordsOf(elf.bytesOf("g_pbchSymbols")));
    r.at(10166).entry(5, 112, {0xDEADBEEF, 0, 0x1234});
    r.at(10201).largeData(22, a("ldi_scheduled"), 0x200, {a("s_taskDlScheduler"), 4, 5});
    r.at(10245).formatted(a("fmt_throughput"), 6,
                          {148000, 51000, lo64(uint64_t{6000000000}), hi64(uint64_t{6000000000}), lo64(73.25),
                           hi64(73.25)});
    r.at(10280).message(4, queuePhy, PHY_PRACH_SETUP_REQ_MSG, elf.bytesOf("g_prachSetupReq"), CELL_CTRL_ADDR,
                        PHY_ADDR, 5);

    // Frame 102: uplink reception and measurements.
    r.at(20000).tickSync(102);
    r.at(20009).entry(10, taskUlReceiver, {0x12, taskDlScheduler});
    r.at(20017).message(3, queuePhy, PHY_PRACH_SETUP_REQ_MSG, elf.bytesOf("g_prachSetupReq"), CELL_CTRL_ADDR,
                        PHY_ADDR, 5);
    r.at(20025).largeData(21, a("lds_taskStarted"), 0x103, {a("s_taskUlReceiver"), 1, 4096});
    r.at(20050).message(4, queueCellCtrl, PHY_SRS_CELL_MEAS_IND_MSG, elf.bytesOf("g_srsCellMeasInd"), PHY_ADDR,
                        CELL_CTRL_ADDR, 4);
    {
        std::vector<uint32_t> w;
        for (double v : {21.375, 112.5, -0.75, 0.001953125, -118.0, 2.5e-3, 1.0}) w.insert(w.end(), {lo64(v), hi64(v)});
        r.at(20093).formatted(a("fmt_radio"), 7, w);
    }
    r.at(20131).entry(33, 0, {a("rad_rssiAnt0"), static_cast<uint32_t>(-87)});
    r.at(20150).entry(33, 0, {a("rad_rssiAnt1"), static_cast<uint32_t>(-91)});
    r.at(20204).largeData(29, a("lde_decodeFailed"), 0x300, {0x4B, a("s_crcMismatch"), 0xC0FFEE42});
    r.at(20240).event(3, "phy_app.c", FIRMWARE_EVENT_LINE, "PUSCH decode failure", {0x4B, 3});
    r.at(20282).logEvent(2, {5, 1});

    // Frame 103: statistics and the rest of the trace kinds.
    r.at(30000).tickSync(103);
    r.at(30012).entry(11, a("g_cqiHistogram"), wordsOf(elf.bytesOf("g_cqiHistogram")));
    r.at(30060).formatted(a("fmt_buffers"), 5, {queuePhy, 6, 42, 6, 7, 4, 0xBEEF, 0755});
    r.at(30101).largeData(30, jobLateFormat, 0x301, {a("s_jobPdschEncode"), 37, 4});
    r.at(30150).logEvent(3, {});
    r.at(30203).entry(13, a("s_frameTimer"));
    r.at(30250).entry(15, 7, {0xA5A5, 0x5A5A});
    r.at(30302).formatted(a("fmt_wide"), 6,
                          {lo64(static_cast<uint64_t>(-5000000000ll)), hi64(static_cast<uint64_t>(-5000000000ll)),
                           static_cast<uint32_t>(-64), lo64(uint64_t{0x123456789A}), hi64(uint64_t{0x123456789A}),
                           lo64(0.5), hi64(0.5), static_cast<uint32_t>(-3), 0xF3});
    r.at(30400).largeData(31, a("ldn_antenna"), 0x302, {1, a("s_calibrated"), 2, 5});
    r.at(30452).largeData(32, a("ldd_queues"), 0x303, {a("s_queueDl"), a("s_queueUl"), a("s_queueCtrl"), 3});

    // Frame 104: monitors, a trace reset and the freeze for the dump.
    r.at(40000).tickSync(104);
    r.at(40010).entry(23, a("s_ttiMonitor"), {998, 1003, 1000});
    r.at(40050).entry(18, a("g_traceConfig"), wordsOf(elf.bytesOf("g_traceConfig")));
    r.at(40100).entry(16, hbRing, {1});

    // Frame 105.
    r.at(50000).tickSync(105);
    r.at(50020).entry(17, hbRing, {0});
    r.at(50061).entry(2, taskUlReceiver);
    r.d.validity();

    if (!elf.missing.empty()) {
        if (error) *error = "the image lacks " + elf.missing;
        return "";
    }
    return r.d.binary();
}

uint32_t firmwareSymbol(const std::string& elf, const std::string& name) { return Elf(elf).address(name); }

}  // namespace qt
