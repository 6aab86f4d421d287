// End-to-end tests of the timestamp prefix: ticks-only form, LTE radio time, sync warnings,
// the pre-scan and buffer-end references, and the UTC calendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <tuple>

#include "base/writer.h"
#include "support/in_process.h"
#include "timebase/timebase.h"
#include "support/dump_builder.h"
#include "support/e2e.h"

using qt::Dump;
using qt::RunResult;

namespace {

// An ARM target ticking at exactly 1 MHz: one tick per microsecond.
Dump oneMHzDump() {
    Dump d;
    d.si.dspType = 18;
    d.si.cpuFrequency = 1000000;
    return d;
}

bool has(const RunResult& r, const std::string& s) { return r.out.find(s) != std::string::npos; }

const std::string kLost = "\n!!!!! time sync. might be lost for the following events !!!!!\n\n";
const std::string kOk = "\n!!!!! time sync. OK, timing reliable for the following events !!!!!\n\n";

}  // namespace

TEST(TimeBase, TicksOnlyPrefixBeforeAnySync) {
    Dump d = oneMHzDump();
    d.entry(13, 0xabcd, 1, 5).validity();
    RunResult r = qt::decodeDump(d);
    EXPECT_TRUE(has(r, "ticks: 0x000000010000abcd (     43981[dec]) TimerDeregister, address: 0x00000005 \n")) << r.out;
}

TEST(TimeBase, RadioTimeWrapsAndWarningsComeOnceEach) {
    Dump d = oneMHzDump();
    const uint32_t s = 1000;
    d.tickSync(s, 0, qt::tcplTime(3, 1023, 0, 0));
    d.entry(13, s + 15000, 0, 1).entry(13, s + 16000, 0, 2);  // both out of sync: one warning
    d.tickSync(s + 20000, 0, qt::tcplTime(0, 0, 0, 0));
    d.entry(13, s + 20000 + 10020, 0, 3);  // exactly at the limit: in sync, the OK block once
    d.entry(13, s + 20000 + 10021, 0, 4);  // one microsecond more: out of sync again
    d.validity();
    RunResult r = qt::decodeDump(d);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lost1 = r.out.find(kLost + "<");
    ASSERT_NE(lost1, std::string::npos) << r.out;
    EXPECT_TRUE(has(r, "(0.   0.5.  0-0000000000003e80) TimerDeregister, address: 0x00000001 \n<")) << r.out;
    EXPECT_TRUE(has(r, "(0.   0.6.  0-0000000000004268) TimerDeregister, address: 0x00000002 \n" + kOk)) << r.out;
    size_t ok = r.out.find(kOk + "<");
    ASSERT_NE(ok, std::string::npos);
    EXPECT_TRUE(has(r, "(0.   1.0. 20-000000000000792c) TimerDeregister, address: 0x00000003 \n" + kLost + "<"));
    EXPECT_TRUE(has(r, "(0.   1.0. 21-000000000000792d) TimerDeregister, address: 0x00000004 \n")) << r.out;
    EXPECT_EQ(r.out.find(kLost, lost1 + 1), r.out.rfind(kLost));  // exactly two warnings in all
}

TEST(TimeBase, LowWordWrapCorrections) {
    {
        // Pre-scanned sync (ahead): an older entry with a larger ticksLow is 512 us before it.
        Dump d = oneMHzDump();
        d.entry(13, 0xFFFFFF00u, 0, 1).tickSync(0x100, 1, qt::tcplTime(0, 0, 0, 0)).validity();
        RunResult r = qt::decodeDump(d);
        EXPECT_TRUE(has(r, "(3.1023.9.488-00000000ffffff00) TimerDeregister")) << r.out;
        EXPECT_FALSE(has(r, kLost));
    }
    {
        // After a sync met in the walk, a smaller ticksLow is 2^32 ticks later.
        Dump d = oneMHzDump();
        d.tickSync(0x200, 0, qt::tcplTime(0, 0, 0, 0)).entry(13, 0x100, 1, 1).validity();
        RunResult r = qt::decodeDump(d);
        EXPECT_TRUE(has(r, kLost + "<")) << r.out;
        EXPECT_TRUE(has(r, "(3. 440.7. 40-0000000100000100) TimerDeregister")) << r.out;
    }
}

