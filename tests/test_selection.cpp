// The selection of printed entries on its own: reading --since, --until, --last, --task and --kind,
// and which entries it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "dump/selection.h"

namespace {

using Domain = TimePoint::Domain;

// us since 1970 of a UTC date and time by the C library's calendar, apart from ours.
int64_t epochUs(int y, int mo, int d, int h, int mi, int s, int us) {
    // The C library counts tm_year from 1900 and tm_mon from 0, hence the two subtractions. timegm
    // reads the fields as UTC, so the expected values do not depend on the time zone of the
    // machine that runs the tests.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // The cast comes before the multiplication so that the product is formed in 64 bits, whatever
    // the width of time_t.
    return static_cast<int64_t>(timegm(&tm)) * 1000000 + us;
}

// Leaves utcKnown and radioKnown at their defaults. The cases marked as having no UTC yet rely on
// those defaults being false.
SelectionTime ticksOnly(uint64_t ticks) {
    SelectionTime t;
    t.ticks = ticks;
    return t;
}

// The time is signed, so an entry may lie before 1970 although parseTime refuses such a date as a
// bound. Ticks and the radio flag keep their defaults.
SelectionTime atUtc(int64_t utcUs) {
    SelectionTime t;
    t.utcKnown = true;
    t.utcUs = utcUs;
    return t;
}

// Takes the four parts apart, as an entry carries them, while a parsed radio bound is a single
// count of us. The two compare as ((h * 1024 + f) * 10 + s) * 1000 + u.
SelectionTime atRadio(uint32_t h, uint32_t f, uint32_t s, uint32_t u) {
    SelectionTime t;
    t.radioKnown = true;
    t.hyperframe = h;
    t.frame = f;
    t.subframe = s;
    t.us = u;
    return t;
}

// The LL matters: a day is 86,400,000,000 us and an hour 3,600,000,000 us, both too large for a
// 32-bit int.
constexpr int64_t kDay = 86400LL * 1000000;
constexpr int64_t kHour = 3600LL * 1000000;
constexpr int64_t kSec = 1000000;

}  // namespace

// One unsigned value serves four domains: raw ticks, us since midnight, us since the start of the
// radio cycle and us since 1970. It means nothing without the domain beside it, so both are
// checked.
TEST(SelectionParse, TimesOfEveryDomain) {
    struct Case {
        const char* text;
        Domain domain;
        uint64_t value;
    };
    const Case cases[] = {
        {"0x0", Domain::Ticks, 0},
        {"0X1f", Domain::Ticks, 0x1f},
        {"0xFFFFFFFFFFFFFFFF", Domain::Ticks, 0xFFFFFFFFFFFFFFFFull},
        {"0x000000010000abcd", Domain::Ticks, 0x10000abcdull},
        {"00:00", Domain::TimeOfDay, 0},
        {"12:34", Domain::TimeOfDay, static_cast<uint64_t>(12 * kHour + 34 * 60 * kSec)},
        {"12:34:56", Domain::TimeOfDay, static_cast<uint64_t>(12 * kHour + (34 * 60 + 56) * kSec)},
        {"12:34:56.5", Domain::TimeOfDay, static_cast<uint64_t>(12 * kHour + (34 * 60 + 56) * kSec + 500000)},
        {"12:34:56.000007", Domain::TimeOfDay, static_cast<uint64_t>(12 * kHour + (34 * 60 + 56) * kSec + 7)},
        {"23:59:59.999999", Domain::TimeOfDay, static_cast<uint64_t>(kDay - 1)},
        {"0.0.0.0", Domain::Radio, 0},
        {"3.1023.9.999", Domain::Radio, 4 * 10240000 - 1},
        {"1.2.3.4", Domain::Radio, 10240000 + 20000 + 3000 + 4},
        {"0.0100.0.020", Domain::Radio, 100 * 10000 + 20},
        {"1970-01-01 00:00", Domain::Utc, 0},
        {"1970-01-01T00:00:01", Domain::Utc, static_cast<uint64_t>(kSec)},
    };
    for (const Case& c : cases) {
        TimePoint p;
        std::string why;
        // ASSERT and not EXPECT, since p holds no result after a refusal. It ends the whole test,
        // so the cases after a failing one do not run.
        ASSERT_TRUE(Selection::parseTime(c.text, p, why)) << c.text << ": " << why;
        EXPECT_EQ(p.domain, c.domain) << c.text;
        EXPECT_EQ(p.value, c.value) << c.text;
    }
}

