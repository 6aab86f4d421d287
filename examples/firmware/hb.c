/* The History Buffer writer: entries go into g_hbRing one after the other. */
#include "hb.h"

#include <stdarg.h>

/* The position wraps at this many words, so an entry may run past the last word and continue at
   index 0, and new entries overwrite the oldest. */
#define HB_WORDS 4096u
#define MAX_ARGS 24u

/* The free-running 64-bit tick counter of the core's timer block. */
#define TICK_COUNTER ((volatile const uint32_t *)0x01C21000u)

uint32_t g_hbRing[HB_WORDS];
static uint32_t s_hbPos;

static uint64_t ticks(void)
{
    uint32_t hi, lo;
    /* The low word can wrap between the two reads, so the pair is read again until the high word
       is unchanged. Otherwise 1:FFFFFFFF turning into 2:00000000 could be read as 1:00000000. */
    do {
        hi = TICK_COUNTER[1];
        lo = TICK_COUNTER[0];
    } while (hi != TICK_COUNTER[1]);
    return (uint64_t)hi << 32 | lo;
}

static void put(uint32_t w)
{
    g_hbRing[s_hbPos] = w;
    s_hbPos = (s_hbPos + 1u) % HB_WORDS;
}

static void header(uint16_t id, uint32_t hasData, uint32_t param)
{
    const uint64_t t = ticks();
    put(HB_MARKER);
    put(id | hasData << 16);
    put((uint32_t)t);
    put((uint32_t)(t >> 32));
    put(param);
}

/* Writes the flag without advancing the position, so the marker of the next entry replaces it. */
static void close_entry(void)
{
    g_hbRing[s_hbPos] = HB_VALIDITY_FLAG;
}

/* A text as NUL-terminated little-endian words; returns the number of words. */
static uint32_t put_text(const char *s)
{
    uint32_t n = 0, w = 0, k = 0;
    for (;; ++s) {
        /* The cast stops a character of 0x80 or more from being sign-extended over the other bytes
           of the word. */
        w |= (uint32_t)(unsigned char)*s << (8u * k);
        if (++k == 4u || *s == '\0') {
            put(w);
            ++n;
            if (*s == '\0')
                return n;
            w = 0;
            k = 0;
        }
    }
}

/* Must match what put_text writes, NUL included, because lengths are stored before the text: "abc"
   takes 1 word, "abcd" takes 2. */
static uint32_t text_words(const char *s)
{
    uint32_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n / 4u + 1u;
}

void hb_init(void)
{
    /* Old ring words stay in place; only the position and the flag are reset. */
    s_hbPos = 0;
    close_entry();
}

void hb_entry(uint16_t id, uint32_t param, const uint32_t *data, uint32_t n)
{
    header(id, n != 0, param);
    if (n != 0) {
        put(n + 1u);
        for (uint32_t i = 0; i < n; ++i)
            put(data[i]);
    }
    close_entry();
}

void hb_tick_sync(uint32_t tcplTime)
{
    hb_entry(EID_TICK_SYNC, tcplTime, 0, 0);
}

void hb_formatted(const char *fmt, uint32_t nElements, uint32_t nWords, ...)
{
    uint32_t w[MAX_ARGS + 1];
    va_list ap;
    va_start(ap, nWords);
    w[0] = (uint32_t)fmt;
    /* Words past MAX_ARGS are dropped and the length is clamped to match: 30 words give 24 plus
       the format address. */
    for (uint32_t i = 0; i < nWords && i < MAX_ARGS; ++i)
        w[i + 1] = va_arg(ap, uint32_t);
    va_end(ap);
    hb_entry(EID_FORMATTED, nElements, w, (nWords < MAX_ARGS ? nWords : MAX_ARGS) + 1u);
}

void hb_large_data(uint16_t id, const char *fmt, uint32_t ident, uint32_t nWords, ...)
{
    uint32_t w[21];
    va_list ap;
    va_start(ap, nWords);
    w[0] = ident;
    /* Unused slots are filled with zeros, so these entries have a fixed size. */
    for (uint32_t i = 0; i < 20u; ++i)
        w[i + 1] = i < nWords ? va_arg(ap, uint32_t) : 0;
    va_end(ap);
    hb_entry(id, (uint32_t)fmt, w, 21u);
}

void hb_string(uint32_t value, const char *text)
{
    header(EID_STRING, 1, value);
    put(text_words(text) + 1u);
    put_text(text);
    close_entry();
}

void hb_message(uint16_t id, const void *queue, const SMsgHeader *header, const void *payload)
{
    const uint32_t *h = (const uint32_t *)header;
    const uint32_t *p = (const uint32_t *)payload;
    /* Rounds bytes up to words, 5 bytes to 2. Payloads are cut at 64 words, while the copied
       header keeps the full payloadLength. */
    const uint32_t n = (header->payloadLength + 3u) / 4u;
    uint32_t w[4 + 64];
    for (uint32_t i = 0; i < 4u; ++i)
        w[i] = h[i];
    for (uint32_t i = 0; i < n && i < 64u; ++i)
        w[4 + i] = p[i];
    hb_entry(id, (uint32_t)queue, w, 4u + (n < 64u ? n : 64u));
}

void hb_event(uint8_t severity, const char *file, uint32_t line, const char *text, uint32_t nValues, ...)
{
    const uint32_t fileWords = text_words(file);
    /* The 2 counts this length word and the fileWords word. With "a.c", two values and "abcd" it
       is 2+1+2+2 = 7. */
    const uint32_t length = 2u + fileWords + nValues + text_words(text);
    va_list ap;
    header(EID_EVENT, 1, line);
    put(length | nValues << 16 | (uint32_t)severity << 24);
    put(fileWords << 24);
    put_text(file);
    va_start(ap, nValues);
    for (uint32_t i = 0; i < nValues; ++i)
        put(va_arg(ap, uint32_t));
    va_end(ap);
    put_text(text);
    close_entry();
}

void hb_log_event(uint16_t logId, uint32_t nValues, ...)
{
    va_list ap;
    /* The data flag is 0 and no length word is written; the values directly follow the parameter. */
    header(EID_LOG_EVENT, 0, logId);
    va_start(ap, nValues);
    for (uint32_t i = 0; i < nValues; ++i)
        put(va_arg(ap, uint32_t));
    va_end(ap);
    close_entry();
}

uint32_t hb_lo64(double d)
{
    /* The union exposes the bits without converting the value: 1.0 gives low word 0 and high word
       0x3FF00000. */
    union { double d; uint64_t u; } v = {d};
    return (uint32_t)v.u;
}

uint32_t hb_hi64(double d)
{
    union { double d; uint64_t u; } v = {d};
    return (uint32_t)(v.u >> 32);
}
