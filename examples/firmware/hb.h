/*
 * History Buffer of the example firmware: a ring of 32-bit words in RAM that the application
 * fills with entries while it runs, and that a crash or a debugger dumps together with the
 * State Info block at its end.
 *
 * Every entry starts with five words: the marker 0xBADEAFFE, the EntryId in the low half and the
 * data flag in the high half of one word, the 64-bit tick counter (low word first) and a
 * parameter. An entry with data adds its data length (counting itself) and the data words. The
 * word after the newest entry is the validity flag 0x004DA300.
 *
 * Texts of formatted and large-data traces are not copied: the entry holds the address of the
 * format string (and of every "%s" string), which the decoder reads back from this image.
 */
#ifndef HB_H
#define HB_H

#include <stdint.h>

#define HB_MARKER        0xBADEAFFEu
#define HB_VALIDITY_FLAG 0x004DA300u

enum EEntryId {
    EID_TASK_START = 1,
    EID_TASK_END = 2,
    EID_MSG_RCVD = 3,
    EID_MSG_SENT = 4,
    EID_TRACE = 5,
    EID_STRING = 6,
    EID_EVENT = 8,
    EID_TICK_SYNC = 9,
    EID_TASK_SWITCH = 10,
    EID_DEC_DATA = 11,
    EID_HEX_DATA = 12,
    EID_TIMER_DEREGISTER = 13,
    EID_TEST_ENTRY = 15,
    EID_LOM_FREEZE = 16,
    EID_LOM_UNFREEZE = 17,
    EID_TRACE_RESET = 18,
    EID_FORMATTED = 19,
    EID_LARGE_DATA_STR = 21,
    EID_LARGE_DATA_ID = 22,
    EID_INTERVAL_MON = 23,
    EID_LOG_EVENT = 25,
    EID_MSG_LATENCY = 26,
    EID_MSG_DIFFERENCE = 27,
    EID_LARGE_DATA_VIP = 28,
    EID_LARGE_DATA_ERROR = 29,
    EID_LARGE_DATA_WARNING = 30,
    EID_LARGE_DATA_INFO = 31,
    EID_LARGE_DATA_DEBUG = 32,
    EID_RAD_DATA = 33,
};

/* The 16-byte header in front of every message payload. */
typedef struct {
    uint16_t msgId;
    uint16_t payloadLength;
    uint32_t sender;
    uint32_t receiver;
    uint32_t sequence;
} SMsgHeader;

/* A double as two argument words, low word first. */
#define HB_F64(d) hb_lo64(d), hb_hi64(d)
/* A 64-bit integer as two argument words, low word first. */
#define HB_U64(v) (uint32_t)(uint64_t)(v), (uint32_t)((uint64_t)(v) >> 32)

/* The ring itself, dumped with the State Info after it. */
extern uint32_t g_hbRing[];

void hb_init(void);
/* An entry of any kind: `n` data words (no data part when `n` is 0). */
void hb_entry(uint16_t id, uint32_t param, const uint32_t *data, uint32_t n);
/* A tick synchronisation: the packed radio time of this instant. */
void hb_tick_sync(uint32_t tcplTime);
/* A printf-style trace: `nElements` counts the format's '%' signs, the words follow. */
void hb_formatted(const char *fmt, uint32_t nElements, uint32_t nWords, ...);
/* A large-data trace of kind `id`: an identifier word and up to 20 argument words; every "%s"
 * of the format takes the address of a text of this image. */
void hb_large_data(uint16_t id, const char *fmt, uint32_t ident, uint32_t nWords, ...);
/* A string trace: a value and a text copied into the entry. */
void hb_string(uint32_t value, const char *text);
/* A message with its header and the payload structure. */
void hb_message(uint16_t id, const void *queue, const SMsgHeader *header, const void *payload);
/* An event: severity, source position, values and text. */
void hb_event(uint8_t severity, const char *file, uint32_t line, const char *text, uint32_t nValues, ...);
/* A PHY TX log event: the PhyTxLog.csv row and its values. */
void hb_log_event(uint16_t logId, uint32_t nValues, ...);

uint32_t hb_lo64(double d);
uint32_t hb_hi64(double d);

#endif