// Each field of the date and the time, the leap days of the Gregorian calendar (2000 is a leap
// year, 2100 is not), times past 32-bit seconds and the last representable year.
TEST(SelectionParse, UtcAgreesWithTimegm) {
    struct Case {
        const char* text;
        int y, mo, d, h, mi, s, us;
    };
    // 2038-01-19 03:14:08 is second 2147483648, the first that a signed 32-bit count cannot hold.
    // The short fractions .4 and .123 must come out as 400000 and 123000 us.
    const Case cases[] = {
        {"1970-01-01 00:00", 1970, 1, 1, 0, 0, 0, 0},
        {"1972-02-29 12:00:00", 1972, 2, 29, 12, 0, 0, 0},
        {"1999-12-31 23:59:59.999999", 1999, 12, 31, 23, 59, 59, 999999},
        {"2000-02-29 01:02:03.4", 2000, 2, 29, 1, 2, 3, 400000},
        {"2000-03-01T00:00", 2000, 3, 1, 0, 0, 0, 0},
        {"2024-02-29 23:59:59.000001", 2024, 2, 29, 23, 59, 59, 1},
        {"2038-01-19 03:14:08", 2038, 1, 19, 3, 14, 8, 0},
        {"2100-02-28 10:20:30.123", 2100, 2, 28, 10, 20, 30, 123000},
        {"2100-03-01 00:00", 2100, 3, 1, 0, 0, 0, 0},
        {"9999-12-31 23:59:59.999999", 9999, 12, 31, 23, 59, 59, 999999},
    };
    for (const Case& c : cases) {
        TimePoint p;
        std::string why;
        ASSERT_TRUE(Selection::parseTime(c.text, p, why)) << c.text << ": " << why;
        EXPECT_EQ(p.domain, Domain::Utc) << c.text;
        // The value is stored unsigned but epochUs is signed; the cast keeps the comparison
        // between equal types. Even the year 9999 is far below the signed 64-bit limit.
        EXPECT_EQ(static_cast<int64_t>(p.value), epochUs(c.y, c.mo, c.d, c.h, c.mi, c.s, c.us)) << c.text;
    }
    // Every day up to 2401, each at a different time of day: a slip of one day anywhere shows.
    int checked = 0;
    for (int y = 1970; y <= 2401; ++y) {
        for (int mo = 1; mo <= 12; ++mo) {
            for (int d = 1; d <= 31; ++d) {
                // The day loop runs to 31 in each month and leaves it to the C library to sort out
                // the days that do not exist. timegm carries them over into the next month: 30
                // February 1970 becomes 2 March, so gmtime gives back month 2 where 1 was asked
                // for and the day is skipped. gmtime may return a shared static buffer, so the
                // result is read at once.
                std::tm tm{};
                tm.tm_year = y - 1900;
                tm.tm_mon = mo - 1;
                tm.tm_mday = d;
                const time_t at = timegm(&tm);
                const std::tm* back = gmtime(&at);
                if (back->tm_mon != mo - 1) continue;  // no such day in this month
                // The count of days so far also gives the time of day, always within range. Day
                // 61, for example, gets 13:01:08, from 61 % 24, 61 % 60 and 61 / 7.
                const int h = checked % 24, mi = checked % 60, s = (checked / 7) % 60;
                char text[64];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
                TimePoint p;
                std::string why;
                // Stops at the first bad day; a slip in the calendar would otherwise report a
                // failure for nearly every later one.
                ASSERT_TRUE(Selection::parseTime(text, p, why)) << text << ": " << why;
                ASSERT_EQ(static_cast<int64_t>(p.value), epochUs(y, mo, d, h, mi, s, 0)) << text;
                // Counted after the checks and for real days only, so the total below proves that
                // the filter on the month dropped none of them.
                ++checked;
            }
        }
    }
    // There are 108 years divisible by four from 1972 to 2400. Without 2100, 2200 and 2300, which
    // are not leap years, 105 remain, and 432 * 365 + 105 is 157785 days.
    EXPECT_EQ(checked, 432 * 365 + 105);  // 1970 to 2401, with 105 leap days
}