TEST(TimeBase, ExtendedPrecisionDivision) {
    Dump d;
    d.si.dspType = 15;  // 1044.48 MHz
    d.tickSync(0, 0, 0).entry(13, 104448, 0, 1).entry(13, 1044480, 0, 2).validity();
    RunResult r = qt::decodeDump(d);
    // The UTC text divides by the frequency in extended precision too: the reference is
    // 15:35:26.000, so a double quotient would show .000100 and .001000.
    EXPECT_TRUE(has(r, "<30.01 15:35:26.000099>(0.   0.0. 99-0000000000019800) TimerDeregister")) << r.out;
    EXPECT_TRUE(has(r, "<30.01 15:35:26.000999>(0.   0.0.999-00000000000ff000) TimerDeregister")) << r.out;
}

TEST(TimeBase, SampleCountAndSubframeOfTheSync) {
    // 15360 + 7680 samples: (23040 * 3255 >> 5) / 3125 = 749 us into the subframe, plus 1000 us
    // for the subframe bit.
    Dump d = oneMHzDump();
    d.tickSync(0, 0, qt::tcplTime(1, 2, 1, 7680)).entry(13, 0, 0, 1).validity();
    RunResult r = qt::decodeDump(d);
    EXPECT_TRUE(has(r, "(1.   2.1.749-0000000000000000) TimerDeregister")) << r.out;
}

TEST(TimeBase, UtcCalendar) {
    struct Case {
        uint32_t year, month, day, hour, minute, second, ms, refHigh, refLow, high, low;
        std::string utc;
    };
    const std::vector<Case> cases = {
        // 2000 ticks after 2013-12-31 23:59:59.999: the next year.
        {2013, 12, 31, 23, 59, 59, 999, 100, 0, 100, 2000, "<01.01 00:00:00.001000>"},
        // One day before it.
        {2013, 12, 31, 23, 59, 59, 999, 100, 0, 79, 3794313216u, "<30.12 23:59:59.999000>"},
        // One day after February 28th in a leap year and in a common year.
        {2012, 2, 28, 0, 0, 0, 0, 0, 0, 20, 500654080u, "<29.02 00:00:00.000000>"},
        {2013, 2, 28, 0, 0, 0, 0, 0, 0, 20, 500654080u, "<01.03 00:00:00.000000>"},
        // Every year divisible by 4 is a leap year, 2100 included.
        {2100, 2, 28, 0, 0, 0, 0, 0, 0, 20, 500654080u, "<29.02 00:00:00.000000>"},
        // Rolls over many years, forward and backward, land on a leap day: 2012-03-01 plus 5843
        // days is 2028-02-29; 2013-03-01 minus 1827 days is 2008-02-29.
        {2012, 3, 1, 0, 0, 0, 0, 0, 0, 117541, 449060864u, "<29.02 00:00:00.000000>"},
        {2013, 3, 1, 0, 0, 0, 0, 36752, 4161937408u, 0, 0, "<29.02 00:00:00.000000>"},
        // Exactly a day's worth of ticks from midnight stays on the day before: 24:00.
        {2013, 3, 1, 12, 0, 0, 0, 0, 0, 10, 250327040u, "<01.03 24:00:00.000000>"},
        // Stored dates outside the calendar move by the roll rule, one day after the other:
        // January 0 plus 40 days is February 9, April 31 minus 31 days is March 31.
        {2013, 1, 0, 0, 0, 0, 0, 0, 0, 804, 2846294016u, "<09.02 00:00:00.000000>"},
        {2013, 4, 31, 0, 0, 0, 0, 623, 2635374592u, 0, 0, "<31.03 00:00:00.000000>"},
    };
    for (const auto& c : cases) {
        Dump d = oneMHzDump();
        d.si.utcYear = c.year;
        d.si.utcMonth = c.month;
        d.si.utcDay = c.day;
        d.si.utcHour = c.hour;
        d.si.utcMinute = c.minute;
        d.si.utcSecond = c.second;
        d.si.utcMillisecond = c.ms;
        d.si.utcTicksHigh = c.refHigh;
        d.si.utcTicksLow = c.refLow;
        d.tickSync(c.low, c.high, 0).entry(13, c.low, c.high, 1).validity();
        RunResult r = qt::decodeDump(d);
        EXPECT_TRUE(has(r, c.utc + "(0.   0.0.  0-")) << c.year << "-" << c.month << "\n" << r.out;
    }
}

