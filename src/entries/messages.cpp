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
constexpr uint64_t PHY_TEXT_WORDS = 3;         // header words a PHY text message shows before its text

const char DAMAGE_POINT_LENGTH[] = "data length above the maximum of a latency point";

// Length of the data part as the entry declares it; 0 without one.
uint32_t declaredLength(const SEntry& e) { return e.hasData() ? e.dataLength() : 0; }

// The PHY file-transfer messages carry a text after their header instead of a structure.
bool isPhyTextMsg(const DumpContext& ctx, uint32_t id) { return ctx.isPHY() && (id == 2690 || id == 2692); }

// The catalogue name of a message as a record keeps it: a generated name lives in `unknown`, on
// the reader's stack, so it is copied into the record.
std::string_view keepMsgName(EntryRecord& r, const char* name, const MsgNameBuf& unknown) {
    const size_t n = std::strlen(name);
    if (name != unknown.text) return std::string_view(name, n);
    char* room = r.textRoom(n);
    if (!room) return {};
    std::memcpy(room, name, n);
    return r.keepText(room, room + n);
}

}  // namespace

// Messages: forms of their text, and the places of their fields.
enum MsgForm : uint8_t { MSG_NO_DATA, MSG_WORDS, MSG_PHY_TEXT };
enum MsgField : uint8_t { MSG_ADDRESS, MSG_ID, MSG_NAME, MSG_STRUCT, MSG_HEADER, MSG_DATA, MSG_TEXT };

Step readMsg(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    const uint32_t len = declaredLength(e);
    const char* name = nullptr;
    const char* structName = nullptr;
    MsgNameBuf unknown;
    uint32_t id = 0;
    bool textMsg = false;
    size_t textLen = 0;
    const char* text = nullptr;
    if (len != 0) {
        id = e.data(0) & 0xFFFFu;
        getMsgStrings(id, ctx.isPHY(), unknown, &name, &structName);
        // The text that starts at the payload, up to its NUL, the entry's end or the end of the
        // loaded dump.
        textMsg = isPhyTextMsg(ctx, id);
        if (textMsg) text = e.textAt(PAYLOAD_BYTE, UINT64_MAX, &textLen);
    }
    stampEntry(ctx, r);
    r.addAddress("address", e.param());
    if (len == 0) {
        r.form = MSG_NO_DATA;
        return Step::consumed(5);
    }
    r.addUnsigned("message_id", id);
    r.addText("message", keepMsgName(r, name, unknown));
    r.addText("struct", structName);
    const uint64_t dataWords = static_cast<uint64_t>(len) - 1;
    r.addDataWords("header", 0, dataWords < HEADER_WORDS ? dataWords : HEADER_WORDS);
    if (textMsg) {
        r.form = MSG_PHY_TEXT;
        // The text form shows these words whatever the length says: beyond a short entry they are
        // the next one's, beyond the dump they read as 0.
        r.add("data", FieldType::Words, 6, PHY_TEXT_WORDS);
        r.addText("text", text, textLen);
    } else {
        r.form = MSG_WORDS;
        r.addDataWords("data", 0, dataWords);
    }

    const uint64_t payloadLen = dataWords * 4;
    const bool wanted = payloadLen > 16 && !ctx.opt.noStructDump;  // -d asks for none: nothing is lost
    const char* imagePath = ctx.target.imagePath;
    if (wanted && (imagePath == nullptr || structName[0] == '\0')) {
        ++ctx.run.losses.payloadsNotDumped;  // no image, or the catalogue names no type for it
    } else if (wanted) {
        // The dumper reads raw bytes, so hand it only what the dump really holds.
        uint64_t avail = 0;
        const uint8_t* payload = e.bytes(PAYLOAD_BYTE, &avail);
        uint64_t n = payloadLen - 16;
        if (n > avail) n = avail;
        if (n > UINT32_MAX) n = UINT32_MAX;
        if (payload != nullptr && n > 0) r.payload = PayloadRef{payload, static_cast<uint32_t>(n), structName, imagePath};
    }
    return Step::consumed(entryWords(len));
}

void printMsg(DumpContext& ctx, const EntryRecord& r) {
    const std::string_view name = r.form == MSG_NO_DATA ? std::string_view() : r.field(MSG_NAME).s;
    const std::string_view text = r.form == MSG_PHY_TEXT ? r.field(MSG_TEXT).s : std::string_view();
    char* p = beginLine(ctx, r, name.size() + text.size());
    // "%s address: 0x%08x "
    p = putText(p, r.kind->id == EID_MSG_RCVD ? "MsgRcvd address: 0x" : "MsgSent address: 0x");
    p = putHex8(p, static_cast<uint32_t>(r.field(MSG_ADDRESS).u));
    *p++ = ' ';
    if (r.form == MSG_NO_DATA) {
        *p++ = '\n';
        ctx.out.commit(p);
        return;
    }
    // "%s data: "
    p = putBytes(p, name.data(), name.size());
    p = putText(p, " data: ");
    const Field& data = r.field(MSG_DATA);
    if (r.form == MSG_PHY_TEXT) {
        // Three words and the text, in the room the line was begun with.
        for (uint64_t i = 0; i < data.count; ++i) {
            p = putHex8(p, r.e.word(data.u + i));
            *p++ = ' ';
        }
        p = putBytes(p, text.data(), text.size());
    } else {
        p = putWords(ctx.out, p, r, data);
    }
    *p++ = '\n';
    ctx.out.commit(p);

    const PayloadRef& pl = r.payload;
    if (pl.data == nullptr) return;
    const int dumped = ctx.run.dumper->dump(ctx.out, pl.data, pl.structName, pl.imagePath, pl.length);
    // -1: the dumper has said why on standard error. -2, the image has no such type, is known
    // only by dumping; the text printer counts it, and a printer that renders the payload too
    // must not count it again.
    if (dumped == -1) throw FatalError{1, ""};
    if (dumped == -2) ++ctx.run.losses.payloadsNotDumped;
}