TEST(SelectionParse, MalformedTimesAreRefusedWithTheirReason) {
    struct Case {
        const char* text;
        const char* why;
    };
    // The reasons show that the form of the text picks the domain first and its fields are judged
    // afterwards: 24:00 fails as a time of day, 2024-01-01 as a UTC time, and 12, which has the
    // form of none, just as a time. A well-formed date that is not in the calendar has a reason of
    // its own. Two cases aim at overflow: 0x10000000000000000 is 2^64 and the long radio part is
    // 2^64 * 1000, so both would wrap to an acceptable 0 if the digits were summed up without a
    // limit.
    const Case cases[] = {
        {"", "no time given"},
        {"12", "not a time: 12"},
        {"noon", "not a time: noon"},
        // Ticks.
        {"0x", "not a tick count: 0x"},
        {"0x12g4", "not a tick count: 0x12g4"},
        {"0x10000000000000000", "not a tick count: 0x10000000000000000"},  // 17 digits
        // Times of day.
        {"12:xx", "not a time of day: 12:xx"},
        {"24:00", "not a time of day: 24:00"},
        {"12:60", "not a time of day: 12:60"},
        {"12:00:60", "not a time of day: 12:00:60"},
        {"9:30", "not a time of day: 9:30"},
        {"12:00:00.", "not a time of day: 12:00:00."},
        {"12:00:00.1234567", "not a time of day: 12:00:00.1234567"},
        {"12:00:00,5", "not a time of day: 12:00:00,5"},
        {"12:00:00 ", "not a time of day: 12:00:00 "},
        {"12:00:", "not a time of day: 12:00:"},
        // UTC.
        {"2024-01-01", "not a UTC time: 2024-01-01"},
        {"2024-01-01  12:00", "not a UTC time: 2024-01-01  12:00"},
        {"2024-01-01x12:00", "not a UTC time: 2024-01-01x12:00"},
        {"2024-1-01 12:00", "not a UTC time: 2024-1-01 12:00"},
        {"2024-01-01 12:00Z", "not a UTC time: 2024-01-01 12:00Z"},
        {"2024-01-01 25:00", "not a UTC time: 2024-01-01 25:00"},
        {"2023-02-29 00:00", "no such date: 2023-02-29 00:00"},
        {"2100-02-29 00:00", "no such date: 2100-02-29 00:00"},
        {"2024-04-31 00:00", "no such date: 2024-04-31 00:00"},
        {"2024-13-01 00:00", "no such date: 2024-13-01 00:00"},
        {"2024-00-10 00:00", "no such date: 2024-00-10 00:00"},
        {"2024-01-00 00:00", "no such date: 2024-01-00 00:00"},
        {"1969-12-31 23:59:59.999999", "a date before 1970: 1969-12-31 23:59:59.999999"},
        {"0000-01-01 00:00", "a date before 1970: 0000-01-01 00:00"},
        // Radio times.
        {"0.0.0", "not a radio time: 0.0.0"},
        {"0.0.0.0.0", "not a radio time: 0.0.0.0.0"},
        {"0..0.0", "not a radio time: 0..0.0"},
        {"0.0.0.x", "not a radio time: 0.0.0.x"},
        {"4.0.0.0", "radio time out of range: 4.0.0.0"},
        {"0.1024.0.0", "radio time out of range: 0.1024.0.0"},
        {"0.0.10.0", "radio time out of range: 0.0.10.0"},
        {"0.0.0.1000", "radio time out of range: 0.0.0.1000"},
        {"0.0.0.18446744073709551616000", "radio time out of range: 0.0.0.18446744073709551616000"},
    };
    for (const Case& c : cases) {
        TimePoint p;
        // A tick count of 42 is the result of none of these texts, so anything written to p before
        // the refusal shows up below.
        p.domain = Domain::Ticks;
        p.value = 42;
        std::string why;
        EXPECT_FALSE(Selection::parseTime(c.text, p, why)) << c.text;
        // The whole message is compared, including the rejected text at its end, so a change of
        // wording in the parser has to be made here too.
        EXPECT_EQ(why, c.why) << c.text;
        EXPECT_EQ(p.domain, Domain::Ticks) << c.text << ": a refused value changed the result";
        EXPECT_EQ(p.value, 42u) << c.text;
    }
}