TEST(TimeBase, UtcReferenceLine) {
    Dump d = oneMHzDump();
    d.entry(13, 1).validity();
    d.si.utcYear = 2010;
    RunResult r = qt::decodeDump(d);
    EXPECT_TRUE(has(r, "UTC reference at (was not synced to current date and time!): 2010-01-30 15h35m26s.000ms "
                       "ticks:0x00000000 - 0x00000000\n"))
        << r.out;
    d.si.utcYear = 2013;
    d.si.utcTicksHigh = 0x12;
    d.si.utcTicksLow = 0xabcdef;
    d.si.utcMillisecond = 7;
    r = qt::decodeDump(d);
    EXPECT_TRUE(has(r, "UTC reference at: 2013-01-30 15h35m26s.007ms ticks:0x00000012 - 0x00abcdef\n")) << r.out;
}

TEST(TimeBase, PreScanAndWalkSyncLinesWithOptionG) {
    Dump d = oneMHzDump();
    d.entry(13, 100, 0, 1).tickSync(200, 0, qt::tcplTime(0, 5, 0, 0)).entry(13, 300, 0, 2).validity();
    RunResult r = qt::decodeDump(d, {"-g"});
    EXPECT_TRUE(has(r, "(0.   5.0.  0-00000000000000c8) TickSync TCPL ahead!\n")) << r.out;
    EXPECT_TRUE(has(r, "(0.   5.0.  0-00000000000000c8) TickSync TCPL\n")) << r.out;
    // The entry before the sync is timed against it: 100 us earlier.
    EXPECT_TRUE(has(r, "(0.   4.9.900-0000000000000064) TimerDeregister")) << r.out;
}

TEST(TimeBase, FirstEntrySyncRunsNoPreScan) {
    Dump d = oneMHzDump();
    d.tickSync(200, 0, 0).entry(13, 300, 0, 2).validity();
    RunResult r = qt::decodeDump(d, {"-g"});
    EXPECT_FALSE(has(r, "ahead!")) << r.out;
    EXPECT_FALSE(has(r, "No tickSync"));
    EXPECT_FALSE(has(r, "RestOfWordsToSearch"));
    EXPECT_TRUE(has(r, "TickSync TCPL\n"));
}

TEST(TimeBase, ReferenceAtBufferEnd) {
    Dump d = oneMHzDump();
    d.entry(13, 5000, 0, 1).validity();
    d.si.tickSyncValid = 1;
    d.si.tickSyncTicks = 4000;
    d.si.tickSyncTime = qt::tcplTime(0, 1, 0, 0);
    RunResult r = qt::decodeDump(d);
    EXPECT_TRUE(has(r, "The only tick synchronisation entry found at buffer end.\n")) << r.out;
    EXPECT_TRUE(has(r, "(0.   1.1.  0-0000000000001388) TimerDeregister")) << r.out;

    d.si.tickSyncValid = 0;
    r = qt::decodeDump(d);
    EXPECT_TRUE(has(r, "No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks "
                       "only.\n\n"));
    EXPECT_TRUE(has(r, "ticks: 0x0000000000001388 (      5000[dec]) TimerDeregister"));
}

TEST(TimeBase, ZeroOrNegativeTickFrequencyKeepsRawTicks) {
    for (uint32_t freq : {0u, 0x80000000u}) {
        Dump d = oneMHzDump();
        d.si.cpuFrequency = freq;
        d.tickSync(0, 0, 0).entry(13, 0x42, 0, 1).validity();
        RunResult r = qt::decodeDump(d, {"-g"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r, "ticks: 0x0000000000000042 (        66[dec]) TimerDeregister")) << r.out;
    }
}

