// Message entries: received and sent messages, latency points, message differences.
//
// All three are entries with a data part (word 5 dataLength, counting itself; data words from
// word 6 on):
//   EID_MSG_RCVD/EID_MSG_SENT: param is an address; data words 0-3 are the 16-byte message
//     header, the low 16 bits of data word 0 the message identifier; the payload follows from
//     data word 4 (byte 40 of the entry), 4 x (dataLength - 1) - 16 bytes.
//   EID_MSG_LATENCY_POINT, and EID_TRACE with a latency param (latency point): data word 0 holds
//     the identifier in bits 0-15, frame 16-25, subframe 26-29, direction 30 (1 DL), 31 sent (1) /
//     received (0).
//   EID_MSG_DIFFERENCE: data word 0 the identifier (32 bits), data word 1 microseconds (signed).
#include "entries/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "struct_dump/dumper.h"
#include "base/text.h"
#include "dump/context.h"
#include "entries/simple.h"
#include "messages/catalogue.h"
#include "timebase/timebase.h"

namespace {

constexpr uint32_t HEADER_WORDS = 4;           // message header in front of the payload
constexpr uint64_t PAYLOAD_BYTE = (6 + HEADER_WORDS) * 4;  // payload offset from the marker

// Length of the data part as the entry declares it; 0 without one.
uint32_t declaredLength(const SEntry& e) { return e.hasData() ? e.dataLength() : 0; }

// The PHY file-transfer messages carry a text after their header instead of a structure.
bool isPhyTextMsg(const DumpContext& ctx, uint32_t id) { return ctx.isPHY() && (id == 2690 || id == 2692); }

}  // namespace

Step printMsg(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    const char* imagePath = ctx.target.imagePath;
    const uint32_t len = declaredLength(e);
    const char* name = nullptr;
    const char* structName = nullptr;
    MsgNameBuf unknown;
    bool textMsg = false;
    size_t nameLen = 0, textLen = 0;
    const char* text = nullptr;
    if (len != 0) {
        const uint32_t id = e.data(0) & 0xFFFFu;
        getMsgStrings(id, ctx.isPHY(), unknown, &name, &structName);
        nameLen = std::strlen(name);
        // The text that starts at the payload, up to its NUL, the entry's end or the end of the
        // loaded dump.
        textMsg = isPhyTextMsg(ctx, id);
        if (textMsg) text = e.textAt(PAYLOAD_BYTE, UINT64_MAX, &textLen);
    }
    char* p = beginLine(ctx, e, nameLen + textLen);
    // "%s address: 0x%08x "
    p = putText(p, e.entryId() == EID_MSG_RCVD ? "MsgRcvd address: 0x" : "MsgSent address: 0x");
    p = putHex8(p, e.param());
    *p++ = ' ';
    if (len == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return Step::consumed(5);
    }
    // "%s data: "
    p = putBytes(p, name, nameLen);
    p = putText(p, " data: ");
    if (textMsg) {
        for (uint64_t i = 0; i < 3; ++i) {
            p = putHex8(p, e.data(i));
            *p++ = ' ';
        }
        p = putBytes(p, text, textLen);
    } else {
        p = putDataWords(ctx.out, p, e, static_cast<uint64_t>(len) - 1);
    }
    *p++ = '\n';
    ctx.out.commit(p);

    const uint64_t payloadLen = (static_cast<uint64_t>(len) - 1) * 4;
    const bool wanted = payloadLen > 16 && !ctx.opt.noStructDump;  // -d asks for none: nothing is lost
    if (wanted && (imagePath == nullptr || structName[0] == '\0')) {
        ++ctx.run.losses.payloadsNotDumped;  // no image, or the catalogue names no type for it
    } else if (wanted) {
        // The dumper reads raw bytes, so hand it only what the dump really holds.
        uint64_t avail = 0;
        const uint8_t* payload = e.bytes(PAYLOAD_BYTE, &avail);
        uint64_t n = payloadLen - 16;
        if (n > avail) n = avail;
        if (n > UINT32_MAX) n = UINT32_MAX;
        if (payload != nullptr && n > 0) {
            const int dumped =
                ctx.run.dumper->dump(ctx.out, payload, structName, imagePath, static_cast<unsigned int>(n));
            // -1: the dumper has said why on standard error; -2: the image has no such type.
            if (dumped == -1) throw FatalError{1, ""};
            if (dumped == -2) ++ctx.run.losses.payloadsNotDumped;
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
    const uint32_t w = len != 0 ? e.data(0) : 0;
    const uint32_t id = w & 0xFFFFu;
    const char* name = "";
    MsgNameBuf unknown;
    if (len != 0) getMsgStrings(id, ctx.isPHY(), unknown, &name, nullptr);
    char* p = beginLine(ctx, e, std::strlen(name));
    p = putText(p, e.entryId() == EID_MSG_LATENCY_POINT ? "MsgLatencyPoint: " : "Invalid ");
    if (len == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return Step::consumed(5);
    }
    // "0x%X %s frame:%u  subframe:%u  direction:%s  message: %s\n"
    p = putText(p, "0x");
    p = putHex(p, id, true);
    *p++ = ' ';
    p = putText(p, name);
    p = putText(p, " frame:");
    p = putUnsigned(p, (w >> 16) & 0x3FFu, 0, ' ');
    p = putText(p, "  subframe:");
    p = putUnsigned(p, (w >> 26) & 0xFu, 0, ' ');
    p = putText(p, (w >> 30) & 1u ? "  direction:DL  message: " : "  direction:UL  message: ");
    p = putText(p, (w >> 31) ? "sent\n" : "received \n");
    ctx.out.commit(p);
    return Step::consumed(len + 5);
}

Step printMsgDifference(DumpContext& ctx, const SEntry& e, const EntryKind&) {
    const uint32_t len = checkedPointLength(ctx.out, e);
    const uint32_t id = len != 0 ? e.data(0) : 0;
    const char* name = "";
    MsgNameBuf unknown;
    if (len != 0) getMsgStrings(id, ctx.isPHY(), unknown, &name, nullptr);
    char* p = beginLine(ctx, e, std::strlen(name));
    p = putText(p, "MsgDifference: ");
    if (len == 0) {
        *p++ = '\n';
        ctx.out.commit(p);
        return Step::consumed(5);
    }
    // "0x%X %s microSecDiff:%d \n"
    p = putText(p, "0x");
    p = putHex(p, id, true);
    *p++ = ' ';
    p = putText(p, name);
    p = putText(p, " microSecDiff:");
    p = putSigned(p, static_cast<int32_t>(e.data(1)));
    p = putText(p, " \n");
    ctx.out.commit(p);
    return Step::consumed(len + 5);
}
