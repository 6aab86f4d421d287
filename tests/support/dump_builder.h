// Builds History Buffer dumps in tests: entries of any kind, a State Info with every field
// settable, and the binary and Code Composer ASCII forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qt {

constexpr uint32_t MARKER = 0xBADEAFFEu;
constexpr uint32_t VALIDITY = 0x004DA300u;
constexpr uint32_t SI_MAGIC = 0xDEADAFFEu;

// Little-endian words of a text, NUL-terminated and padded to whole words.
std::vector<uint32_t> textWords(const std::string& s);
// The two words of a double as the target stores it, low word first.
uint32_t loWord(double d);
uint32_t hiWord(double d);
// Packed radio time of a tick-sync entry.
uint32_t tcplTime(uint32_t hyperFrame, uint32_t frame, uint32_t subFrame, uint32_t samples);

// The 61-word State Info; defaults describe a Kepler DSP, HB version 20.0, UTC 2014-01-30.
struct StateInfo {
    uint32_t dspType = 17;
    uint32_t cpuFrequency = 1228800000u;
    int32_t hbVersion = 200;
    uint32_t maxTraceLength = 256;
    uint32_t magic = SI_MAGIC;
    std::string targetSwVersion = "TEST_SW_1.0";
    uint32_t tickSyncValid = 0, tickSyncTicks = 0, tickSyncTime = 0;
    uint32_t utcYear = 2014, utcMonth = 1, utcDay = 30, utcHour = 15, utcMinute = 35, utcSecond = 26,
             utcMillisecond = 0, utcTicksHigh = 0, utcTicksLow = 0;
    std::string sharedObjectName;
    uint32_t sharedObjectOffset = 0;
    uint32_t startOffset = 0;
    uint32_t currOffset = 0;  // set by Dump::validity() unless given explicitly
    uint32_t wrapOffset = 0;

    std::vector<uint32_t> words() const;
};

class Dump {
public:
    StateInfo si;
    bool autoCurrOffset = true;  // validity() stores its index in si.currOffset

    // Entry without data part: marker, id | hasData<<16, ticks, param.
    Dump& entry(uint16_t id, uint32_t ticksLow, uint32_t ticksHigh = 0, uint32_t param = 0,
                uint16_t hasData = 0);
    // Entry with data part: hasData 1, dataLength = data.size() + 1 unless given.
    Dump& entryData(uint16_t id, uint32_t ticksLow, uint32_t ticksHigh, uint32_t param,
                    const std::vector<uint32_t>& data, int64_t dataLength = -1);
    // Tick-sync entry (EntryId 9).
    Dump& tickSync(uint32_t ticksLow, uint32_t ticksHigh, uint32_t tcpl);
    Dump& words(const std::vector<uint32_t>& w);
    Dump& word(uint32_t w) { return words({w}); }
    // The validity flag after the newest entry.
    Dump& validity();
    // Zero words up to index `n` (exclusive).
    Dump& padTo(uint32_t n);

    uint32_t pos() const { return static_cast<uint32_t>(body_.size()); }
    std::vector<uint32_t>& body() { return body_; }

    // Body followed by the State Info.
    std::vector<uint32_t> build() const;
    std::string binary() const;
    std::string ascii() const;

private:
    std::vector<uint32_t> body_;
};

std::string toBinary(const std::vector<uint32_t>& w);
// Code Composer ASCII: a header line, then one "0x%08X" word per line.
std::string toAscii(const std::vector<uint32_t>& w);

}  // namespace qt