namespace {

// The roll rule taken literally, one day per step, for comparison.
void ruleStep(SUTCTime& d, bool add) {
    auto leap = [](uint32_t y) { return y % 4 == 0; };
    auto thirtyOne = [](uint32_t m) { return m == 1 || m == 3 || m == 5 || m == 7 || m == 8 || m == 10 || m == 12; };
    auto thirty = [](uint32_t m) { return m == 4 || m == 6 || m == 9 || m == 11; };
    if (add) {
        d.day += 1;
        if ((thirtyOne(d.month) && d.day == 32) || (thirty(d.month) && d.day == 31) ||
            (d.month == 2 && d.day == (leap(d.year) ? 30u : 29u))) {
            d.day = 1;
            d.month += 1;
        }
        if (d.month == 13) {
            d.month = 1;
            d.year += 1;
        }
        return;
    }
    d.day -= 1;
    if (d.day != 0) return;
    if (d.month <= 1) {
        d.month = 12;
        d.year -= 1;
    } else {
        d.month -= 1;
    }
    d.day = thirtyOne(d.month) ? 31 : thirty(d.month) ? 30 : d.month == 2 ? (leap(d.year) ? 29 : 28) : 31;
}

}  // namespace

// Every stored date, in the calendar or not, moves as the rule moves it one day at a time.
TEST(TimeBase, DayRollFollowsTheRuleFromAnyStoredDate) {
    std::mt19937 rng(20261213);
    Writer out;
    const uint32_t months[] = {0, 1, 2, 3, 4, 11, 12, 13, 14, 40};
    const uint32_t days[] = {0, 1, 28, 29, 30, 31, 32, 33, 60, 4294967295u};
    for (int i = 0; i < 4000; ++i) {
        SUTCTime start{};
        start.year = 2000 + rng() % 9;
        start.month = months[rng() % 10];
        start.day = rng() % 3 ? days[rng() % 10] : rng() % 40;
        const bool add = rng() % 2;
        const unsigned long long n = rng() % 4 ? rng() % 100 : rng() % 3000;
        SUTCTime fast = start, slow = start;
        UTCExtrapolateDaysMonthYear(fast, n, add ? "add" : "sub", out);
        for (unsigned long long k = 0; k < n; ++k) ruleStep(slow, add);
        ASSERT_EQ(std::tie(fast.year, fast.month, fast.day), std::tie(slow.year, slow.month, slow.day))
            << start.year << "-" << start.month << "-" << start.day << (add ? " + " : " - ") << n;
    }
    EXPECT_EQ(out.str(), "");
    SUTCTime d{2013, 5, 5, 0, 0, 0, 0, 0};
    UTCExtrapolateDaysMonthYear(d, 1, "up", out);
    EXPECT_EQ(out.str(), "\nError UTC: \"up\" string not recognised as option\n");
    EXPECT_EQ(d.day, 5u);
}

// A stored month far above the calendar steps back 31 days a month down to 13 and then into
// December; the whole way takes no longer than a date of the calendar.
TEST(TimeBase, FarOutOfCalendarMonthsStepBackAtOnce) {
    Writer out;
    for (uint32_t month : {1000000u, 4294967295u}) {
        SCOPED_TRACE(month);
        const unsigned long long whole = month - 13;
        for (unsigned long long rest : {0ull, 5ull, 36ull, 400ull}) {
            SUTCTime fast{2010, month, 31, 0, 0, 0, 0, 0};
            UTCExtrapolateDaysMonthYear(fast, 31 * whole + rest, "sub", out);
            SUTCTime slow{2010, 13, 31, 0, 0, 0, 0, 0};
            for (unsigned long long k = 0; k < rest; ++k) ruleStep(slow, false);
            EXPECT_EQ(std::tie(fast.year, fast.month, fast.day), std::tie(slow.year, slow.month, slow.day)) << rest;
        }
    }
    EXPECT_EQ(out.str(), "");
}

