/*
 * Turns entries into 32-bit words and the words into dump files. The entry methods append to one
 * body and return the dump for chaining, while the State Info stays apart in si until build() puts
 * its 61 words after a copy of the body. Fields can thus be set at any time before build(), except
 * that validity() overwrites currOffset unless autoCurrOffset is off.
 */
#include "support/dump_builder.h"

#include <cstdio>
#include <cstring>

namespace qt {

// The + 4 leaves room for the NUL: 3 characters take one word, 4 take two.
std::vector<uint32_t> textWords(const std::string& s) {
    std::vector<uint32_t> out((s.size() + 4) / 4, 0);
    for (size_t i = 0; i < s.size(); ++i)
        out[i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * (i % 4));
    return out;
}

uint32_t loWord(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<uint32_t>(b);
}

// For 2.5 this gives 0x40040000, and loWord gives 0.
uint32_t hiWord(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<uint32_t>(b >> 32);
}

// Fields are masked to their width, samples apart: (1, 2, 3, 4) gives 0x101009, with subframe 3
// cut to 1.
uint32_t tcplTime(uint32_t hyperFrame, uint32_t frame, uint32_t subFrame, uint32_t samples) {
    return (hyperFrame & 3u) | ((frame & 0x3FFu) << 2) | ((subFrame & 1u) << 12) | (samples << 18);
}

// ORs into the words, so they must be zero beforehand. Text beyond `bytes` is dropped, and text
// that fills them has no NUL.
static void putText(std::vector<uint32_t>& w, size_t first, const std::string& s, size_t bytes) {
    for (size_t i = 0; i < s.size() && i < bytes; ++i)
        w[first + i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * (i % 4));
}

std::vector<uint32_t> StateInfo::words() const {
    std::vector<uint32_t> w(61, 0);
    w[0] = dspType;
    w[1] = cpuFrequency;
    w[2] = static_cast<uint32_t>(hbVersion);
    w[3] = maxTraceLength;
    w[4] = magic;
    putText(w, 5, targetSwVersion, 80);
    // The 80 bytes of the version text fill words 5 to 24.
    w[25] = tickSyncValid;
    w[26] = tickSyncTicks;
    w[27] = tickSyncTime;
    w[28] = utcYear;
    w[29] = utcMonth;
    w[30] = utcDay;
    w[31] = utcHour;
    w[32] = utcMinute;
    w[33] = utcSecond;
    w[34] = utcMillisecond;
    w[35] = utcTicksHigh;
    w[36] = utcTicksLow;
    putText(w, 37, sharedObjectName, 80);
    w[57] = sharedObjectOffset;
    w[58] = startOffset;
    w[59] = currOffset;
    w[60] = wrapOffset;
    return w;
}

Dump& Dump::entry(uint16_t id, uint32_t ticksLow, uint32_t ticksHigh, uint32_t param, uint16_t hasData) {
    return words({MARKER, id | (static_cast<uint32_t>(hasData) << 16), ticksLow, ticksHigh, param});
}

Dump& Dump::entryData(uint16_t id, uint32_t ticksLow, uint32_t ticksHigh, uint32_t param,
                      const std::vector<uint32_t>& data, int64_t dataLength) {
    entry(id, ticksLow, ticksHigh, param, 1);
    // The length counts its own word: 3 data words give 4. A length of 0 or more is stored as
    // given, even if it contradicts the data.
    word(dataLength < 0 ? static_cast<uint32_t>(data.size() + 1) : static_cast<uint32_t>(dataLength));
    return words(data);
}

Dump& Dump::tickSync(uint32_t ticksLow, uint32_t ticksHigh, uint32_t tcpl) {
    return entry(9, ticksLow, ticksHigh, tcpl);
}

Dump& Dump::words(const std::vector<uint32_t>& w) {
    body_.insert(body_.end(), w.begin(), w.end());
    return *this;
}

Dump& Dump::validity() {
    // Taken before the flag is appended, so it is the flag's own index.
    if (autoCurrOffset) si.currOffset = pos();
    return word(VALIDITY);
}

Dump& Dump::padTo(uint32_t n) {
    // Grows only; a longer body keeps its words.
    if (body_.size() < n) body_.resize(n, 0);
    return *this;
}

std::vector<uint32_t> Dump::build() const {
    std::vector<uint32_t> w = body_;
    std::vector<uint32_t> s = si.words();
    w.insert(w.end(), s.begin(), s.end());
    return w;
}

std::string Dump::binary() const { return toBinary(build()); }
std::string Dump::ascii() const { return toAscii(build()); }

std::string toBinary(const std::vector<uint32_t>& w) {
    std::string out(w.size() * 4, '\0');
    // Shifts fix the order as low byte first, whatever the host's own.
    for (size_t i = 0; i < w.size(); ++i)
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((w[i] >> (8 * b)) & 0xFF);
    return out;
}

std::string toAscii(const std::vector<uint32_t>& w) {
    std::string out = "1651 1 10000000 0 800\n";
    char line[16];
    for (uint32_t v : w) {
        std::snprintf(line, sizeof line, "0x%08X\n", v);
        out += line;
    }
    return out;
}

}  // namespace qt