TEST(SelectionParse, DurationsAndTheirRefusals) {
    // Durations are in us as a double, because ns give fractions: 1500ns is 1.5 us and must not be
    // cut to 1.
    struct Good {
        const char* text;
        double us;
    };
    const Good good[] = {
        {"0s", 0},         {"250us", 250},  {"5ms", 5000},         {"1.5s", 1.5e6},     {"2min", 120e6},
        {"1500ns", 1.5},   {"0.25ms", 250}, {"007s", 7e6},         {"1.000001s", 1000001},
        {"0.5min", 30e6},
    };
    for (const Good& c : good) {
        // No accepted duration is negative, as -5ms is refused below, so -1 marks a result that
        // was not written.
        double us = -1;
        std::string why;
        ASSERT_TRUE(Selection::parseDuration(c.text, us, why)) << c.text << ": " << why;
        // Allows for the last few bits of rounding, as decimal fractions such as 1.000001 have no
        // exact binary form.
        EXPECT_DOUBLE_EQ(us, c.us) << c.text;
    }
    struct Bad {
        const char* text;
        const char* why;
    };
    // The reasons tell which part failed. A bad number (ms, .5s, 5.s) is just not a duration,
    // while a good number with a bad rest also lists the units. So 1e3us fails on its unit: the
    // number ends at 1, as there are no exponents. Units are case sensitive and follow the number
    // without a space.
    const Bad bad[] = {
        {"", "not a duration: "},
        {"5", "no unit (ns, us, ms, s, min): 5"},
        {"5m", "not a duration (units ns, us, ms, s, min): 5m"},
        {"5 ms", "not a duration (units ns, us, ms, s, min): 5 ms"},
        {"5MS", "not a duration (units ns, us, ms, s, min): 5MS"},
        {"5mss", "not a duration (units ns, us, ms, s, min): 5mss"},
        {"ms", "not a duration: ms"},
        {"-5ms", "not a duration: -5ms"},
        {".5s", "not a duration: .5s"},
        {"5.s", "not a duration: 5.s"},
        {"1e3us", "not a duration (units ns, us, ms, s, min): 1e3us"},
        {"99999999999999999999999s", "duration too long: 99999999999999999999999s"},
    };
    for (const Bad& c : bad) {
        double us = -1;
        std::string why;
        EXPECT_FALSE(Selection::parseDuration(c.text, us, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
        EXPECT_EQ(us, -1) << c.text;
    }
}

TEST(SelectionParse, TasksAreAddressesOrSymbols) {
    struct Case {
        const char* text;
        const char* why;  // null: accepted
    };
    // The 0x prefix decides: with it the text must be a 32-bit address, so 0x100000000 is one too
    // large, and without it a symbol. A symbol may contain dots and dollar signs but not begin
    // with a digit, which is why 1234 is refused and not read as a decimal address.
    const Case cases[] = {
        {"0x0", nullptr},
        {"0xFFFFFFFF", nullptr},
        {"0x8000abcd", nullptr},
        {"rxTask", nullptr},
        {"_Z7rxTaskv", nullptr},
        {"task.isr$1", nullptr},
        {"", "no task given"},
        {"0x", "not a task address: 0x"},
        {"0x100000000", "not a task address: 0x100000000"},
        {"0x12z", "not a task address: 0x12z"},
        {"1234", "not a task address or symbol: 1234"},
        {"rx task", "not a task address or symbol: rx task"},
        {"rxTask\n", "not a task address or symbol: rxTask\n"},
    };
    for (const Case& c : cases) {
        // A fresh selection for each case, so that any() below answers for this one task alone.
        Selection s;
        std::string why;
        EXPECT_EQ(s.addTask(c.text, why), c.why == nullptr) << c.text;
        EXPECT_EQ(why, c.why ? c.why : "") << c.text;
        // A symbol counts as a criterion as soon as it is accepted, before it has been resolved to
        // an address.
        EXPECT_EQ(s.any(), c.why == nullptr) << c.text;
    }
}

TEST(SelectionKind, SplitKeepsNamesAsGiven) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Splitting does not judge or trim: n commas give n + 1 names, so ",,EIDEvent" yields two
    // empty names before the last, and a space after a comma stays part of its name.
    const Case cases[] = {
        {"EIDString", {"EIDString"}},
        {"EIDString,MsgSent,TaskStart", {"EIDString", "MsgSent", "TaskStart"}},
        {"", {""}},
        {"EIDString,", {"EIDString", ""}},
        {",,EIDEvent", {"", "", "EIDEvent"}},
        {"EIDString, MsgSent", {"EIDString", " MsgSent"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Selection::splitKinds(c.text), c.names) << c.text;
}

TEST(SelectionMatch, NothingGivenSelectsEverythingAndEachOptionCounts) {
    Selection none;
    EXPECT_FALSE(none.any());
    EXPECT_FALSE(none.needsLast());
    // The arguments of matches() are the entry's time, its kind, whether it belongs to a task and
    // that task's address. The address is ignored when the flag is false.
    EXPECT_TRUE(none.matches(SelectionTime{}, 0, false, 0));
    // The far ends of each argument: a time before 1970, the highest 16-bit kind and the highest
    // address.
    EXPECT_TRUE(none.matches(atUtc(-5), 65535, true, 0xFFFFFFFF));

    std::string why;
    // One object takes all four refusals, so a trace left by any of them would make any() true.
    Selection refused;
    EXPECT_FALSE(refused.setSince("12:xx", why));
    EXPECT_FALSE(refused.setUntil("0x", why));
    EXPECT_FALSE(refused.setLast("5", why));
    EXPECT_FALSE(refused.addTask("1234", why));
    EXPECT_FALSE(refused.any()) << "a refused value still selects";
    EXPECT_FALSE(refused.needsLast());

    Selection since, until, last, task, kind;
    ASSERT_TRUE(since.setSince("0x10", why));
    ASSERT_TRUE(until.setUntil("0x10", why));
    ASSERT_TRUE(last.setLast("1s", why));
    ASSERT_TRUE(task.addTask("rxTask", why));
    // Kind 0 is a kind like the others and must count as a criterion, not as the absence of one.
    kind.addKind(0);
    for (const Selection* s : {&since, &until, &last, &task, &kind}) EXPECT_TRUE(s->any());
    EXPECT_TRUE(last.needsLast());
    EXPECT_FALSE(since.needsLast());
}

// Bounds of every domain, alone and together: inclusive edges, entries without a time of the
// bound's domain, bounds of two domains at once and the windows that wrap around.
TEST(SelectionMatch, TimeBoundsAcrossDomains) {
    const int64_t noon = epochUs(2024, 3, 1, 12, 0, 0, 0);
    const int64_t midnight = epochUs(2024, 3, 2, 0, 0, 0, 0);
    SelectionTime both = atUtc(noon);  // a UTC and a radio time at once
    both.radioKnown = true;
    both.hyperframe = 1;
    both.ticks = 0x500;
    // This is -50400000000 us. The remainder of a C++ division by a day keeps the minus sign and
    // would give -14 hours; a day has to be added to reach 10:00.
    SelectionTime beforeEpoch = atUtc(-kDay + 10 * kHour);  // 1969-12-31 10:00
    struct Case {
        const char* since;  // null: not given
        const char* until;
        SelectionTime t;
        bool selected;
    };
    const Case cases[] = {
        // Ticks, inclusive at both ends.
        {"0x100", nullptr, ticksOnly(0xff), false},
        {"0x100", nullptr, ticksOnly(0x100), true},
        {nullptr, "0x100", ticksOnly(0x100), true},
        {nullptr, "0x100", ticksOnly(0x101), false},
        {"0x100", "0x200", ticksOnly(0x180), true},
        {"0x200", "0x100", ticksOnly(0x180), false},  // ticks do not wrap
        {"0x200", "0x100", ticksOnly(0x250), false},
        {nullptr, "0xFFFFFFFFFFFFFFFF", ticksOnly(0xFFFFFFFFFFFFFFFFull), true},
        // UTC.
        {"2024-03-01 12:00", nullptr, atUtc(noon - 1), false},
        {"2024-03-01 12:00", nullptr, atUtc(noon), true},
        {"2024-03-01 12:00", "2024-03-01 12:00:00.000001", atUtc(noon + 1), true},
        {"2024-03-01 12:00", "2024-03-01 12:00:00.000001", atUtc(noon + 2), false},
        {"2024-03-01 12:00", nullptr, ticksOnly(0xFFFFFFFFFFFFFFFFull), false},  // no UTC yet
        {nullptr, "2024-03-01 12:00", ticksOnly(0), false},
        {nullptr, "1970-01-01 00:00", beforeEpoch, true},
        {"1970-01-01 00:00", nullptr, beforeEpoch, false},
        {"2024-03-02 00:00", "2024-03-01 00:00", atUtc(noon), false},  // dates do not wrap
        // Times of day, of any date.
        {"11:59:59.999999", "12:00", atUtc(noon), true},
        {"12:00:00.000001", nullptr, atUtc(noon), false},
        {"12:00", "12:00", atUtc(noon + 3 * kDay), true},
        {"12:00", "12:00", atUtc(noon + 1), false},
        {"10:00", nullptr, beforeEpoch, true},
        {"10:00:00.000001", nullptr, beforeEpoch, false},
        {"00:00", nullptr, ticksOnly(5), false},  // no UTC yet
        // A window over midnight.
        {"23:59:59", "00:00:01", atUtc(midnight - kSec), true},
        {"23:59:59", "00:00:01", atUtc(midnight), true},
        {"23:59:59", "00:00:01", atUtc(midnight + kSec), true},
        {"23:59:59", "00:00:01", atUtc(midnight - kSec - 1), false},
        {"23:59:59", "00:00:01", atUtc(midnight + kSec + 1), false},
        {"23:59:59", "00:00:01", atUtc(noon), false},
        {"23:59:59", "00:00:01", ticksOnly(0), false},
        // Radio times: the tuple in its order, frame before subframe before us.
        {"1.2.3.4", nullptr, atRadio(1, 2, 3, 4), true},
        {"1.2.3.4", nullptr, atRadio(1, 2, 3, 3), false},
        {"1.2.3.4", nullptr, atRadio(1, 2, 2, 999), false},
        {"1.2.3.4", nullptr, atRadio(1, 1, 9, 999), false},
        {"1.2.3.4", nullptr, atRadio(0, 1023, 9, 999), false},
        {"1.2.3.4", nullptr, atRadio(1, 3, 0, 0), true},
        {nullptr, "1.2.3.4", atRadio(1, 2, 3, 4), true},
        {nullptr, "1.2.3.4", atRadio(1, 2, 3, 5), false},
        {"0.0.0.0", nullptr, atUtc(noon), false},  // no radio time yet
        // A window over the end of the radio cycle.
        {"3.1023.0.0", "0.0.5.0", atRadio(3, 1023, 9, 999), true},
        {"3.1023.0.0", "0.0.5.0", atRadio(0, 0, 0, 0), true},
        {"3.1023.0.0", "0.0.5.0", atRadio(0, 0, 5, 0), true},
        {"3.1023.0.0", "0.0.5.0", atRadio(0, 0, 5, 1), false},
        {"3.1023.0.0", "0.0.5.0", atRadio(3, 1022, 9, 999), false},
        // Two domains: each bound in its own, no wrap between them.
        {"0x400", "12:00", both, true},
        {"0x600", "12:00", both, false},
        {"0x400", "11:00", both, false},
        {"1.0.0.0", "2024-03-01 12:00", both, true},
        {"1.0.0.1", "2024-03-01 12:00", both, false},
        {"23:00", "1.0.0.0", both, false},  // since > until, but of different domains
        {"11:00", "1.0.0.0", both, true},
    };
    for (const Case& c : cases) {
        Selection s;
        std::string why;
        // A null stands for an option that was not given, so its setter must not be called; the
        // other side of the window then stays open.
        if (c.since) {
            ASSERT_TRUE(s.setSince(c.since, why)) << c.since << ": " << why;
        }
        if (c.until) {
            ASSERT_TRUE(s.setUntil(c.until, why)) << c.until << ": " << why;
        }
        // Kind and task are arbitrary here, as the selection has no criterion for them. The
        // message spells out the bounds and the entry because the cases have no names.
        EXPECT_EQ(s.matches(c.t, 0, false, 0), c.selected)
            << (c.since ? c.since : "-") << " .. " << (c.until ? c.until : "-") << " at ticks " << c.t.ticks
            << ", utc " << (c.t.utcKnown ? std::to_string(c.t.utcUs) : "-") << ", radio "
            << (c.t.radioKnown ? std::to_string(c.t.hyperframe) + "." + std::to_string(c.t.frame) + "." +
                                     std::to_string(c.t.subframe) + "." + std::to_string(c.t.us)
                               : "-");
    }
}

TEST(SelectionMatch, ALaterBoundReplacesAnEarlierOne) {
    Selection s;
    std::string why;
    ASSERT_TRUE(s.setSince("23:00", why));
    ASSERT_TRUE(s.setUntil("01:00", why));
    const int64_t day = epochUs(2024, 3, 1, 0, 0, 0, 0);
    EXPECT_TRUE(s.matches(atUtc(day + 30 * 60 * kSec), 0, false, 0));  // 00:30, in the wrapped window
    ASSERT_TRUE(s.setUntil("0x100", why));  // no longer of the same domain: no wrap
    // 00:30 was selected only through the wrap. With until now in ticks, since has to hold by
    // itself, and 00:30 is before 23:00.
    EXPECT_FALSE(s.matches(atUtc(day + 30 * 60 * kSec), 0, false, 0));
    // 23:30 meets since, and tick 0x100 lies exactly on until, so both bounds hold, each in its
    // own domain.
    SelectionTime late = atUtc(day + 23 * kHour + 30 * 60 * kSec);
    late.ticks = 0x100;
    EXPECT_TRUE(s.matches(late, 0, false, 0));
    // Now both bounds are ticks and reversed, 0x200 to 0x100. That is an empty window, not a
    // wrapped one, and tick 0x100 fails since.
    ASSERT_TRUE(s.setSince("0x200", why));
    EXPECT_FALSE(s.matches(late, 0, false, 0));
}

TEST(SelectionMatch, CriteriaAreAndedAndListsOred) {
    Selection s;
    std::string why;
    ASSERT_TRUE(s.addTask("0x1000", why));
    ASSERT_TRUE(s.addTask("0x3000", why));
    ASSERT_TRUE(s.addTask("0x1000", why));  // twice is once
    s.addKind(5);
    s.addKind(65535);
    ASSERT_TRUE(s.setSince("0x100", why));
    struct Case {
        uint64_t ticks;
        uint16_t id;
        bool hasTask;
        uint32_t task;
        bool selected;
    };
    // Each refused row breaks exactly one criterion and meets the other two, so a criterion that
    // is ignored, or joined by "or" instead of "and", makes its row fail.
    const Case cases[] = {
        {0x100, 5, true, 0x1000, true},
        {0x100, 65535, true, 0x3000, true},
        {0x100, 6, true, 0x1000, false},     // another kind
        {0x100, 4, true, 0x1000, false},
        {0x100, 5, true, 0x2000, false},     // another task
        {0x100, 5, true, 0x1001, false},
        {0x100, 5, false, 0x1000, false},    // in no task: the address means nothing
        {0xff, 5, true, 0x1000, false},      // too early
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.matches(ticksOnly(c.ticks), c.id, c.hasTask, c.task), c.selected)
            << "ticks " << c.ticks << ", kind " << c.id << ", task " << c.hasTask << " " << c.task;
}

TEST(SelectionMatch, TaskSymbolsAreResolvedByTheCaller) {
    const std::map<std::string, uint32_t> symbols = {{"rxTask", 0x8000}, {"txTask", 0x9000}};
    // Returns false for an unknown name and then leaves the address as it was; resolveTasks has to
    // go by the result, not by the address.
    const auto lookup = [&](const std::string& name, uint32_t& address) {
        const auto at = symbols.find(name);
        if (at == symbols.end()) return false;
        address = at->second;
        return true;
    };
    std::string why;
    Selection s;
    ASSERT_TRUE(s.addTask("rxTask", why));
    ASSERT_TRUE(s.addTask("0x100", why));
    // The address given as 0x100 needs no lookup and is not listed.
    EXPECT_EQ(s.unresolvedTasks(), std::vector<std::string>{"rxTask"});
    EXPECT_FALSE(s.matches(SelectionTime{}, 0, true, 0x8000)) << "a name matches before it is resolved";
    EXPECT_TRUE(s.matches(SelectionTime{}, 0, true, 0x100));
    ASSERT_TRUE(s.resolveTasks(lookup, why)) << why;
    EXPECT_TRUE(s.unresolvedTasks().empty());
    EXPECT_TRUE(s.matches(SelectionTime{}, 0, true, 0x8000));
    // Resolving adds the address of the symbol to those given directly and does not replace them.
    EXPECT_TRUE(s.matches(SelectionTime{}, 0, true, 0x100));
    EXPECT_FALSE(s.matches(SelectionTime{}, 0, true, 0x9000));

    // One name that the lookup knows, then one that it does not: the call as a whole fails, but
    // the address found for txTask still selects.
    Selection unknown;
    ASSERT_TRUE(unknown.addTask("txTask", why));
    ASSERT_TRUE(unknown.addTask("idleTask", why));
    EXPECT_FALSE(unknown.resolveTasks(lookup, why));
    EXPECT_EQ(why, "no task symbol: idleTask");
    EXPECT_TRUE(unknown.matches(SelectionTime{}, 0, true, 0x9000)) << "the name resolved before it is lost";
}

// --last at the 1228.8 ticks per us of a real target, where the tick bound is a fraction, and
// with no usable frequency, where ticks count as us.
TEST(SelectionLast, AnchorsAtTheLastEntry) {
    struct Case {
        const char* last;
        double ticksPerUs;
        uint64_t lastTicks;
        uint64_t firstSelected;  // 0: every entry up to the last
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bound is the last tick minus duration times ticks per us, and the first whole tick not
    // before it is selected. 1us gives 10000000 - 1228.8 = 9998771.2, so 9998772 is the first;
    // 1500ns at one tick per us gives 998.5, so 999. The cases at the top of the 64-bit range need
    // an exact subtraction, as doubles there are 2048 apart. The last duration is more ticks than
    // 64 bits hold and must end at tick 0 without wrapping.
    const Case cases[] = {
        {"5ms", 1228.8, 10000000, 10000000 - 6144000},
        {"1us", 1228.8, 10000000, 10000000 - 1228},  // 1228.8 ticks back: 1228 whole ones
        {"1.5s", 1228.8, 0x1000000000ull, 0x1000000000ull - 1843200000},
        {"0s", 1228.8, 777, 777},
        {"1s", 1228.8, 1228800000, 0},  // exactly back to tick 0
        {"1s", 1228.8, 1228799999, 0},  // past the start
        {"250us", 0, 1000, 750},
        {"250us", -1228.8, 1000, 750},
        {"250us", nan, 1000, 750},
        {"250us", inf, 1000, 750},
        {"1500ns", 0, 1000, 999},
        {"2min", 0, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull - 120000000},
        {"1000000000000000000min", 1228.8, 0xFFFFFFFFFFFFFFFFull, 0},
    };
    for (const Case& c : cases) {
        Selection s;
        std::string why;
        ASSERT_TRUE(s.setLast(c.last, why)) << c.last << ": " << why;
        ASSERT_TRUE(s.needsLast());
        // The end of the window is unknown until the last entry has been found, so an unanchored
        // --last selects nothing, not everything. A caller has to check needsLast() and call
        // anchorLast() before it filters.
        EXPECT_FALSE(s.matches(ticksOnly(c.lastTicks), 0, false, 0)) << c.last << ": selects before it is anchored";
        s.anchorLast(ticksOnly(c.lastTicks), c.ticksPerUs);
        const std::string at = std::string(c.last) + " at " + std::to_string(c.ticksPerUs) + " ticks/us";
        EXPECT_TRUE(s.matches(ticksOnly(c.lastTicks), 0, false, 0)) << at;
        EXPECT_TRUE(s.matches(ticksOnly(c.firstSelected), 0, false, 0)) << at;
        // With a bound of 0 there is no earlier tick to test: 0 - 1 would wrap to the highest
        // tick.
        if (c.firstSelected > 0) {
            EXPECT_FALSE(s.matches(ticksOnly(c.firstSelected - 1), 0, false, 0)) << at;
        }
    }
}

TEST(SelectionLast, IsAndedWithTheOtherCriteria) {
    Selection s;
    std::string why;
    ASSERT_TRUE(s.setLast("1ms", why));
    ASSERT_TRUE(s.setUntil("0x2400", why));
    s.addKind(8);
    s.anchorLast(ticksOnly(0x3000), 0);  // entries from 0x3000 - 1000 = 0x2c18: none until 0x2400
    // Tick 0x2400 meets until but lies before the anchored start; 0x2c18 on the next line is the
    // start itself but past until.
    EXPECT_FALSE(s.matches(ticksOnly(0x2400), 8, false, 0));
    EXPECT_FALSE(s.matches(ticksOnly(0x2c18), 8, false, 0));
    // Replacing until leaves the anchor in place. The window is now the single tick 0x2c18, and
    // the two refusals below miss it by the kind and by one tick.
    ASSERT_TRUE(s.setUntil("0x2c18", why));
    EXPECT_TRUE(s.matches(ticksOnly(0x2c18), 8, false, 0));
    EXPECT_FALSE(s.matches(ticksOnly(0x2c18), 9, false, 0));
    EXPECT_FALSE(s.matches(ticksOnly(0x2c17), 8, false, 0));
    ASSERT_TRUE(s.setLast("2ms", why));  // a new duration waits for its own anchor
    // Tick 0x2c18 met the old anchor, and would meet one 2000 ticks back as well, so the refusal
    // shows that setLast dropped the anchor.
    EXPECT_FALSE(s.matches(ticksOnly(0x2c18), 8, false, 0));
}