namespace {

// The UTC text as it was derived before the day cache, kept as the oracle: the reference date
// moved by whole days and then by one more day when the time of day passes midnight, each move
// by the day rule, in 80-bit arithmetic, printed by snprintf.
uint64_t toU64(long double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0L) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

struct UtcOracle {
    const SStateInfo& si;
    double mhz;

    uint64_t ticksPerDay() const { return toU64(86400000000.0L * static_cast<long double>(mhz)); }
    uint64_t referenceTimeOfDay() const {
        uint32_t msOfDay = si.utcMinute * 60000u + si.utcHour * 3600000u + si.utcMillisecond + si.utcSecond * 1000u;
        return toU64(1000.0L * static_cast<long double>(mhz) * msOfDay);
    }

    std::string text(uint64_t T) const {
        Writer none;
        const uint64_t perDay = ticksPerDay();
        if (!(mhz > 0) || perDay == 0) return "<--.-- --:--:--.------>";
        const uint64_t R = (static_cast<uint64_t>(si.utcTicksHigh) << 32) | si.utcTicksLow, U = referenceTimeOfDay();
        SUTCTime d{};
        d.year = si.utcYear;
        d.month = si.utcMonth;
        d.day = si.utcDay;
        uint64_t x;
        if (T >= R) {
            uint64_t days = (T - R) / perDay;
            UTCExtrapolateDaysMonthYear(d, days, "add", none);
            x = (T - R) - days * perDay + U;
            if (x > perDay) {
                UTCExtrapolateDaysMonthYear(d, 1, "add", none);
                x -= perDay;
            }
        } else {
            uint64_t days = (R - T) / perDay;
            UTCExtrapolateDaysMonthYear(d, days, "sub", none);
            uint64_t r = (R - T) - days * perDay;
            if (r <= U) {
                x = U - r;
            } else {
                UTCExtrapolateDaysMonthYear(d, 1, "sub", none);
                x = U + perDay - r;
            }
        }
        long double us = static_cast<long double>(static_cast<double>(x)) / static_cast<long double>(mhz);
        UTCExtrapolateHhMmSsMsUs(d, toU64(us));
        char text[36];
        std::snprintf(text, sizeof text, "<%02u.%02u %02u:%02u:%02u.%03u%03u>", d.day, d.month, d.hours, d.minutes,
                      d.seconds, d.milliseconds, static_cast<unsigned>(d.microseconds));
        return text;
    }
};

}  // namespace

