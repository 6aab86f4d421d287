// Time base. A tick-sync entry (EntryId 9) pairs ticksLow (word 2) with a packed radio time,
// tcplTime (word 4): bits 0-1 hyperframe mod 4, bits 2-11 frame, bit 12 subframe term,
// bits 18-31 samples (30.72 MHz) in the half subframe. The UTC reference comes from the State Info.
#include "timebase/timebase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "base/text.h"

// The tick arithmetic relies on x87 extended precision: 104448 ticks at 1044.48 MHz must give
// 99 us, which a double quotient rounds up to 100.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended format");

STickSyncState tickSync;
SUTCTime g_currUTC;
uint64_t g_stateInfoTicks_64bits;
uint64_t g_UTCUpToHoursInTicks;
char g_UTCInfoStr[36];
int g_HbFrozen_flag;

namespace {

int syncWarningFlag;  // the "might be lost" warning is in force

constexpr int64_t US_PER_4_HYPERFRAMES = 40960000;  // 4096 frames of 10 ms

// Truncation toward zero into u64; values a target can never produce (negative, NaN, too
// large, from a corrupt frequency) saturate instead of being undefined.
uint64_t toU64(long double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0L) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

int64_t toI64(long double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0L) return INT64_MAX;
    if (v <= -9223372036854775808.0L) return INT64_MIN;
    return static_cast<int64_t>(v);
}

bool haveFrequency() { return tickSync.tickFrequencyMHz > 0 && std::isfinite(tickSync.tickFrequencyMHz); }

bool isLeap(uint32_t year) { return year % 4 == 0; }

uint32_t daysInMonth(uint32_t month, uint32_t year) {
    static const uint8_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month];
}

bool validDate(const SUTCTime& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.month, d.year);
}

void addOneDay(SUTCTime& d) {
    d.day += 1;
    if (d.day > daysInMonth(d.month, d.year)) {
        d.day = 1;
        if (++d.month == 13) {
            d.month = 1;
            d.year += 1;
        }
    }
}

void subOneDay(SUTCTime& d) {
    d.day -= 1;
    if (d.day == 0) {
        if (d.month <= 1) {
            d.month = 12;
            d.year -= 1;
        } else {
            d.month -= 1;
        }
        d.day = daysInMonth(d.month, d.year);
    }
}

}  // namespace

void UTCExtrapolateDaysMonthYear(unsigned long long days, const char* direction) {
    bool add = std::strcmp(direction, "add") == 0;
    if (!add && std::strcmp(direction, "sub") != 0) {
        std::printf("\nError UTC: \"%s\" string not recognised as option\n", direction);
        return;
    }
    if (days == 0) return;
    SUTCTime& d = g_currUTC;
    if (!validDate(d)) {
        // A corrupt reference date has no calendar to follow: move the day number only, so
        // that the result stays bounded in time.
        d.day = add ? d.day + static_cast<uint32_t>(days) : d.day - static_cast<uint32_t>(days);
        return;
    }
    // Every year divisible by 4 is a leap year, so the calendar repeats every 1461 days.
    unsigned long long cycles = days / 1461;
    d.year = add ? d.year + static_cast<uint32_t>(4 * cycles) : d.year - static_cast<uint32_t>(4 * cycles);
    for (unsigned long long i = days % 1461; i > 0; --i) add ? addOneDay(d) : subOneDay(d);
}

void UTCExtrapolateHhMmSsMsUs(unsigned long long us) {
    g_currUTC.microseconds = us % 1000;
    us /= 1000;
    g_currUTC.milliseconds = static_cast<uint32_t>(us % 1000);
    us /= 1000;
    g_currUTC.seconds = static_cast<uint32_t>(us % 60);
    us /= 60;
    g_currUTC.minutes = static_cast<uint32_t>(us % 60);
    us /= 60;
    g_currUTC.hours = static_cast<uint32_t>(us);
}

