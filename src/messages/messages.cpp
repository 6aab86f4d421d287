// Message entries: received and sent messages, latency points, message differences.
//
// All three are entries with a data part (word 5 dataLength, counting itself; data words from
// word 6 on):
//   EntryIds 3/4 (received/sent): param is an address; data words 0-3 are the 16-byte message
//     header, the low 16 bits of data word 0 the message identifier; the payload follows from
//     data word 4 (byte 40 of the entry), 4 x (dataLength - 1) - 16 bytes.
//   EntryId 26, and 5 with param 4101/4102 (latency point): data word 0 holds the identifier in
//     bits 0-15, frame 16-25, subframe 26-29, direction 30 (1 DL), 31 sent (1) / received (0).
//   EntryId 27 (difference): data word 0 the identifier (32 bits), data word 1 microseconds (signed).
#include "messages/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SS_DumpStruct/DumpStruct.h"
#include "base/writer.h"
#include "core/globals.h"
#include "messages/catalogue.h"
#include "timebase/timebase.h"

namespace {

constexpr uint32_t MSG_RCVD = 3;
constexpr uint32_t MSG_LATENCY = 26;
constexpr uint32_t MAX_MSG_POINT_LENGTH = 60;  // latency points and differences
constexpr uint32_t HEADER_WORDS = 4;           // message header in front of the payload
constexpr uint64_t PAYLOAD_BYTE = (6 + HEADER_WORDS) * 4;  // payload offset from the marker

// wired through the decoding context by the core rewiring
Writer g_dumpErrors(2, 0);
DumpStruct::Dumper g_dumper(g_dumpErrors);

// Length of the data part as the entry declares it; 0 without one.
uint32_t declaredLength(const SEntry& e) { return e.hasData() ? e.dataLength() : 0; }

// The PHY file-transfer messages carry a text after their header instead of a structure.
bool isPhyTextMsg(uint32_t id) { return g_SCType == 1 && (id == 2690 || id == 2692); }

// Prints the text that starts at the payload up to its NUL; it never runs past the entry's
// declared end or the end of the loaded dump.
void printPayloadText(const SEntry& e, uint32_t len) {
    const uint64_t entryEnd = (static_cast<uint64_t>(len) + 5) * 4;
    if (entryEnd <= PAYLOAD_BYTE) return;
    uint64_t avail = 0;
    const uint8_t* p = e.img->bytes(static_cast<uint64_t>(e.pos) * 4 + PAYLOAD_BYTE, &avail);
    if (p == nullptr) return;
    if (avail > entryEnd - PAYLOAD_BYTE) avail = entryEnd - PAYLOAD_BYTE;
    const void* nul = memchr(p, 0, avail);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : avail;
    fwrite(p, 1, n, stdout);
}

}  // namespace

uint32_t printMsg(const SEntry& e, const char* imagePath) {
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    printf("%s address: 0x%08x ", e.entryId() == MSG_RCVD ? "MsgRcvd" : "MsgSent", e.param());
    const uint32_t len = declaredLength(e);
    if (len == 0) {
        putchar('\n');
        return 5;
    }

    const uint32_t id = e.data(0) & 0xFFFFu;
    const char* name = nullptr;
    const char* structName = nullptr;
    getMsgStrings(id, &name, &structName);
    printf("%s data: ", name);

    if (isPhyTextMsg(id)) {
        printf("%08x %08x %08x ", e.data(0), e.data(1), e.data(2));
        printPayloadText(e, len);
    } else {
        printDataWords(e, static_cast<uint64_t>(len) - 1);
    }
    putchar('\n');

    const uint64_t payloadLen = (static_cast<uint64_t>(len) - 1) * 4;
    if (imagePath != nullptr && structName[0] != '\0' && payloadLen > 16 && !cmd.noStructDump) {
        // The dumper reads raw bytes, so hand it only what the dump really holds.
        uint64_t avail = 0;
        const uint8_t* payload =
            e.img->bytes(static_cast<uint64_t>(e.pos) * 4 + PAYLOAD_BYTE, &avail);
        uint64_t n = payloadLen - 16;
        if (n > avail) n = avail;
        if (n > UINT32_MAX) n = UINT32_MAX;
        if (payload != nullptr && n > 0) {
            Writer text;
            const int rc = g_dumper.dump(text, payload, structName, imagePath, static_cast<unsigned int>(n));
            const std::string dumped = text.str();
            fwrite(dumped.data(), 1, dumped.size(), stdout);
            if (rc == -1) exit(1);
        }
    }
    return entryWords(len);
}

// Latency points and differences share the length rule: above 60 the entry counts as one
// without data. The dump itself is never changed; only this decoder's view of it.
static uint32_t checkedPointLength(const SEntry& e) {
    uint32_t len = declaredLength(e);
    if (len > MAX_MSG_POINT_LENGTH) {
        printf("Illegal Data length: %d, will use length 0\n", static_cast<int>(len));
        len = 0;
    }
    return len;
}

uint32_t printMsgLatencyPoint(const SEntry& e) {
    const uint32_t len = checkedPointLength(e);
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    fputs(e.entryId() == MSG_LATENCY ? "MsgLatencyPoint: " : "Invalid ", stdout);
    if (len == 0) {
        putchar('\n');
        return 5;
    }
    const uint32_t w = e.data(0);
    const uint32_t id = w & 0xFFFFu;
    const char* name = nullptr;
    getMsgStrings(id, &name, nullptr);
    printf("0x%X %s frame:%u  subframe:%u  direction:%s  message: %s\n", id, name,
           (w >> 16) & 0x3FFu, (w >> 26) & 0xFu, (w >> 30) & 1u ? "DL" : "UL",
           (w >> 31) ? "sent" : "received ");
    return len + 5;
}

uint32_t printMsgDifference(const SEntry& e) {
    const uint32_t len = checkedPointLength(e);
    calcPrintTime(e.ticksLow(), e.ticksHigh());
    fputs("MsgDifference: ", stdout);
    if (len == 0) {
        putchar('\n');
        return 5;
    }
    const uint32_t id = e.data(0);
    const char* name = nullptr;
    getMsgStrings(id, &name, nullptr);
    printf("0x%X %s microSecDiff:%d \n", id, name, static_cast<int32_t>(e.data(1)));
    return len + 5;
}