// The UTC text of a run of entries, derived from the day of the entry before, is the one the day
// rule gives each tick count on its own: at least 10^7 tick counts, in walks like a dump's (small
// steps forward, day-long steps through the months and leap days, jumps back as at a ring's wrap,
// jumps far away, the 64-bit tick counter wrapping) and at the ticks just before, at and after
// each day boundary, with references before and after the entries, dates inside and outside the
// calendar, and the DSP clocks, a 1 MHz ARM clock and no clock at all. Under the sanitizers, which
// slow the oracle's day loop tenfold, a quarter of the walks are made.
TEST(TimeBase, UtcTextOfEveryTickMatchesTheDayRule) {
#if defined(__SANITIZE_ADDRESS__)
    const int scale = 4;
#else
    const int scale = 1;
#endif
    struct Date {
        uint32_t year, month, day;
    };
    const Date dates[] = {
        {2013, 12, 31}, {2012, 2, 28}, {2012, 2, 29}, {2013, 2, 28}, {2100, 2, 28}, {2013, 3, 1}, {2016, 7, 15},
        {2014, 1, 30}, {2013, 1, 0}, {2013, 4, 31}, {2013, 0, 0}, {2013, 0, 15}, {2013, 13, 1}, {2013, 14, 31},
        {2013, 40, 3}, {2013, 2, 30}, {2013, 6, 4294967295u}, {2013, 4294967295u, 31}, {0, 1, 1}, {4294967295u, 12, 31},
    };
    const double clocks[] = {1228.8, 983.04, 1044.48, 1.0, 0.0};
    std::mt19937_64 rng(20261214);
    Writer sink;
    long long compared = 0;
    int cases = 0;
    const long long perCase = 10000000 / (sizeof dates / sizeof dates[0] * sizeof clocks / sizeof clocks[0]) / scale + 1;
    for (const Date& date : dates) {
        for (double mhz : clocks) {
            SCOPED_TRACE(testing::Message() << date.year << "-" << date.month << "-" << date.day << " at " << mhz);
            SStateInfo si{};
            si.utcYear = date.year;
            si.utcMonth = date.month;
            si.utcDay = date.day;
            // Times of day at midnight, just before the next one and anywhere between.
            const int kind = cases++ % 3;
            si.utcHour = kind == 0 ? 0 : kind == 1 ? 23 : static_cast<uint32_t>(rng() % 24);
            si.utcMinute = kind == 0 ? 0 : kind == 1 ? 59 : static_cast<uint32_t>(rng() % 60);
            si.utcSecond = kind == 0 ? 0 : kind == 1 ? 59 : static_cast<uint32_t>(rng() % 60);
            si.utcMillisecond = kind == 0 ? 0 : kind == 1 ? 999 : static_cast<uint32_t>(rng() % 1000);
            // The reference at tick 0, at the top of the counter or anywhere.
            const uint64_t R = cases % 5 == 0 ? 0 : cases % 5 == 1 ? UINT64_MAX - rng() % 1000 : rng() >> (rng() % 40);
            si.utcTicksHigh = static_cast<uint32_t>(R >> 32);
            si.utcTicksLow = static_cast<uint32_t>(R);

            const UtcOracle oracle{si, mhz};
            TimeBase tb(sink, false);
            tb.tickSync.tickFrequencyMHz = mhz;
            tb.UTCDisplayTimeInfo(&si);
            sink.clear();
            const uint64_t perDay = oracle.ticksPerDay() ? oracle.ticksPerDay() : 86400000000u;
            const uint64_t U = oracle.referenceTimeOfDay();
            long long done = 0;
            auto check = [&](uint64_t T) {
                char text[36];
                tb.UTCGenerateInfoStr(text, static_cast<uint32_t>(T), static_cast<uint32_t>(T >> 32));
                const std::string want = oracle.text(T);
                ++done;
                if (want != text) {
                    ADD_FAILURE() << "ticks " << T << ": " << text << ", the rule gives " << want;
                    return false;
                }
                return true;
            };
            // The ticks around the first day boundaries on either side of the reference.
            for (uint64_t k = 0; k < 40; ++k) {
                for (uint64_t at : {k * perDay, k * perDay + (perDay - U), k * perDay + perDay - U + perDay}) {
                    for (int64_t e : {-1, 0, 1}) {
                        if (!check(R + at + static_cast<uint64_t>(e)) || !check(R - at + static_cast<uint64_t>(e)))
                            return;
                    }
                }
            }
            while (done < perCase) {
                // A walk from a few weeks around the reference, from years around it, or from
                // anywhere at all (the oracle's day loop makes the far ones the slow ones).
                const uint64_t from = rng() % 16;
                const uint64_t span = from == 1 ? 2000 : 40;
                uint64_t T = from == 0 ? rng() : R + rng() % (2 * span * perDay) - span * perDay;
                const int steps = 1 + static_cast<int>(rng() % 3000);
                for (int i = 0; i < steps; ++i) {
                    if (!check(T)) return;
                    const uint64_t r = rng() % 1000;
                    if (r < 900)
                        T += rng() % (perDay / 2000 + 1);  // entries a few tens of ms apart
                    else if (r < 980)
                        T += perDay - 3 + rng() % 7;  // a day on, near the same time
                    else if (r < 995)
                        T -= rng() % (perDay * 3);  // back, as at the ring's wrap
                    else if (!check(rng()))  // one entry anywhere, as a damaged one
                        return;
                }
            }
            compared += done;
        }
    }
    EXPECT_GE(compared, 10000000 / scale);
}