void UTCDisplayTimeInfo(const SStateInfo* si) {
    ptrToStateInfo = si;
    const char* suffix = si->utcYear <= 2012 ? " (was not synced to current date and time!)" : "";
    std::printf("UTC reference at%s: %4u-%02u-%02u %02uh%02um%02us.%03ums ticks:0x%08x - 0x%08x\n", suffix,
                si->utcYear, si->utcMonth, si->utcDay, si->utcHour, si->utcMinute, si->utcSecond,
                si->utcMillisecond, si->utcTicksHigh, si->utcTicksLow);
    g_stateInfoTicks_64bits = (static_cast<uint64_t>(si->utcTicksHigh) << 32) | si->utcTicksLow;
    uint32_t msOfDay = si->utcMinute * 60000u + si->utcHour * 3600000u + si->utcMillisecond + si->utcSecond * 1000u;
    long double ticksPerMs = 1000.0L * static_cast<long double>(tickSync.tickFrequencyMHz);
    g_UTCUpToHoursInTicks = toU64(ticksPerMs * msOfDay);
}

char* UTCGenerateInfoStr(char* out, uint32_t ticksLow, uint32_t ticksHigh) {
    const size_t cap = sizeof g_UTCInfoStr;
    uint64_t ticksPerDay = toU64(86400000000.0L * static_cast<long double>(tickSync.tickFrequencyMHz));
    if (!haveFrequency() || ticksPerDay == 0 || !ptrToStateInfo) {
        std::snprintf(out, cap, "<--.-- --:--:--.------>");
        return out;
    }
    uint64_t T = (static_cast<uint64_t>(ticksHigh) << 32) | ticksLow;
    uint64_t R = g_stateInfoTicks_64bits, U = g_UTCUpToHoursInTicks, x;
    g_currUTC.year = ptrToStateInfo->utcYear;
    g_currUTC.month = ptrToStateInfo->utcMonth;
    g_currUTC.day = ptrToStateInfo->utcDay;
    if (T >= R) {
        uint64_t days = (T - R) / ticksPerDay;
        UTCExtrapolateDaysMonthYear(days, "add");
        x = (T - R) - days * ticksPerDay + U;
        if (x > ticksPerDay) {
            UTCExtrapolateDaysMonthYear(1, "add");
            x -= ticksPerDay;
        }
    } else {
        uint64_t days = (R - T) / ticksPerDay;
        UTCExtrapolateDaysMonthYear(days, "sub");
        uint64_t r = (R - T) - days * ticksPerDay;
        if (r <= U) {
            x = U - r;
        } else {
            UTCExtrapolateDaysMonthYear(1, "sub");
            x = U + ticksPerDay - r;
        }
    }
    long double us = static_cast<long double>(static_cast<double>(x)) / static_cast<long double>(tickSync.tickFrequencyMHz);
    UTCExtrapolateHhMmSsMsUs(toU64(us));
    // "<%02u.%02u %02u:%02u:%02u.%03u%03u>", cut to the buffer like snprintf would.
    char text[8 * 20];
    char* p = text;
    *p++ = '<';
    p = putUnsigned(p, g_currUTC.day, 2, '0');
    *p++ = '.';
    p = putUnsigned(p, g_currUTC.month, 2, '0');
    *p++ = ' ';
    p = putUnsigned(p, g_currUTC.hours, 2, '0');
    *p++ = ':';
    p = putUnsigned(p, g_currUTC.minutes, 2, '0');
    *p++ = ':';
    p = putUnsigned(p, g_currUTC.seconds, 2, '0');
    *p++ = '.';
    p = putUnsigned(p, g_currUTC.milliseconds, 3, '0');
    p = putUnsigned(p, static_cast<unsigned>(g_currUTC.microseconds), 3, '0');
    *p++ = '>';
    const size_t len = std::min(static_cast<size_t>(p - text), cap - 1);
    std::memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

int handleTickSync(unsigned ahead, uint32_t ticksLow, uint32_t ticksHigh, uint32_t tcpl) {
    tickSync.ahead = static_cast<int>(ahead);
    tickSync.synced = 1;
    tickSync.syncTicksLow = ticksLow;
    tickSync.hyperFrame = static_cast<int>(tcpl & 3u);
    tickSync.frameNumber = static_cast<int>((tcpl >> 2) & 0x3FFu);
    tickSync.subFrame = static_cast<int>((tcpl >> 12) & 1u);
    uint32_t samples = tcpl >> 18;
    uint32_t scaled = ((static_cast<uint32_t>(tickSync.subFrame) * 15360u + samples) * 3255u) >> 5;
    tickSync.usInSubFrame = static_cast<int>(scaled / 3125u);
    g_HbFrozen_flag = 0;
    if (cmd.syncInfo) {
        std::fputs(UTCGenerateInfoStr(g_UTCInfoStr, ticksLow, ticksHigh), stdout);
        std::printf("(%1d.%4d.%d.%3d-%08x%08x) ", tickSync.hyperFrame, tickSync.frameNumber, tickSync.subFrame,
                    tickSync.usInSubFrame, ticksHigh, ticksLow);
        std::fputs(ahead == 1 ? "TickSync TCPL ahead!\n" : "TickSync TCPL\n", stdout);
    }
    return 5;
}

int handleTickSyncEvent(unsigned ahead, const SEntry& e) {
    return handleTickSync(ahead, e.ticksLow(), e.ticksHigh(), e.param());
}

void calcPrintTime(uint32_t ticksLow, uint32_t ticksHigh) {
    // Without a usable clock no distance can be converted: stay with the raw ticks.
    if (!tickSync.synced || !haveFrequency()) {
        // "ticks: 0x%8.8x%8.8x (%10u[dec]) "
        char line[64];
        char* p = putText(line, "ticks: 0x");
        p = putHex8(p, ticksHigh);
        p = putHex8(p, ticksLow);
        p = putText(p, " (");
        p = putUnsigned(p, ticksLow, 10, ' ');
        p = putText(p, "[dec]) ");
        std::fwrite(line, 1, static_cast<size_t>(p - line), stdout);
        return;
    }
    int64_t diff = static_cast<int64_t>(ticksLow) - static_cast<int64_t>(tickSync.syncTicksLow);
    if (tickSync.ahead == 1 && diff > 0) diff -= 4294967296LL;
    if (tickSync.ahead == 0 && diff < 0) diff += 4294967296LL;
    int64_t usDiff = toI64(static_cast<long double>(diff) / static_cast<long double>(tickSync.tickFrequencyMHz));

    if (usDiff > 10020) {
        if (syncWarningFlag == 0 && g_HbFrozen_flag == 0) {
            std::fputs("\n!!!!! time sync. might be lost for the following events !!!!!\n\n", stdout);
            syncWarningFlag = 1;
        }
    } else if (syncWarningFlag == 1 && g_HbFrozen_flag == 0) {
        std::fputs("\n!!!!! time sync. OK, timing reliable for the following events !!!!!\n\n", stdout);
        syncWarningFlag = 0;
    }

    uint32_t base = static_cast<uint32_t>(tickSync.hyperFrame) * 10240000u +
                    static_cast<uint32_t>(tickSync.frameNumber) * 10000u +
                    static_cast<uint32_t>(tickSync.subFrame) * 1000u + static_cast<uint32_t>(tickSync.usInSubFrame);
    int64_t t = (static_cast<int64_t>(base) + usDiff % US_PER_4_HYPERFRAMES) % US_PER_4_HYPERFRAMES;
    if (t < 0) t += US_PER_4_HYPERFRAMES;
    int64_t h = t / 10240000;
    int64_t rest = t - h * 10240000;
    int64_t f = rest / 10000;
    rest -= f * 10000;
    int64_t s = rest / 1000;
    int64_t u = rest - s * 1000;

    // UTC text, then "(%d.%4d.%d.%3d-%8.8x%8.8x) ": h, f, s and u are not negative here.
    char line[sizeof g_UTCInfoStr + 64];
    char* p = putText(line, UTCGenerateInfoStr(g_UTCInfoStr, ticksLow, ticksHigh));
    *p++ = '(';
    p = putUnsigned(p, static_cast<uint64_t>(h), 1, ' ');
    *p++ = '.';
    p = putUnsigned(p, static_cast<uint64_t>(f), 4, ' ');
    *p++ = '.';
    p = putUnsigned(p, static_cast<uint64_t>(s), 1, ' ');
    *p++ = '.';
    p = putUnsigned(p, static_cast<uint64_t>(u), 3, ' ');
    *p++ = '-';
    p = putHex8(p, ticksHigh);
    p = putHex8(p, ticksLow);
    *p++ = ')';
    *p++ = ' ';
    std::fwrite(line, 1, static_cast<size_t>(p - line), stdout);
}
