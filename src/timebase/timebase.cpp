// Time base. A tick-sync entry (EntryId 9) pairs ticksLow (word 2) with a packed radio time,
// tcplTime (word 4): bits 0-1 hyperframe mod 4, bits 2-11 frame, bit 12 subframe term,
// bits 18-31 samples (30.72 MHz) in the half subframe. The UTC reference comes from the State Info.
#include "timebase/timebase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "base/writer.h"

// The tick arithmetic relies on x87 extended precision: 104448 ticks at 1044.48 MHz must give
// 99 us, which a double quotient rounds up to 100.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended format");

namespace {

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

bool haveFrequency(const STickSyncState& t) { return t.tickFrequencyMHz > 0 && std::isfinite(t.tickFrequencyMHz); }

bool isLeap(uint32_t year) { return year % 4 == 0; }

uint32_t daysInMonth(uint32_t month, uint32_t year) {
    static const uint8_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month];
}

bool validDate(const SUTCTime& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.month, d.year);
}

// The day that "add" turns into day 1 of the next month; 0 for a month outside the calendar,
// which has no such day.
uint32_t rollDay(uint32_t month, uint32_t year) {
    return month >= 1 && month <= 12 ? daysInMonth(month, year) + 1 : 0;
}

void nextMonth(SUTCTime& d) {
    d.day = 1;
    if (++d.month == 13) {
        d.month = 1;
        d.year += 1;
    }
}

// Day 0 becomes the last day of the previous month. A month outside the calendar steps back like
// January below 1 and to a 31-day month above 12: the rule names no length for them.
void previousMonth(SUTCTime& d) {
    if (d.month <= 1) {
        d.month = 12;
        d.year -= 1;
    } else {
        d.month -= 1;
    }
    d.day = d.month <= 12 ? daysInMonth(d.month, d.year) : 31;
}

// The rule, one day after another, taken in jumps: between two rolls only the day number moves
// (as the rule's 32-bit day would, wrapping included), and a valid date repeats every 1461 days.
void addDays(SUTCTime& d, unsigned long long n) {
    while (n > 0) {
        if (validDate(d)) {
            d.year += static_cast<uint32_t>(4 * (n / 1461));
            for (n %= 1461; n > 0; --n) {
                if (++d.day == rollDay(d.month, d.year)) nextMonth(d);
            }
            return;
        }
        const uint32_t t = rollDay(d.month, d.year);
        if (t == 0) {
            // No roll in this month; a stored month 13 is January of the next year after one step.
            if (d.month == 13) {
                d.day += 1;
                d.month = 1;
                d.year += 1;
                --n;
                continue;
            }
            d.day += static_cast<uint32_t>(n);
            return;
        }
        const unsigned long long k = static_cast<unsigned long long>(static_cast<uint32_t>(t - d.day - 1)) + 1;
        if (n < k) {
            d.day += static_cast<uint32_t>(n);
            return;
        }
        n -= k;
        nextMonth(d);
    }
}

void subDays(SUTCTime& d, unsigned long long n) {
    while (n > 0) {
        if (validDate(d)) {
            d.year -= static_cast<uint32_t>(4 * (n / 1461));
            for (n %= 1461; n > 0; --n) {
                if (--d.day == 0) previousMonth(d);
            }
            return;
        }
        // A month above the calendar is 31 days long and steps back to another one down to 13:
        // step over whole ones at once, or a stored month near 2^32 takes billions of rounds.
        if (d.month > 13 && d.day == 31 && n >= 31) {
            const unsigned long long whole = std::min<unsigned long long>(n / 31, d.month - 13);
            d.month -= static_cast<uint32_t>(whole);
            n -= 31 * whole;
            continue;
        }
        // Steps until the day reaches 0 (from day 0 it first wraps, as a 32-bit day does).
        const unsigned long long k = d.day == 0 ? 1ull << 32 : d.day;
        if (n < k) {
            d.day -= static_cast<uint32_t>(n);
            return;
        }
        n -= k;
        previousMonth(d);
    }
}