// Latency points and differences share the length rule: above 60 the entry counts as one
// without data. The dump itself is never changed; only this decoder's view of it.
static uint32_t checkedPointLength(const SEntry& e, EntryRecord& r) {
    uint32_t len = declaredLength(e);
    if (len > MAX_MSG_POINT_LENGTH) {
        r.damage = DAMAGE_POINT_LENGTH;
        r.addUnsigned("data_length", len);
        len = 0;
    }
    return len;
}

// The text of a point with an illegal length, printed before the entry's line.
static void printPointDamage(DumpContext& ctx, const EntryRecord& r) {
    if (r.damage == DAMAGE_POINT_LENGTH)
        ctx.out.printf("Illegal Data length: %d, will use length 0\n", static_cast<int>(r.field(0).u));
}

// Latency points and differences: forms of their text.
enum PointForm : uint8_t { POINT_NO_DATA, POINT_DATA };

Step readMsgLatencyPoint(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    const uint32_t len = checkedPointLength(e, r);
    const uint32_t w = len != 0 ? e.data(0) : 0;
    const uint32_t id = w & 0xFFFFu;
    const char* name = "";
    MsgNameBuf unknown;
    if (len != 0) getMsgStrings(id, ctx.isPHY(), unknown, &name, nullptr);
    stampEntry(ctx, r);
    if (len == 0) {
        r.form = POINT_NO_DATA;
        return Step::consumed(5);
    }
    r.form = POINT_DATA;
    r.addUnsigned("message_id", id);
    r.addText("message", keepMsgName(r, name, unknown));
    r.addUnsigned("frame", (w >> 16) & 0x3FFu);
    r.addUnsigned("subframe", (w >> 26) & 0xFu);
    r.addText("direction", (w >> 30) & 1u ? "DL" : "UL");
    r.addBool("sent", (w >> 31) != 0);
    return Step::consumed(len + 5);
}

void printMsgLatencyPoint(DumpContext& ctx, const EntryRecord& r) {
    printPointDamage(ctx, r);
    const std::string_view name = r.form == POINT_DATA ? r.field(1).s : std::string_view();
    char* p = beginLine(ctx, r, name.size());
    p = putText(p, r.kind->id == EID_MSG_LATENCY_POINT ? "MsgLatencyPoint: " : "Invalid ");
    if (r.form == POINT_NO_DATA) {
        *p++ = '\n';
        ctx.out.commit(p);
        return;
    }
    // "0x%X %s frame:%u  subframe:%u  direction:%s  message: %s\n"
    p = putText(p, "0x");
    p = putHex(p, static_cast<uint32_t>(r.field(0).u), true);
    *p++ = ' ';
    p = putBytes(p, name.data(), name.size());
    p = putText(p, " frame:");
    p = putUnsigned(p, r.field(2).u, 0, ' ');
    p = putText(p, "  subframe:");
    p = putUnsigned(p, r.field(3).u, 0, ' ');
    p = putText(p, "  direction:");
    p = putBytes(p, r.field(4).s.data(), r.field(4).s.size());
    p = putText(p, "  message: ");
    p = putText(p, r.field(5).u ? "sent\n" : "received \n");
    ctx.out.commit(p);
}

Step readMsgDifference(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    const uint32_t len = checkedPointLength(e, r);
    const uint32_t id = len != 0 ? e.data(0) : 0;
    const char* name = "";
    MsgNameBuf unknown;
    if (len != 0) getMsgStrings(id, ctx.isPHY(), unknown, &name, nullptr);
    stampEntry(ctx, r);
    if (len == 0) {
        r.form = POINT_NO_DATA;
        return Step::consumed(5);
    }
    r.form = POINT_DATA;
    r.addUnsigned("message_id", id);
    r.addText("message", keepMsgName(r, name, unknown));
    r.addSigned("us", static_cast<int32_t>(e.data(1)));
    return Step::consumed(len + 5);
}

void printMsgDifference(DumpContext& ctx, const EntryRecord& r) {
    printPointDamage(ctx, r);
    const std::string_view name = r.form == POINT_DATA ? r.field(1).s : std::string_view();
    char* p = beginLine(ctx, r, name.size());
    p = putText(p, "MsgDifference: ");
    if (r.form == POINT_NO_DATA) {
        *p++ = '\n';
        ctx.out.commit(p);
        return;
    }
    // "0x%X %s microSecDiff:%d \n"
    p = putText(p, "0x");
    p = putHex(p, static_cast<uint32_t>(r.field(0).u), true);
    *p++ = ' ';
    p = putBytes(p, name.data(), name.size());
    p = putText(p, " microSecDiff:");
    p = putSigned(p, static_cast<int32_t>(r.field(2).u));
    p = putText(p, " \n");
    ctx.out.commit(p);
}
