#include "dump/selection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

using Domain = TimePoint::Domain;

constexpr uint64_t kUsPerDay = 86400ull * 1000000ull;
constexpr uint64_t kUsPerHyperframe = 10240000;  // 1024 frames of 10 ms
constexpr uint64_t kSign = 1ull << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hasHexPrefix(const std::string& s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// All of `s` after "0x" as 1 to `maxDigits` hex digits.
bool readHex(const std::string& s, size_t maxDigits, uint64_t& v) {
    const size_t n = s.size() - 2;
    if (n == 0 || n > maxDigits) return false;
    v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        const int d = hexValue(s[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

// Exactly `n` decimal digits at `i`.
bool fixedDigits(const std::string& s, size_t& i, size_t n, uint32_t& v) {
    if (s.size() - i < n) return false;
    v = 0;
    for (size_t k = 0; k < n; ++k, ++i) {
        if (!isDigit(s[i])) return false;
        v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    return true;
}

// A run of decimal digits at `i`, saturating at the largest uint64_t so that a range check after
// it also catches a number too long to hold; returns the digits read.
size_t digitRun(const std::string& s, size_t& i, uint64_t& v) {
    const size_t from = i;
    v = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; i < s.size() && isDigit(s[i]); ++i) {
        const uint64_t d = static_cast<uint64_t>(s[i] - '0');
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    return i - from;
}

// "hh:mm[:ss[.f]]" from `i` to the end of `s`, as us since midnight.
bool readTimeOfDay(const std::string& s, size_t i, uint64_t& us) {
    uint32_t h, m, sec = 0, frac = 0;
    if (!fixedDigits(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !fixedDigits(s, i, 2, m)) return false;
    if (i < s.size()) {
        if (s[i++] != ':' || !fixedDigits(s, i, 2, sec)) return false;
        if (i < s.size()) {
            if (s[i++] != '.') return false;
            const size_t from = i;
            while (i < s.size() && i - from < 6 && isDigit(s[i])) frac = frac * 10 + static_cast<uint32_t>(s[i++] - '0');
            const size_t n = i - from;
            if (n == 0 || i != s.size()) return false;
            for (size_t k = n; k < 6; ++k) frac *= 10;  // ".5" is half a second
        }
    }
    if (h > 23 || m > 59 || sec > 59) return false;
    us = ((h * 60ull + m) * 60ull + sec) * 1000000ull + frac;
    return true;
}

bool isLeapYear(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t daysInMonth(uint32_t y, uint32_t m) {
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a valid Gregorian date of 1970 or later: the years, then the months of
// the year, then the days.
uint64_t daysSince1970(uint32_t y, uint32_t m, uint32_t d) {
    // Leap years before y since year 0, less those before 1970.
    const auto leapsBefore = [](uint64_t year) { return (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400; };
    uint64_t days = (y - 1970ull) * 365 + leapsBefore(y) - leapsBefore(1970);
    for (uint32_t k = 1; k < m; ++k) days += daysInMonth(y, k);
    return days + d - 1;
}

bool parseUtc(const std::string& v, uint64_t& us, std::string& why) {
    size_t i = 0;
    uint32_t y, mo, d;
    uint64_t tod;
    if (!fixedDigits(v, i, 4, y) || i >= v.size() || v[i++] != '-' || !fixedDigits(v, i, 2, mo) ||
        i >= v.size() || v[i++] != '-' || !fixedDigits(v, i, 2, d) || i >= v.size() ||
        (v[i] != ' ' && v[i] != 'T') || !readTimeOfDay(v, i + 1, tod)) {
        why = "not a UTC time: " + v;
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) {
        why = "no such date: " + v;
        return false;
    }
    if (y < 1970) {
        why = "a date before 1970: " + v;
        return false;
    }
    us = daysSince1970(y, mo, d) * kUsPerDay + tod;
    return true;
}

bool parseRadio(const std::string& v, uint64_t& us, std::string& why) {
    static const uint64_t kLimit[4] = {4, 1024, 10, 1000};
    static const uint64_t kWeight[4] = {kUsPerHyperframe, 10000, 1000, 1};
    size_t i = 0;
    uint64_t field[4];
    for (int k = 0; k < 4; ++k) {
        if (k > 0 && (i >= v.size() || v[i++] != '.')) break;
        if (digitRun(v, i, field[k]) == 0) break;
        if (k == 3 && i == v.size()) {
            us = 0;
            for (int j = 0; j < 4; ++j) {
                if (field[j] >= kLimit[j]) {
                    why = "radio time out of range: " + v;
                    return false;
                }
                us += field[j] * kWeight[j];
            }
            return true;
        }
    }
    why = "not a radio time: " + v;
    return false;
}

// An order-preserving number of an entry's time in `domain`; false when the entry has none there.
// UTC us have their sign bit flipped so that one unsigned comparison serves every domain.
bool entryKey(Domain domain, const SelectionTime& t, uint64_t& key) {
    switch (domain) {
        case Domain::Ticks:
            key = t.ticks;
            return true;
        case Domain::Utc:
            key = static_cast<uint64_t>(t.utcUs) ^ kSign;
            return t.utcKnown;
        case Domain::TimeOfDay: {
            const int64_t r = t.utcUs % static_cast<int64_t>(kUsPerDay);
            key = static_cast<uint64_t>(r < 0 ? r + static_cast<int64_t>(kUsPerDay) : r);
            return t.utcKnown;
        }
        case Domain::Radio:
            key = t.hyperframe * kUsPerHyperframe + t.frame * 10000ull + t.subframe * 1000ull + t.us;
            return t.radioKnown;
        case Domain::None:
            break;
    }
    return false;
}

uint64_t boundKey(const TimePoint& p) { return p.domain == Domain::Utc ? p.value ^ kSign : p.value; }

bool repeats(Domain d) { return d == Domain::TimeOfDay || d == Domain::Radio; }

struct DurationUnit {
    const char* name;
    double us;
};
const DurationUnit kUnits[] = {{"ns", 1e-3}, {"us", 1}, {"ms", 1e3}, {"s", 1e6}, {"min", 60e6}};

}  // namespace

bool Selection::parseTime(const std::string& v, TimePoint& out, std::string& why) {
    uint64_t value = 0;
    Domain domain;
    if (v.empty()) {
        why = "no time given";
        return false;
    }
    if (hasHexPrefix(v)) {
        if (!readHex(v, 16, value)) {
            why = "not a tick count: " + v;
            return false;
        }
        domain = Domain::Ticks;
    } else if (v.find('-') != std::string::npos) {
        if (!parseUtc(v, value, why)) return false;
        domain = Domain::Utc;
    } else if (v.find(':') != std::string::npos) {
        if (!readTimeOfDay(v, 0, value)) {
            why = "not a time of day: " + v;
            return false;
        }
        domain = Domain::TimeOfDay;
    } else if (v.find('.') != std::string::npos) {
        if (!parseRadio(v, value, why)) return false;
        domain = Domain::Radio;
    } else {
        why = "not a time: " + v;
        return false;
    }
    out.domain = domain;
    out.value = value;
    return true;
}

bool Selection::parseDuration(const std::string& v, double& us, std::string& why) {
    size_t i = 0;
    uint64_t whole, frac = 0;
    const size_t wholeDigits = digitRun(v, i, whole);
    size_t fracDigits = 0;
    bool ok = wholeDigits > 0;
    if (ok && i < v.size() && v[i] == '.') {
        ++i;
        // Digits past the 18th cannot change a double.
        for (; i < v.size() && isDigit(v[i]); ++i, ++fracDigits)
            if (fracDigits < 18) frac = frac * 10 + static_cast<uint64_t>(v[i] - '0');
        ok = fracDigits > 0;
    }
    if (!ok) {
        why = "not a duration: " + v;
        return false;
    }
    const std::string unit = v.substr(i);
    for (const DurationUnit& u : kUnits) {
        if (unit != u.name) continue;
        if (whole == std::numeric_limits<uint64_t>::max()) {
            why = "duration too long: " + v;
            return false;
        }
        const double scale = std::pow(10.0, static_cast<double>(std::min<size_t>(fracDigits, 18)));
        us = (static_cast<double>(whole) + static_cast<double>(frac) / scale) * u.us;
        return true;
    }
    why = unit.empty() ? "no unit (ns, us, ms, s, min): " + v : "not a duration (units ns, us, ms, s, min): " + v;
    return false;
}

std::vector<std::string> Selection::splitKinds(const std::string& v) {
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        const size_t comma = v.find(',', from);
        names.push_back(v.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return names;
        from = comma + 1;
    }
}

bool Selection::setSince(const std::string& v, std::string& why) {
    if (!parseTime(v, since_, why)) return false;
    updateWrap();
    return true;
}

bool Selection::setUntil(const std::string& v, std::string& why) {
    if (!parseTime(v, until_, why)) return false;
    updateWrap();
    return true;
}

void Selection::updateWrap() {
    wrap_ = since_.domain == until_.domain && repeats(since_.domain) && since_.value > until_.value;
}

bool Selection::setLast(const std::string& v, std::string& why) {
    if (!parseDuration(v, lastUs_, why)) return false;
    lastGiven_ = true;
    lastAnchored_ = false;
    return true;
}

void Selection::anchorLast(const SelectionTime& last, double ticksPerUs) {
    const double f = ticksPerUs > 0 && std::isfinite(ticksPerUs) ? ticksPerUs : 1.0;
    // Rounded once to the nearest double, so that 5 ms at 1228.8 ticks per us is 6144000 ticks
    // and not one less; entries at ticks >= last - span, i.e. from last - floor(span).
    const double span = lastUs_ * f;
    if (span >= static_cast<double>(last.ticks)) {
        lastFrom_ = 0;
    } else {
        const uint64_t back = static_cast<uint64_t>(span);
        lastFrom_ = back >= last.ticks ? 0 : last.ticks - back;
    }
    lastAnchored_ = true;
}

bool Selection::addTask(const std::string& v, std::string& why) {
    if (v.empty()) {
        why = "no task given";
        return false;
    }
    if (hasHexPrefix(v)) {
        uint64_t a;
        if (!readHex(v, 8, a)) {
            why = "not a task address: " + v;
            return false;
        }
        const uint32_t address = static_cast<uint32_t>(a);
        const auto at = std::lower_bound(taskAddresses_.begin(), taskAddresses_.end(), address);
        if (at == taskAddresses_.end() || *at != address) taskAddresses_.insert(at, address);
    } else {
        // A symbol never starts with a digit; a decimal address is a mistake worth telling.
        const bool space = std::any_of(v.begin(), v.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
        if (isDigit(v[0]) || space) {
            why = "not a task address or symbol: " + v;
            return false;
        }
        taskNames_.push_back(v);
    }
    tasksGiven_ = true;
    return true;
}

bool Selection::resolveTasks(const std::function<bool(const std::string& name, uint32_t& address)>& lookup,
                             std::string& why) {
    // Every name that resolves is taken; the others stay pending (matching nothing) and are named.
    why.clear();
    std::vector<std::string> pending;
    for (const std::string& name : taskNames_) {
        uint32_t address = 0;
        if (!lookup(name, address)) {
            why += (pending.empty() ? "no task symbol: " : ", ") + name;
            pending.push_back(name);
            continue;
        }
        const auto at = std::lower_bound(taskAddresses_.begin(), taskAddresses_.end(), address);
        if (at == taskAddresses_.end() || *at != address) taskAddresses_.insert(at, address);
    }
    taskNames_.swap(pending);
    return taskNames_.empty();
}

void Selection::addKind(uint16_t entryId) {
    kinds_.set(entryId);
    kindsGiven_ = true;
}

bool Selection::any() const {
    return since_.domain != Domain::None || until_.domain != Domain::None || lastGiven_ || tasksGiven_ ||
           kindsGiven_;
}

bool Selection::matches(const SelectionTime& t, uint16_t entryId, bool hasTask, uint32_t task) const {
    if (kindsGiven_ && !kinds_[entryId]) return false;
    if (lastGiven_ && (!lastAnchored_ || t.ticks < lastFrom_)) return false;
    if (tasksGiven_ && (!hasTask || !std::binary_search(taskAddresses_.begin(), taskAddresses_.end(), task)))
        return false;
    uint64_t key;
    if (wrap_) {
        return entryKey(since_.domain, t, key) && (key >= since_.value || key <= until_.value);
    }
    if (since_.domain != Domain::None && !(entryKey(since_.domain, t, key) && key >= boundKey(since_))) return false;
    if (until_.domain != Domain::None && !(entryKey(until_.domain, t, key) && key <= boundKey(until_))) return false;
    return true;
}