// "<%02u.%02u %02u:%02u:%02u.%03u%03u>" of a date and time.
char* putUtcText(char* p, const SUTCTime& d) {
    *p++ = '<';
    p = putUnsigned(p, d.day, 2, '0');
    *p++ = '.';
    p = putUnsigned(p, d.month, 2, '0');
    *p++ = ' ';
    p = putUnsigned(p, d.hours, 2, '0');
    *p++ = ':';
    p = putUnsigned(p, d.minutes, 2, '0');
    *p++ = ':';
    p = putUnsigned(p, d.seconds, 2, '0');
    *p++ = '.';
    p = putUnsigned(p, d.milliseconds, 3, '0');
    p = putUnsigned(p, static_cast<unsigned>(d.microseconds), 3, '0');
    *p++ = '>';
    return p;
}

}  // namespace

void UTCExtrapolateDaysMonthYear(SUTCTime& date, unsigned long long days, const char* direction, Writer& out) {
    bool add = std::strcmp(direction, "add") == 0;
    if (!add && std::strcmp(direction, "sub") != 0) {
        out.printf("\nError UTC: \"%s\" string not recognised as option\n", direction);
        return;
    }
    if (add)
        addDays(date, days);
    else
        subDays(date, days);
}

void UTCExtrapolateHhMmSsMsUs(SUTCTime& t, unsigned long long us) {
    t.microseconds = us % 1000;
    us /= 1000;
    t.milliseconds = static_cast<uint32_t>(us % 1000);
    us /= 1000;
    t.seconds = static_cast<uint32_t>(us % 60);
    us /= 60;
    t.minutes = static_cast<uint32_t>(us % 60);
    us /= 60;
    t.hours = static_cast<uint32_t>(us);
}

void TimeBase::UTCDisplayTimeInfo(const SStateInfo* si) {
    ptrToStateInfo_ = si;
    const char* suffix = si->utcYear <= 2012 ? " (was not synced to current date and time!)" : "";
    out_.printf("UTC reference at%s: %4u-%02u-%02u %02uh%02um%02us.%03ums ticks:0x%08x - 0x%08x\n", suffix,
                si->utcYear, si->utcMonth, si->utcDay, si->utcHour, si->utcMinute, si->utcSecond,
                si->utcMillisecond, si->utcTicksHigh, si->utcTicksLow);
    stateInfoTicks_64bits_ = (static_cast<uint64_t>(si->utcTicksHigh) << 32) | si->utcTicksLow;
    uint32_t msOfDay = si->utcMinute * 60000u + si->utcHour * 3600000u + si->utcMillisecond + si->utcSecond * 1000u;
    long double ticksPerMs = 1000.0L * static_cast<long double>(tickSync.tickFrequencyMHz);
    UTCUpToHoursInTicks_ = toU64(ticksPerMs * msOfDay);
}

void TimeBase::deriveDate(bool later, uint64_t days) {
    SUTCTime& d = currUTC;
    const SStateInfo& ref = *ptrToStateInfo_;
    DayCache& c = dayCache_;
    const bool sameRef = c.valid && c.refYear == ref.utcYear && c.refMonth == ref.utcMonth && c.refDay == ref.utcDay;
    // The rule moves a date one day at a time, so the date `days` away is the cached one moved on
    // by the difference, when both lie on the same side of the reference and the cached one is
    // nearer. The rule cannot be run backwards: a step back from an outside-the-calendar date
    // does not undo a step forward. Any other day is derived from the reference again.
    const bool sameSide = sameRef && (later == c.later || c.days == 0);
    if (sameSide && days == c.days) {
        d.year = c.year;
        d.month = c.month;
        d.day = c.day;
        return;
    }
    uint64_t moved = days;
    if (sameSide && days > c.days) {
        d.year = c.year;
        d.month = c.month;
        d.day = c.day;
        moved = days - c.days;
    } else {
        d.year = ref.utcYear;
        d.month = ref.utcMonth;
        d.day = ref.utcDay;
    }
    if (moved != 0) UTCExtrapolateDaysMonthYear(d, moved, later ? "add" : "sub", out_);
    c = DayCache{true, ref.utcYear, ref.utcMonth, ref.utcDay, later, days, d.year, d.month, d.day};
}

