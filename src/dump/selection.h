// Which decoded entries are printed: --since T, --until T, --last DURATION, --task ADDR|SYMBOL and
// --kind NAME[,NAME...]. The command line hands each option's value to one Selection, resolves the
// names it cannot know here (symbols through the image, kind names through the table of kinds),
// and the walk asks matches() of every entry. Imports nothing but the standard library.
//
// A time T is read in the form its shape names: a 0x prefix, else a '-', else a ':', else a '.':
//   0xHHHH...               ticks: 1 to 16 hex digits, compared with the 64-bit tick counter
//   YYYY-MM-DD hh:mm[:ss[.f]]  UTC ('T' may stand for the space), f 1 to 6 digits, 1970 to 9999;
//                           compared with the entry's UTC time in us since 1970
//   hh:mm[:ss[.f]]          time of day (00:00 to 23:59:59.999999), compared with the time of day
//                           of the entry's UTC time
//   h.f.s.u                 LTE radio time (h 0-3, f 0-1023, s 0-9, u 0-999), compared as us
//                           within the radio cycle: h*10240000 + f*10000 + s*1000 + u
// Every field of a date or a time of day has its printed width (two digits, the year four). Both
// bounds are inclusive. A time of day and a radio time repeat: when --since and --until are of the
// same one of these and since > until, the window wraps around (23:59:59 to 00:00:01 is the two
// seconds around midnight). An entry with no time in a bound's domain (no UTC or radio time
// yet) is outside that bound. A later --since or --until replaces an earlier one.
//
// DURATION is a decimal number, fraction allowed, with a unit among ns, us, ms, s, min ("250us",
// "1.5s"). --last keeps the entries whose ticks are within that duration of the last decoded
// entry's: the caller finds that entry first and calls anchorLast().
//
// --task takes an address 0xHHHHHHHH (1 to 8 hex digits) or a symbol name (no white space, no
// leading digit); --kind a list of kind names exactly as printed, separated by commas. Both
// accumulate over options: any one listed matches. All criteria given must hold at once.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The times of one entry, as the caller knows them when the entry is decoded.
struct SelectionTime {
    uint64_t ticks = 0;     // the entry's 64-bit tick counter
    bool utcKnown = false;  // a tick sync and a UTC reference are in force
    int64_t utcUs = 0;      // then: us since 1970-01-01 00:00:00 UTC, as the text shows it
    bool radioKnown = false;  // an LTE radio time is known
    uint32_t hyperframe = 0, frame = 0, subframe = 0, us = 0;  // then: h (0-3), f (0-1023), s (0-9), u (0-999)
};

// A time as given on the command line, in the domain its shape named.
struct TimePoint {
    enum class Domain : uint8_t { None, Ticks, Utc, TimeOfDay, Radio };
    Domain domain = Domain::None;
    // Ticks: the tick count. Utc: us since 1970 (never negative: earlier dates are refused).
    // TimeOfDay: us since midnight. Radio: us within the radio cycle.
    uint64_t value = 0;
};

class Selection {
public:
    // Each setter reads one option's value; false with `why` (a short phrase naming the value) when
    // it is malformed, and then the selection is as it was.
    bool setSince(const std::string& v, std::string& why);
    bool setUntil(const std::string& v, std::string& why);
    bool setLast(const std::string& v, std::string& why);
    bool addTask(const std::string& v, std::string& why);
    // The entry ids of the kinds named by --kind, resolved by the caller.
    void addKind(uint16_t entryId);

    // Turns the symbol names of --task into addresses with `lookup`; false with `why` at the first
    // name it does not know. Names resolved once are not looked up again.
    bool resolveTasks(const std::function<bool(const std::string& name, uint32_t& address)>& lookup,
                      std::string& why);
    const std::vector<std::string>& unresolvedTasks() const { return taskNames_; }

    // Some option was given; without any, every entry is selected and the caller skips matches().
    bool any() const;
    // --last was given: the caller must know the last entry (a first pass) and call anchorLast().
    bool needsLast() const { return lastGiven_; }
    // Fixes --last's bound from the last decoded entry and the tick frequency in ticks per us; a
    // frequency that is not finite and positive counts ticks as us. Until it is called, --last
    // selects nothing.
    void anchorLast(const SelectionTime& last, double ticksPerUs);

    // Whether an entry is selected; `hasTask` says whether the entry runs in a known task. Called
    // for every entry: no allocation, a few comparisons.
    bool matches(const SelectionTime& t, uint16_t entryId, bool hasTask, uint32_t task) const;

    // The readers under the setters, for the caller's own messages and for tests.
    static bool parseTime(const std::string& v, TimePoint& out, std::string& why);
    static bool parseDuration(const std::string& v, double& us, std::string& why);
    // The names of one --kind value, exactly as given: an empty piece stays, for the caller to
    // refuse as a name it does not know.
    static std::vector<std::string> splitKinds(const std::string& v);

private:
    void updateWrap();

    TimePoint since_, until_;
    bool wrap_ = false;  // since and until of one repeating domain, since > until

    bool lastGiven_ = false;
    bool lastAnchored_ = false;
    double lastUs_ = 0;      // the duration of --last
    uint64_t lastFrom_ = 0;  // once anchored: the first tick count selected

    bool tasksGiven_ = false;
    std::vector<uint32_t> taskAddresses_;  // sorted, without repeats
    std::vector<std::string> taskNames_;   // symbols not resolved yet

    bool kindsGiven_ = false;
    std::bitset<65536> kinds_;
};
