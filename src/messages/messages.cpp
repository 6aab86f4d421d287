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

#include "SS_DumpStruct/DumpStruct.h"
#include "core/context.h"
#include "entries/simple.h"
#include "messages/catalogue.h"
#include "timebase/timebase.h"

namespace {

constexpr uint32_t MSG_RCVD = 3;
constexpr uint32_t MSG_LATENCY = 26;
constexpr uint32_t MAX_MSG_POINT_LENGTH = 60;  // latency points and differences
constexpr uint32_t HEADER_WORDS = 4;           // message header in front of the payload
constexpr uint64_t PAYLOAD_BYTE = (6 + HEADER_WORDS) * 4;  // payload offset from the marker

// Length of the data part as the entry declares it; 0 without one.
uint32_t declaredLength(const SEntry& e) { return e.hasData() ? e.dataLength() : 0; }

// The PHY file-transfer messages carry a text after their header instead of a structure.
bool isPhyTextMsg(const DumpContext& ctx, uint32_t id) { return ctx.isPHY() && (id == 2690 || id == 2692); }

// Prints the text that starts at the payload up to its NUL, the entry's end or the end of the
// loaded dump.
void printPayloadText(Writer& out, const SEntry& e) {
    size_t n = 0;
    const char* text = e.textAt(PAYLOAD_BYTE, UINT64_MAX, &n);
    out.write(text, n);
}

}  // namespace

Step printMsg(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    const char* imagePath = ctx.target.imagePath;
    ctx.time.stamp(e);
    ctx.out.printf("%s address: 0x%08x ", e.entryId() == MSG_RCVD ? "MsgRcvd" : "MsgSent", e.param());
    const uint32_t len = declaredLength(e);
    if (len == 0) {
        ctx.out.put('\n');
        return Step::consumed(5);
    }

    const uint32_t id = e.data(0) & 0xFFFFu;
    const char* name = nullptr;
    const char* structName = nullptr;
    MsgNameBuf unknown;
    getMsgStrings(id, ctx.isPHY(), unknown, &name, &structName);
    ctx.out.printf("%s data: ", name);

    if (isPhyTextMsg(ctx, id)) {
        ctx.out.printf("%08x %08x %08x ", e.data(0), e.data(1), e.data(2));
        printPayloadText(ctx.out, e);
    } else {
        printDataWords(ctx.out, e, static_cast<uint64_t>(len) - 1);
    }
    ctx.out.put('\n');

    const uint64_t payloadLen = (static_cast<uint64_t>(len) - 1) * 4;
    if (imagePath != nullptr && structName[0] != '\0' && payloadLen > 16 && !ctx.opt.noStructDump) {
        // The dumper reads raw bytes, so hand it only what the dump really holds.
        uint64_t avail = 0;
        const uint8_t* payload = e.bytes(PAYLOAD_BYTE, &avail);
        uint64_t n = payloadLen - 16;
        if (n > avail) n = avail;
        if (n > UINT32_MAX) n = UINT32_MAX;
        if (payload != nullptr && n > 0 &&
            ctx.run.dumper->dump(ctx.out, payload, structName, imagePath, static_cast<unsigned int>(n)) == -1) {
            // The dumper has said why on standard error.
            throw FatalError{1, ""};
        }
    }
    return Step::consumed(entryWords(len));
}

// Latency points and differences share the length rule: above 60 the entry counts as one
// without data. The dump itself is never changed; only this decoder's view of it.
static uint32_t checkedPointLength(Writer& out, const SEntry& e) {
    uint32_t len = declaredLength(e);
    if (len > MAX_MSG_POINT_LENGTH) {
        out.printf("Illegal Data length: %d, will use length 0\n", static_cast<int>(len));
        len = 0;
    }
    return len;
}

Step printMsgLatencyPoint(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    const uint32_t len = checkedPointLength(ctx.out, e);
    ctx.time.stamp(e);
    ctx.out.text(e.entryId() == MSG_LATENCY ? "MsgLatencyPoint: " : "Invalid ");
    if (len == 0) {
        ctx.out.put('\n');
        return Step::consumed(5);
    }
    const uint32_t w = e.data(0);
    const uint32_t id = w & 0xFFFFu;
    const char* name = nullptr;
    MsgNameBuf unknown;
    getMsgStrings(id, ctx.isPHY(), unknown, &name, nullptr);
    ctx.out.printf("0x%X %s frame:%u  subframe:%u  direction:%s  message: %s\n", id, name,
           (w >> 16) & 0x3FFu, (w >> 26) & 0xFu, (w >> 30) & 1u ? "DL" : "UL",
           (w >> 31) ? "sent" : "received ");
    return Step::consumed(len + 5);
}

Step printMsgDifference(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    const uint32_t len = checkedPointLength(ctx.out, e);
    ctx.time.stamp(e);
    ctx.out.text("MsgDifference: ");
    if (len == 0) {
        ctx.out.put('\n');
        return Step::consumed(5);
    }
    const uint32_t id = e.data(0);
    const char* name = nullptr;
    MsgNameBuf unknown;
    getMsgStrings(id, ctx.isPHY(), unknown, &name, nullptr);
    ctx.out.printf("0x%X %s microSecDiff:%d \n", id, name, static_cast<int32_t>(e.data(1)));
    return Step::consumed(len + 5);
}