bool TimeBase::deriveUtc(uint32_t ticksLow, uint32_t ticksHigh) {
    if (tickSync.tickFrequencyMHz != ticksPerDayFrequency_ || ticksPerDay_ == 0) {
        ticksPerDay_ = toU64(86400000000.0L * static_cast<long double>(tickSync.tickFrequencyMHz));
        ticksPerDayFrequency_ = tickSync.tickFrequencyMHz;
    }
    const uint64_t ticksPerDay = ticksPerDay_;
    if (!haveFrequency(tickSync) || ticksPerDay == 0 || !ptrToStateInfo_) return false;
    uint64_t T = (static_cast<uint64_t>(ticksHigh) << 32) | ticksLow;
    uint64_t R = stateInfoTicks_64bits_, U = UTCUpToHoursInTicks_, x;
    // The day is the reference's moved by whole days and, when the time of day passes midnight,
    // by one more.
    bool later = T >= R;
    uint64_t days;
    bool oneMore;
    if (later) {
        days = (T - R) / ticksPerDay;
        x = (T - R) - days * ticksPerDay + U;
        oneMore = x > ticksPerDay;
        if (oneMore) x -= ticksPerDay;
    } else {
        days = (R - T) / ticksPerDay;
        uint64_t r = (R - T) - days * ticksPerDay;
        oneMore = r > U;
        x = oneMore ? U + ticksPerDay - r : U - r;
    }
    if (oneMore && days == UINT64_MAX) {
        // No count holds the day beyond: the two moves are made one after the other.
        deriveDate(later, days);
        UTCExtrapolateDaysMonthYear(currUTC, 1, later ? "add" : "sub", out_);
        dayCache_.valid = false;
    } else {
        deriveDate(later, days + (oneMore ? 1 : 0));
    }
    long double us = static_cast<long double>(static_cast<double>(x)) / static_cast<long double>(tickSync.tickFrequencyMHz);
    UTCExtrapolateHhMmSsMsUs(currUTC, toU64(us));
    return true;
}

namespace {

bool utcFitsWidths(const SUTCTime& d) {
    return d.day < 100 && d.month < 100 && d.hours < 100 && d.minutes < 100 && d.seconds < 100 &&
           d.milliseconds < 1000 && d.microseconds < 1000;
}

const char kNoTime[] = "<--.-- --:--:--.------>";
constexpr size_t UTC_TEXT_CAP = 35;  // the text buffer of the design holds 35 characters and a NUL

// The UTC text of derived fields, cut to UTC_TEXT_CAP like snprintf would when a field outgrows
// its width.
char* putUtcFields(char* out, const SUTCTime& d, bool fits) {
    if (fits) return putUtcText(out, d);
    char text[8 * 20];
    const size_t len = std::min(static_cast<size_t>(putUtcText(text, d) - text), UTC_TEXT_CAP);
    std::memcpy(out, text, len);
    return out + len;
}

}  // namespace

char* TimeBase::putUtc(char* out, uint32_t ticksLow, uint32_t ticksHigh) {
    if (!deriveUtc(ticksLow, ticksHigh)) {
        std::memcpy(out, kNoTime, sizeof kNoTime - 1);
        return out + sizeof kNoTime - 1;
    }
    return putUtcFields(out, currUTC, utcFitsWidths(currUTC));
}

char* TimeBase::UTCGenerateInfoStr(char* out, uint32_t ticksLow, uint32_t ticksHigh) {
    *putUtc(out, ticksLow, ticksHigh) = '\0';
    return out;
}

void TimeBase::applyTickSync(unsigned ahead, uint32_t ticksLow, uint32_t tcpl) {
    tickSync.ahead = static_cast<int>(ahead);
    tickSync.synced = 1;
    tickSync.syncTicksLow = ticksLow;
    tickSync.hyperFrame = static_cast<int>(tcpl & 3u);
    tickSync.frameNumber = static_cast<int>((tcpl >> 2) & 0x3FFu);
    tickSync.subFrame = static_cast<int>((tcpl >> 12) & 1u);
    uint32_t samples = tcpl >> 18;
    uint32_t scaled = ((static_cast<uint32_t>(tickSync.subFrame) * 15360u + samples) * 3255u) >> 5;
    tickSync.usInSubFrame = static_cast<int>(scaled / 3125u);
    HbFrozen_flag_ = 0;
}

char* TimeBase::putTickSyncLine(char* p, const EntryTime& t, const Radio& s, bool ahead) {
    // The UTC text, then "(%1d.%4d.%d.%3d-%08x%08x) ": the radio time is never negative.
    if (t.utcKnown()) {
        p = putUtcFields(p, t.utc, utcFitsWidths(t.utc));
    } else {
        std::memcpy(p, kNoTime, sizeof kNoTime - 1);
        p += sizeof kNoTime - 1;
    }
    *p++ = '(';
    p = putUnsigned(p, s.hyperFrame, 1, ' ');
    *p++ = '.';
    p = putUnsigned(p, s.frame, 4, ' ');
    *p++ = '.';
    p = putUnsigned(p, s.subFrame, 1, ' ');
    *p++ = '.';
    p = putUnsigned(p, s.us, 3, ' ');
    *p++ = '-';
    p = putHex8(p, t.ticksHigh);
    p = putHex8(p, t.ticksLow);
    return putText(p, ahead ? ") TickSync TCPL ahead!\n" : ") TickSync TCPL\n");
}

TimeBase::Radio TimeBase::syncPoint() const {
    return Radio{static_cast<uint32_t>(tickSync.hyperFrame), static_cast<uint32_t>(tickSync.frameNumber),
                 static_cast<uint32_t>(tickSync.subFrame), static_cast<uint32_t>(tickSync.usInSubFrame)};
}

int TimeBase::handleTickSync(unsigned ahead, uint32_t ticksLow, uint32_t ticksHigh, uint32_t tcpl) {
    applyTickSync(ahead, ticksLow, tcpl);
    if (printSyncs_)
        out_.commit(putTickSyncLine(out_.reserve(TICK_SYNC_ROOM), entryTime(ticksLow, ticksHigh), syncPoint(), ahead == 1));
    return 5;
}

int TimeBase::handleTickSyncEvent(unsigned ahead, const SEntry& e) {
    return handleTickSync(ahead, e.ticksLow(), e.ticksHigh(), e.param());
}

void TimeBase::calcPrintTime(uint32_t ticksLow, uint32_t ticksHigh) {
    out_.commit(putStamp(out_.reserve(STAMP_ROOM), ticksLow, ticksHigh));
}

// Inline: every prefix asks.
[[gnu::always_inline]] inline int64_t TimeBase::usSinceSync(uint32_t ticksLow) const {
    int64_t diff = static_cast<int64_t>(ticksLow) - static_cast<int64_t>(tickSync.syncTicksLow);
    if (tickSync.ahead == 1 && diff > 0) diff -= 4294967296LL;
    if (tickSync.ahead == 0 && diff < 0) diff += 4294967296LL;
    return toI64(static_cast<long double>(diff) / static_cast<long double>(tickSync.tickFrequencyMHz));
}

[[gnu::always_inline]] inline TimeBase::Radio TimeBase::radioAt(int64_t usDiff) const {
    const uint32_t base = static_cast<uint32_t>(tickSync.hyperFrame) * 10240000u +
                          static_cast<uint32_t>(tickSync.frameNumber) * 10000u +
                          static_cast<uint32_t>(tickSync.subFrame) * 1000u + static_cast<uint32_t>(tickSync.usInSubFrame);
    int64_t v = (static_cast<int64_t>(base) + usDiff % US_PER_4_HYPERFRAMES) % US_PER_4_HYPERFRAMES;
    if (v < 0) v += US_PER_4_HYPERFRAMES;
    // Not negative here.
    Radio r;
    r.hyperFrame = static_cast<uint32_t>(v / 10240000);
    v %= 10240000;
    r.frame = static_cast<uint32_t>(v / 10000);
    v %= 10000;
    r.subFrame = static_cast<uint32_t>(v / 1000);
    r.us = static_cast<uint32_t>(v % 1000);
    return r;
}

void TimeBase::timeOf(EntryTime& t, uint32_t ticksLow, uint32_t ticksHigh) {
    t.ticksLow = ticksLow;
    t.ticksHigh = ticksHigh;
    // Without a usable clock no distance can be converted: stay with the raw ticks.
    if (!tickSync.synced || !haveFrequency(tickSync)) {
        t.sync = EntryTime::Sync::Ticks;
        return;
    }
    const Radio radio = radioAt(usSinceSync(ticksLow));
    t.hyperFrame = radio.hyperFrame;
    t.frame = radio.frame;
    t.subFrame = radio.subFrame;
    t.us = radio.us;
    if (deriveUtc(ticksLow, ticksHigh)) {
        t.sync = EntryTime::Sync::Utc;
        t.utc = currUTC;
    } else {
        t.sync = EntryTime::Sync::NoUtc;
    }
}

char* TimeBase::putStamp(char* p, uint32_t ticksLow, uint32_t ticksHigh) {
    // Without a usable clock no distance can be converted: stay with the raw ticks.
    if (!tickSync.synced || !haveFrequency(tickSync)) {
        if (keepStamps_) lastStamp_ = EntryTime{EntryTime::Sync::Ticks, ticksLow, ticksHigh, 0, 0, 0, 0, {}};
        // "ticks: 0x%8.8x%8.8x (%10u[dec]) "
        p = putText(p, "ticks: 0x");
        p = putHex8(p, ticksHigh);
        p = putHex8(p, ticksLow);
        p = putText(p, " (");
        p = putUnsigned(p, ticksLow, 10, ' ');
        return putText(p, "[dec]) ");
    }
    const int64_t usDiff = usSinceSync(ticksLow);
    if (usDiff > 10020) {
        if (syncWarningFlag_ == 0 && HbFrozen_flag_ == 0) {
            p = putText(p, "\n!!!!! time sync. might be lost for the following events !!!!!\n\n");
            syncWarningFlag_ = 1;
        }
    } else if (syncWarningFlag_ == 1 && HbFrozen_flag_ == 0) {
        p = putText(p, "\n!!!!! time sync. OK, timing reliable for the following events !!!!!\n\n");
        syncWarningFlag_ = 0;
    }
    const Radio radio = radioAt(usDiff);

    // UTC text, then "(%d.%4d.%d.%3d-%8.8x%8.8x) ".
    const bool utc = deriveUtc(ticksLow, ticksHigh);
    if (utc) {
        p = putUtcFields(p, currUTC, utcFitsWidths(currUTC));
    } else {
        std::memcpy(p, kNoTime, sizeof kNoTime - 1);
        p += sizeof kNoTime - 1;
    }
    if (keepStamps_) {
        lastStamp_ = EntryTime{utc ? EntryTime::Sync::Utc : EntryTime::Sync::NoUtc, ticksLow, ticksHigh,
                               radio.hyperFrame, radio.frame, radio.subFrame, radio.us, currUTC};
    }
    *p++ = '(';
    p = putUnsigned(p, radio.hyperFrame, 1, ' ');
    *p++ = '.';
    p = putUnsigned(p, radio.frame, 4, ' ');
    *p++ = '.';
    p = putUnsigned(p, radio.subFrame, 1, ' ');
    *p++ = '.';
    p = putUnsigned(p, radio.us, 3, ' ');
    *p++ = '-';
    p = putHex8(p, ticksHigh);
    p = putHex8(p, ticksLow);
    *p++ = ')';
    *p++ = ' ';
    return p;
}

int64_t EntryTime::utcMicros() const {
    // Days from 1970-01-01 of a Gregorian date; the fields are those the text shows.
    int64_t y = utc.year, m = utc.month, d = utc.day;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const int64_t s = days * 86400 + int64_t(utc.hours) * 3600 + int64_t(utc.minutes) * 60 + utc.seconds;
    return (s * 1000 + utc.milliseconds) * 1000 + static_cast<int64_t>(utc.microseconds);
}
